// Test fixture for the presence client's requests and pushes: the
// user-directory world plus a presence record that is logged on and
// connected through the transport double. Requests go out at a submission
// pass (core_fake::sent); replies are injected by completing them; pushes
// reach the connection's handler as the transport delivers them, and its
// answer is the code of the last reply recorded. Header-only, for the
// core's test program.
#pragma once
#include <cstring>
#include <string>
#include <vector>

#include "core/cim/cim_client.h"
#include "core/cim/cim_requests.h"
#include "core/com_identity.h"
#include "core/com_state.h"
#include "core/uc_calls.h"
#include "platform/bytes.h"
#include "tests/support/core/uds_world.h"

class CimWorld : public UdsWorld {
protected:
    using Bytes = std::vector<uint8_t>;

    void SetUp() override
    {
        UdsWorld::SetUp();
        g_cim_state = T_ServiceState{};
        g_cim = T_CimClient{};
        com_client_init_id(&g_myID);
        strcpy(g_myID.domain, "example.org");
        strcpy(g_myID.folder, "alice");
        g_myID.name_index = 2;
        g_hcim = com_load_service(g_client_svc_dbh, kSvType_Cim, "cim.example.org", kPortCim, "alice",
                                  "example.org", g_client_key);
        ASSERT_NE(g_hcim, nullptr);
        g_hcim->ticket.held = 1;
        g_hcim->ep = T_TtpEp{0x0A000007, kPortCim, 0};
        g_hcim->handler = cim_connect_handler;
        g_hcim->tc = com_ttp_connect(0, 0, 1, &g_hcim->ep, nullptr, cim_connect_handler, g_hcim, nullptr, nullptr, 0);
        for (int i = 0; i < 16; i++) g_hcim->session_key[i] = static_cast<uint8_t>(0x50 + i);
        g_cim_state.state = kSs_LoggedOn;
        g_cim_state.logged_on_once = 1;
        core_fake::connects.clear();
    }
    void TearDown() override
    {
        cim_clt_defer_logoff();
        UdsWorld::TearDown();
    }

    // A stored contact (the contacts database's own record).
    T_Uc* contact(const char* user, uint32_t domain_id = 0, uint32_t account_id = 0, const char* domain = "example.org")
    {
        T_UName n{};
        strncpy(n.name, user, sizeof n.name - 1);
        T_Uc* uc = uc_db_name_get(domain, &n);
        uc->did.domain_id = domain_id;
        uc->uid.account_id = account_id;
        return uc;
    }

    // A push as the transport delivers it; the code the client answered.
    int32_t push(const Bytes& m)
    {
        size_t before = core_fake::replies.size();
        Bytes copy = m;
        // The transport's message record is opaque here: any address stands for it.
        static int message_record;
        auto* msg = reinterpret_cast<T_TtpMsg*>(&message_record);
        cim_connect_handler(g_hcim->tc, msg, nullptr, kMsg_Request, copy.data(),
                            static_cast<uint32_t>(copy.size()), nullptr, 0);
        if (core_fake::replies.size() != before + 1) return -1;
        int32_t code = -1;
        const Bytes& r = core_fake::replies.back().data;
        com_unpack_error(r.data(), r.data() + r.size(), &code);
        return code;
    }

    // A statement of type whose body encode writes.
    template <class Encode>
    static Bytes statement(uint8_t type, Encode encode)
    {
        Bytes m(4200);
        uint8_t* lim = m.data() + m.size();
        uint8_t* end = encode(m.data() + kStHeader, lim);
        end = com_pad_4(end, lim, m.data() + kStHeader);
        com_pack_com_sta(m.data(), lim, type, 0, static_cast<uint16_t>(end - m.data() - kStHeader));
        m.resize(static_cast<size_t>(end - m.data()));
        return m;
    }

    // A header from a sender of example.org to the user.
    static T_Cmh from(const char* sender, uint32_t account_id, uint8_t kind)
    {
        T_Cmh c{};
        c.kind = kind;
        c.server_time = 1700000000;
        c.sender.account_id = account_id;
        strncpy(c.sender.name.name, sender, sizeof c.sender.name.name - 1);
        c.sender_domain.domain_id = 9;
        strcpy(c.sender_domain.name, "example.org");
        c.count = 1;
        return c;
    }
    // A pushed message (37, or 40 for kind 8 with a stored block of its length).
    Bytes message_push(const T_Cmh& c, const void* data, int32_t length)
    {
        uint8_t type = c.kind == kCmh_Secret ? kCim_SecretPush : kCim_MessagePush;
        return statement(type, [&](uint8_t* p, uint8_t* lim) {
            return cim_srv_pack_cmh_from(p, lim, &c, nullptr, data, length, g_hcim->session_key);
        });
    }
    Bytes text_push(const char* sender, uint32_t account_id, const std::string& text)
    {
        return message_push(from(sender, account_id, kCmh_Text), text.c_str(), static_cast<int32_t>(text.size() + 1));
    }
    static Bytes log_push(const std::vector<T_Cmh>& records)
    {
        return statement(kCim_CallLog, [&](uint8_t* p, uint8_t* lim) {
            for (const T_Cmh& c : records) p = cim_srv_pack_cmh_log(p, lim, &c);
            return p;
        });
    }

    // The calls recorded under name, in order.
    static std::vector<std::string> lines(const std::string& name)
    {
        std::vector<std::string> out;
        for (const std::string& c : core_fake::calls)
            if (c.compare(0, name.size() + 1, name + " ") == 0) out.push_back(c);
        return out;
    }
};
