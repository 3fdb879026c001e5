// Keeping a replaced database file under a numbered name (see db_keep.h).
#include "db/db_keep.h"

#include "db/db_path.h"
#include "platform/file_path.h"
#include "platform/log.h"

int32_t db_keep_file(const char* base, const char* from, bool move, char* kept, int32_t max)
{
    for (int n = 0; n <= kDbKeptMax; ++n) {
        char suffix[16];
        snoutputf(suffix, sizeof suffix, ".lost.%d", n);
        if (!db_path_join(kept, max, base, suffix))
            return 0;
        if (db_os_file_exists(kept))
            continue;
        return (move ? db_os_file_rename(from, kept) : db_os_file_copy(from, kept)) != 0 ? 1 : 0;
    }
    kept[0] = '\0';
    return 0;
}
