// The welcome recording, audio/video messages and photos in a party
// window's message panel, and icons for the file-transfer lists.
#include "record/avf_welcome.h"

#include <cstdio>
#include <cstring>
#include <vector>

#include "host/file_path.h"
#include "net/rfp_engine.h"
#include "platform/bytes.h"
#include "platform/calendar.h"
#include "platform/file_record.h"
#include "platform/log.h"
#include "platform/messages.h"
#include "platform/strings.h"
#include "record/avf_play.h"
#include "record/avf_read.h"
#include "record/avf_record.h"
#include "record/avf_uc.h"
#include "record/window_calls.h"
#include "session/avm_calls.h"
#include "session/cc_records.h"
#include "video/party.h"
#include "video/pixel_convert.h"
#include "video/vp_image.h"
#include "video/vp_records.h"

uint8_t gAVF_auto_welcome_delayed = 0;
uint32_t gAVF_auto_welcome_time = 0;
uint8_t gAVF_auto_welcome = 0;

namespace {

// Where the window's message panel stands, per call-control record.
struct Panel {
    // Null marks a free slot. AVF_com_play_none clears it, so that a later use of the same record
    // does not find the old panel.
    const T_CC* cc;
    // A copy of what was last drawn, used to redraw the panel when AVF_com_play_path gets no path
    // and to apply later status changes.
    T_AvfMessagePanel shown;
};
Panel g_panels[kCCPoolSize];

// A match wins even when a free slot comes first, so a record never gets two slots. Null means
// there was no match and either make was false or the table is full.
Panel* panel_of(const T_CC* cc, bool make)
{
    Panel* free_slot = nullptr;
    for (Panel& p : g_panels) {
        if (p.cc == cc) return &p;
        if (!p.cc && !free_slot) free_slot = &p;
    }
    if (!make || !free_slot) return nullptr;
    *free_slot = Panel{cc, {}};
    return free_slot;
}

bool ends_with_nocase(const char* s, const char* tail)
{
    // The length test comes first so that the start of the comparison cannot fall before the
    // string. For "hiA.DKM" and "A.dkm" the lengths are 7 and 5, so comparison starts at offset 2.
    const size_t n = strlen(s), m = strlen(tail);
    return n >= m && com_strcasecmp(s + n - m, tail) == 0;
}

// Only finds the file beside the program and fills out; opening it is left to the caller.
bool open_in_app_dir(const char* name, T_AvFile* out)
{
    T_AvFile app;
    av_File_InitFile(&app);
    if (av_File_GetAppDir(&app) != 0) return false;
    return av_File_FindFile(&app, name, out) == 0;
}

bool play_named(const char* name)
{
    T_AvFile f;
    av_File_InitFile(&f);
    return open_in_app_dir(name, &f) && AVF_OpenPlayFile(&f, 0) != 0;
}

bool posix_of(const char* colon, HostPath* out) { return host_file_path_from_colon(colon, out) == 0; }

// Counts by reading the file through, then rounds so that the answer is at least 1: an empty or
// unreadable file gives 1, and 4096 bytes give 5.
uint32_t file_kb(const char* path)
{
    T_AvFile f;
    av_File_InitFile(&f);
    if (av_File_FromPath(&f, path) != 0 || av_File_OpenFile(&f, 0) != 0) return 1;
    uint32_t bytes = 0;
    uint8_t chunk[4096];
    for (;;) {
        int32_t n = sizeof chunk;
        const int32_t rc = av_File_ReadBytesEOF(&f, &n, chunk);
        // Added before the result is looked at, so bytes delivered together with an end-of-file
        // answer still count.
        bytes += static_cast<uint32_t>(n);
        if (rc != 0 || n == 0) break;
    }
    av_File_CloseFile(&f);
    return bytes / 1024 + 1;
}

// Keeps the top five bits of each colour and ignores byte 0. Red 255, green 128, blue 0 become 31,
// 16 and 0, packed as 0x7E00.
uint16_t rgb16(const uint8_t* px32)
{
    return static_cast<uint16_t>(((px32[1] >> 3) << 10) | ((px32[2] >> 3) << 5) | (px32[3] >> 3));
}

// Box-filters a 32-bit picture (0, R, G, B rows) into the 16-bit icon.
void downsample(const uint8_t* src, int sh, int sw, int src_row, T_VP_Image* icon)
{
    for (int y = 0; y < icon->height; y++) {
        // Neighbouring icon rows share their boundary, so the source is covered without gaps or
        // overlap: 240 rows onto 24 give rows 0 to 9, then 10 to 19.
        const int y0 = y * sh / icon->height, y1 = (y + 1) * sh / icon->height;
        for (int x = 0; x < icon->width; x++) {
            const int x0 = x * sw / icon->width, x1 = (x + 1) * sw / icon->width;
            uint32_t a[3] = {0, 0, 0}, n = 0;
            // When the source is smaller than the icon a span can be empty; it is then widened to
            // one row or column, so n is at least 1 in the division below.
            for (int yy = y0; yy < (y1 > y0 ? y1 : y0 + 1); yy++)
                for (int xx = x0; xx < (x1 > x0 ? x1 : x0 + 1); xx++, n++) {
                    const uint8_t* p = src + static_cast<size_t>(yy) * src_row + 4 * xx;
                    a[0] += p[1];
                    a[1] += p[2];
                    a[2] += p[3];
                }
            const uint8_t px[4] = {0, static_cast<uint8_t>(a[0] / n), static_cast<uint8_t>(a[1] / n),
                                   static_cast<uint8_t>(a[2] / n)};
            be_put16(icon->pixels + static_cast<size_t>(y) * icon->row_bytes + 2 * x, rgb16(px));
        }
    }
}

// The picture as 32-bit rows: its own, or converted from its planes.
bool picture_rgb32(const T_VP_Image* pic, std::vector<uint8_t>* tmp, const uint8_t** rows, int* row_bytes)
{
    const uint8_t *y = nullptr, *u = nullptr, *v = nullptr;
    // Planes are converted into tmp, whose rows are packed at four bytes a pixel. Otherwise rows
    // points into the picture itself, so both pic and tmp must outlive the use of rows.
    if (VP_ImagePlanes(pic, &y, &u, &v)) {
        tmp->assign(static_cast<size_t>(pic->width) * pic->height * 4, 0);
        VP_YUV411_to_RGB32(y, u, v, tmp->data(), pic->height, pic->width, pic->width * 4);
        *rows = tmp->data();
        *row_bytes = pic->width * 4;
        return true;
    }
    if (!pic->pixels || pic->depth != 32) return false;
    *rows = pic->pixels;
    *row_bytes = pic->row_bytes;
    return true;
}

void show_panel(T_CC* cc, const T_AvfMessagePanel& m)
{
    // With no slot free the panel is still drawn, but later refreshes and status changes find
    // nothing to work on.
    if (Panel* p = panel_of(cc, true)) p->shown = m;
    av_UI_CP_MessagePanel(cc->cp, &m);
}

}  // namespace

// The letter before the dot is part of the match, so "Welcome.DKM", ending in "e.DKM", gives 0 and
// is not taken for a message.
uint8_t avf_message_kind(const char* path)
{
    if (!path) return 0;
    if (ends_with_nocase(path, ".jpg")) return 'P';
    if (ends_with_nocase(path, "A.dkm")) return 'A';
    if (ends_with_nocase(path, "V.dkm")) return 'V';
    return 0;
}

int32_t AVF_Play_Welcome(int32_t automatic)
{
    T_AvFile f;
    av_File_InitFile(&f);
    // A new automatic recording comes first in both modes and only starts the delay;
    // AVF_Play_Welcome_Delayed does the swap. Without one, an automatic start plays nothing, so
    // the old welcome is not repeated at each start.
    if (open_in_app_dir(kAVF_AutoWelcome, &f)) {
        gAVF_auto_welcome_delayed = 1;
        gAVF_auto_welcome_time = rfp_now();
        return 1;
    }
    if (automatic) return 0;
    return play_named(kAVF_Welcome) ? 1 : 0;
}

void AVF_Play_Welcome_Delayed()
{
    // The unsigned difference stays right when the clock wraps. Armed at 1000, the step runs from
    // 1200 on.
    if (!gAVF_auto_welcome_delayed || rfp_now() - gAVF_auto_welcome_time < kAVF_WelcomeDelayCs) return;
    // Cleared before the file work, so a failed delete or rename is not tried again on each
    // maintenance pass.
    gAVF_auto_welcome_delayed = 0;
    T_AvFile old_welcome, fresh;
    av_File_InitFile(&old_welcome);
    av_File_InitFile(&fresh);
    // The old welcome must be gone before the new one takes its name. Having no old file is fine,
    // but a failed delete stops here and leaves the new recording under its own name.
    if (open_in_app_dir(kAVF_Welcome, &old_welcome) && av_File_DeleteFile(&old_welcome) != 0) {
        ttp_os_log("Welcome delete failed\n");
        return;
    }
    if (!open_in_app_dir(kAVF_AutoWelcome, &fresh) || av_File_RenameFile(&fresh, kAVF_Welcome) != 0) return;
    gAVF_auto_welcome = 1;
    play_named(kAVF_Welcome);
}

void AVF_com_play_path(const char* path, T_CC* cc, uint32_t time, int32_t preview, uint8_t status, int32_t mode)
{
    // Runs before the arguments are looked at, so even a call with no window, no path or an
    // unknown kind ends what was playing.
    AVF_Stop_Playout(0);
    if (!cc || !cc->cp) return;
    av_UI_CP_VideoText(cc->cp, nullptr);
    if (!path) {
        if (Panel* p = panel_of(cc, false)) av_UI_CP_MessagePanel(cc->cp, &p->shown);
        return;
    }
    const uint8_t kind = avf_message_kind(path);
    if (!kind) return;
    gAVF_playToNet = 0;
    gAVF_Record_Local_replay = 0;
    T_AvfMessagePanel m{};
    m.kind = kind;
    m.status = status;
    m.mode = mode;
    // The message's time doubles as its id, which AVF_com_play_status_change later compares.
    m.id = time;
    m.date = time;
    m.playing = !preview;
    bool started = false;
    if (kind == 'P') {
        AVF_Play_JPG(path, cc, 1);
        m.kb = file_kb(path);
        started = true;
    } else {
        m.kb = file_kb(path);
        T_AvFile f;
        av_File_InitFile(&f);
        if (av_File_FromPath(&f, path) == 0) {
            gAVF_read_file = f;
            if (av_File_OpenFile(&gAVF_read_file, 0) == 0) {
                // Has to precede playback, so that the first record id replayed from the file
                // binds to this window's contact instead of the one it names.
                com_avf_playout_to_uc(cc->uc);
                started = AVF_PlayFile_Preview(cc, preview) != 0;
                if (!preview && started) gAVF_message_uc = cc->uc;
                // A message is no recording to play again.
                gAVF_Record_Local_replay = 0;
                gAVF_replay_type = 0;
            }
        }
    }
    if (kind == 'A') av_UI_CP_VideoText(cc->cp, uss(kAVF_AudioMessageText));
    // kAVF_StatusKeep leaves the window's status line as it is; other values replace it with the
    // message's date.
    if (status != kAVF_StatusKeep) {
        cc->cp->status_mode = kAVF_StatusMessage;
        com_date_string_ampm(cc->cp->status_text, sizeof cc->cp->status_text, time, 0x1F);
    }
    show_panel(cc, m);
    // Set only for real playback of audio or video; a failed preview or photo leaves it alone.
    if (!preview && !started && kind != 'P') gAVF_play_failed_uc = cc->uc;
}

void AVF_com_play_none(T_CC* cc)
{
    if (!cc) return;
    if (Panel* p = panel_of(cc, false)) p->cc = nullptr;
    if (cc->cp) {
        // Only the status a message put there is cleared; a status set for another reason stays.
        if (cc->cp->status_mode == kAVF_StatusMessage) cc->cp->status_mode = 0;
        av_UI_CP_MessagePanel(cc->cp, nullptr);
    }
}

void AVF_com_play_status_change(T_CC* cc, uint32_t id, uint8_t status, int32_t redraw)
{
    Panel* p = panel_of(cc, false);
    // A change for a message the panel no longer shows is dropped. A matching one is stored even
    // without redraw, so the next refresh shows it.
    if (!p || p->shown.id != id) return;
    p->shown.status = status;
    if (redraw && cc->cp) av_UI_CP_MessagePanel(cc->cp, &p->shown);
}

bool AVF_Play_JPG(const char* path, T_CC* cc, int32_t in_window)
{
    if (!in_window || !cc || !cc->cp) {
        ui_browser_display_photo(path);
        return true;
    }
    T_cP* cp = cc->cp;
    // Each side grows separately from the 320 x 240 minimum: a video area 400 wide and 200 high
    // gives 400 x 240.
    int h = 240, w = 320;
    if (cp->video_rect.bottom - cp->video_rect.top > h) h = cp->video_rect.bottom - cp->video_rect.top;
    if (cp->video_rect.right - cp->video_rect.left > w) w = cp->video_rect.right - cp->video_rect.left;
    if (!cp->vr) cp->vr = VP_AllocateRemote(h, w);
    if (!cp->vr) return false;
    T_VP_Image* pic = &cp->vr->picture;
    // An existing picture is reused when it is 32 bits deep and large enough both ways; otherwise
    // its memory is released before a new one is made.
    if (!pic->pixels || pic->depth != 32 || pic->width < w || pic->height < h) {
        VP_OS_DisposeImage(pic);
        if (!VP_OS_InitImage(pic, h, w, 32)) return false;
    }
    HostPath hp;
    if (!posix_of(path, &hp) || !VP_Image_From_JPEG(pic, hp.posix)) return false;
    VP_OS_UpdateVideo_cP(cp, cp->vr);
    return true;
}

int32_t AVF_Extract_Icon(const char* path, int32_t width, int32_t height, int32_t bits, T_VP_Image* icon)
{
    // Cross-multiplying tests the 4:3 shape without rounding: 32 x 24 gives 96 on both sides,
    // while 32 x 25 is refused.
    if (!path || !icon || width <= 0 || height <= 0 || width * 3 != height * 4 || bits != 16) return 0;
    AVF_Stop_Playout(0);
    const uint8_t kind = avf_message_kind(path);
    if (kind != 'P' && kind != 'V') return 0;
    // Stands in for a party without a window; a video's first picture is decoded into its video
    // record, which is handed back at the end.
    T_cP scratch{};
    bool have = false;
    T_VP_Image photo{};
    if (kind == 'P') {
        HostPath hp;
        // The photo at 32 bits, four icon pixels to each side per pixel.
        have = posix_of(path, &hp) && VP_OS_InitImage(&photo, height * 4, width * 4, 32) &&
               VP_Image_From_JPEG(&photo, hp.posix);
    } else {
        T_AvFile f;
        av_File_InitFile(&f);
        if (av_File_FromPath(&f, path) == 0 && av_File_OpenFile(&f, 0) == 0) {
            T_AvfReader r;
            avf_reader_file(&r, &f);
            T_AVF_fH h;
            uint32_t start = 0, duration = 0;
            have = avf_read_header(&r, &h) == kAvfRead_Ok && avf_extract_image(&r, &scratch, &start, &duration);
            av_File_CloseFile(&f);
        }
    }
    const T_VP_Image* pic = kind == 'P' ? &photo : (scratch.vr ? scratch.vr->shown : nullptr);
    int32_t made = 0;
    std::vector<uint8_t> tmp;
    const uint8_t* rows = nullptr;
    int row_bytes = 0;
    // The order matters: the icon's memory is allocated only once there is a readable source at
    // least as wide as the icon, so a refusal here leaves icon untouched.
    if (have && pic && pic->width >= width && picture_rgb32(pic, &tmp, &rows, &row_bytes) &&
        VP_OS_InitImage(icon, height, width, 16)) {
        downsample(rows, pic->height, pic->width, row_bytes, icon);
        made = 1;
    }
    VP_OS_DisposeImage(&photo);
    if (scratch.vr) VP_Remote_Return(scratch.vr);
    return made;
}

// out must hold kAvfIconWidth x kAvfIconHeight pixels of two bytes, packed without gaps. Copying
// goes row by row because the icon's own rows may be longer. On failure out is not written.
int32_t AVF_com_extract_icon(const char* path, uint8_t* out)
{
    T_VP_Image icon{};
    const bool made = AVF_Extract_Icon(path, kAvfIconWidth, kAvfIconHeight, 16, &icon) && icon.pixels &&
                      icon.width == kAvfIconWidth && icon.height == kAvfIconHeight;
    if (made)
        for (int32_t row = 0; row < kAvfIconHeight; ++row)
            memcpy(out + row * kAvfIconWidth * 2, icon.pixels + size_t(row) * icon.row_bytes, size_t(kAvfIconWidth * 2));
    VP_OS_DisposeImage(&icon);
    return made ? 1 : 0;
}
