// The path boundary of the file service. Inside the program every path is a
// colon path: a volume name, then each folder name followed by ":", then the
// item's name (a folder's own path ends with ":"), at most 255 characters.
// Only here does it become a POSIX path: "/" inside a name becomes ":" and
// ":" separates; "." and ".." components, empty inner components and names
// that look like the service's own hidden files are refused, so a path can
// never leave the root of its volume. Main thread only.
#pragma once
#include <cstddef>
#include <cstdint>

constexpr size_t kHostColonMax = 255;   // longer colon paths are refused

struct HostPath {
    int16_t vol;          // volume (file_root.h)
    bool folder_form;     // the colon path ended with ":"
    char rel[512];        // relative to the volume root, "" for the root itself
    char posix[1024];     // the absolute POSIX path
};

// Resolves a colon path into out. 0, or kFileNoVolume (no or unknown volume
// name), kFileBadName (a refused component, or a text over 255 characters,
// which is never cut, so no call acts on an item other than the one named).
// Nothing on the disk is looked at.
int32_t host_file_path_from_colon(const char* colon, HostPath* out);

// The path of the item name (a POSIX name from a folder listing, or a name
// in the program's form with "/" allowed) inside the folder dir.
int32_t host_file_path_child(const HostPath* dir, const char* name, bool posix_name, HostPath* out);

// The folder that holds path (the root's parent is refused); 0 or kFileBadName.
int32_t host_file_path_parent(const HostPath* path, HostPath* out);

// Last component of rel ("" for the root), POSIX form.
const char* host_file_path_leaf(const HostPath* path);

// Colon path of rel on volume vol; folders get a final ":". 1, or 0 when it
// would reach 256 characters or the volume is unknown.
int32_t host_file_colon_from_rel(int16_t vol, const char* rel, bool folder, char* out, size_t size);

// True when a POSIX name (from a listing) belongs to the service itself
// (sidecars, temporary copies) and must never show in a walk.
bool host_file_name_hidden(const char* posix_name);
