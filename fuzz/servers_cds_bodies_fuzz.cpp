// Feeds arbitrary bytes to the place-directory server's readers of what
// reaches it from outside: the logon statements after the ticket (into a
// logged-on user) and the member-add request from the user-directory
// server; and packs place records from a damaged store record. Nothing may
// read outside the data, and every reader either ends within it or reports
// it short. The first byte picks the road; the rest is the input.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "platform/log.h"
#include "servers/cds/cds_du.h"
#include "servers/cds/cds_srv_bodies.h"
#include "servers/cds/lndb.h"

static void quiet(int32_t, const unsigned char*) {}

static void check(const uint8_t* start, const uint8_t* q, const uint8_t* lim)
{
    if (q != lim + 1 && (q < start || q > lim)) {
        fprintf(stderr, "reader ran outside its data\n");
        abort();
    }
}

// A store record (node, type data, link) filled from the input.
static void place_record(const uint8_t* data, size_t size)
{
    alignas(T_LndbNode) uint8_t node_buf[sizeof(T_LndbNode) + 76] = {};
    T_LndbNode* node = reinterpret_cast<T_LndbNode*>(node_buf);
    T_LndbLink link{};
    size_t n = size < 12 ? size : 12;
    memcpy(&node->id, data, n > 4 ? 4 : n);
    if (n > 4) memcpy(&node->flags, data + 4, n > 8 ? 4 : n - 4);
    if (n > 8) memcpy(&link.flags, data + 8, n - 8);
    data += n;
    size -= n;
    size_t d = size < 76 ? size : 76;
    memcpy(lndb_data(node), data, d);
    data += d;
    size -= d;
    memcpy(link.name, data, size < sizeof link.name ? size : sizeof link.name);
    size_t t = size > sizeof link.name ? size - sizeof link.name : 0;
    memcpy(link.text, data + sizeof link.name, t < sizeof link.text ? t : sizeof link.text);
    uint8_t out[128];
    for (const T_LndbLink* l : {static_cast<const T_LndbLink*>(nullptr), static_cast<const T_LndbLink*>(&link)}) {
        uint8_t* end = cds_srv_pack_plc(out, out + sizeof out, node, l, link.flags);
        if (end > out + sizeof out) abort();   // a place record always fits
        T_CdsPlc plc{};
        if (cds_clt_unpack_plc(out, end, &plc, nullptr) != end) abort();
    }
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static bool once = [] {
        log_set_sink(quiet);
        return true;
    }();
    (void)once;
    if (size < 1) return 0;
    const uint8_t road = data[0];
    // Exactly sized, and never a null pointer even when empty (as the
    // transport hands a body over): ASan sees any read past it.
    const size_t n = size - 1;
    std::unique_ptr<uint8_t[]> copy(new uint8_t[n]);
    if (n) memcpy(copy.get(), data + 1, n);
    const uint8_t* buf = copy.get();
    const uint8_t* lim = buf + n;
    switch (road % 3) {
    case 0: {
        T_CdsDu du{};
        memset(du.key_block, 0x5C, sizeof du.key_block);
        strcpy(du.user.names[0].name, "fuzz");
        check(buf, cds_srv_unpack_logon(buf, lim, &du, 1700000000), lim);
        break;
    }
    case 1: {
        T_CdsCadd c{};
        const uint8_t* q = cds_srv_unpack_cadd(buf, lim, &c);
        check(buf, q, lim);
        if (q <= lim && strnlen(c.path, sizeof c.path) == sizeof c.path) abort();
        break;
    }
    default: place_record(buf, n); break;
    }
    return 0;
}
