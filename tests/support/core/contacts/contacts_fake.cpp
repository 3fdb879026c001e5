// Recording fake of the contacts database (core/uc_calls.h): contacts in
// memory, lent and given back (core_fake::contacts). Linked by the core's
// tests and the client driver; the address book's own tests link the real
// contacts instead.
#include <cstring>

#include "core/uc_calls.h"
#include "platform/strings.h"
#include "tests/support/core/core_fake_record.h"
#include "tests/support/core/core_fakes.h"

namespace core_fake {

// Contacts by domain and user name, without regard to case.
static Contact* find_contact(const char* domain, const T_UName* user)
{
    for (Contact& c : contacts)
        if (com_strcasecmp(c.uc->did.name, domain ? domain : "") == 0 &&
            com_strcasecmp(c.uc->uid.name.name, user->name) == 0 &&
            memcmp(c.uc->uid.name.pin, user->pin, sizeof user->pin) == 0)
            return &c;
    return nullptr;
}

static Contact* make_contact(const char* domain, const T_UName* user)
{
    contacts.push_back(Contact{std::make_unique<T_Uc>(), 0, false});
    T_Uc* uc = contacts.back().uc.get();
    strncpyn(uc->did.name, domain ? domain : "", sizeof uc->did.name);
    uc->uid.name = *user;
    uc->uid.name.name[sizeof uc->uid.name.name - 1] = 0;
    uc->file_offer = 1;
    return &contacts.back();
}

}  // namespace core_fake

using namespace core_fake;

// Contacts database.
T_Uc* uc_db_active_select(const char* domain, const T_UName* user)
{
    rec("uc_db_active_select", domain, user->name);
    Contact* c = find_contact(domain, user);
    return (c && c->active && c->uc->st != kUcst_Deleted) ? c->uc.get() : nullptr;
}
T_Uc* uc_db_active_get(const char* domain, const T_UName* user)
{
    rec("uc_db_active_get", domain, user->name);
    Contact* c = find_contact(domain, user);
    if (c == nullptr) c = make_contact(domain, user);
    c->active = true;
    return c->uc.get();
}
T_Uc* uc_db_name_get(const char* domain, const T_UName* user)
{
    rec("uc_db_name_get", domain, user->name);
    Contact* c = find_contact(domain, user);
    if (c == nullptr) c = make_contact(domain, user);
    return c->uc.get();
}
T_Uc* uc_db_name_select(const char* domain, const T_UName* user)
{
    rec("uc_db_name_select", domain, user->name);
    Contact* c = find_contact(domain, user);
    if (c == nullptr) return nullptr;
    c->lent++;
    return c->uc.get();
}
void uc_db_return_uc(T_Uc* uc)
{
    rec("uc_db_return_uc", uc);
    for (Contact& c : contacts)
        if (c.uc.get() == uc && c.lent > 0) c.lent--;
}
void uc_db_update_uc(T_Uc* uc) { rec("uc_db_update_uc", uc); }
