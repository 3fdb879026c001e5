// Document dispatch (see doc_dispatch.h). No state; main thread only.
#include "platform/doc_dispatch.h"

#include <cstring>

#include "platform/app_calls.h"
#include "platform/doc_kind.h"
#include "platform/file_spec.h"
#include "platform/log.h"

namespace {

bool finder_info(const T_AvFile* f, uint32_t* creator, uint32_t* type)
{
    char path[256];
    if (!av_File_ToPath(f, path)) return false;
    return db_os_file_get_macfinfo(path, creator, type) == 1;
}

}  // namespace

int32_t av_File_Is_AVF(const T_AvFile* f)
{
    if (!f) return 0;
    uint32_t creator = 0, type = 0;
    if (finder_info(f, &creator, &type) && creator == dk_fourcc("avDK") &&
        (type == dk_fourcc("DKM ") || type == dk_fourcc("DKF ")))
        return 1;
    char name[64];
    av_File_GetFileName(f, name, sizeof name);
    size_t n = strlen(name);
    if (n < 4) return 0;
    return (my_toupper(name[n - 3]) == 'D' && my_toupper(name[n - 2]) == 'K' && my_toupper(name[n - 1]) == 'M') ? 1 : 0;
}

void av_File_DispatchFile(T_AvFile* f)
{
    ttp_os_log("DispatchFile\n");
    uint32_t creator = 0, type = 0;
    finder_info(f, &creator, &type);
    char name[64];
    av_File_GetFileName(f, name, sizeof name);
    switch (av_File_DocumentKind(type, name)) {
    case kDocKindBook: av_BM_Open_BookFile(f); break;
    case kDocKindPlay: AVF_OpenPlayFile(f, 0); break;
    default: break;
    }
}
