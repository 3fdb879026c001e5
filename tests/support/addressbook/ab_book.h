// The address book opened for one user on real files in a temporary
// folder: the contacts and icon databases of AbWorld, the People and Log
// trees, the messages folder, a fake calendar in a time zone with a
// daylight-saving change, and the window, sessions and chat window
// recorded. Header-only, for the address book's test programs.
#pragma once
#include <cstdlib>
#include <ctime>
#include <string>
#include <vector>

#include "addressbook/ab_control.h"
#include "addressbook/ab_model.h"
#include "addressbook/ab_page.h"
#include "addressbook/ab_settings.h"
#include "addressbook/ab_tree.h"
#include "addressbook/ma_archive.h"
#include "tests/support/addressbook/ab_fakes.h"
#include "tests/support/addressbook/ab_fixture.h"

inline constexpr char kAbMessages[] = "Dornak:u:messages:";
inline constexpr uint32_t kAbOwnDomainId = 3;

class AbBook : public AbWorld {
protected:
    void SetUp() override
    {
        saved_tz_ = getenv("TZ") ? getenv("TZ") : "";
        had_tz_ = getenv("TZ") != nullptr;
        setenv("TZ", "America/New_York", 1);
        tzset();
        AbWorld::SetUp();
        ab_fake::reset();
        mkdir((root.data() + "/u/messages").c_str(), 0700);
    }
    void TearDown() override
    {
        if (g_ab.active) com_ab_delete();
        for (T_Uc* uc : lent_) uc_db_return_uc(uc);
        lent_.clear();
        AbWorld::TearDown();
        ab_fake::reset();
        if (had_tz_) setenv("TZ", saved_tz_.c_str(), 1);
        else unsetenv("TZ");
        tzset();
    }
    T_Identity identity(const char* name = "me") const
    {
        T_Identity id{};
        snprintf(id.domain, sizeof id.domain, "example.org");
        id.name_count = 1;
        id.names[0] = ab_member(name);
        id.domain_id = kAbOwnDomainId;
        id.account_id = kAbOwnAccount;
        id.cmm[0] = 0x42;   // caller id, messages shown, calls without a code accepted
        return id;
    }
    void logon(const char* name = "me")
    {
        T_Identity id = identity(name);
        com_ab_new(kAbUserFolder, &id, kAbMessages);
    }
    void logoff()
    {
        com_ab_logoff();
        com_ab_delete();
    }
    // A contact of the contacts database, lent for the test's use.
    T_Uc* contact(const char* address, uint32_t account = 0)
    {
        T_UName u{};
        com_uname_from_string(&u, address);
        T_Uc* uc = uc_db_name_get("example.org", &u);
        if (uc != nullptr && account != 0) {
            uc->uid.account_id = account;
            uc->did.domain_id = kAbOwnDomainId;
            uc_db_update_uc(uc);
        }
        lent_.push_back(uc);
        return uc;
    }
    // The names of a folder's children in tree order.
    static std::vector<std::string> names(T_TreeNd* folder)
    {
        std::vector<std::string> out;
        for (T_TreeNd* c = tree_next_child(folder, nullptr); c != nullptr; c = c->next)
            out.push_back(reinterpret_cast<const char*>(tree_nd_data(c) + kAbeName));
        return out;
    }
    static T_TreeNd* child(T_TreeNd* folder, const std::string& name)
    {
        for (T_TreeNd* c = tree_next_child(folder, nullptr); c != nullptr; c = c->next)
            if (name == reinterpret_cast<const char*>(tree_nd_data(c) + kAbeName)) return c;
        return nullptr;
    }
    static uint8_t flags(T_TreeNd* nd) { return tree_nd_data(nd)[0]; }
    T_TreeNd* people() const { return g_ab.root[kAtPeople]; }
    T_TreeNd* log_root() const { return g_ab.root[kAtCalls]; }
    void type(const std::string& text, int32_t hint = 0) { com_ab_input(text.c_str(), hint); }
    static int calls(const std::string& prefix)
    {
        int n = 0;
        for (const std::string& c : core_fake::calls) n += c.rfind(prefix, 0) == 0 ? 1 : 0;
        return n;
    }
    void advance_seconds(uint32_t s)
    {
        for (; s > 3600; s -= 3600) host_clock_fake_advance(3600u * 1000u);
        host_clock_fake_advance(s * 1000u);
    }

private:
    std::string saved_tz_;
    bool had_tz_ = false;
    std::vector<T_Uc*> lent_;
};
