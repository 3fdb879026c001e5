// Path building for the databases' files (data, ".tmp", ".bak", ".corrupt").
// Folder sync after a rename is the file layer's (db_os_file_rename syncs
// the folder it renamed in). Any thread; no state.
#pragma once
#include <cstdint>
#include <cstring>

// out = a + b when it fits in max characters (out holds max + 1 bytes); true.
// A name that does not fit is never cut, since the cut text could name
// another file: false, and out is "".
[[nodiscard]] inline bool db_path_join(char* out, int32_t max, const char* a, const char* b)
{
    size_t limit = static_cast<size_t>(max);
    size_t na = strnlen(a, limit + 1);
    size_t nb = strnlen(b, limit + 1);
    if (na + nb > limit) {
        out[0] = '\0';
        return false;
    }
    memcpy(out, a, na);
    memcpy(out + na, b, nb);
    out[na + nb] = '\0';
    return true;
}
