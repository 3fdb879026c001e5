// Feeds arbitrary statements to the peer sessions' readers of the request
// slot (requests and replies), the data key and the calling code, as a
// peer's message delivers them: the first byte chooses whether a data key
// is in use on each side, the rest is walked statement by statement. Each
// reader must stay inside the message, and every request must be answered
// exactly once within the reply limit.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "core/com_statement.h"
#include "core/uc_calls.h"
#include "crypto/sec_random.h"
#include "platform/log.h"
#include "session/data_key.h"
#include "session/user_trans.h"
#include "tests/support/core/ttp/com_ttp_double.h"

static void quiet(int32_t, const unsigned char*) {}

static int32_t echo(T_Uc*, const uint8_t* payload, int32_t length)
{
    // Answers with what came, which may be too large.
    return com_user_trans_return_rep(payload, length);
}

static void take(T_Uc*, const uint8_t* payload, int32_t length)
{
    volatile uint8_t sum = 0;
    for (int32_t i = 0; i < length; i++) sum = static_cast<uint8_t>(sum + payload[i]);
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    log_set_sink(quiet);
    if (size == 0) return 0;
    static T_Uc uc;
    uc = T_Uc{};
    for (int i = 0; i < 16; i++) uc.data_key[i] = static_cast<uint8_t>(i * 13);
    uint8_t mode = data[0];
    uc.data_key_ref = (mode & 1) ? uc.data_key : nullptr;
    sec_random_init(1, 2);
    com_user_data_key_init((mode & 2) != 0);
    com_user_trans_new();
    com_user_trans_set_procs((mode & 4) ? echo : nullptr, take, nullptr);
    core_fake::reset_ttp();

    // A copy of exactly the message's size, so any read past it is caught.
    size_t n = size - 1;
    uint8_t* buf = static_cast<uint8_t*>(malloc(n ? n : 1));
    memcpy(buf, data + 1, n);
    const uint8_t* lim = buf + n;
    const uint8_t* p = buf;
    size_t requests = 0;
    while (p < lim) {
        T_ComSt st{};
        const uint8_t* body = com_unpack_com_st(p, lim, &st);
        if (body > lim) break;
        const uint8_t* end = st.length <= lim - body ? body + st.length : lim;
        switch (st.type) {
        case kUserSt_Trans:
        case kUserSt_TransLong:
        case kUserSt_TransShort:
            if (st.flag & 1) {
                com_user_trans_proc_reply(&uc, &st, body, end);
            } else {
                com_user_trans_proc_request(reinterpret_cast<T_ComTtpTc*>(1), reinterpret_cast<T_TtpMsg*>(2), &uc,
                                            &st, body, end);
                requests++;
            }
            break;
        case kUserSt_DataKey: {
            const uint8_t* q = com_user_read_data_key(body, lim, &st, &uc, (st.flag & 1) != 0);
            if (q != lim + 1 && (q < body || q > lim)) abort();
            break;
        }
        case kUserSt_Pin: {
            const uint8_t* q = com_user_read_pin(body, lim, &st, &uc);
            if (q != lim + 1 && (q < body || q > lim)) abort();
            break;
        }
        default:
            break;
        }
        uint32_t step = (static_cast<uint32_t>(st.length) + 3) & ~3u;
        if (step > static_cast<uint32_t>(lim - body)) break;
        p = body + step;
    }
    if (core_fake::replies.size() != requests) abort();
    for (const core_fake::Reply& r : core_fake::replies) {
        if (r.data.size() < 4 || r.data.size() > 4 + 2048) abort();
    }
    free(buf);
    com_user_trans_delete();
    return 0;
}
