// Screen picture files (see screen_file.h). A received file can reach the
// reader (documents are opened by their first byte), so every size in the
// header is checked against the file and a bound before anything is
// allocated or shown; files this writer makes always pass.
#include "session/screen_file.h"

#include <cstring>
#include <memory>
#include <new>

#include "core/com_identity.h"
#include "core/com_statement.h"
#include "platform/calendar.h"
#include "platform/client_folders.h"
#include "platform/file_path.h"
#include "platform/log.h"
#include "platform/strings.h"
#include "session/screen_calls.h"
#include "session/screen_lz.h"
#include "session/screen_share.h"

namespace {

// Closes the file on each return path. A ref of 0 or less owns nothing, so a failed open needs no
// cleanup.
struct FileCloser {
    int32_t ref;
    ~FileCloser()
    {
        if (ref > 0) db_os_file_close(ref);
    }
};

}  // namespace

// The fields fill exactly 1 + 1 + 2 + 4 x 2 + 4 = 16 bytes, in the same order unpack_pix_header
// reads them; change both together.
uint8_t* pack_pix_header(uint8_t* p, uint8_t* lim, const T_PixHeader* h)
{
    p = com_pack_byte(p, lim, h->magic);
    p = com_pack_byte(p, lim, h->format);
    p = com_pack_zero(p, lim, 2);
    p = com_pack_short(p, lim, h->x0);
    p = com_pack_short(p, lim, h->y0);
    p = com_pack_short(p, lim, h->x1);
    p = com_pack_short(p, lim, h->y1);
    return com_pack_long(p, lim, h->length);
}

// The returned cursor lies past lim when the bytes ran out, so the caller must compare it before
// using h.
const uint8_t* unpack_pix_header(const uint8_t* p, const uint8_t* lim, T_PixHeader* h)
{
    p = com_unpack_byte(p, lim, &h->magic);
    p = com_unpack_byte(p, lim, &h->format);
    p = com_unpack_zero(p, lim, 2);
    p = com_unpack_short(p, lim, &h->x0);
    p = com_unpack_short(p, lim, &h->y0);
    p = com_unpack_short(p, lim, &h->x1);
    p = com_unpack_short(p, lim, &h->y1);
    return com_unpack_long(p, lim, &h->length);
}

void com_user_screen_pix_to_file(const uint8_t* pixels, int32_t width, int32_t height, int32_t row_bytes)
{
    // The header keeps width and height as u16, so a larger side could not be recorded.
    if (width <= 0 || height <= 0 || width > 65535 || height > 65535) return;
    const size_t n = static_cast<size_t>(width) * static_cast<size_t>(height) * 2;
    if (n > kPixMaxBytes) return;
    // Room for deflate's growth over pixels it cannot shrink (more than
    // zlib's own bound), so a noisy capture is saved rather than emptied.
    const size_t room = n + n / 1000 + 64;
    // Rows are packed without the capture's padding, because the header has no row size: 100 x 50
    // pixels give 10000 bytes whatever row_bytes is.
    std::unique_ptr<uint8_t[]> raw(new (std::nothrow) uint8_t[n]);
    std::unique_ptr<uint8_t[]> packed(new (std::nothrow) uint8_t[room]);
    if (!raw || !packed) return;
    for (int32_t y = 0; y < height; y++)
        memcpy(raw.get() + static_cast<size_t>(y) * width * 2, pixels + static_cast<int64_t>(y) * row_bytes,
               static_cast<size_t>(width) * 2);
    // Capacity going in, produced length coming out: for 10000 bytes of pixels the room is 10000 +
    // 10 + 64 = 10074.
    uint32_t length = static_cast<uint32_t>(room);
    LZ_compress(packed.get(), &length, raw.get(), static_cast<uint32_t>(n));
    ttp_os_log("compress = %d\n", length);

    // The origin is 0,0, so x1 and y1 are the width and height themselves.
    T_PixHeader h{kPixMagic, kPixFormat16, 0, 0, static_cast<uint16_t>(width), static_cast<uint16_t>(height), length};
    uint8_t head[kPixHeader];
    pack_pix_header(head, head + sizeof head, &h);

    char path[256];
    if (!com_make_user_path(path, g_myID.folder, "files", "Screen Captures", nullptr)) return;
    const size_t used = strlen(path);
    snprintfn(path + used, static_cast<int32_t>(sizeof path - used), "%s.dkm",
              com_mdyhms_string(com_local_time()));
    FileCloser file{db_os_file_create_dkm(path)};
    if (file.ref <= 0) return;
    const bool written = db_os_file_write(file.ref, head, kPixHeader) &&
                         (length == 0 || db_os_file_write(file.ref, packed.get(), static_cast<int32_t>(length)));
    // The file is closed before the content window is given its path, and ref is zeroed so that
    // the destructor does not close it a second time.
    db_os_file_close(file.ref);
    file.ref = 0;
    if (written) av_OS_BR_LoadFPath(path);
}

// The content window is touched only after the header checks, both allocations and the read have
// succeeded, so an earlier error leaves the shown picture as it was.
int32_t com_user_screen_file_to_pix(const char* path)
{
    ttp_os_log("screen_file_to_pix %s\n", path);
    FileCloser file{db_os_file_open_read(path)};
    if (file.ref <= 0) return kPixErr_Open;
    const int32_t size = db_os_file_end(file.ref);
    uint8_t head[kPixHeader];
    T_PixHeader h{};
    // A size of at least 16 is established first, so the subtraction of kPixHeader below cannot
    // wrap.
    if (size < static_cast<int32_t>(kPixHeader) || !db_os_file_goto(file.ref, 0) ||
        !db_os_file_read(file.ref, head, kPixHeader) || unpack_pix_header(head, head + kPixHeader, &h) > head + kPixHeader)
        return kPixErr_Header;
    // Ordered corners keep rows and cols from going negative before they are cast to unsigned.
    // Equal corners pass as an empty picture.
    if (h.x1 < h.x0 || h.y1 < h.y0 || h.length > static_cast<uint32_t>(size) - kPixHeader) return kPixErr_Header;
    const int32_t rows = h.y1 - h.y0, cols = h.x1 - h.x0;
    // Counted in 64 bits: 65535 x 65535 x 2 is 8589672450, which would wrap in 32. 4096 x 4096 is
    // just allowed, 4097 x 4096 is refused.
    const uint64_t n = static_cast<uint64_t>(rows) * static_cast<uint64_t>(cols) * 2;
    if (n > kPixMaxBytes) return kPixErr_Header;

    std::unique_ptr<uint8_t[]> packed(new (std::nothrow) uint8_t[h.length + 1]);
    // Zero-filled, so pixels that decompression does not produce are 0 instead of stale memory.
    std::unique_ptr<uint8_t[]> raw(new (std::nothrow) uint8_t[n + 1]());
    if (!packed || !raw) return kPixErr_Memory;
    if (h.length > 0 && !db_os_file_read(file.ref, packed.get(), static_cast<int32_t>(h.length)))
        return kPixErr_Header;
    uint32_t out = static_cast<uint32_t>(n);
    LZ_decompress(packed.get(), h.length, raw.get(), &out);

    uint8_t* bits = nullptr;
    int32_t row_bytes = 0;
    // The picture has its own row_bytes, so rows are copied one by one.
    if (!av_OS_BR_GetBits(cols, rows, &bits, &row_bytes) || bits == nullptr) return kPixErr_Picture;
    const bool swap = (h.format & kPixLittle) != 0;
    for (int32_t y = 0; y < rows; y++) {
        const uint8_t* src = raw.get() + static_cast<size_t>(y) * cols * 2;
        uint8_t* dst = bits + static_cast<int64_t>(y) * row_bytes;
        if (!swap) {
            memcpy(dst, src, static_cast<size_t>(cols) * 2);
            continue;
        }
        // Exchanges the two bytes of each pixel: 12 34 becomes 34 12.
        for (int32_t x = 0; x < cols; x++) {
            dst[x * 2] = src[x * 2 + 1];
            dst[x * 2 + 1] = src[x * 2];
        }
    }
    av_OS_BR_UpdateBits(1);
    // Dropping the decoders and refusing live sources keeps the next live update from drawing over
    // the picture just opened.
    com_user_screen_reset_recv();
    com_user_screen_stop();
    return 0;
}
