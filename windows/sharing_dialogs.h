// The small modeless dialogs of sharing: permission questions (any number
// open at once, each reporting its own answer to whoever asked: file
// transfer for an offered file, the launch permission for a document or an
// executable) and the file-transfer options dialog (one at a time, over a
// copy of the options record). Main thread only.
#pragma once
#include <cstdint>
#include <string>

#include "session/file_transfer_options.h"
#include "platform/uname.h"

struct T_Ft;
struct UiDialog;

constexpr int16_t kPermitDialogId = 143;
constexpr int16_t kFtoDialogId = 129;

// The answer labels: buttons 4, 2, 5, 3 in that order, and the restriction
// that disables buttons 2 and 3.
struct T_PermitAnswers {
    char label[4][64];
    uint8_t restricted;
};

struct T_PermitRecord {
    T_PermitRecord* next;
    T_PermitRecord* prev;
    UiDialog* dialog;
    uint8_t answer;
    char domain[32];
    T_UName user;
    T_Ft* ft;
    uint8_t has_app, has_doc;
    std::string app;   // the application's desktop id
    std::string doc;   // the document's canonical path
};

extern T_PermitRecord* gOS_PermitDialog_Head;

// Opens a question; app and doc may be null. 1 when shown; 0 for a second
// question on the same document (and application), or when the dialog
// cannot be made.
int32_t av_OS_Permit_Open(const char* title, const char* text, T_Ft* ft, const char* domain, const char* user,
                          const T_PermitAnswers& answers, const char* app, const char* doc);
T_PermitRecord* av_OS_PermitDialog_Search(UiDialog* d);
void av_OS_Permit_HandleDialogSelect(UiDialog* d, int16_t item);
void av_OS_Permit_HandleUpdateEvent(UiDialog* d);
void av_OS_Permit_HandleClickContent(UiDialog* d);
int32_t av_OS_Permit_Count();
// Closes every question without answering (shutdown).
void av_OS_Permit_CloseAll();

// The options dialog. Opening answers 1, or 0 when one is already open or
// it cannot be made (ui_com_fto_open_dialog drops that answer).
int32_t ui_com_fto_open_dialog_checked(T_Fto* fto);
extern T_Fto g_fto_copy;
extern UiDialog* g_fto_dialog;
void av_OS_FTO_HandleDialogSelect(UiDialog* d, int16_t item);
void av_OS_FTO_HandleUpdateEvent();
void av_OS_FTO_HandleClickContent();
void av_OS_FTO_CloseDialog(UiDialog* d);
void av_OS_FTO_AdjustRecv();
void av_OS_FTO_AdjustPermit();
