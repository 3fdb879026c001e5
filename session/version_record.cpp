// Packing and unpacking of the version record and the per-party user record.
#include "session/version_record.h"

#include <cstring>

#include "platform/bytes.h"
#include "platform/version.h"

namespace {

constexpr uint8_t kLocalMajor = 3;
// Two four-bit halves: 0x25 gives minor 2 and sub 5. The next constant splits the same way, 0x1093
// into stage 1 and build 0x093, which is 147.
constexpr uint8_t kLocalMinorSub = 0x25;
constexpr uint16_t kLocalStageBuild = 0x1093;
constexpr uint8_t kLocalClientBuild = 47;
constexpr char kLocalSecondText[] = "NoExpire";

// Copies at most max characters and terminates; the rest of out is zero.
void copy_text(char* out, int32_t size, const char* in, int32_t max)
{
    // Zeroing the whole field supplies the terminator and leaves no stale bytes behind a short
    // text.
    memset(out, 0, static_cast<size_t>(size));
    int32_t n = 0;
    while (n < max && n < size - 1 && in[n] != '\0') n++;
    memcpy(out, in, static_cast<size_t>(n));
}

}  // namespace

void CC_Make_Local_nwX_vers(T_NwXVers* out)
{
    T_NwXVersU v{};
    v.valid = 1;
    v.major = kLocalMajor;
    v.minor = kLocalMinorSub >> 4;
    v.sub = kLocalMinorSub & 0x0F;
    v.stage = kLocalStageBuild >> 12;
    v.build = kLocalStageBuild & 0x0FFF;
    copy_text(v.text, sizeof v.text, kDornakVersionText, 15);
    v.client_build = kLocalClientBuild;
    copy_text(v.text2, sizeof v.text2, kLocalSecondText, 10);
    CC_Write_nwX_vers(&v, out);
}

void CC_Read_nwX_vers(const T_NwXVers* in, T_NwXVersU* out)
{
    const uint8_t* b = in->bytes;
    *out = T_NwXVersU{};
    out->valid = 1;
    // The upper four bits of the first byte are ignored here and written as zero by
    // CC_Write_nwX_vers.
    out->major = b[0] & 0x0F;
    out->minor = b[1] >> 4;
    out->sub = b[1] & 0x0F;
    uint16_t sb = be_get16(b + 2);
    out->stage = static_cast<uint8_t>(sb >> 12);
    out->build = sb & 0x0FFF;
    // The texts need not be terminated on the wire.
    memcpy(out->text, b + 4, 15);
    out->client_build = b[20];
    // The record was zeroed first, so bytes beyond these ten stay zero.
    memcpy(out->text2, b + 21, 10);
}

void CC_Write_nwX_vers(const T_NwXVersU* in, T_NwXVers* out)
{
    uint8_t* b = out->bytes;
    memset(b, 0, kNwXVersBytes);
    b[0] = in->major & 0x0F;
    b[1] = static_cast<uint8_t>(((in->minor & 0x0F) << 4) | (in->sub & 0x0F));
    // The masks keep an oversized value inside its own bits: a build of 0x1093 is cut to 0x093 and
    // does not spill into the stage.
    be_put16(b + 2, static_cast<uint16_t>(((in->stage & 0x0F) << 12) | (in->build & 0x0FFF)));
    copy_text(reinterpret_cast<char*>(b + 4), 16, in->text, 15);
    b[20] = in->client_build;
    copy_text(reinterpret_cast<char*>(b + 21), 11, in->text2, 10);
}

void CC_Write_nwX_user(const T_NwXUser* in, uint8_t out[kNwXUserBytes])
{
    // Bytes 20 to 27 and 36 to 47 are not filled below, so they go out as zero. The port takes the
    // last two of the 50.
    memset(out, 0, 50);
    copy_text(reinterpret_cast<char*>(out), 20, in->name, 19);
    be_put32(out + 28, in->address);
    be_put32(out + 32, in->sac);
    be_put16(out + 48, in->port);
}

void CC_Read_nwX_user(const uint8_t in[kNwXUserBytes], T_NwXUser* out)
{
    *out = T_NwXUser{};
    // At most 19 characters are taken, the same limit the writer keeps.
    memcpy(out->name, in, 19);
    out->address = be_get32(in + 28);
    out->sac = be_get32(in + 32);
    out->port = be_get16(in + 48);
}
