// The two modeless dialogs of the audio/video messages: the send
// confirmation after a recording (dialog 132) and the receive permission
// for a contact whose setting is "ask" (dialog 133). Each is filled from a
// record its caller builds; the open dialog keeps a copy and hands it back
// with the user's decision. At most one of each kind is open; a request
// while one is open is dropped. Their templates are our own tables
// (avm_dialog_res.cpp). The shell routes their events here. Main thread.
#pragma once
#include <cstdint>

#include "core/cim/cim_bodies.h"
#include "host/ui/ui_dialog.h"
#include "platform/uname.h"

constexpr int16_t kDlogAvmSend = 132;
constexpr int16_t kDlogAvmRecv = 133;

// Items of dialog 132.
enum : int16_t { kAvmsSend = 1, kAvmsDiscard = 2, kAvmsHelp = 3, kAvmsText = 4, kAvmsAlways = 5 };
// Items of dialog 133.
enum : int16_t { kAvmrOkay = 1, kAvmrHelp = 2, kAvmrAccept = 3, kAvmrBlock = 4, kAvmrText = 5 };

struct T_AvmSendDlg {
    char title[64];
    char always_title[128];
    char send_title[32];
    char help_title[32];
    char discard_title[32];
    char text[256];
    T_UName user;         // the contact's user name and calling code
    char domain[32];
    char path[255];
    uint8_t kind;
};

struct T_AvmRecvDlg {
    char title[64];
    char accept_title[128];
    char block_title[128];
    char help_title[32];
    char okay_title[32];
    char text[256];
    T_UName user;         // the contact's user name and calling code
    char domain[32];
    T_Cmh header;
    char offer[512];
};

extern T_AvmSendDlg g_avms;
extern bool gDialog_AVMS_always;
extern T_AvmRecvDlg g_avmr;
extern int32_t gDialog_AVMR_always;

// Adds the two templates to the resource tables (once).
void avm_dialog_resources_install();

bool ui_com_avmsend_open_dialog(const T_AvmSendDlg* record);
void ui_com_avmsend_close_dialog();
bool ui_com_avmrecv_open_dialog(const T_AvmRecvDlg* record);
// The open dialogs, null when closed.
UiDialog* av_OS_AVMS_Dialog();
UiDialog* av_OS_AVMR_Dialog();

void av_OS_AVMS_CloseDialog(UiDialog* dialog);
void av_OS_AVMR_CloseDialog(UiDialog* dialog);
void av_OS_AVMS_HandleDialogSelect(const T_UiEvent* event, UiDialog* dialog, int16_t item);
void av_OS_AVMR_HandleDialogSelect(const T_UiEvent* event, UiDialog* dialog, int16_t item);
void av_OS_AVMS_HandleUpdateEvent(const T_UiEvent* event);
void av_OS_AVMR_HandleUpdateEvent(const T_UiEvent* event);
void av_OS_AVMS_HandleClickContent(const T_UiEvent* event, UiWindow* window);
void av_OS_AVMR_HandleClickContent(const T_UiEvent* event, UiWindow* window);
