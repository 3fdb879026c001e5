// The deferred-message file "message_defer": after a logon with a large
// backlog, the messages and call-log records the server pushes are written
// to the per-user folder as they arrive (each push answered at once) and
// handed on in one pass once the stream has ended. The collection keeps
// the logon's session key, under which the enciphered messages in it were
// pushed; it is handed on before the contacts close at logoff and before
// a new logon starts another, so nothing collected is carried over or
// read under another key. A write that fails ends the collecting: that
// push and every later one are processed as they arrive. Main thread.
#include <cstring>
#include <vector>

#include "core/cim/cim_client.h"
#include "core/cim/cim_requests.h"
#include "core/com_identity.h"
#include "core/com_service.h"
#include "core/session_calls.h"
#include "core/uc_calls.h"
#include "crypto/sec_wipe.h"
#include "platform/calendar.h"
#include "platform/client_folders.h"
#include "platform/file_path.h"
#include "platform/log.h"

namespace {

constexpr char kDeferFile[] = "message_defer";
constexpr uint32_t kStartCalls = 8;
constexpr uint32_t kStartMessages = 100;
constexpr uint32_t kStartTotal = 64;
constexpr uint32_t kSendersKept = 16;
constexpr uint32_t kManySenders = 8;
constexpr uint32_t kLogRecordsMax = 32;
constexpr uint32_t kQuietAfterAll = 5;
constexpr uint32_t kQuietAtAll = 20;

struct Collection {
    bool exists;
    bool collecting;
    bool active;
    char path[256];
    int32_t file;
    uint8_t session_key[16];
    uint32_t expected_messages;
    uint32_t expected_calls;
    uint32_t messages;
    uint32_t senders[kSendersKept];
    uint32_t sender_count;
    uint32_t log_records;
    uint32_t calls;
    uint32_t new_senders;
    uint32_t largest;
    uint32_t last_time;
};

Collection g_ccd;

void count_statement(int32_t is_message, const uint8_t* st, int32_t length)
{
    const uint8_t* body = st + kStHeader;
    const uint8_t* end = st + length;
    if (is_message) {
        g_ccd.messages++;
        T_Cmh cmh{};
        if (cim_clt_unpack_cmh_from(body, end, &cmh, nullptr, nullptr, nullptr, nullptr) > end) return;
        if (g_ccd.sender_count >= kSendersKept) return;
        for (uint32_t i = 0; i < g_ccd.sender_count; i++)
            if (g_ccd.senders[i] == cmh.sender.account_id) return;
        g_ccd.senders[g_ccd.sender_count++] = cmh.sender.account_id;
        return;
    }
    for (const uint8_t* p = body; p < end;) {
        T_Cmh cmh{};
        p = cim_clt_unpack_cmh_log(p, end, &cmh);
        if (p > end) return;
        g_ccd.log_records++;
        g_ccd.calls += cmh.count;
    }
}

// Hands one collected header to its sender's contact.
void hand_on(T_Cmh* cmh, const char* text, int32_t size, bool message, bool many)
{
    if (g_hcim != nullptr) cmh->server_time = com_service_to_local_time(g_hcim, cmh->server_time);
    T_Uc* uc = uc_db_name_get(cmh->sender_domain.name, &cmh->sender.name);
    if (uc == nullptr) return;
    if (message) {
        if (uc->last_contact == 0) g_ccd.new_senders++;
        uc->last_contact = com_local_time();
    }
    cim_clt_uc_update_from_cmh(uc, cmh);
    uc->many_senders = many ? 1 : 0;
    com_user_recv_cmh(uc, cmh, text, size, 0, many ? 1 : 0);
    uc_db_return_uc(uc);
}

void hand_on_statement(uint8_t type, const uint8_t* body, const uint8_t* end, bool many)
{
    switch (type) {
    case kCim_CallLog:
        if (g_ccd.new_senders + g_ccd.log_records > kLogRecordsMax) return;
        for (const uint8_t* p = body; p < end;) {
            T_Cmh cmh{};
            p = cim_clt_unpack_cmh_log(p, end, &cmh);
            if (p > end) return;
            hand_on(&cmh, nullptr, 0, false, many);
        }
        return;
    case kCim_MessagePush:
    case kCim_SecretPush: {
        T_Cmh cmh{};
        char text[kCimTextMax];
        int32_t size = sizeof text;
        SecWipe wipe_text(text);
        if (cim_clt_unpack_cmh_from(body, end, &cmh, nullptr, text, &size, g_ccd.session_key) > end) return;
        hand_on(&cmh, text, kCimTextMax, true, many);
        return;
    }
    default: return;
    }
}

void close_collection()
{
    if (g_ccd.file >= 0) db_os_file_close(g_ccd.file);
    if (g_ccd.path[0]) db_os_file_remove(g_ccd.path);
    sec_wipe(&g_ccd, sizeof g_ccd);
    g_ccd.file = -1;
}

// Reads the file from its start and hands every statement on, then ends
// the collection.
void process()
{
    g_ccd.collecting = false;
    ttp_os_log("Processing deferred messages msg users %d call users %d\n", g_ccd.sender_count, g_ccd.log_records);
    bool many = g_ccd.sender_count > kManySenders;
    if (g_ccd.largest >= static_cast<uint32_t>(kStHeader) && g_ccd.file >= 0 && db_os_file_goto(g_ccd.file, 0) == 1) {
        std::vector<uint8_t> buf(g_ccd.largest);
        for (;;) {
            uint8_t h[kStHeader];
            if (!db_os_file_read(g_ccd.file, h, kStHeader)) break;
            T_ComSt st{};
            com_unpack_com_st(h, h + kStHeader, &st);
            if (st.length > buf.size()) break;
            if (st.length > 0 && !db_os_file_read(g_ccd.file, buf.data(), st.length)) break;
            hand_on_statement(st.type, buf.data(), buf.data() + st.length, many);
        }
    }
    ttp_os_log("Processing deferred messages complete\n");
    close_collection();
}

}  // namespace

void cim_clt_defer_init(uint32_t missed, uint32_t messages)
{
    if ((missed < kStartCalls && messages < kStartMessages) || missed + messages < kStartTotal) return;
    if (g_ccd.exists) {
        // Collected under the previous logon's key: handed on now.
        ttp_os_log("cim_clt_defer_int g_ccd exists already!\n");
        process();
    }
    sec_wipe(&g_ccd, sizeof g_ccd);
    g_ccd.file = -1;
    g_ccd.expected_messages = messages;
    g_ccd.expected_calls = missed;
    g_ccd.last_time = com_local_time();
    if (g_hcim == nullptr || !com_folder_valid(g_myID.folder) || !com_make_client_path(g_ccd.path, g_myID.folder, nullptr) ||
        strlen(g_ccd.path) + sizeof kDeferFile > sizeof g_ccd.path) {
        g_ccd.path[0] = 0;
        return;
    }
    strcat(g_ccd.path, kDeferFile);
    db_os_file_remove(g_ccd.path);
    g_ccd.file = db_os_file_create(g_ccd.path);
    if (g_ccd.file < 0) {
        g_ccd.path[0] = 0;
        return;
    }
    memcpy(g_ccd.session_key, g_hcim->session_key, sizeof g_ccd.session_key);
    g_ccd.exists = g_ccd.collecting = g_ccd.active = true;
}

bool cim_clt_defer_collecting() { return g_ccd.exists && g_ccd.collecting; }

int32_t cim_clt_defer_cmh(int32_t is_message, const uint8_t* statement, int32_t length)
{
    if (!cim_clt_defer_collecting() || g_ccd.file < 0) return 0;
    g_ccd.last_time = com_local_time();
    if (!db_os_file_write(g_ccd.file, statement, length)) {
        // What was written is handed on at the next pass; this push now.
        ttp_os_log("cim_clt_defer_cmh write failed\n");
        g_ccd.collecting = false;
        return 0;
    }
    if (static_cast<uint32_t>(length) > g_ccd.largest) g_ccd.largest = static_cast<uint32_t>(length);
    count_statement(is_message, statement, length);
    return 1;
}

bool cim_clt_defer_done()
{
    uint32_t quiet = com_local_time() - g_ccd.last_time;
    bool all_messages = g_ccd.messages >= g_ccd.expected_messages;
    if (all_messages && g_ccd.calls >= g_ccd.expected_calls) {
        ttp_os_log("cim_clt_defer_done normal exit\n");
        return true;
    }
    if (all_messages && quiet > kQuietAfterAll) {
        ttp_os_log("cim_clt_defer_done timeout got all messages\n");
        return true;
    }
    if (g_ccd.calls > 0 && quiet > kQuietAfterAll) {
        ttp_os_log("cim_clt_defer_done timeout got calls\n");
        return true;
    }
    if (quiet > kQuietAtAll) {
        ttp_os_log("cim_clt_defer_done timeout\n");
        return true;
    }
    return false;
}

void cim_clt_defer_proc()
{
    if (!g_ccd.exists || !g_ccd.active) return;
    if (g_ccd.collecting && !cim_clt_defer_done()) return;
    process();
}

void cim_clt_defer_logoff()
{
    if (g_ccd.exists) process();
}
