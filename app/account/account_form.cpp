// The account form: one record shared by the new-account and recovery
// dialog and the password change dialog. Its setters check each field as
// it is typed and answer whether the form is now valid; the submit hands
// it to the communications core; the core's status and completion come
// back here and go to the dialog of the form's kind. The form holds
// passwords: it is wiped when freed or remade.
#include "app/account/account_form.h"

#include <cstdlib>
#include <cstring>

#include "app/account/logon.h"
#include "app/account/password_dialog.h"
#include "core/com_life.h"
#include "core/com_trans.h"
#include "core/uds/uds_pass.h"
#include "crypto/sec_wipe.h"
#include "platform/log.h"
#include "platform/messages.h"
#include "platform/strings.h"
#include "platform/uname.h"
#include "session/contact_menu.h"

// Holds the one form record from com_ui_reg_init until com_ui_reg_close and decides by its kind
// which fields count and which dialog hears about it. A setter stores its field and lets
// com_ui_reg_valid judge the whole form, answering 0 for valid and 1 for not; higher answers
// report a mismatch or a corrected name. com_ui_reg_submit raises submitted and starts a
// registration or a password change. com_ui_reg_complete acts only while that flag is up, lowers
// it, and on success sets done, which silences later statuses.
T_ComRegForm* g_com_reg = nullptr;

namespace {

enum : uint32_t {
    kMsgLogonPassStatus = 39,
    kMsgFailureLater = 40,
    kMsgLookingFor = 44,
    kMsgPassMismatch = 45,
    kMsgReady = 46,
    kMsgEmailMismatch = 50,
    kMsgAgreeTerms = 51,
    kMsgGuestPassStatus = 131,
};

constexpr int32_t kRefusedCode = 27;

bool pass_kind(const T_ComRegForm* f) { return f->kind == kRegLogonPass || f->kind == kRegGuestPass; }

void status(const char* text)
{
    com_reg_set_status(text);
}

// Trims blanks around text into out (size bytes).
void trimmed(char* out, int32_t size, const char* text)
{
    // The text may be a password, so the working copy is wiped before it goes out of scope.
    char buf[256];
    strncpyn(buf, text, sizeof buf);
    strncpyn(out, com_trim_space(buf), size);
    sec_wipe(buf, sizeof buf);
}

// The new password the form compares the second typing with.
char* new_password(T_ComRegForm* f) { return f->kind == kRegGuestPass ? f->guest_password : f->id.password; }

bool name_valid(const T_UName& name)
{
    char probe[kUNameMax + 1];
    strncpyn(probe, name.name, sizeof probe);
    // Only an answer of 0 counts as valid. The check runs on a copy because com_name_invalid can
    // rewrite its buffer, as com_ui_reg_set_name uses it to.
    return probe[0] != '\0' && com_name_invalid(probe, 0) == 0;
}


}  // namespace

int32_t com_ui_reg_init(int32_t kind)
{
    ttp_os_log("com_ui_reg_init type = %d\n", kind);
    if (g_com_reg == nullptr) g_com_reg = static_cast<T_ComRegForm*>(calloc(1, sizeof(T_ComRegForm)));
    else sec_wipe(g_com_reg, sizeof *g_com_reg);
    T_ComRegForm* f = g_com_reg;
    if (f == nullptr) return 0;
    f->kind = static_cast<uint8_t>(kind);
    switch (kind) {
    case kRegNewAccount:
    case kRegRecover:
        strncpyn(g_myID.domain, g_com_domain_default, sizeof g_myID.domain);
        strncpyn(f->id.domain, g_com_domain_default, sizeof f->id.domain);
        return 1;
    case kRegLogonPass:
        // The copied identity supplies the domain and name that com_ui_reg_valid asks for in a
        // logon password change.
        f->id = g_myID;
        status(uss(kMsgLogonPassStatus));
        return 1;
    case kRegGuestPass:
        f->id = g_myID;
        status(uss(kMsgGuestPassStatus));
        return 1;
    // Kind 0 matches no case in com_ui_reg_valid, so a form of unknown kind is not valid whatever
    // is typed.
    default: f->kind = 0; return 0;
    }
}

int32_t com_ui_reg_set_email(const char* text)
{
    T_ComRegForm* f = g_com_reg;
    if (f == nullptr) return 1;
    trimmed(f->id.email, sizeof f->id.email, text);
    com_code_normalize_email(f->id.email, sizeof f->id.email);
    return com_ui_reg_valid(f) ? 0 : 1;
}

int32_t com_ui_reg_set_email2(const char* text)
{
    T_ComRegForm* f = g_com_reg;
    if (f == nullptr) return 1;
    trimmed(f->email2, sizeof f->email2, text);
    com_code_normalize_email(f->email2, sizeof f->email2);
    if (strncmp(f->id.email, f->email2, strlen(f->email2)) != 0) {
        // Shown only when the mismatch begins, not again at each further wrong character.
        if (!f->email_mismatch) status(uss(kMsgEmailMismatch));
        f->email_mismatch = 1;
        return 3;
    }
    if (f->email_mismatch) {
        f->email_mismatch = 0;
        // Must come before com_ui_reg_valid, which may put up the ready status that this would
        // otherwise erase.
        status("");
    }
    return com_ui_reg_valid(f) ? 0 : 1;
}

int32_t com_ui_reg_set_name(const char* text, char* fixed, int32_t size)
{
    T_ComRegForm* f = g_com_reg;
    if (f == nullptr) return 1;
    char name[kUNameMax + 2];
    strncpyn(name, text, sizeof name);
    if (name[0] == '\0') {
        // An emptied field takes the name out (recovery may go by e-mail
        // alone), rather than keeping the last one typed.
        memset(&f->id.logon_name, 0, sizeof f->id.logon_name);
        return com_ui_reg_valid(f) ? 0 : 1;
    }
    // With 1 as second argument the check may correct the name in place: "an n" becomes "an_n"
    // with a positive answer. The corrected name is the one stored, and the caller gets 2 if the
    // form is now valid or 3 if it is not.
    const int r = com_name_invalid(name, 1);
    if (r < 0) return 1;
    com_uname_from_string(&f->id.logon_name, name);
    const bool valid = com_ui_reg_valid(f) != 0;
    if (r == 0) return valid ? 0 : 1;
    if (fixed != nullptr) strncpyn(fixed, name, size);
    return valid ? 2 : 3;
}

int32_t com_ui_reg_set_pass(const char* text)
{
    T_ComRegForm* f = g_com_reg;
    if (f == nullptr) return 1;
    // A change to the first password drops the warning without comparing again; the comparison is
    // made at the next change to the second one.
    if (f->pass_mismatch) {
        f->pass_mismatch = 0;
        status(nullptr);   // the status before the warning
    }
    // new_password returns a pointer, so sizeof cannot give the field's size here.
    trimmed(new_password(f), kRegTextMax + 1, text);
    return com_ui_reg_valid(f) ? 0 : 1;
}

int32_t com_ui_reg_set_pass2(const char* text)
{
    T_ComRegForm* f = g_com_reg;
    if (f == nullptr) return 1;
    trimmed(f->password2, sizeof f->password2, text);
    const char* first = new_password(f);
    if (strncmp(first, f->password2, strlen(f->password2)) != 0) {
        if (!f->pass_mismatch) status(uss(kMsgPassMismatch));
        f->pass_mismatch = 1;
        return 3;
    }
    if (f->pass_mismatch) {
        f->pass_mismatch = 0;
        status(nullptr);
    }
    return com_ui_reg_valid(f) ? 0 : 1;
}

int32_t com_ui_reg_set_oldpass(const char* text)
{
    T_ComRegForm* f = g_com_reg;
    if (f == nullptr) return 1;
    // Copied as typed, unlike the new password, so blanks around the old one count.
    strncpyn(f->old_password, text, sizeof f->old_password);
    return com_ui_reg_valid(f) ? 0 : 1;
}

int32_t com_ui_reg_set_domain(const char* text)
{
    T_ComRegForm* f = g_com_reg;
    if (f == nullptr) return 1;
    trimmed(f->id.domain, sizeof f->id.domain, text);
    return com_ui_reg_valid(f) ? 0 : 1;
}

int32_t com_ui_reg_set_terms(int32_t agreed)
{
    T_ComRegForm* f = g_com_reg;
    if (f == nullptr) return 1;
    f->terms = agreed != 0;
    const bool valid = com_ui_reg_valid(f) != 0;
    // The reminder appears only for an unticked box; with the box ticked and other fields missing,
    // the status stays as it was.
    if (!valid && !f->terms) status(uss(kMsgAgreeTerms));
    return valid ? 0 : 1;
}

int32_t com_ui_reg_set_notify(int32_t notify)
{
    T_ComRegForm* f = g_com_reg;
    if (f == nullptr) return 1;
    f->notify = notify != 0;
    return com_ui_reg_valid(f) ? 0 : 1;
}

// Besides answering, this puts up the ready status whenever the form is valid, so callers set or
// clear other statuses before calling it.
int32_t com_ui_reg_valid(T_ComRegForm* f)
{
    if (f == nullptr) return 0;
    bool valid = false;
    switch (f->kind) {
    case kRegNewAccount:
        valid = f->id.email[0] != '\0' && strcmp(f->id.email, f->email2) == 0 && f->id.domain[0] != '\0' &&
                name_valid(f->id.logon_name) && f->terms;
        break;
    case kRegLogonPass:
        valid = f->id.domain[0] != '\0' && name_valid(f->id.logon_name) && f->old_password[0] != '\0' &&
                f->id.password[0] != '\0' && strcmp(f->id.password, f->password2) == 0;
        break;
    case kRegGuestPass:
        // The two typings need only be equal here, so both may be empty, while the logon kind asks
        // for a new password.
        valid = f->old_password[0] != '\0' && strcmp(f->guest_password, f->password2) == 0;
        break;
    case kRegRecover:
        valid = f->id.domain[0] != '\0' && (f->id.email[0] != '\0' || name_valid(f->id.logon_name));
        break;
    default: break;
    }
    if (valid) status(uss(kMsgReady));
    return valid;
}

int32_t com_ui_reg_submit()
{
    ttp_os_log("com_ui_reg_submit\n");
    char reply[256];
    // Gives the dialog a reason to show should the registration call fail without writing its own.
    strncpyn(reply, uss(kMsgFailureLater), sizeof reply);
    T_ComRegForm* f = g_com_reg;
    if (f == nullptr) return 0;
    // Set before anything can fail, because the failure paths below report through
    // com_ui_reg_complete, which ignores a form that is not submitted.
    f->submitted = 1;
    if (f->kind == kRegNewAccount || f->kind == kRegRecover) {
        f->id.remember_domain = f->id.remember_user = f->id.remember_password = 1;
        // The register request carries no password from the form.
        sec_wipe(f->id.password, sizeof f->id.password);
        if (!com_client_register_puser(&f->id, f->kind, f->notify, reply, sizeof reply)) {
            com_ui_reg_complete(0, kRefusedCode, reply);
            return 0;
        }
    } else if (pass_kind(f)) {
        const bool guest = f->kind == kRegGuestPass;
        // The new password and its guest flag are handed over in globals, so they are set before
        // uds_change_pass_begin starts the change.
        strncpyn(g_new_pass, guest ? f->guest_password : f->id.password, sizeof g_new_pass);
        g_new_pass_is_guest = guest;
        // Not logged on: the user-directory logon before the change uses
        // the typed domain and name.
        int32_t connected_guest = 0;
        if (!guest && !com_connected(&connected_guest)) g_myID = f->id;
        com_client_confirm_pass(f->old_password);
        if (!uds_change_pass_begin(0)) {
            com_ui_reg_complete(0, kRefusedCode, nullptr);
            return 0;
        }
    } else {
        return 0;
    }
    char text[128];
    snprintfn(text, sizeof text, uss(kMsgLookingFor), f->id.domain);
    status(text);
    return 1;
}

void com_ui_reg_complete(int32_t success, int32_t code, const char* text)
{
    T_ComRegForm* f = g_com_reg;
    // Lets one completion through per submit; a second one, or one after the form has closed, does
    // nothing.
    if (f == nullptr || !f->submitted) return;
    ttp_os_log("com_ui_reg_complete dismisses = %d\n", success);
    f->submitted = 0;
    if (f->kind == kRegLogonPass && success) com_ui_logon_update(&g_myID);
    if (pass_kind(f)) {
        ui_com_pass_set_complete(success);
    } else {
        if (success) com_ui_logon_update(&g_myID);
        ui_com_reg_set_complete(success, code, text);
    }
    // The dialog calls above may have closed and freed the form, so the global is read again
    // instead of using f.
    if (success && g_com_reg != nullptr) g_com_reg->done = 1;
}

void com_reg_set_status(const char* text)
{
    const T_ComRegForm* f = g_com_reg;
    if (f == nullptr || f->done) return;
    if (pass_kind(f)) ui_com_pass_set_status(text);
    else ui_com_reg_set_status(text);
}

void com_reg_set_nocancel()
{
    const T_ComRegForm* f = g_com_reg;
    if (f != nullptr && pass_kind(f)) ui_com_pass_set_nocancel();
}

void com_ui_reg_close(int32_t cancel)
{
    ttp_os_log("com_ui_reg_close cancel = %d\n", cancel);
    T_ComRegForm* f = g_com_reg;
    if (f == nullptr) return;
    // A cancel completes the request from inside; the form is freed after.
    if (cancel && f->submitted) com_cancel_transactions();
    // The wipe comes before the free, and the null pointer after it makes late statuses and
    // completions find no form.
    sec_wipe(f, sizeof *f);
    free(f);
    g_com_reg = nullptr;
}

void com_reg_pass_menu_do() { ui_com_pass_open_dialog(0); }
void com_reg_guest_pass_menu_do() { ui_com_pass_open_dialog(1); }
