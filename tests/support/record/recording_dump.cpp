// Recording dumps for the recorder's tests, through the reader.
#include "tests/support/record/recording_dump.h"

#include "platform/file_record.h"
#include "record/avf_read.h"
#include "record/avf_record_id.h"

namespace record_fake {

// Loads a recording and turns it into text lines plus the packets, statement bodies and parties
// behind them. dump_recording reads the header, one or two opening sections and then the entries,
// with a single reader whose position moves through them in that order. The section helper lists
// records and passes them on to avf_read_section, whose payload callback completes the current
// line. A reading error adds "!" and ends the walk, and what was gathered before it stays in the
// result.
std::vector<uint8_t> file_bytes(const char* colon_path)
{
    std::vector<uint8_t> out;
    T_AvFile f;
    av_File_InitFile(&f);
    if (av_File_FromPath(&f, colon_path) != 0 || av_File_OpenFile(&f, 0) != 0) return out;
    uint8_t chunk[4096];
    for (;;) {
        int32_t n = sizeof chunk;
        // n is the room going in and the byte count coming out, so it is set anew on each pass.
        // The bytes are appended before rc is looked at, which keeps a last block that arrives
        // together with the end result.
        const int32_t rc = av_File_ReadBytesEOF(&f, &n, chunk);
        out.insert(out.end(), chunk, chunk + n);
        if (rc != 0) break;
    }
    av_File_CloseFile(&f);
    return out;
}

namespace {

struct Ctx {
    Dump* d;
    std::string* line;
};

int32_t payload(void* c, T_AvfReader* r, const T_AvfRecord* rec, T_AvfParty*)
{
    auto* ctx = static_cast<Ctx*>(c);
    if (rec->type != kNwX_Statement) return kAvfRead_Ok;
    std::vector<uint8_t> body(rec->length);
    if (avf_read_payload(r, body.data(), rec->length) != kAvfRead_Ok) return kAvfRead_Short;
    const uint8_t* p = body.data();
    T_AvfStatement st;
    std::string types;
    // Each call moves p past one statement, so types 2 and 43 end up as " [2,43]" behind the
    // record's "R" line.
    while (avf_next_statement(&p, body.data() + body.size(), &st))
        types += (types.empty() ? "" : ",") + std::to_string(st.type);
    *ctx->line += " [" + types + "]";
    ctx->d->statements.push_back(body);
    return kAvfRead_Ok;
}

// One section, listed record by record as the reader takes them.
bool section(T_AvfReader* r, bool session, Dump* d)
{
    T_AvfParty party{};
    for (;;) {
        T_AvfRecord rec;
        const T_AvfReader before = *r;
        const int32_t rc = avf_read_record(r, &rec);
        if (rc == kAvfRead_End) break;
        if (rc != kAvfRead_Ok) {
            d->lines.push_back("!");
            return false;
        }
        std::string line = "R " + std::to_string(rec.type);
        if (rec.type == kNwX_Info && rec.usable) d->duration = rec.duration;
        // The section reader takes this one record again, from a reader
        // that ends behind it, so that the party fills record by record.
        *r = before;
        Ctx ctx{d, &line};
        T_AvfSectionCalls calls{&ctx, payload, nullptr};
        T_AvfReader single = *r;
        // The single reader ends right behind this record: from position 100 with length 20 that
        // is 124, the 4 being the bytes ahead of the payload. The sum is 64 bits wide so that a
        // huge length cannot wrap, and it is capped at the real size.
        const uint64_t behind = static_cast<uint64_t>(single.pos) + 4 + rec.length;
        single.size = behind < r->size ? static_cast<uint32_t>(behind) : r->size;
        uint8_t term = 0;
        if (avf_read_section(&single, session, &party, &calls, &term) != kAvfRead_Ok) {
            d->lines.push_back("!");
            return false;
        }
        // Just the position is taken over; r keeps its full size for the records that follow.
        r->pos = single.pos;
        d->lines.push_back(line);
        if (rec.type == kNwX_End || rec.type == kNwX_Session) break;
    }
    d->parties.push_back(party);
    return true;
}

}  // namespace

Dump dump_recording(const std::vector<uint8_t>& bytes)
{
    Dump d;
    d.bytes = static_cast<uint32_t>(bytes.size());
    T_AvfReader r;
    avf_reader_memory(&r, bytes.data(), static_cast<uint32_t>(bytes.size()));
    T_AVF_fH h;
    if (avf_read_header(&r, &h) != kAvfRead_Ok) {
        d.lines.push_back("!");
        return d;
    }
    d.lines.push_back("H " + std::to_string(h.kind));
    const bool session = h.kind == kAVF_KindSession;
    if (!section(&r, session, &d)) return d;
    // The last line tells how the first section ended. Exactly "R 8" means that a second section
    // stands before the entries.
    if (d.lines.back() == "R 8" && !section(&r, session, &d)) return d;
    uint8_t packet[kAVF_MaxPacket];
    for (;;) {
        T_AvfEntry e;
        const int32_t rc = avf_read_entry(&r, &e, packet);
        if (rc == kAvfRead_End) break;
        if (rc != kAvfRead_Ok) {
            d.lines.push_back("!");
            break;
        }
        if (e.escape) {
            d.lines.push_back("X " + std::to_string(e.time));
            if (!section(&r, session, &d)) break;
            continue;
        }
        d.lines.push_back("E " + std::to_string(e.time) + " " + std::to_string(e.length));
        d.packets.emplace_back(packet, packet + e.length);
    }
    return d;
}

}  // namespace record_fake
