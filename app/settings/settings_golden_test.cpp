// The five settings templates on the offscreen desktop, controls and all,
// compared with reviewed pictures (app/settings/testdata) within a
// tolerance: preferences, codec settings, recording settings, a recording
// notice and network capacity. DK_WRITE_GOLDEN=1 rewrites the pictures
// (review them before committing).
#include <cstring>
#include <memory>
#include <string>

#include "app/settings/settings_test_env.h"
#include "tests/support/ui_env/golden_compare.h"
#include "video/party.h"

namespace {

void matches_golden(const QImage& got, const char* name)
{
    golden_matches(got, std::string(DK_TESTDATA_DIR "/") + name, name);
}

struct SettingsGolden : SettingsTest {};

TEST_F(SettingsGolden, DialogsLookAsReviewed)
{
    av_UI_PrefsDialog_Initialize();
    settings_str_set(gPrefsDialog_Prefs.comment, "Mornings only");
    gPrefsDialog_Prefs.mute_sounds = 1;
    av_UI_PrefsDialog_Open();
    matches_golden(window_image(av_UI_PrefsDialog()), "prefs.png");
    av_UI_PrefsDialog_Close();

    settings_fake::au_rate[1] = 8000;
    settings_fake::au_channels[1] = 1;
    av_UI_Dialog_CodecSettings_Initialize();
    av_UI_Dialog_CodecSettings_Open();
    matches_golden(window_image(av_UI_Dialog_CodecSettings()), "codec.png");
    av_UI_Dialog_CodecSettings_Close();

    av_UI_Dialog_RecordSettings_Initialize();
    av_UI_Dialog_RecordSettings_Open();
    matches_golden(window_image(av_UI_Dialog_RecordSettings()), "record.png");
    av_UI_Dialog_RecordSettings_Close();

    auto ann = std::make_unique<T_cP>();
    strcpy(ann->name, "ann");
    av_OS_Dialog_RecordNotify_Open(ann.get());
    matches_golden(window_image(gDialog_RecordNotify_ListHead->dialog), "notice.png");
    av_OS_Dialog_RecordNotify_cP_Close(ann.get());

    av_UI_Dialog_NetworkCaps_Initialize();
    av_UI_Dialog_NetworkCaps_Open();
    retype(av_UI_Dialog_NetworkCaps(), 11, "80");
    click(av_UI_Dialog_NetworkCaps(), 1);
    matches_golden(window_image(av_UI_Dialog_NetworkCaps()), "network.png");
}

}  // namespace
