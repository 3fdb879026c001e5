// The colon-to-POSIX path boundary of the file service (see file_path.h).
// Keeps no state beyond the volume table of file_root.cpp.
#include "host/file_path.h"

#include <cstdio>
#include <cstring>

#include "host/file_errors.h"
#include "host/file_root.h"
#include "host/file_sidecar.h"

namespace {

// Appends one component in the program's form to rel, swapping "/" for ":".
// Refuses "", ".", ".." and the service's own hidden names.
int32_t append_component(char* rel, size_t size, const char* comp, size_t len, bool posix_name)
{
    if (len == 0) return kFileBadName;
    if ((len == 1 && comp[0] == '.') || (len == 2 && comp[0] == '.' && comp[1] == '.'))
        return kFileBadName;
    size_t plen = strlen(kHostSidecarPrefix);
    if (len >= plen && memcmp(comp, kHostSidecarPrefix, plen) == 0) return kFileBadName;
    size_t at = strlen(rel);
    if (at + (at ? 1 : 0) + len + 1 > size) return kFileBadName;
    if (at) rel[at++] = '/';
    for (size_t i = 0; i < len; i++) {
        char c = comp[i];
        if (c == '\0') return kFileBadName;
        if (posix_name) {
            if (c == '/') return kFileBadName;
        } else if (c == '/') {
            c = ':';
        }
        rel[at++] = c;
    }
    rel[at] = '\0';
    return kFileNoErr;
}

int32_t finish(HostPath* out)
{
    const char* root = host_file_volume_root(out->vol);
    if (!root) return kFileNoVolume;
    int n = out->rel[0] ? snprintf(out->posix, sizeof out->posix, "%s/%s", root, out->rel)
                        : snprintf(out->posix, sizeof out->posix, "%s", root);
    if (n < 0 || static_cast<size_t>(n) >= sizeof out->posix) return kFileBadName;
    return kFileNoErr;
}

}  // namespace

int32_t host_file_path_from_colon(const char* colon, HostPath* out)
{
    memset(out, 0, sizeof *out);
    if (!colon) return kFileBadName;
    // A longer text is refused whole: cut, it could name another item.
    size_t len = strnlen(colon, kHostColonMax + 1);
    if (len > kHostColonMax) return kFileBadName;
    const char* first = static_cast<const char*>(memchr(colon, ':', len));
    if (!first) return kFileNoVolume;
    out->vol = host_file_volume_find(colon, static_cast<size_t>(first - colon));
    if (out->vol == 0) return kFileNoVolume;
    const char* p = first + 1;
    const char* end = colon + len;
    out->folder_form = true;   // the volume alone names its root folder
    while (p < end) {
        const char* sep = static_cast<const char*>(memchr(p, ':', static_cast<size_t>(end - p)));
        const char* stop = sep ? sep : end;
        int32_t rc = append_component(out->rel, sizeof out->rel, p, static_cast<size_t>(stop - p), false);
        if (rc != kFileNoErr) return rc;
        out->folder_form = sep != nullptr;
        p = sep ? sep + 1 : end;
    }
    return finish(out);
}

int32_t host_file_path_child(const HostPath* dir, const char* name, bool posix_name, HostPath* out)
{
    HostPath tmp = *dir;
    int32_t rc = append_component(tmp.rel, sizeof tmp.rel, name, strlen(name), posix_name);
    if (rc != kFileNoErr) return rc;
    tmp.folder_form = false;
    rc = finish(&tmp);
    if (rc == kFileNoErr) *out = tmp;
    return rc;
}

int32_t host_file_path_parent(const HostPath* path, HostPath* out)
{
    if (!path->rel[0]) return kFileBadName;
    HostPath tmp = *path;
    char* slash = strrchr(tmp.rel, '/');
    if (slash) *slash = '\0';
    else tmp.rel[0] = '\0';
    tmp.folder_form = true;
    int32_t rc = finish(&tmp);
    if (rc == kFileNoErr) *out = tmp;
    return rc;
}

const char* host_file_path_leaf(const HostPath* path)
{
    const char* slash = strrchr(path->rel, '/');
    return slash ? slash + 1 : path->rel;
}

int32_t host_file_colon_from_rel(int16_t vol, const char* rel, bool folder, char* out, size_t size)
{
    const char* vname = host_file_volume_name(vol);
    if (!vname || size == 0) return 0;
    char buf[kHostColonMax + 2];
    size_t at = 0;
    auto put = [&](char c) {
        if (at < sizeof buf - 1) buf[at] = c;
        at++;
    };
    for (const char* s = vname; *s; s++) put(*s);
    put(':');
    for (const char* s = rel; *s; s++) put(*s == '/' ? ':' : (*s == ':' ? '/' : *s));
    if (folder && rel[0]) put(':');
    if (at > kHostColonMax || at + 1 > size) return 0;
    buf[at] = '\0';
    memcpy(out, buf, at + 1);
    return 1;
}

bool host_file_name_hidden(const char* posix_name)
{
    return strncmp(posix_name, kHostSidecarPrefix, strlen(kHostSidecarPrefix)) == 0;
}
