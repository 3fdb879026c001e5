// Client folders and paths (see client_folders.h). Owns the two folder-name
// globals; main thread only.
#include "platform/client_folders.h"

#include <cstring>
#include <string>

#include "host/file_ops.h"
#include "host/file_root.h"
#include "platform/app_calls.h"
#include "platform/net_calls.h"
#include "platform/strings.h"

namespace {

constexpr size_t kFolderName = 32;     // 31 characters and the NUL
constexpr size_t kPathMax = 255;
constexpr size_t kRestComponent = 63;

char g_clt_data_folder[kFolderName] = "Dornak Data";
char g_clt_folder[kFolderName] = "com";

// Checks, and with create makes, the folder at colon and every folder above
// it inside the volume. The path boundary refuses ".", ".." and empty names.
bool folders_exist(const std::string& colon, bool create)
{
    if (colon.size() > kPathMax) return false;
    size_t at = colon.find(':');
    while (at != std::string::npos) {
        HostPath p;
        HostStat st;
        if (host_file_path_from_colon(colon.substr(0, at + 1).c_str(), &p) != kFileNoErr) return false;
        int32_t rc = host_file_lookup(&p, &st);
        if (rc == kFileNotFound && create) rc = host_file_mkdir(&p);
        else if (rc == kFileNoErr && !st.is_dir) return false;
        if (rc != kFileNoErr && rc != kFileExists) return false;
        at = colon.find(':', at + 1);
    }
    return true;
}

std::string client_folder()
{
    return std::string(HOST_VOL_DATA_NAME ":") + g_clt_data_folder + ":" + g_clt_folder + ":";
}

bool finish(const std::string& path, char* out, bool create)
{
    if (!out || path.size() > kPathMax || !folders_exist(path, create)) return false;
    memcpy(out, path.c_str(), path.size() + 1);
    return true;
}

int32_t user_path(char* out, const char* user_folder, const char* folder2, const char* folder3, const char* rest,
                  bool create)
{
    if (!user_folder || !*user_folder || !folder2 || !*folder2 || !folder3 || !*folder3) return 0;
    std::string path = client_folder() + user_folder + ":" + folder2 + ":" + folder3 + ":";
    if (rest) {
        const char* p = rest;
        while (const char* colon = strchr(p, ':')) {
            size_t n = static_cast<size_t>(colon - p);
            if (n > kRestComponent) return 0;
            path.append(p, n + 1);
            p = colon + 1;
        }
    }
    return finish(path, out, create) ? 1 : 0;
}

}  // namespace

void com_set_clt_data_path(const char* data_folder, const char* client_folder_name)
{
    strncpyn(g_clt_data_folder, data_folder ? data_folder : "", kFolderName);
    strncpyn(g_clt_folder, client_folder_name ? client_folder_name : "", kFolderName);
}

int32_t com_make_client_path(char* out, const char* name, const char* name2)
{
    std::string path = client_folder();
    if (name && *name) {
        path += std::string(name) + ":";
        if (name2 && *name2) path += std::string(name2) + ":";
    }
    return finish(path, out, true) ? 1 : 0;
}

int32_t com_make_help_path(char* out)
{
    if (!out) return 0;
    strcpy(out, HOST_VOL_DATA_NAME ":HelpFiles:");
    return 1;
}

int32_t com_make_user_path(char* out, const char* user_folder, const char* folder2, const char* folder3,
                           const char* rest)
{
    return user_path(out, user_folder, folder2, folder3, rest, true);
}

int32_t com_find_user_path(char* out, const char* user_folder, const char* folder2, const char* folder3,
                           const char* rest)
{
    return user_path(out, user_folder, folder2, folder3, rest, false);
}

int32_t com_file_find_dir(T_AvFile* out, const T_AvFile* parent, const char* name)
{
    if (parent) return av_File_GetDir(parent, name, out) == 0 ? 1 : 0;
    T_AvFile app, data;
    if (av_File_GetAppDir(&app) != 0 || av_File_GetDir(&app, g_clt_data_folder, &data) != 0) return 0;
    return av_File_GetDir(&data, name, out) == 0 ? 1 : 0;
}

int32_t com_read_enet_addr(uint8_t* out) { return (out && Addr_GetMAC(out)) ? 1 : 0; }
