// The two modeless place dialogs on the places model's edit record: the
// text dialog (a name and a comment under a prompt: links, homes, renames,
// confirmations) and the operators' settings dialog (name, comment, a
// number, the kind and seven options). The text dialog writes straight
// into the record; the settings dialog edits a working copy and writes it
// back only on OK. Each ends by calling back into the places model. Main
// thread only.
#pragma once
#include <cstdint>

#include "host/ui/ui_dialog.h"

struct T_Pled;

extern T_Pled gDialog_pled;

void av_UI_Dialog_PlacesEdit_Open(T_Pled* record);
void av_UI_Dialog_PlacesEdit_SetTitle();
void av_UI_Dialog_PlacesEdit_HandleDialogSelect(UiDialog* dialog, int16_t item);
void av_UI_Dialog_PlacesEdit_Close(bool cancel);
void av_UI_Dialog_PlacesEdit_HandleUpdateEvent(const T_UiEvent* event);
void av_UI_Dialog_PlacesEdit_HandleClickContent();
UiDialog* av_UI_Dialog_PlacesEdit();

void av_UI_Dialog_EditPlaces_Open(T_Pled* record);
void av_UI_Dialog_EditPlaces_HandleDialogSelect(UiDialog* dialog, int16_t item);
void av_UI_Dialog_EditPlaces_RadioSet(int16_t item);
void av_UI_Dialog_EditPlaces_AdjustItems();
void av_UI_Dialog_EditPlaces_Close(bool cancel);
void av_UI_Dialog_EditPlaces_HandleClickContent();
UiDialog* av_UI_Dialog_EditPlaces();
