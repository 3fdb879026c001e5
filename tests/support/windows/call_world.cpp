// The party windows' call world (see call_world.h). Parties live in one
// list, newest first, as the sessions keep them; each has its own
// connection-control record and user connection so the fakes below can
// find the party's script from whichever the windows pass.
#include "tests/support/windows/call_world.h"

#include <QApplication>
#include <QDropEvent>
#include <QMimeData>
#include <QUrl>
#include <QWidget>
#include <map>
#include <memory>

#include "addressbook/window/ab_window.h"
#include "audio/au_receive.h"
#include "audio/au_records.h"
#include "core/uc_calls.h"
#include "host/clock.h"
#include "host/ui/ui_window.h"
#include "media/media_glue.h"
#include "media/media_state.h"
#include "media/media_upper_calls.h"
#include "session/avm_controls.h"
#include "session/cc_ops.h"
#include "session/cc_records.h"
#include "session/cfg_actions.h"
#include "session/contact_menu.h"
#include "session/send_message.h"
#include "session/session_actions.h"
#include "session/window_calls.h"
#include "video/media_calls.h"
#include "video/vp_image.h"
#include "video/vp_records.h"
#include "video/vp_sizes.h"
#include "windows/participant_list.h"
#include "windows/party_window.h"
#include "windows/shell_calls.h"

// Stands in for what the party windows call, so that a test can drive them and read back what they
// did. A party is built as one owned block of linked records, and a fake called by a window finds
// that block by comparing the address it was passed, then answers from its script or from the
// shared world. Action calls append a line to the world's list, which calls_of searches, while
// queries leave none. Start with call_world_reset, then make parties, then give them pictures,
// audio or icons; call_world_clear must run while the window code can still close its windows.
T_cP* gCPListHead = nullptr;
T_cP* gPrivate_cP = nullptr;
T_LocalRFP* gLocal_RFP = nullptr;
T_VR* gLocal_VP = nullptr;
uint8_t gCC_Conf_hideButtons = 0;

namespace {

// Everything one party needs, in one block: the records point at each other and at the pixel
// buffer here, so a Party must never be copied or moved once linked. The pixels go with the
// vector, but the icon surface has to be disposed by hand, because the party's picture record only
// borrows it.
struct Party {
    T_cP party{};
    T_CC cc{};
    std::unique_ptr<T_Uc> uc;
    PartyScript script;
    T_VR vr{};
    std::vector<uint8_t> pixels;
    T_VP_Image image{};
    T_VP_ImageOS icon_os{};
    T_AU_cpD audio{};
    ~Party() { gfx_surface_dispose(&icon_os.surface); }
};

CallWorld g_world;
// Held by pointer so that growing the vector leaves each Party where it is; the windows and the
// list keep raw addresses into it. The order is oldest first, the reverse of the list at
// gCPListHead.
std::vector<std::unique_ptr<Party>> g_parties;
T_LocalRFP g_local_rfp{};
T_VR g_local_vp{};

// Matches by address, not by name, so two parties of the same name stay distinct. Null or a
// foreign party gives null.
Party* by_party(const T_cP* p)
{
    for (auto& x : g_parties)
        if (&x->party == p) return x.get();
    return nullptr;
}
Party* by_uc(const T_Uc* uc)
{
    for (auto& x : g_parties)
        if (x->uc.get() == uc) return x.get();
    return nullptr;
}

// Null and unknown parties still get a word, so a recorded line keeps its shape and no null
// reaches the string code.
const char* name_of(const T_cP* p) { return p != nullptr ? p->name : "(none)"; }
const char* name_of_uc(const T_Uc* uc)
{
    Party* x = by_uc(uc);
    return x != nullptr ? x->party.name : "(none)";
}

void rec(const std::string& line) { g_world.calls.push_back(line); }
void rec(const char* what, const char* who) { rec(std::string(what) + " " + who); }
// Builds lines of three words, for example "com_uc_response_button_hit bob 1". A bool passed as
// value is written as 1 or 0.
void rec(const char* what, const char* who, long value)
{
    rec(std::string(what) + " " + who + " " + std::to_string(value));
}

// An unknown or null user connection gets one shared default script, so the fakes need no null
// check. Only read through this: a change made to the shared one would outlast call_world_reset.
PartyScript& script_uc(const T_Uc* uc)
{
    static PartyScript none;
    Party* x = by_uc(uc);
    return x != nullptr ? x->script : none;
}

// Cuts the text to fit size, ending zero included, and answers 1, the same answer the send title
// gives when it is enabled. The size must not be negative, as it would turn into a huge unsigned
// one.
int32_t title(T_Uc* uc, const char* what, char* text, int32_t size)
{
    snprintf(text, size_t(size), "%s", what);
    (void)uc;
    return 1;
}

}  // namespace

CallWorld& call_world() { return g_world; }

void call_world_reset()
{
    // The old parties go first: closing their windows may record lines, which the fresh CallWorld
    // then drops, and clearing turns the fake clock off, so it can only be turned on afterwards.
    call_world_clear();
    g_world = CallWorld{};
    host_clock_fake_on(100000);
    g_local_rfp = T_LocalRFP{};
    // The local side offers all three streams; the other fields stay at their zero values.
    g_local_rfp.video_offered = g_local_rfp.audio_offered = g_local_rfp.chat_offered = true;
    gLocal_RFP = &g_local_rfp;
    g_local_vp = T_VR{};
    gLocal_VP = &g_local_vp;
    gPrivate_cP = nullptr;
    gCC_Conf_hideButtons = 0;
    g_ui_cp_do_audio_meters = 0;
    g_ui_cp_do_data_rates = 0;
}

void call_world_clear()
{
    // The windows are closed and their parts deleted while all Party blocks still exist, since
    // these calls take pointers into them and the fakes must still be able to look a party up.
    // Recorded lines are kept, so a test can still read them after this.
    for (auto& x : g_parties) {
        av_UI_PL_CloseCP(&x->party, 1);
        av_OS_CP_CloseWindow(&x->party, 1);
        av_OS_CP_Delete(x->party.os_cp);
        x->party.os_cp = nullptr;
    }
    g_parties.clear();
    gCPListHead = nullptr;
    gPrivate_cP = nullptr;
    host_clock_fake_off();
}

// The records are linked before the window part is made, and the party joins the list and
// g_parties only at the end. Until then by_party and by_uc do not find it, so a fake called during
// the set-up would see an unknown party. A name too long for its field is cut.
T_cP* call_world_party(const char* name)
{
    auto x = std::make_unique<Party>();
    x->uc = std::make_unique<T_Uc>();
    T_cP* p = &x->party;
    T_CC* cc = &x->cc;
    snprintf(p->name, sizeof p->name, "%s", name);
    snprintf(cc->name, sizeof cc->name, "%s", name);
    cc->uc = x->uc.get();
    cc->cp = p;
    cc->state = kCC_Connected;
    // The same for all parties, so it cannot serve to tell them apart.
    cc->remote_addr = 0x0A000002;
    p->cc = cc;
    // What call control sets when it makes a party.
    p->size_choice[0] = 2;
    p->size_choice[1] = 3;
    p->sw_video = p->sw_audio = p->sw_chat = p->sw_private = p->sw_urls = true;
    p->display_mode = 2;
    p->frame_rate = 3;
    p->imp2_wanted = p->imp3_wanted = true;
    p->banner_switch = 1;
    p->os_cp = av_OS_CP_New();
    av_UI_PL_InitCP(p);
    // What the media glue sets once the party is connected.
    p->connected = true;
    p->accepts_private = true;
    p->requests_video = p->requests_audio = p->requests_chat = p->requests_urls = true;
    // Pushed on the front: after making A and then B, the head is B, B's next is A and A's prev is
    // B. The new party's own prev stays null.
    p->next = gCPListHead;
    if (gCPListHead != nullptr) gCPListHead->prev = p;
    gCPListHead = p;
    p->on_list = true;
    // Moves only the owning pointer, so p and cc stay valid.
    g_parties.push_back(std::move(x));
    return p;
}

// The party must come from call_world_party and not be cleared yet, because the lookup's result is
// used unchecked; the same holds for call_world_uc and the give functions.
PartyScript& script(T_cP* party) { return by_party(party)->script; }
T_Uc* call_world_uc(T_cP* party) { return by_party(party)->uc.get(); }

// Bytes run 0-R-G-B and wrap at 256. With seed 3, pixel h = 2, y = 1 gets red 2*3+3 = 9, green
// 5+21 = 26 and blue (2^1)+39 = 42. Calling it again repaints and resets the same record, so
// pointers from an earlier call then show the new picture. The width must stay below 16384, or the
// row length no longer fits its 16 bits.
T_VR* call_world_give_picture(T_cP* party, int width, int height, int seed)
{
    Party* x = by_party(party);
    x->pixels.assign(size_t(width) * height * 4, 0);
    for (int y = 0; y < height; ++y)
        for (int h = 0; h < width; ++h) {
            uint8_t* px = &x->pixels[(size_t(y) * width + h) * 4];
            px[1] = uint8_t(h * 3 + seed);
            px[2] = uint8_t(y * 5 + seed * 7);
            px[3] = uint8_t((h ^ y) + seed * 13);
        }
    x->image = T_VP_Image{};
    x->image.pixels = x->pixels.data();
    x->image.row_bytes = uint16_t(width * 4);
    x->image.width = uint16_t(width);
    x->image.height = uint16_t(height);
    x->image.depth = 32;
    x->vr = T_VR{};
    x->vr.display_width = uint16_t(width);
    x->vr.display_height = uint16_t(height);
    x->vr.shown = &x->image;
    party->vr = &x->vr;
    return &x->vr;
}

void call_world_give_audio(T_cP* party)
{
    Party* x = by_party(party);
    // The address of this record is what the audio fakes compare with, so giving one is enough to
    // separate the party from the others.
    x->audio.party = party;
    party->au = &x->audio;
}

void call_world_give_icon(T_cP* party, int seed)
{
    Party* x = by_party(party);
    // Frees the surface of an earlier icon before a new one is made in its place.
    gfx_surface_dispose(&x->icon_os.surface);
    gfx_surface_new(&x->icon_os.surface, 32, 40, 30);
    for (int v = 0; v < 30; ++v)
        for (int h = 0; h < 40; ++h)
            gfx_set_pixel(&x->icon_os.surface, h, v,
                          0xFF000000u | uint32_t(uint8_t(h * 6 + seed * 40)) << 16 | uint32_t(uint8_t(v * 8)) << 8 |
                              uint8_t(seed * 90 + (h ^ v) * 4));
    // Rectangles are given top, left, bottom, right, hence the height before the width.
    x->icon_os.bounds = GfxRect{0, 0, 30, 40};
    party->icon = T_VP_Image{};
    party->icon.width = 40;
    party->icon.height = 30;
    party->icon.depth = 32;
    // The picture has no pixel buffer of its own; drawing takes the host surface, which the Party
    // keeps owning.
    party->icon.os = &x->icon_os;
}

// A plain prefix test: "com_uc_ban" finds both the ban and the long ban hits, and "CC_Disconnect
// bob" also finds a party called bobby. An empty prefix returns all lines.
std::vector<std::string> calls_of(const std::string& prefix)
{
    std::vector<std::string> out;
    for (const std::string& c : g_world.calls)
        if (c.compare(0, prefix.size(), prefix) == 0) out.push_back(c);
    return out;
}
int count_of(const std::string& prefix) { return int(calls_of(prefix).size()); }
void calls_clear() { g_world.calls.clear(); }

// Drops the top byte, so expected colours are written without alpha.
uint32_t window_pixel(UiWindow* w, int h, int v) { return gfx_get_pixel(ui_window_surface(w), h, v) & 0xFFFFFF; }

T_UiEvent mouse_at(UiWindow* w, uint16_t what, int16_t h, int16_t v)
{
    const GfxRect b = ui_window_bounds(w);
    T_UiEvent ev;
    ev.what = what;
    // Turns the window-local point into a screen point, vertical part first: with the window at
    // top 50, left 100, h = 10 and v = 20 give {70, 110}.
    ev.where = UiPoint{int16_t(b.top + v), int16_t(b.left + h)};
    ev.window = w;
    ev.part = kUiInContent;
    return ev;
}

// Files win over text when both are given. Both events carry the same data and the fixed point
// (10, 10), so a drop cannot be aimed at one control.
bool drop_on_window(UiWindow* w, const std::vector<std::string>& files, const char* text)
{
    QMimeData mime;
    if (!files.empty()) {
        QList<QUrl> urls;
        for (const std::string& f : files) urls.push_back(QUrl::fromLocalFile(QString::fromStdString(f)));
        mime.setUrls(urls);
    } else if (text != nullptr) {
        mime.setText(QString::fromUtf8(text));
    }
    auto* target = static_cast<QWidget*>(ui_window_widget(w));
    QDragEnterEvent enter(QPoint(10, 10), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(target, &enter);
    QDropEvent drop(QPointF(10, 10), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
    // Cleared so that the result tells what the window's handler decided, not how the event
    // started out.
    drop.setAccepted(false);
    QApplication::sendEvent(target, &drop);
    return drop.isAccepted();
}

// ---- Call control ----

bool CC_IsConnected(const T_CC* cc) { return cc != nullptr && g_world.connected; }
bool CC_IsAVF_PB(const T_CC* cc) { return cc != nullptr && g_world.playback; }
// The world's switch comes first: while in_my_conf is false no party is a member, whatever its
// script says.
bool CC_CCinMyConf(const T_CC* cc) { return cc != nullptr && g_world.in_my_conf && script_uc(cc->uc).member; }
// Only a line is left; the connection answer stays as it was until the test changes the world's
// connected flag.
void CC_Disconnect(T_cP* p) { rec("CC_Disconnect", name_of(p)); }
void CC_WindowClose(T_cP* p) { rec("CC_WindowClose", name_of(p)); }
void CC_Reconnect(T_cP* p) { rec("CC_Reconnect", name_of(p)); }
// Derived from the scripted button mode, so it cannot disagree with com_uc_button_mode.
bool CC_com_buttons_showing(T_cP* p)
{
    return p != nullptr && p->cc != nullptr && p->cc->uc != nullptr && script_uc(p->cc->uc).button_mode != 0;
}

// ---- The core: buttons, titles, menu hits ----

int32_t com_uc_button_mode(T_Uc* uc) { return script_uc(uc).button_mode; }
bool com_uc_connect_pending(const T_Uc* uc) { return script_uc(uc).connect_pending; }
int32_t com_connect_button_state(const T_Uc* uc) { return script_uc(uc).connect_state; }
int32_t com_message_button_state(const T_Uc* uc) { return script_uc(uc).message_state; }
// All response buttons share one scripted state; the hit below does record which one was pressed.
int32_t com_uc_response_button_state(const T_Uc* uc, int32_t) { return script_uc(uc).accept_state; }
void com_connect_button_hit(T_Uc* uc) { rec("com_connect_button_hit", name_of_uc(uc)); }
void com_message_button_hit(T_Uc* uc) { rec("com_message_button_hit", name_of_uc(uc)); }
void com_uc_response_button_hit(T_Uc* uc, int32_t which) { rec("com_uc_response_button_hit", name_of_uc(uc), which); }
void com_uc_request_URL(T_Uc* uc, int32_t allow) { rec("com_uc_request_URL", name_of_uc(uc), allow); }
void com_uc_send_menu_hit(T_Uc* uc) { rec("com_uc_send_menu_hit", name_of_uc(uc)); }
void com_uc_files_menu_hit(T_Uc* uc) { rec("com_uc_files_menu_hit", name_of_uc(uc)); }
void com_uc_save_menu_hit(T_Uc* uc) { rec("com_uc_save_menu_hit", name_of_uc(uc)); }
void com_uc_block_menu_hit(T_Uc* uc) { rec("com_uc_block_menu_hit", name_of_uc(uc)); }
void com_uc_ban_menu_hit(T_Uc* uc) { rec("com_uc_ban_menu_hit", name_of_uc(uc)); }
void com_uc_ban_long_menu_hit(T_Uc* uc) { rec("com_uc_ban_long_menu_hit", name_of_uc(uc)); }
void com_uc_remove_menu_hit(T_Uc* uc) { rec("com_uc_remove_menu_hit", name_of_uc(uc)); }
void com_uc_archive_menu_hit(T_Uc* uc) { rec("com_uc_archive_menu_hit", name_of_uc(uc)); }
void com_uc_profile_menu_hit(T_Uc* uc) { rec("com_uc_profile_menu_hit", name_of_uc(uc)); }
void com_uc_settings_menu_hit(T_Uc* uc) { rec("com_uc_settings_menu_hit", name_of_uc(uc)); }
void com_uc_avm_menu_hit(T_Uc* uc) { rec("com_uc_avm_menu_hit", name_of_uc(uc)); }
void com_room_leave() { rec("com_room_leave"); }
int32_t com_uc_get_send_title(T_Uc* uc, char* t, int32_t n)
{
    const PartyScript& s = script_uc(uc);
    // The title is written even when the answer is 0, so a disabled item still has its text.
    snprintf(t, size_t(n), "%s", s.send_title.c_str());
    return s.send_enabled ? 1 : 0;
}
int32_t com_uc_get_files_title(T_Uc* uc, char* t, int32_t n) { return title(uc, "Send Files", t, n); }
int32_t com_uc_get_save_title(T_Uc* uc, char* t, int32_t n) { return title(uc, "Add to Address Book", t, n); }
int32_t com_uc_get_settings_title(T_Uc* uc, char* t, int32_t n) { return title(uc, "Contact Settings...", t, n); }
int32_t com_uc_get_archive_title(T_Uc* uc, char* t, int32_t n) { return title(uc, "Message Archive", t, n); }
int32_t com_uc_get_avm_title(T_Uc* uc, char* t, int32_t n) { return title(uc, "Audio/Video Messages", t, n); }
int32_t com_uc_get_block_title(T_Uc* uc, char* t, int32_t n) { return title(uc, "Block", t, n); }
int32_t com_uc_get_remove_title(T_Uc* uc, char* t, int32_t n) { return title(uc, "Remove from Room", t, n); }
int32_t com_uc_get_ban_title(T_Uc* uc, char* t, int32_t n) { return title(uc, "Ban", t, n); }
int32_t com_uc_get_ban_long_title(T_Uc* uc, char* t, int32_t n) { return title(uc, "Ban for a Long Time", t, n); }

// Audio/video messages.
int32_t com_user_avm_button_play_state(T_Uc* uc) { return script_uc(uc).play_state; }
int32_t com_user_avm_button_bstop_state(T_Uc* uc) { return script_uc(uc).bstop_state; }
int32_t com_user_avm_button_fstop_state(T_Uc* uc) { return script_uc(uc).fstop_state; }
int32_t com_user_avm_button_delete_state(T_Uc* uc) { return script_uc(uc).delete_state; }
int32_t com_user_avm_button_av_state(T_Uc* uc, int32_t video)
{
    return video ? script_uc(uc).av_state_video : script_uc(uc).av_state_audio;
}
int32_t com_user_avm_button_play_hit(T_Uc* uc)
{
    rec("com_user_avm_button_play_hit", name_of_uc(uc));
    return true;
}
int32_t com_user_avm_button_bstop_hit(T_Uc* uc)
{
    rec("com_user_avm_button_bstop_hit", name_of_uc(uc));
    return true;
}
int32_t com_user_avm_button_fstop_hit(T_Uc* uc)
{
    rec("com_user_avm_button_fstop_hit", name_of_uc(uc));
    return true;
}
int32_t com_user_avm_button_delete_hit(T_Uc* uc)
{
    rec("com_user_avm_button_delete_hit", name_of_uc(uc));
    return true;
}
int32_t com_user_avm_av_button_hit(T_Uc* uc, int32_t video, int32_t start)
{
    // Gives lines such as "com_user_avm_av_button_hit bob video down".
    rec(std::string("com_user_avm_av_button_hit ") + name_of_uc(uc) + (video ? " video " : " audio ") +
        (start ? "down" : "up"));
    return script_uc(uc).av_button_result;
}
int32_t com_user_avm_file_button_hit(T_Uc* uc, int32_t which)
{
    rec("com_user_avm_file_button_hit", name_of_uc(uc), which);
    return script_uc(uc).file_button_result;
}
bool com_send_file_message(T_Uc* uc, const char* path)
{
    rec(std::string("com_send_file_message ") + name_of_uc(uc) + " " + path);
    return script_uc(uc).file_offer_result;
}
int32_t com_profile_access_active() { return g_world.profile_active; }

// ---- The media glue ----

bool VT_RFP_Private_Available(T_cP*) { return g_world.private_available; }
int32_t VT_RFP_PrivateToCP(T_cP* p)
{
    rec("VT_RFP_PrivateToCP", name_of(p));
    // Really switches the private party, so windows that read gPrivate_cP afterwards see the
    // change. The scripted privacy switch is not consulted here.
    gPrivate_cP = p;
    return 1;
}
void VT_RFP_Public()
{
    rec("VT_RFP_Public");
    gPrivate_cP = nullptr;
}
void VT_RFP_SyncREQ_UI(T_cP* p) { rec("VT_RFP_SyncREQ_UI", name_of(p)); }
void VT_RFP_ResetVideoReception(T_cP* p, int32_t full) { rec("VT_RFP_ResetVideoReception", name_of(p), full); }
void VT_RFP_ResetREQ_DT(T_cP* p) { rec("VT_RFP_ResetREQ_DT", name_of(p)); }
void VT_RFP_Reflect_cP(T_cP* p, bool on)
{
    rec("VT_RFP_Reflect_cP", name_of(p), on);
    // The flag is kept as well as recorded, so later reads of the party agree; p must not be null.
    p->video_reflected = on;
}

// ---- Video ----

void VP_SetRemoteDisplaySize(T_cP* p) { rec("VP_SetRemoteDisplaySize", name_of(p), p->display_mode); }

// ---- Audio ----

void AU_Receive_Stop(T_AU_cpD*) { rec("AU_Receive_Stop"); }
// Looks the party up by its audio state, oldest party first. A state that belongs to nobody
// answers not playing, with the same last time as an untouched script.
bool av_AU_Receive_GetPlaying_cP(const T_AU_cpD* cpD, uint32_t* last)
{
    for (auto& x : g_parties)
        if (x->party.au == cpD) {
            *last = x->script.last_played_cs;
            return x->script.playing;
        }
    *last = 0x80000000u;
    return false;
}
int32_t av_AU_Receive_GetOutputLevel_cP(const T_AU_cpD* cpD, bool* is_private)
{
    for (auto& x : g_parties)
        if (x->party.au == cpD) {
            *is_private = x->script.level_private;
            return x->script.level;
        }
    *is_private = false;
    return 0;
}

// ---- The windows built later, the address book, the shell ----

UiWindow* av_OS_AB_GetWindowPtr() { return g_world.address_book; }
uint8_t av_InBackground() { return g_world.in_background; }
UiDialog* av_UI_Dialog_SplashScreen() { return g_world.splash; }
