// The preferences' calls into the media layer and the peer sessions.
#include "app/settings/prefs_dialog.h"
#include "app/ui_strings.h"
#include "media/media_state.h"
#include "session/contact_menu.h"

void prefs_apply_relay_node(const T_PrefsDialogPrefs& r)
{
    char text[256];
    av_UI_PtoCString(r.relay_node, text, 255);
    // An unparsable text leaves address 0; port 0 means the local media port.
    uint32_t address = 0;
    uint16_t port = 0;
    av_UI_DotNotationToIP(text, &address, &port);
    VT_RFP_UpdateDefaultRFP_Node(address, port);
}

void prefs_apply_comment(const T_PrefsDialogPrefs& r)
{
    char text[kPrefsCommentSent + 1];
    av_UI_PtoCString(r.comment, text, kPrefsCommentSent);
    com_set_comment(text);
}
