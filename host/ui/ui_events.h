// The program's event record and queue on the desktop. Qt's input is turned
// into records (mouse, keys, activate, suspend and resume, high-level) and
// queued in arrival order; update records come from windows' invalid
// regions only, after everything else. ui_wait_next_event runs Qt's loop
// until a record is ready, the sleep ends, or another thread signals the
// wake descriptor of host/wake.h. Ticks (1/60 s) come from host/clock.h
// plus an offset tests set to cross wrap points. The key and mouse state
// polled by tracking loops follows the same input. Keys typed in any of
// our windows, the menu bar's included, become records. The Command key of
// the records is Ctrl, which also stays the Control key (polled alone for
// push-to-talk); the Option key is Alt. Main thread only, except where
// said.
#pragma once
#include <cstdint>

struct UiWindow;
struct UiDialog;

struct UiPoint {
    int16_t v, h;
};

enum : uint16_t {
    kUiNullEvent = 0,
    kUiMouseDown = 1,
    kUiMouseUp = 2,
    kUiKeyDown = 3,
    kUiKeyUp = 4,
    kUiAutoKey = 5,
    kUiUpdateEvt = 6,
    kUiActivateEvt = 8,
    kUiOsEvt = 15,
    kUiHighLevelEvent = 23,
};

// Masks: bit n for kind n; high-level records have bit 10.
enum : uint16_t {
    kUiEveryEvent = 0xFFFF,
    kUiHighLevelEventMask = 0x0400,
};

// Modifier bits of the record.
enum : uint16_t {
    kUiActiveFlag = 0x0001,
    kUiBtnState = 0x0080,
    kUiCmdKey = 0x0100,
    kUiShiftKey = 0x0200,
    kUiAlphaLock = 0x0400,
    kUiOptionKey = 0x0800,
    kUiControlKey = 0x1000,
};

// Message masks of key records.
constexpr uint32_t kUiCharCodeMask = 0x000000FF;
constexpr uint32_t kUiKeyCodeMask = 0x0000FF00;

// Suspend and resume: message high byte 1, bit 0 set on resume.
constexpr uint32_t kUiSuspendResumeMessage = 0x01000000;
constexpr uint32_t kUiResumeFlag = 1;

struct T_UiEvent {
    uint16_t what = kUiNullEvent;
    uintptr_t message = 0;   // key: char | key code << 8; update/activate: the UiWindow*; high-level: class
    uint32_t when = 0;       // ticks
    UiPoint where{0, 0};     // global; high-level: the event id
    uint16_t modifiers = 0;
    // Host additions, filled for mouse records.
    UiWindow* window = nullptr;   // the window the mouse was in (or the window-manager click's)
    int16_t part = 0;             // window part, for window-manager clicks (close, grow, zoom) and the menu bar
    int16_t item = 0;             // dialog item Qt already resolved (a finished button click), 0 when none
};

// Virtual key codes the program looks at.
enum : uint8_t {
    kUiKeyReturn = 0x24, kUiKeyTab = 0x30, kUiKeyEscape = 0x35, kUiKeyDelete = 0x33,
    kUiKeyControl = 0x3B, kUiKeyEnter = 0x4C, kUiKeyF8 = 0x64, kUiKeyF9 = 0x65,
    kUiKeyLeft = 0x7B, kUiKeyRight = 0x7C, kUiKeyArrowDown = 0x7D, kUiKeyArrowUp = 0x7E,
};

// Starts the desktop: Qt (offscreen when QT_QPA_PLATFORM says so) in the
// desktop's style, the DejaVu fonts, the input filter. 1 done, 0 when Qt
// cannot start. Idempotent.
int ui_init();
bool ui_started();

// Ticks since the clock's start plus the test offset; wraps at 2^32.
uint32_t ui_tick_count();
void ui_ticks_set_offset(uint32_t offset);
// The desktop's double-click time in ticks (at least 1).
uint32_t ui_double_click_ticks();

// The mouse moving over one of our windows ends a wait with a null record,
// and so does its coming to rest there for this many ticks after the last
// move (once per rest): cursor shapes and hover tips follow the mouse.
constexpr uint32_t kUiMouseRestTicks = 45;

// Waits for a record of the kinds in mask (bit n for kind n; kUiEveryEvent
// for all) for at most sleep ticks (0x7FFFFFFF: until something happens).
// true with the record, false with a null record on time-out or wake-up.
bool ui_wait_next_event(uint16_t mask, T_UiEvent* ev, uint32_t sleep_ticks);
// Whether a record of the kinds in mask is waiting (copied, not removed).
bool ui_event_avail(uint16_t mask, T_UiEvent* ev);
// Drops queued records of the kinds in mask.
void ui_flush_events(uint16_t mask);
// Whether a high-level record of this class and id (the id as the record's
// where holds it, high word in v) waits anywhere in the queue; nothing is
// removed.
bool ui_high_level_event_queued(uint32_t event_class, uint32_t event_id);
// Queues a record (high-level events from the program, tests). when is
// filled in when 0.
void ui_post_event(const T_UiEvent& ev);
// Runs Qt's pending work without waiting (used by tracking loops).
void ui_pump();

// Input state for tracking loops.
bool ui_button();                         // mouse button held
UiPoint ui_get_mouse_global();
bool ui_key_down(uint8_t key_code);       // GetKeys-style, by virtual key code
bool ui_key_alone(uint8_t key_code);      // that key held and no other
uint16_t ui_modifiers();
