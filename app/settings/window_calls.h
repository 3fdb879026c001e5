// Calls of the settings dialogs up into the call windows: the self-view
// redraws its record buttons after a recording notice withdrew the consent
// to be recorded. The call windows define it; until they exist, and in this
// folder's tests, a recording fake does (tests/support/settings/). Main
// thread only.
#pragma once

void av_UI_LocalAV_AdjustRecordButtons();
