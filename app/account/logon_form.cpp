// The core half of the logon dialog: the logon form, the decision at start
// that shows the dialog, logs on at once from a logon document or waits,
// the submit that hands the identity to the communications core and its
// completion, and the File menu's Logon/Logoff item. The form holds the
// typed password; it is wiped whenever the form is freed or remade.
#include "app/account/logon.h"

#include <cstdlib>
#include <cstring>

#include "app/account/account_form.h"
#include "app/reg_config.h"
#include "core/com_identity.h"
#include "core/com_life.h"
#include "core/com_trans.h"
#include "core/session_calls.h"
#include "crypto/sec_wipe.h"
#include "platform/calendar.h"
#include "platform/log.h"
#include "platform/messages.h"
#include "platform/strings.h"
#include "platform/uname.h"
#include "platform/url_launch.h"
#include "session/cc_ops.h"
#include "session/cfg_actions.h"
#include "session/contact_menu.h"
#include "session/user_session.h"

T_ComLogonForm* g_com_lg = nullptr;

namespace {

enum : uint32_t {
    kMsgHelpPage = 9,
    kMsgRegisterPage = 13,
    kMsgLogoff = 28,
    kMsgLogon = 29,
    kMsgLookingFor = 44,
    kMsgAlreadyOn = 52,
    kMsgUnavailable = 53,
    kMsgNoUserName = 54,
};

constexpr int32_t kAccountNew = 4;

bool g_logon_doc_loaded = false;   // the last logon start took a logon document

T_ComLogonForm* form_make()
{
    if (g_com_lg == nullptr) g_com_lg = static_cast<T_ComLogonForm*>(calloc(1, sizeof(T_ComLogonForm)));
    else sec_wipe(g_com_lg, sizeof *g_com_lg);
    return g_com_lg;
}

void form_free()
{
    if (g_com_lg == nullptr) return;
    sec_wipe(g_com_lg, sizeof *g_com_lg);
    free(g_com_lg);
    g_com_lg = nullptr;
}

bool is_guest(const T_Identity* id) { return (id->flags & kIdFlagGuest) || id->guest_logon; }

// The logon-name text of an identity: "nickname@host" for a guest.
void user_text(char* out, int32_t size, const T_Identity* id)
{
    if (is_guest(id)) {
        com_lg_user_from_names(out, size, &id->logon_name, &id->names[0]);
        return;
    }
    char name[24];
    com_string_from_uname(name, &id->logon_name);
    const size_t n = strlen(name);
    if (n > 0 && name[n - 1] == '.') name[n - 1] = '\0';   // no calling code
    strncpyn(out, name, size);
}

// Splits a logon-name text into the identity's names and guest marks.
void id_set_user(T_Identity* id, const char* user)
{
    T_UName nickname, host;
    if (com_names_from_lg_user(&nickname, &host, user)) {
        id->logon_name = nickname;
        id->names[0] = host;
        id->flags |= kIdFlagGuest;
        id->guest_logon = 1;
        ttp_os_log("com_ui_id_from_log guest nickname %s host %s\n", nickname.name, host.name);
        return;
    }
    com_uname_from_string(&id->logon_name, user);
    id->flags &= ~uint32_t(kIdFlagGuest);
    id->guest_logon = 0;
}

bool user_valid(const char* user)
{
    char probe[kLogonUserMax + 1];
    strncpyn(probe, user, sizeof probe);
    return user[0] != '\0' && com_lg_user_invalid(probe, 0, 0) == 0;
}

// Whether the logon document's account differs from the identity's.
bool other_account(const T_Identity* id, const T_RegConfig* config)
{
    char mine[kLogonUserMax + 1];
    user_text(mine, sizeof mine, id);
    return com_strcasecmp(config->domain, id->domain) != 0 || com_strcasecmp(config->user, mine) != 0;
}

}  // namespace

void com_ui_lg_from_id(T_ComLogonForm* form, const T_Identity* id, int32_t full)
{
    form->remember_domain = id->remember_domain;
    form->remember_user = id->remember_user;
    form->remember_password = id->remember_password;
    if (form->remember_domain || full) strncpyn(form->domain, id->domain, sizeof form->domain);
    if (form->remember_user || full) user_text(form->user, sizeof form->user, id);
    if (form->remember_password || full) strncpyn(form->password, id->password, sizeof form->password);
}

void com_ui_id_from_lg(T_Identity* id, const T_ComLogonForm* form)
{
    strncpyn(id->domain, form->domain, sizeof id->domain);
    id->remember_domain = form->remember_domain;
    id_set_user(id, form->user);
    id->remember_user = form->remember_user;
    strncpyn(id->password, form->password, sizeof id->password);
    id->remember_password = form->remember_password;
    id->delete_local = form->delete_request;
}

int32_t com_register_logon(int32_t open)
{
    g_logon_doc_loaded = false;
    com_user_restore_id();
    const bool request = g_com_reg_config_set;
    if (!request) com_cfg_set_call_path("", 0);

    int32_t kind = 0;
    const bool loaded = com_client_load_id(&g_myID) != 0;
    if (loaded) {
        char name[kLogonUserMax + 1];
        user_text(name, sizeof name, &g_myID);
        CC_com_set_window_title(name);
    } else if (!request) {
        kind = kAccountNew;
    }

    if (request && kind == 0) {
        T_RegConfig& r = g_com_reg_config;
        if (r.wait != 0) {
            // The core's delayed logon clears the wait and calls again when due.
            r.due = com_local_time() + r.wait;
            ttp_os_log("com_register_logon wait = %d\n", static_cast<int32_t>(r.wait));
            return 0;
        }
        g_logon_doc_loaded = true;
        const bool automatic = r.user[0] != '\0' && r.password[0] != '\0';
        com_logon_id_from_config(&g_myID, &r);
        com_reg_config_free();
        if (automatic) {
            ui_com_logon_open_dialog(0, 0);
            ui_com_logon_submit();
            return 1;
        }
    }
    if (open) {
        ui_com_logon_open_dialog(kind, 1);
        if (!loaded && kind == 0) ui_com_logon_set_status_init(uss(kMsgNoUserName));
    }
    return 1;
}

T_ComLogonForm* com_ui_logon_init()
{
    if (g_com_lg != nullptr && g_com_lg->pending) return g_com_lg;
    T_ComLogonForm* form = form_make();
    if (form == nullptr) return nullptr;
    com_user_restore_id();
    ttp_os_log("com_ui_logon_init remember %d domain = %s\n", g_myID.remember_domain, g_myID.domain);
    com_ui_lg_from_id(form, &g_myID, g_logon_doc_loaded);
    if (g_myID.domain[0] != '\0') strncpyn(g_com_domain_default, g_myID.domain, sizeof g_com_domain_default);
    return form;
}

void com_ui_logon_update(const T_Identity* id)
{
    if (g_com_lg == nullptr) return;
    g_myID.remember_user = 1;
    com_ui_lg_from_id(g_com_lg, id, 0);
    if (id->domain[0] != '\0') strncpyn(g_com_domain_default, id->domain, sizeof g_com_domain_default);
    ui_com_logon_set_lg(g_com_lg);
}

void com_ui_logon_get_status(char* buf, int32_t size)
{
    if (size <= 0) return;
    buf[0] = '\0';
    int32_t guest = 0;
    if (!com_connected(&guest)) return;
    char name[kLogonUserMax + 1];
    user_text(name, sizeof name, &g_myID);
    snprintfn(buf, size, uss(kMsgAlreadyOn), name, g_myID.domain);
}

int32_t com_ui_logon_set_domain(const char* text)
{
    if (g_com_lg == nullptr) return 1;
    char typed[256];
    strncpyn(typed, text, sizeof typed);
    char* domain = com_trim_space(typed);
    // "domain#address" points the service's host at that address and
    // leaves only the domain in the text.
    if (strchr(domain, '#') != nullptr) com_set_local_dns(domain);
    strncpyn(g_com_lg->domain, domain, sizeof g_com_lg->domain);
    // An emptied field leaves the default: the account dialogs take their
    // domain from it and have no field to type one.
    if (g_com_lg->domain[0] != '\0')
        strncpyn(g_com_domain_default, g_com_lg->domain, sizeof g_com_domain_default);
    return com_ui_logon_valid() ? 0 : 1;
}

int32_t com_ui_logon_set_name(const char* text, char* fixed, int32_t size)
{
    if (g_com_lg == nullptr) return 1;
    char name[kLogonUserMax + 1];
    strncpyn(name, text, sizeof name);
    const int r = com_lg_user_invalid(name, 1, 0);
    if (r < 0) return 1;
    strncpyn(g_com_lg->user, name, sizeof g_com_lg->user);
    const bool valid = com_ui_logon_valid() != 0;
    if (r == 0) return valid ? 0 : 1;
    if (fixed != nullptr) strncpyn(fixed, name, size);
    return valid ? 2 : 3;
}

int32_t com_ui_logon_set_pass(const char* text)
{
    if (g_com_lg == nullptr) return 1;
    strncpyn(g_com_lg->password, text, sizeof g_com_lg->password);
    return com_ui_logon_valid() ? 0 : 1;
}

int32_t com_ui_logon_valid()
{
    const T_ComLogonForm* f = g_com_lg;
    return f != nullptr && f->domain[0] != '\0' && user_valid(f->user) && f->password[0] != '\0';
}

void com_ui_logon_set_remember(int32_t domain, int32_t user, int32_t password, int32_t del, int32_t spare)
{
    ttp_os_log("com_ui_logon_set_remember delete %d\n", del);
    if (g_com_lg == nullptr) return;
    g_com_lg->remember_domain = domain != 0;
    g_com_lg->remember_user = user != 0;
    g_com_lg->remember_password = password != 0;
    g_com_lg->delete_request = del != 0;
    g_com_lg->spare = spare != 0;
}

int32_t com_ui_logon_submit()
{
    T_ComLogonForm* f = g_com_lg;
    if (f == nullptr) return 0;
    char reply[256];
    strncpyn(reply, uss(kMsgUnavailable), sizeof reply);
    f->in_progress = 1;
    com_ui_id_from_lg(&g_myID, f);
    ttp_os_log("com_ui_logon_submit domain = %s\n", f->domain);
    CC_com_set_window_title(f->user);
    com_client_save_id(&g_myID);
    if (com_client_logon(&g_myID, reply, sizeof reply)) {
        char status[128];
        snprintfn(status, sizeof status, uss(kMsgLookingFor), f->domain);
        ui_com_logon_set_status(status);
        return 1;
    }
    ui_com_logon_set_status(reply);
    com_ui_logon_complete(0, kLogonRefusedCode);
    return 0;
}

void com_ui_logon_complete(int32_t success, int32_t code)
{
    // The core ends a user-directory logon made for a password change or a
    // new account here too, and a cancel completes a logon from inside the
    // dialog's close: only a logon this form started counts.
    T_ComLogonForm* f = g_com_lg;
    if (f == nullptr || !f->in_progress) return;
    f->in_progress = 0;
    ui_com_logon_set_complete(success, code, nullptr);
    if (!f->pending) return;
    f->pending = 0;
    if (av_UI_Dialog_Logon() == nullptr) return;   // closed: nothing to show
    if (success) ui_com_logon_submit();           // closes the hidden dialog as "Okay"
    else ui_com_logon_open_dialog(0, 1);          // shows it with the failure
}

void com_ui_logon_close(int32_t cancel)
{
    T_ComLogonForm* f = g_com_lg;
    if (f == nullptr) return;
    // The core completes a sent logon from inside the cancel; the form is
    // still whole then and freed only after.
    if (cancel && f->in_progress) com_cancel_transactions();
    if (!cancel) {
        g_myID.remember_domain = f->remember_domain;
        g_myID.remember_user = f->remember_user;
        g_myID.remember_password = f->remember_password;
        com_client_save_id(&g_myID);
    }
    form_free();
    if (!com_get_in_background()) com_client_logon_text_set(nullptr, 0);
}

void com_ui_logon_menu_do()
{
    int32_t guest = 0;
    if (com_connected(&guest)) {
        com_client_logoff(1);
        if (g_com_lg != nullptr && !g_com_lg->in_progress) ui_com_logon_submit();
        return;
    }
    if (g_com_lg != nullptr && g_com_lg->pending) g_com_lg->pending = 0;
    else g_logon_doc_loaded = false;
    ui_com_logon_open_dialog(0, 1);
}

int32_t com_ui_logon_menu_get(char* buf, int32_t size)
{
    int32_t guest = 0;
    strncpyn(buf, uss(com_connected(&guest) ? kMsgLogoff : kMsgLogon), size);
    return g_com_lg == nullptr || g_com_lg->pending;
}

void com_ui_logon_register() { com_open_url(uss(kMsgRegisterPage)); }
void com_ui_logon_help() { com_open_url(uss(kMsgHelpPage)); }

int32_t com_logon_id_from_config(T_Identity* id, const T_RegConfig* config)
{
    if (other_account(id, config)) {
        id->remember_domain = 1;
        id->remember_user = 0;
        id->remember_password = 0;
    }
    strncpyn(id->domain, config->domain, sizeof id->domain);
    // The document's domain is the one names without a domain belong to
    // from now on, as a domain typed into the dialog is.
    if (id->domain[0] != '\0') strncpyn(g_com_domain_default, id->domain, sizeof g_com_domain_default);
    id_set_user(id, config->user);
    strncpyn(id->password, config->password, sizeof id->password);
    if (config->user[0] == '\0' || config->password[0] == '\0') {
        if (g_com_lg != nullptr) {
            com_ui_lg_from_id(g_com_lg, id, 1);
            ui_com_logon_set_lg(g_com_lg);
        }
        return 0;
    }
    T_ComLogonForm* f = g_com_lg != nullptr ? g_com_lg : form_make();
    if (f == nullptr) return 0;
    com_ui_lg_from_id(f, id, 1);
    f->pending = 1;
    return 1;
}

int32_t com_logon_is_open() { return g_com_lg != nullptr || g_com_reg != nullptr; }
