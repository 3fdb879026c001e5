// The templates of the two audio/video-message dialogs, as our own
// compiled-in tables, added to the resource tables once (the way the
// application adds its own, app/app_resources.cpp). Every text here is
// replaced from the caller's record when the dialog opens.
#include <iterator>

#include "host/ui/ui_resources.h"
#include "session/avm_dialogs.h"

namespace {

// 132: the send confirmation.
const UiDialogItem kSendItems[] = {
    /* 1 */ {kUiItemButton, {120, 250, 142, 330}, "Send", true},
    /* 2 */ {kUiItemButton, {120, 160, 142, 240}, "Discard", true},
    /* 3 */ {kUiItemButton, {120, 14, 142, 94}, "Help", true},
    /* 4 */ {kUiItemStatic, {12, 14, 62, 330}, "", false},
    /* 5 */ {kUiItemCheck, {76, 14, 96, 330}, "", true},
};

// 133: the receive permission.
const UiDialogItem kRecvItems[] = {
    /* 1 */ {kUiItemButton, {140, 290, 162, 370}, "Okay", true},
    /* 2 */ {kUiItemButton, {140, 14, 162, 94}, "Help", true},
    /* 3 */ {kUiItemRadio, {66, 20, 86, 370}, "", true},
    /* 4 */ {kUiItemRadio, {92, 20, 112, 370}, "", true},
    /* 5 */ {kUiItemStatic, {12, 14, 54, 370}, "", false},
};

const UiDialogTemplate kDialogs[] = {
    {kDlogAvmSend, {120, 160, 274, 504}, "", kSendItems, static_cast<int16_t>(std::size(kSendItems)), false},
    {kDlogAvmRecv, {120, 160, 294, 544}, "", kRecvItems, static_cast<int16_t>(std::size(kRecvItems)), false},
};

const UiResource kResources[] = {
    {kUiResDialog, kDlogAvmSend, &kDialogs[0]},
    {kUiResDialog, kDlogAvmRecv, &kDialogs[1]},
};

bool g_installed = false;

}  // namespace

void avm_dialog_resources_install()
{
    if (g_installed) return;
    g_installed = true;
    ui_add_resources(kResources, std::size(kResources));
}
