// The export's two compression settings dialogs, modal, on the dialog
// toolkit: pictures (compressor, quality, key-frame distance) and sound
// (compressor, rate, channels). Each starts from the kept settings
// (defaults made when there are none); OK replaces the kept settings for
// the rest of the run, Cancel leaves them. Main thread only.
#pragma once

// True when the user confirmed (the kept settings were replaced).
bool QTMM_OpenVideoSettingsDialog();
bool QTMM_OpenAudioSettingsDialog();
