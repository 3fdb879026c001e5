// Recording reader: header, records, sections and packet entries from a
// file or memory. Every read is bounded by the bytes that are really there;
// a record's declared length is only ever skipped, never read into a fixed
// buffer, except for the fixed parts whose sizes the format names.
#include "record/avf_read.h"

#include <cstring>

#include "platform/bytes.h"
#include "platform/file_record.h"

// Turns the bytes of a recording into headers, records, sections and packet entries, with one
// T_AvfReader holding the position in an open file or a block of memory. take and skip hide which
// source is in use; the record and entry readers are built on them, and avf_read_section loops
// over records to fill one party. The pending count links the calls: a bulk record leaves its
// payload length there, payload reads lower it, and the next record or entry read first skips the
// remainder. Calls must follow the order of the data, header first.
void avf_pack_header(const T_AVF_fH* h, uint8_t out[kAVF_HeaderBytes])
{
    out[0] = h->kind;
    out[1] = h->one;
    be_put16(out + 2, h->start_cs);
    be_put32(out + 4, h->laddr);
}

void avf_unpack_header(const uint8_t in[kAVF_HeaderBytes], T_AVF_fH* h)
{
    h->kind = in[0];
    h->one = in[1];
    h->start_cs = be_get16(in + 2);
    h->laddr = be_get32(in + 4);
}

void avf_reader_file(T_AvfReader* r, T_AvFile* file)
{
    *r = T_AvfReader{};
    r->file = file;
}

// The bytes are borrowed, not copied, so they must stay alive while the reader is used. file stays
// null from the reset, which sends take and skip down the memory path.
void avf_reader_memory(T_AvfReader* r, const uint8_t* data, uint32_t size)
{
    *r = T_AvfReader{};
    r->data = data;
    r->size = size;
}

// Exactly n bytes, or Short (End when none at all was there and at_head).
static int32_t take(T_AvfReader* r, uint8_t* out, uint32_t n, bool at_head = false)
{
    if (n == 0) return kAvfRead_Ok;
    if (!r->file) {
        // Comparing n with the bytes left, rather than pos + n with size, cannot wrap as long as
        // pos stays within size. With size 10 and pos 8, a request for 4 finds 2 left, moves pos
        // to 10 and returns Short.
        const uint32_t left = r->size - r->pos;
        if (left < n) {
            r->pos = r->size;
            return at_head && left == 0 ? kAvfRead_End : kAvfRead_Short;
        }
        memcpy(out, r->data + r->pos, n);
        r->pos += n;
        return kAvfRead_Ok;
    }
    // got goes in as the count wanted and is used after a failure as the count obtained, so
    // nothing read at a head gives End and a partial read gives Short.
    int32_t got = static_cast<int32_t>(n);
    if (av_File_ReadBytesEOF(r->file, &got, out) == 0) return kAvfRead_Ok;
    return at_head && got == 0 ? kAvfRead_End : kAvfRead_Short;
}

static int32_t skip(T_AvfReader* r, uint32_t n)
{
    if (n == 0) return kAvfRead_Ok;
    if (!r->file) {
        if (r->size - r->pos < n) {
            r->pos = r->size;
            return kAvfRead_Short;
        }
        r->pos += n;
        return kAvfRead_Ok;
    }
    // The file layer moves its mark past the end without complaint, so a
    // skip over the end is found by reading one byte back.
    uint8_t last;
    // n is at least 1 here, so n - 1 cannot wrap. For n = 5 the mark moves 4 bytes and the fifth
    // is really read.
    if (av_File_SkipBytes(r->file, static_cast<int32_t>(n - 1)) != 0) return kAvfRead_Short;
    return take(r, &last, 1);
}

int32_t avf_read_header(T_AvfReader* r, T_AVF_fH* h)
{
    uint8_t b[kAVF_HeaderBytes];
    // at_head is left false, so an empty file is Short here and not End.
    if (take(r, b, sizeof b) != kAvfRead_Ok) return kAvfRead_Short;
    avf_unpack_header(b, h);
    // Tested before the mapping, so a content header such as 0xC3 is handed back with its kind
    // unchanged.
    if (h->kind & kAVF_KindContent) return kAvfRead_Content;
    h->kind = avf_kind_normal(h->kind);
    if (h->kind != kAVF_KindSelf && h->kind != kAVF_KindSession) return kAvfRead_NotRecording;
    return kAvfRead_Ok;
}

int32_t avf_skip_payload(T_AvfReader* r)
{
    const uint32_t n = r->pending;
    // Cleared before the skip, so the next read does not try a failed skip again.
    r->pending = 0;
    return skip(r, n);
}

int32_t avf_read_payload(T_AvfReader* r, uint8_t* out, uint32_t n)
{
    // Asking for more than is pending takes nothing and leaves the count as it was, so a smaller
    // request can still follow.
    if (n > r->pending) return kAvfRead_Short;
    r->pending -= n;
    return take(r, out, n);
}

// The fixed part a known type needs; -1 for types whose payload is left to
// the caller, -2 for unknown types. The address must be exactly 4.
static int32_t fixed_part(uint8_t type)
{
    switch (type) {
    case kNwX_User: return kNwX_UserBytes;
    case kNwX_Vers: return kNwX_VersBytes;
    case kNwX_End:
    case kNwX_Session: return 0;
    case kNwX_Addr: return kNwX_AddrBytes;
    case kNwX_PicFmt: return kNwX_PicFmtBytes;
    case kNwX_AddrPort: return kNwX_AddrPortBytes;
    case kNwX_Route: return kNwX_RouteBytes;
    case kNwX_Info: return kNwX_InfoBytes;
    case kNwX_Picture:
    case kNwX_KeyStore:
    case kNwX_Statement: return -1;
    default: return -2;
    }
}

static void parse_fixed(T_AvfRecord* rec, const uint8_t* d)
{
    switch (rec->type) {
    case kNwX_User:
        memcpy(rec->user, d, 20);
        // The 20 copied bytes may hold no zero, so the last of the 21 is set as the terminator.
        rec->user[20] = 0;
        break;
    case kNwX_Vers: memcpy(rec->vers.bytes, d, kNwX_VersBytes); break;
    case kNwX_Addr: rec->address = be_get32(d); break;
    case kNwX_PicFmt:
        rec->height = be_get16(d);
        rec->width = be_get16(d + 2);
        rec->bits = d[4];
        break;
    case kNwX_AddrPort:
        rec->address = be_get32(d);
        rec->port = be_get16(d + 4);
        break;
    case kNwX_Route:
        rec->address = be_get32(d);
        rec->local_address = be_get32(d + 4);
        rec->port = be_get16(d + 8);
        rec->local_port = be_get16(d + 10);
        break;
    case kNwX_Info:
        rec->start = be_get32(d);
        rec->duration = be_get32(d + 4);
        break;
    default: break;
    }
}

int32_t avf_read_record(T_AvfReader* r, T_AvfRecord* rec)
{
    *rec = T_AvfRecord{};
    // Payload the caller left behind must go first, or its bytes would be taken for the next
    // record head.
    if (r->pending && avf_skip_payload(r) != kAvfRead_Ok) return kAvfRead_Short;
    uint8_t head[kNwX_HeadBytes];
    const int32_t rc = take(r, head, sizeof head, true);
    if (rc != kAvfRead_Ok) return rc;
    const uint32_t word = be_get32(head);
    // The type is the top byte and the length lies in the bits below it: 0x07000004 is type 7 with
    // 4 bytes.
    rec->type = static_cast<uint8_t>(word >> 24);
    rec->length = word & kNwX_MaxLength;
    const int32_t fixed = fixed_part(rec->type);
    if (fixed == -1) {
        // A statement record holds at most 65535 bytes; a longer one is skipped.
        rec->usable = rec->type != kNwX_Statement || rec->length <= kNwX_StatementMax;
        r->pending = rec->length;
        if (!rec->usable) return avf_skip_payload(r);
        return kAvfRead_Ok;
    }
    const bool whole = fixed >= 0 && rec->length >= static_cast<uint32_t>(fixed) &&
                       (rec->type != kNwX_Addr || rec->length == kNwX_AddrBytes);
    // Still Ok, with usable false, so the caller can go on to the next record. A user record of 51
    // bytes against a fixed part of 52 ends here.
    if (!whole) return skip(r, rec->length);
    uint8_t d[kNwX_UserBytes];   // the largest fixed part
    if (take(r, d, static_cast<uint32_t>(fixed)) != kAvfRead_Ok) return kAvfRead_Short;
    parse_fixed(rec, d);
    rec->usable = true;
    // A user record of 60 bytes has 8 left to skip. If the data ends within them the result is
    // Short although usable is already true, so callers must test the result first.
    return skip(r, rec->length - static_cast<uint32_t>(fixed));
}

int32_t avf_read_entry(T_AvfReader* r, T_AvfEntry* e, uint8_t* packet)
{
    *e = T_AvfEntry{};
    if (r->pending && avf_skip_payload(r) != kAvfRead_Ok) return kAvfRead_Short;
    uint8_t head[kAVF_EntryHeadBytes];
    const int32_t rc = take(r, head, sizeof head, true);
    if (rc != kAvfRead_Ok) return rc;
    e->time = be_get16(head);
    e->length = be_get16(head + 2);
    // Tested before the limit, since 0xFFFF would otherwise be refused as too long. The reader is
    // left right behind the entry's head.
    if (e->length == kAVF_Escape) {
        e->escape = true;
        return kAvfRead_Ok;
    }
    if (e->length > kAVF_MaxPacket) return kAvfRead_BadLength;
    return take(r, packet, e->length);
}

// Width and height must match as a pair, so 320x120 is refused. The section reader asks this
// before avf_picture_bytes, whose 32-bit product could wrap for arbitrary sizes; the largest
// accepted format gives 640 * 480 * 32 / 8 = 1228800 bytes.
bool avf_picture_format_ok(uint16_t height, uint16_t width, uint8_t bits)
{
    const bool size = (width == 160 && height == 120) || (width == 320 && height == 240) ||
                      (width == 640 && height == 480);
    return size && (bits == 16 || bits == 32);
}

// The first of 7, 11 and 12 in a section names the party.
static void name_party(T_AvfParty* p, const T_AvfRecord* rec, bool session)
{
    // key_type doubles as the mark that a party is named. Nothing here clears it, so a new section
    // needs a zeroed party.
    if (p->key_type) return;
    p->key_type = rec->type;
    p->address = rec->address;
    p->port = rec->type == kNwX_Addr ? 0 : rec->port;
    // The flip also applies to the port 0 of a plain address record.
    if (session) p->port ^= kAVF_SessionPortFlip;
}

int32_t avf_read_section(T_AvfReader* r, bool session, T_AvfParty* party, const T_AvfSectionCalls* calls,
                         uint8_t* terminator)
{
    *terminator = 0;
    T_AvfRecord rec;
    for (;;) {
        const int32_t rc = avf_read_record(r, &rec);
        // Data that stops between two records is a normal end; the terminator stays 0 to tell it
        // from an end or session record.
        if (rc == kAvfRead_End) return kAvfRead_Ok;
        if (rc != kAvfRead_Ok) return rc;
        if (!rec.usable) continue;
        switch (rec.type) {
        case kNwX_End:
        case kNwX_Session: *terminator = rec.type; return kAvfRead_Ok;
        case kNwX_Addr:
        case kNwX_AddrPort: name_party(party, &rec, session); break;
        case kNwX_Route:
            name_party(party, &rec, session);
            party->has_route = true;
            // The route fields keep the ports as stored, without the session flip, and are filled
            // even when an earlier record named the party.
            party->route_remote = rec.address;
            party->route_local = rec.local_address;
            party->route_rport = rec.port;
            party->route_lport = rec.local_port;
            break;
        case kNwX_User:
            party->has_user = true;
            memcpy(party->user, rec.user, sizeof party->user);
            // Called as soon as the user record is read, so records further on in the section are
            // not yet in the party.
            if (calls && calls->user) calls->user(calls->ctx, party);
            break;
        case kNwX_Vers:
            party->has_vers = true;
            party->vers = rec.vers;
            break;
        case kNwX_PicFmt:
            party->has_picfmt = true;
            party->height = rec.height;
            party->width = rec.width;
            party->bits = rec.bits;
            break;
        case kNwX_Info:
            party->has_info = true;
            party->start = rec.start;
            party->duration = rec.duration;
            break;
        case kNwX_Picture:
            // Read only after a picture format it matches.
            if (!party->has_picfmt || !avf_picture_format_ok(party->height, party->width, party->bits) ||
                rec.length != avf_picture_bytes(party->height, party->width, party->bits))
                break;
            [[fallthrough]];
        case kNwX_KeyStore:
        case kNwX_Statement:
            // Without a payload call the data stays pending, and the next avf_read_record skips
            // it.
            if (calls && calls->payload) {
                const int32_t code = calls->payload(calls->ctx, r, &rec, party);
                if (code != kAvfRead_Ok) return code;
            }
            break;
        default: break;
        }
    }
}
