// Document kinds (see doc_kind.h).
#include "platform/doc_kind.h"

#include <cstring>

#include "platform/file_path.h"

int32_t av_File_DocumentKind(uint32_t type, const char* name)
{
    if (type == dk_fourcc("DKM ")) return kDocKindBook;
    if (type == dk_fourcc("DKF ")) return kDocKindPlay;
    if (type == dk_fourcc("PREF")) return kDocKindNone;
    if (strlen(name) < 4) return kDocKindNone;
    const char* dot = strrchr(name, '.');
    if (!dot || strlen(dot) < 4) return kDocKindNone;
    // Only the dot and the three characters after it count, compared exactly.
    char ext[5];
    memcpy(ext, dot, 4);
    ext[4] = '\0';
    if (!strcmp(ext, ".dka") || !strcmp(ext, ".DKA") || !strcmp(ext, ".dkm") || !strcmp(ext, ".DKM"))
        return kDocKindBook;
    if (!strcmp(ext, ".dkf") || !strcmp(ext, ".DKF")) return kDocKindPlay;
    return kDocKindNone;
}
