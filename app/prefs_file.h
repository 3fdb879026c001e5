// The preferences file "Dornak Preferences" in the Preferences folder: one
// record per four-character type and id, each a byte string that begins with
// its module's version word. Every operation opens the file, does one thing
// and closes it again. The file is our own container (layout in
// prefs_file.cpp); a save writes a complete new copy and renames it over the
// old one under a lock, so a crash leaves the old file or the new one, never
// a mix. A damaged or unreadable file reads as empty: every module starts
// from its defaults. Main thread only.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

constexpr int16_t kPrefsResId = 1000;
constexpr int32_t kPrefsErrIo = -36;      // the file could not be read or written
constexpr int32_t kPrefsErrPerm = -54;    // the folder or file refuses access

// The file's full POSIX path (made by av_Preferences_Exists).
extern std::string gPrefs_fsSpec;
// Nonzero while an operation holds the file (its lock descriptor).
extern int32_t gPrefs_ResFileRefNum;

// Clears the reference number; creates the file (empty) when absent.
void av_Preferences_Initialize();
// Makes the file's path; true when the file exists.
bool av_Preferences_Exists();
// Creates an empty file; 0 or an error.
int32_t av_Preferences_New();
// Copies the record out; true when present (out cleared when not).
bool av_Preferences_CopyResource(std::vector<uint8_t>* out, uint32_t type, int16_t id);
// Stores the record under the name, replacing one of the same type and id;
// creates the file when missing. 0, or an error when it cannot be saved.
int32_t av_Preferences_SaveResource(const uint8_t* data, size_t len, uint32_t type, int16_t id, const char* name);
// Removes the record when present.
void av_Preferences_DeleteResource(uint32_t type, int16_t id);

// One record of the file.
struct T_PrefsRecord {
    uint32_t type;
    int16_t id;
    std::string name;
    std::vector<uint8_t> data;
};
// The file's bytes as records; false, and no records, for a damaged file.
bool av_Preferences_Parse(const uint8_t* bytes, size_t length, std::vector<T_PrefsRecord>* records);
// The records as the file's bytes.
std::vector<uint8_t> av_Preferences_Serialize(const std::vector<T_PrefsRecord>& records);
