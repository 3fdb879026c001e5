// Volumes of the file service: the colon paths the program uses begin with a
// volume name, and each volume is one folder on the Linux file system.
// "Dornak" is the application folder (DORNAK_HOME, else $XDG_DATA_HOME/dornak,
// else $HOME/.local/share/dornak); "Preferences" is $XDG_CONFIG_HOME/dornak (else
// $HOME/.config/dornak). The roots are read once and created (mode 0700) on
// first use, and each is held open from then on: the file service works
// beneath that descriptor, so the folder checked is the folder used, whatever
// is later renamed or linked in its place. Folder ids: the catalog ids the program keeps in its file
// locators, interned here per process (2 is a volume's root).
// Main thread only.
#pragma once
#include <cstddef>
#include <cstdint>

constexpr int16_t kHostVolData = -1;
constexpr int16_t kHostVolPrefs = -2;
constexpr uint32_t kHostRootDirId = 2;     // a volume's root folder
constexpr uint32_t kHostVolumeParentId = 1; // the "parent" of a volume's root
#define HOST_VOL_DATA_NAME "Dornak"
#define HOST_VOL_PREFS_NAME "Preferences"

// Points the volumes at the given POSIX folders (tests use a temporary root;
// prefs may be null: then "<data>/.prefs"). Folder ids seen so far are
// forgotten. Each root is reached from "/" one name at a time, making the
// missing folders, and refused unless no other user could change the way to
// it: every folder and link on the way belongs to us or to root, no folder
// on the way may be written by group or others unless it is sticky, and in a
// sticky folder others may write the next entry is our own. The root itself
// must be ours and written by nobody else. A refused root makes nothing
// below the folder at fault, and its volume resolves no path. Returns 0, or
// kFileDirNotFound (host_file_root_problem says why).
int32_t host_file_root_set(const char* data, const char* prefs);

// Why the last setting of the roots refused one, naming the root, the
// folder at fault and the reason ("" when none was refused).
const char* host_file_root_problem();

// The held O_PATH descriptor of one of our own volumes' roots (file_at.h
// resolves beneath it); -1 for a refused root or any other volume. Not to be
// closed by the caller.
int host_file_volume_fd(int16_t vol);

// Tests: the checks above compare owners with uid instead of the effective
// user id (-1: the effective user id again).
void host_file_root_check_uid(long uid);

// (Re)reads the roots from the environment as described above and creates
// them; done by itself on first use. 0, or kFileDirNotFound. A relative
// DORNAK_HOME, or no absolute HOME where a root would be built from it, is
// refused and leaves both volumes without a root (host_file_root_problem
// names the variable).
int32_t host_file_root_from_env();

// POSIX folder of a volume, without a trailing "/"; null for an unknown one.
const char* host_file_volume_root(int16_t vol);
// Name of a volume; null for an unknown one.
const char* host_file_volume_name(int16_t vol);
// Volume whose name is the first len characters of name; 0 when none.
int16_t host_file_volume_find(const char* name, size_t len);

// Items the user picks outside our folders (in an open or save dialog, or
// dropped on a window) reach the program through volumes of their own: the
// item's path is made canonical (links, "." and ".." resolved), and when it
// lies under no volume yet, the folder that holds it becomes a new volume,
// named after that folder ("Root" for "/"; a name already taken gets " 2",
// " 3", ...). The same folder always gives the same volume in one run;
// setting the roots forgets them. Answers 0 with the item's colon path, or
// kFileNotFound (the item, or with must_exist false its folder, is
// missing), kFileBadName (the colon path would pass 255 characters),
// kFileNoVolume (too many picked folders, kHostPickedMax).
constexpr int kHostPickedMax = 64;
int32_t host_file_pick(const char* posix, bool must_exist, char* colon, size_t size);

// Folder id of the folder rel (POSIX form relative to the volume root, ""
// for the root). The same folder always gets the same id in one run.
uint32_t host_file_dir_id(int16_t vol, const char* rel);
// The rel path of a folder id; 0, or kFileDirNotFound for an unknown id.
int32_t host_file_dir_rel(int16_t vol, uint32_t id, char* rel, size_t size);
