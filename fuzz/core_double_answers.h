// What the fuzz targets of the core and of the servers share when they
// answer, from the input, what the core sent through its transport double
// (tests/support/core/ttp/): the input's messages, the oldest request or
// connection still unanswered, and the transaction records left over.
#pragma once
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "core/com_trans.h"
#include "tests/support/core/ttp/com_ttp_double.h"

namespace core_answers {

// One message of the input: a type byte (an index into the target's types,
// wrapping), a two-byte length and the bytes, held in a copy of exactly
// their size so that any read past them is caught.
struct Message {
    int32_t type = 0;
    uint8_t* data = nullptr;   // null when empty
    uint32_t length = 0;
    Message() = default;
    Message(const Message&) = delete;
    Message& operator=(const Message&) = delete;
    ~Message() { free(data); }
};

// Takes the next message off the input; false when no whole header is left.
inline bool next_message(const uint8_t** in, size_t* size, const int32_t* types, size_t type_count, Message* m)
{
    if (*size < 3) return false;
    const uint8_t* p = *in;
    uint32_t n = static_cast<uint32_t>(p[1] << 8 | p[2]);
    if (n > *size - 3) n = static_cast<uint32_t>(*size - 3);
    m->type = types[p[0] % type_count];
    free(m->data);
    m->data = n ? static_cast<uint8_t*>(malloc(n)) : nullptr;
    if (n) memcpy(m->data, p + 3, n);
    m->length = n;
    *in += 3 + n;
    *size -= 3 + n;
    return true;
}

// The oldest request sent on a connection (answered through on_sent) or,
// when every one has been answered, the oldest connection opened (through
// its own handler) that has not been answered yet; false when none.
struct Pending {
    T_ComTtpTc* tc;
    T_ComTtpHandler handler;
    void* context;
};
inline bool next_pending(size_t* sent, size_t* connects, T_ComTtpHandler on_sent, Pending* p)
{
    if (*sent < core_fake::sent.size()) {
        const core_fake::Sent& s = core_fake::sent[(*sent)++];
        *p = Pending{s.tc, on_sent, s.context};
        return true;
    }
    if (*connects < core_fake::connects.size()) {
        const core_fake::Connect& c = core_fake::connects[(*connects)++];
        *p = Pending{c.tc, c.handler, c.context};
        return true;
    }
    return false;
}

// How many transaction records the pool still gives: the same after every
// input, or a transaction was lost off the queues without being freed.
inline size_t free_transactions()
{
    std::vector<T_Transaction*> taken;
    while (T_Transaction* tr = tr_new_tr()) taken.push_back(tr);
    for (T_Transaction* tr : taken) tr_delete_tr(tr);
    return taken.size();
}

}  // namespace core_answers
