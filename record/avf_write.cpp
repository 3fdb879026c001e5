// Recording writer: header, records and entries, field by field, with the
// byte count the size limit reads.
#include "record/avf_write.h"

#include "host/dk_assert.h"
#include "platform/bytes.h"
#include "platform/file_record.h"

uint32_t gAVF_bytesOut = 0;
// 49152 KB, which is 50,331,648 bytes.
uint32_t gAVF_max_bytesOut = 49152u * 1024u;

// Nothing to write counts as success even without a file. Bytes are added to the count only after
// the write succeeded.
int32_t avf_write_bytes(T_AvFile* file, uint32_t n, const void* data)
{
    if (n == 0) return 1;
    if (!file || av_File_WriteBytes(file, static_cast<int32_t>(n), data) != 0) return 0;
    gAVF_bytesOut += n;
    return 1;
}

int32_t avf_write_header(T_AvFile* file, const T_AVF_fH* h)
{
    uint8_t b[kAVF_HeaderBytes];
    avf_pack_header(h, b);
    return avf_write_bytes(file, sizeof b, b);
}

// With a length but null data only the head is written and counted; the caller must then write
// exactly length bytes through avf_write_bytes to keep file and count in step.
int32_t AVF_Write_nwX(T_AvFile* file, uint8_t type, uint32_t length, const void* data)
{
    DK_ASSERT(length <= kNwX_MaxLength);
    uint8_t head[kNwX_HeadBytes];
    be_put32(head, avf_nwx_head(type, length));
    if (!avf_write_bytes(file, sizeof head, head)) return 0;
    if (length && data) return avf_write_bytes(file, length, data);
    return 1;
}

static int32_t write_entry_head(T_AvFile* file, uint16_t time, uint16_t length)
{
    uint8_t head[kAVF_EntryHeadBytes];
    be_put16(head, time);
    be_put16(head + 2, length);
    return avf_write_bytes(file, sizeof head, head);
}

int32_t avf_write_entry(T_AvFile* file, uint16_t time, uint16_t length, const uint8_t* packet)
{
    DK_ASSERT(length <= kAVF_MaxPacket);
    return write_entry_head(file, time, length) && avf_write_bytes(file, length, packet);
}

// The escape mark sits in the length field and no packet follows.
int32_t avf_write_escape(T_AvFile* file, uint16_t time) { return write_entry_head(file, time, kAVF_Escape); }

bool avf_entry_fits(uint32_t length)
{
    // Summed in 64 bits so that a large count cannot wrap and seem to fit. An entry that ends
    // exactly on the limit still fits.
    return static_cast<uint64_t>(gAVF_bytesOut) + kAVF_EntryHeadBytes + length <= gAVF_max_bytesOut;
}
