// The places model's world: the address book opened for one user on real
// files, the place-directory and presence clients logged on over the
// core's transport double, so that every request the model makes is
// composed and "sent", and replies and pushes go back through the
// place-directory client's own calls. The window, sessions and chat window
// are recorded. Header-only, for the address book's test programs.
#pragma once
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "addressbook/ab_control.h"
#include "addressbook/ab_model.h"
#include "addressbook/ab_page.h"
#include "addressbook/ab_tree.h"
#include "addressbook/places_calls.h"
#include "addressbook/pl_model.h"
#include "addressbook/uc_db.h"
#include "addressbook/uicon_db.h"
#include "core/cds/cds_client.h"
#include "core/com_identity.h"
#include "core/com_state.h"
#include "tests/support/addressbook/ab_fakes.h"
#include "tests/support/core/home_world.h"

class PlacesWorld : public HomeWorld {
protected:
    using Stmt = std::pair<uint8_t, Bytes>;
    static constexpr const char* kUser = "Dornak:u:";
    static constexpr const char* kServer = "dir.example.net";

    void SetUp() override
    {
        HomeWorld::SetUp();
        ab_fake::reset();
        g_cds_state = T_ServiceState{};
        g_cim_state = T_ServiceState{};
        g_hcds = load_home(kSvType_Cds, "cds.example.org", kPortCds);
        g_hcim = load_home(kSvType_Cim, "cim.example.org", kPortCim);
        ASSERT_NE(g_hcds, nullptr);
        ASSERT_NE(g_hcim, nullptr);
        for (auto [sv, st] : {std::pair{g_hcds, &g_cds_state}, std::pair{g_hcim, &g_cim_state}}) {
            st->state = kSs_LoggedOn;
            st->logged_on_once = 1;
            sv->ep = T_TtpEp{0x0A000008, sv->ep.port, 0};
            sv->tc = com_ttp_connect(0, 0, 1, &sv->ep, nullptr, nullptr, sv, nullptr, nullptr, 0);
        }
        core_fake::connects.clear();
        for (const char* d : {"/u", "/u/images", "/u/messages"}) mkdir((root.data() + d).c_str(), 0700);
        ASSERT_TRUE(uc_db_new(kUser, "Dornak:u:images:", 7));
        ASSERT_TRUE(uicon_db_new(kUser));
    }
    void TearDown() override
    {
        if (g_ab.active) com_ab_delete();
        uc_db_delete();
        uicon_db_delete();
        memset(g_pl_comment, 0, sizeof g_pl_comment);
        HomeWorld::TearDown();
        ab_fake::reset();
    }

    // Logs the user on to the address book (and so opens the places model).
    void logon(const char* name = "bob", bool guest = false, uint32_t id_flags = 0, uint8_t cmm = 0x42)
    {
        T_Identity id{};
        strcpy(id.domain, kServer);
        id.name_count = 1;
        strcpy(id.names[0].name, name);
        memcpy(id.names[0].pin, "1234", 4);
        id.cmm[0] = cmm;
        id.guest_logon = guest ? 1 : 0;
        g_myID.flags = id_flags;
        strcpy(g_myID.logon_name.name, name);
        com_ab_new(kUser, &id, "Dornak:u:messages:");
        mark_ = core_fake::sent.size();
    }
    void relogon(const char* name = "bob")
    {
        com_ab_logoff();
        com_ab_delete();
        logon(name);
    }

    // What was sent to the place directory since the last look: every
    // statement of every request.
    std::vector<Stmt> take()
    {
        submit();
        std::vector<Stmt> out;
        for (; mark_ < core_fake::sent.size(); mark_++)
            if (core_fake::sent[mark_].tc == g_hcds->tc)
                for (auto& s : statements(core_fake::sent[mark_].data)) out.push_back(s);
        return out;
    }
    static int count_type(const std::vector<Stmt>& s, uint8_t type)
    {
        int n = 0;
        for (auto& x : s) n += x.first == type ? 1 : 0;
        return n;
    }
    static std::vector<uint8_t> types(const std::vector<Stmt>& s)
    {
        std::vector<uint8_t> t;
        for (auto& x : s) t.push_back(x.first);
        return t;
    }
    static const Bytes* find(const std::vector<Stmt>& s, uint8_t type)
    {
        for (auto& x : s)
            if (x.first == type) return &x.second;
        return nullptr;
    }
    // The index of the last request sent to the place directory, for its reply.
    size_t last_sent()
    {
        submit();
        mark_ = core_fake::sent.size();
        for (size_t i = core_fake::sent.size(); i > 0; i--)
            if (core_fake::sent[i - 1].tc == g_hcds->tc) return i - 1;
        ADD_FAILURE() << "nothing sent";
        return 0;
    }

    // A whole statement: header, body, zeros to 4.
    static Bytes statement(uint8_t type, uint8_t flag, Bytes body)
    {
        while (body.size() % 4) body.push_back(0);
        Bytes m(kStHeader);
        com_pack_com_sta(m.data(), m.data() + m.size(), type, flag, static_cast<uint16_t>(body.size()));
        m.insert(m.end(), body.begin(), body.end());
        return m;
    }
    static Bytes plc_st(uint32_t node_id, uint32_t flags, const char* name, uint16_t count = 0, uint8_t type = kCds_Plc)
    {
        T_CdsPlc p{};
        p.node_id = node_id;
        p.flags = flags;
        p.member_count = count;
        strncpy(p.name, name, sizeof p.name - 1);
        Bytes body(256);
        body.resize(static_cast<size_t>(cds_srv_pack_plc(body.data(), body.data() + body.size(), &p) - body.data()));
        return statement(type, 0, body);
    }
    static T_CdsMbr member(const char* name, uint32_t account, bool online = true)
    {
        T_CdsMbr m{};
        m.account_id = account;
        m.domain_id = 3;
        m.flags = online ? 0x80 : 0;
        strncpy(m.name, name, sizeof m.name - 1);
        return m;
    }
    static Bytes mbr_st(uint32_t id, const T_CdsMbr& m)
    {
        Bytes body(256);
        body.resize(static_cast<size_t>(cds_srv_pack_mbr(body.data(), body.data() + body.size(), id, &m) - body.data()));
        return statement(kCds_Mbr, 0, body);
    }
    // A contents reply: result 0, then the listing statement of type with
    // the node identifier and the items.
    static Bytes contents(uint8_t type, uint32_t node_id, uint32_t flags, const Bytes& items)
    {
        Bytes body(16);
        body.resize(static_cast<size_t>(cds_pack_node_identifier(body.data(), body.data() + 16, node_id, flags, 0, 0) -
                                        body.data()));
        body.insert(body.end(), items.begin(), items.end());
        return error_reply(0, nullptr, statement(type, 0, body));
    }
    static Bytes cat(std::initializer_list<Bytes> parts)
    {
        Bytes out;
        for (auto& p : parts) out.insert(out.end(), p.begin(), p.end());
        return out;
    }

    static std::vector<std::string> names(T_TreeNd* folder)
    {
        std::vector<std::string> out;
        for (T_TreeNd* c = tree_next_child(folder, nullptr); c != nullptr; c = c->next) out.push_back(pl_name(c));
        return out;
    }
    static T_TreeNd* child(T_TreeNd* folder, const std::string& name)
    {
        for (T_TreeNd* c = tree_next_child(folder, nullptr); c != nullptr; c = c->next)
            if (name == pl_name(c)) return c;
        return nullptr;
    }
    // The commands of the controls page, in order.
    static std::vector<int> commands()
    {
        std::vector<int> out;
        for (T_TreeNd* c = tree_next_child(pl_ctrls_root(), nullptr); c != nullptr; c = c->next)
            out.push_back(pl_command(c));
        return out;
    }
    static int calls(const std::string& name) { return core_fake::count(name); }

    size_t mark_ = 0;
};
