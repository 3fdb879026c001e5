// The file-transfer test world on top of the session world: alice's user
// folder, file transfer started, two connected contacts, and a pump that
// carries one side's requests to the other side's handlers and the replies
// back, all in this one process. "bob" is the peer alice sends to; "carol"
// stands for the same peer seen from the receiving side, so what bob's
// send queue sends arrives as carol's offers and lands in
// "files:carol:". Header-only, for the session test program.
#pragma once
#include <dirent.h>
#include <sys/stat.h>

#include <memory>
#include <string>
#include <vector>

#include "platform/file_path.h"
#include "session/file_transfer.h"
#include "session/file_transfer_state.h"
#include "session/user_statements.h"
#include "tests/support/session/ft_fakes.h"
#include "tests/support/session/session_world.h"

class FtWorld : public SessionWorld {
protected:
    using Bytes = std::vector<uint8_t>;

    void SetUp() override
    {
        SessionWorld::SetUp();
        ft_fake::reset();
        strcpy(g_myID.folder, "alice");
        ft_start();
        bob = peer("bob", 1);
        carol = peer("carol", 2);
    }
    void TearDown() override
    {
        ft_stop();
        EXPECT_EQ(com_user_ft_in_use(), 0) << "every record goes back to the pool";
        SessionWorld::TearDown();
    }

    T_Uc* peer(const char* name, uint32_t cid)
    {
        T_Uc* uc = contact(name, 100 + cid);
        uc->st = kUcst_Connected;
        uc->tc = uc->tc_client = tc(cid);
        uc->peer_mac = 1;
        uc->peer_build = 60;
        return uc;
    }

    // A receive-log entry of an item uc offered.
    static T_RlEntry rl_entry(const T_Uc* uc, uint32_t id, uint8_t status, const char* name, uint32_t kb = 0)
    {
        T_RlEntry e{};
        e.id = id;
        e.status = status;
        e.type = 'F';
        e.user = uc->uid.name;
        strcpy(e.domain, uc->did.name);
        strcpy(e.name, name);
        e.kb = kb;
        return e;
    }

    static Bytes st(uint8_t type, Bytes body)
    {
        while (body.size() % 4) body.push_back(0);
        Bytes out = {type, 0, static_cast<uint8_t>(body.size() >> 8), static_cast<uint8_t>(body.size())};
        for (uint8_t b : body) out.push_back(b);
        return out;
    }
    static Bytes id_body(uint32_t id, uint32_t value)
    {
        return {static_cast<uint8_t>(id >> 24), static_cast<uint8_t>(id >> 16), static_cast<uint8_t>(id >> 8),
                static_cast<uint8_t>(id), static_cast<uint8_t>(value >> 24), static_cast<uint8_t>(value >> 16),
                static_cast<uint8_t>(value >> 8), static_cast<uint8_t>(value)};
    }
    static uint32_t word(const Bytes& b, size_t at)
    {
        return (uint32_t{b[at]} << 24) | (uint32_t{b[at + 1]} << 16) | (uint32_t{b[at + 2]} << 8) | b[at + 3];
    }

    // Delivers a request to uc as if its peer sent it; the replies.
    std::vector<Bytes> deliver(T_Uc* uc, const Bytes& m)
    {
        auto held = std::make_unique<uint8_t[]>(m.size() + 1);
        std::copy(m.begin(), m.end(), held.get());
        size_t before = core_fake::replies.size();
        com_user_proc_request(uc->tc, &msg, uc, held.get(), held.get() + m.size());
        std::vector<Bytes> out;
        for (size_t i = before; i < core_fake::replies.size(); i++) out.push_back(core_fake::replies[i].data);
        return out;
    }
    void answer(T_Uc* uc, const Bytes& m)
    {
        auto held = std::make_unique<uint8_t[]>(m.size() + 1);
        std::copy(m.begin(), m.end(), held.get());
        com_user_proc_reply(uc->tc, uc, held.get(), held.get() + m.size());
    }
    // Requests uc sent since the last call.
    std::vector<Bytes> sent_by(T_Uc* uc)
    {
        std::vector<Bytes> out;
        for (; taken < core_fake::sent.size(); taken++) {
            if (core_fake::sent[taken].tc == uc->tc) out.push_back(core_fake::sent[taken].data);
            else others.push_back(core_fake::sent[taken]);
        }
        return out;
    }
    // Runs the exchange between bob's sender and carol's receiver until
    // neither side has anything to send (bounded); the messages carried.
    int pump(int limit = 10000)
    {
        int carried = 0;
        for (; carried < limit; carried++) {
            if (next_from_sender.empty()) {
                for (size_t i = taken_all; i < core_fake::sent.size(); i++) {
                    const auto& s = core_fake::sent[i];
                    (s.tc == bob->tc ? next_from_sender : next_from_receiver).push_back(s.data);
                }
                taken_all = core_fake::sent.size();
            }
            if (!next_from_sender.empty()) {
                Bytes m = next_from_sender.front();
                next_from_sender.erase(next_from_sender.begin());
                for (const Bytes& r : deliver(carol, m)) answer(bob, r);
                com_user_request_recvfile(carol, 5);
                com_user_request_sendfile(bob, 5);
                continue;
            }
            if (!next_from_receiver.empty()) {
                Bytes m = next_from_receiver.front();
                next_from_receiver.erase(next_from_receiver.begin());
                for (const Bytes& r : deliver(bob, m)) answer(carol, r);
                com_user_request_sendfile(bob, 5);
                com_user_request_recvfile(carol, 5);
                continue;
            }
            break;
        }
        return carried;
    }

    // Full colon paths of alice's folder and the real path of the data root.
    static std::string user(const std::string& rest) { return "Dornak:Dornak Data:com:alice:" + rest; }
    std::string posix(const std::string& rest) const { return root.data() + "/Dornak Data/com/alice/" + rest; }

    // Writes a file with both forks and fixed dates; false on failure.
    static bool make_file(const std::string& path, const Bytes& data, const Bytes& rsrc = {}, uint32_t mdate = 1600000000)
    {
        int32_t ref = db_os_file_create(path.c_str());
        if (ref <= 0) return false;
        bool ok = data.empty() || db_os_file_write(ref, data.data(), static_cast<int32_t>(data.size())) == 1;
        db_os_file_close(ref);
        if (!rsrc.empty()) {
            int32_t r = db_os_file_open_rsrc(path.c_str());
            ok = ok && r > 0 && db_os_file_write_rsrc(r, rsrc.data(), static_cast<int32_t>(rsrc.size())) == 1;
            db_os_file_close_rsrc(r);
        }
        return ok && db_os_file_set_date(path.c_str(), 1500000000, mdate) == 1;
    }
    static Bytes read_fork(const std::string& path, bool rsrc = false)
    {
        uint32_t total = 0, r = 0;
        if (db_os_file_size_rsrc(path.c_str(), &total, &r) != 1) return {};
        Bytes out(rsrc ? r : total - r);
        if (out.empty()) return out;
        int32_t ref = rsrc ? db_os_file_open_read_rsrc(path.c_str()) : db_os_file_open_read(path.c_str());
        int32_t got = rsrc ? db_os_file_read_eof_rsrc(ref, out.data(), static_cast<int32_t>(out.size()))
                           : db_os_file_read_eof(ref, out.data(), static_cast<int32_t>(out.size()));
        rsrc ? db_os_file_close_rsrc(ref) : db_os_file_close(ref);
        out.resize(got > 0 ? static_cast<size_t>(got) : 0);
        return out;
    }
    static Bytes pattern(size_t n, uint8_t seed = 1)
    {
        Bytes b(n);
        for (size_t i = 0; i < n; i++) b[i] = static_cast<uint8_t>(i * 31 + seed + (i >> 8));
        return b;
    }
    // Every regular file under a real folder, relative to it.
    static void walk(const std::string& dir, const std::string& rel, std::vector<std::string>* out)
    {
        DIR* d = opendir(dir.c_str());
        if (!d) return;
        while (dirent* e = readdir(d)) {
            std::string n = e->d_name;
            if (n == "." || n == "..") continue;
            struct stat s;
            std::string full = dir + "/" + n;
            if (lstat(full.c_str(), &s) != 0) continue;
            if (S_ISDIR(s.st_mode)) walk(full, rel + n + "/", out);
            else out->push_back(rel + n);
        }
        closedir(d);
    }

    T_Uc* bob = nullptr;
    T_Uc* carol = nullptr;
    T_TtpMsg msg{};
    size_t taken = 0, taken_all = 0;
    std::vector<core_fake::Sent> others;
    std::vector<Bytes> next_from_sender, next_from_receiver;
};
