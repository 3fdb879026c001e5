// The per-contact settings dialog: one modeless dialog per contact, in a
// list, with five groups of choices (calls, messages, files and URLs the
// contact sends, file offers, audio/video messages) tied by the blocking
// rules; OK hands the choices to the sessions, Cancel drops them. Nothing
// changes in the contact before OK. Main thread only.
#pragma once
#include <cstdint>

#include "host/ui/ui_dialog.h"

struct T_USet {
    T_USet* next;
    T_USet* prev;
    UiDialog* dialog;
    char domain[32];
    char user[32];
    int32_t call, message, transfer, file_offer, avm;
    int32_t option;
};

extern T_USet* gUSet_head;

// Opens a dialog for one contact with its current choices.
void ui_com_user_settings(const char* domain, const char* user_name, const char* title, int32_t call,
                          int32_t message, int32_t transfer, int32_t file_offer, int32_t avm, int32_t option);
T_USet* av_OS_USet_New();
void av_OS_USet_Delete(T_USet* record);
T_USet* av_OS_USetDialog_Search(UiDialog* dialog);
void av_OS_USet_CloseDialog(UiDialog* dialog);
void av_OS_USet_HandleDialogSelect(const T_UiEvent* event, UiDialog* dialog, int16_t item);
void av_OS_USet_UpdateIc(T_USet* r);
void av_OS_USet_UpdateIm(T_USet* r);
void av_OS_USet_UpdateIf(T_USet* r);
void av_OS_USet_UpdateIfm(T_USet* r);
void av_OS_USet_UpdateIvm(T_USet* r);
void av_OS_USet_UpdateAll(T_USet* r);
void av_OS_USet_HandleUpdateEvent(const T_UiEvent* event);
void av_OS_USet_HandleClickContent(const T_UiEvent* event, UiWindow* window);
