// The settings records' load rules on any bytes, as each of the three
// stored records: a record of the right version is laid over the defaults
// for its length ('pfdg', 'rcrd') or taken only at its exact size and then
// clamped ('cdec'); anything else gives the defaults untouched; and what a
// load gives packs back to the bytes it came from. The same bytes also go
// through the strict number reader (checked against a plain reading of the
// digits) and, as three numbers, through the network record's repair.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "app/settings/settings_records.h"
#include "platform/bytes.h"

namespace {

void require(bool ok)
{
    if (!ok) abort();
}

bool our_version(const uint8_t* data, size_t size, uint32_t version)
{
    return size >= 4 && be_get32(data) == version;
}

void check_pfdg(const uint8_t* data, size_t size)
{
    T_PrefsDialogPrefs r, defaults;
    pfdg_load(data, size, &r);
    pfdg_defaults(&defaults);
    uint8_t got[kPfdgSize], want[kPfdgSize];
    pfdg_pack(r, got);
    pfdg_pack(defaults, want);
    if (our_version(data, size, kPfdgVersion)) memcpy(want, data, size < kPfdgSize ? size : kPfdgSize);
    require(memcmp(got, want, kPfdgSize) == 0);
}

void check_cdec(const uint8_t* data, size_t size)
{
    T_CodecSettingsPrefs r, defaults;
    cdec_load(data, size, true, 1, &r);
    cdec_defaults(&defaults, 1);
    uint8_t got[kCdecSize], want[kCdecSize];
    cdec_pack(r, got);
    if (size != kCdecSize || !our_version(data, size, kCdecVersion)) {
        cdec_pack(defaults, want);
        require(memcmp(got, want, kCdecSize) == 0);
        return;
    }
    require(r.video_quality >= 0 && r.video_quality <= kVideoQualityMax);
    require(r.value_520 >= 0 && r.value_520 <= 30);
    require(r.source == 1 || r.source == 2);
    // Clamped fields aside, every byte is kept.
    memcpy(want, data, kCdecSize);
    memcpy(want + 4, got + 4, 4);
    memcpy(want + 520, got + 520, 4);
    memcpy(want + 782, got + 782, 2);
    require(memcmp(got, want, kCdecSize) == 0);
    // A clamped record loads as itself.
    T_CodecSettingsPrefs again;
    cdec_load(got, kCdecSize, true, 1, &again);
    cdec_pack(again, want);
    require(memcmp(got, want, kCdecSize) == 0);
}

void check_rcrd(const uint8_t* data, size_t size)
{
    T_RecordSettingsPrefs r;
    rcrd_defaults(&r, 200, 50000, 1);
    uint8_t want[kRcrdSize], got[kRcrdSize];
    rcrd_pack(r, want);
    rcrd_load(data, size, &r);
    rcrd_pack(r, got);
    if (our_version(data, size, kRcrdVersion)) memcpy(want, data, size < kRcrdSize ? size : kRcrdSize);
    require(memcmp(got, want, kRcrdSize) == 0);
}

void check_number(const uint8_t* data, size_t size)
{
    SettingsStr text;
    const size_t n = size < 255 ? size : 255;
    text[0] = static_cast<unsigned char>(n);
    if (n > 0) memcpy(text + 1, data, n);
    size_t i = 0;
    bool negative = false;
    if (i < n && (data[i] == '+' || data[i] == '-')) negative = data[i++] == '-';
    bool digits = i < n;
    int64_t plain = 0;
    for (; i < n; ++i) {
        if (data[i] < '0' || data[i] > '9') digits = false;
        else if (plain < kNumberSaturated) plain = plain * 10 + (data[i] - '0');
    }
    if (plain > kNumberSaturated) plain = kNumberSaturated;
    int64_t v = -7;
    const bool ok = settings_parse_number(text, &v);
    require(ok == digits);
    require(ok ? v == (negative ? -plain : plain) : v == -7);
}

void check_network(const uint8_t* data, size_t size)
{
    if (size < 12) return;
    T_NetworkCapsPrefs r{};
    r.send_kbps = be_get32(data);
    r.recv_kbps = be_get32(data + 4);
    r.port = be_get32(data + 8);
    netcaps_repair(&r);
    require(r.send_kbps >= kCapMin && r.send_kbps <= kCapMax);
    require(r.recv_kbps >= kCapMin && r.recv_kbps <= kCapMax);
    require(r.port == kPortRandom || (r.port >= kPortMin && r.port <= kPortMax));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    check_pfdg(data, size);
    check_cdec(data, size);
    check_rcrd(data, size);
    check_number(data, size);
    check_network(data, size);
    return 0;
}
