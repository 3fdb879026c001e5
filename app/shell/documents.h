// Documents handed to the program, logon documents and the configuration
// file. A document's first byte decides: bit 7 a recording (bit 6 also: a
// screen picture), "s" a logon document of "key=value" lines, anything else
// nothing. "config.dkm" in the data folder gives the UDP port (and a public
// address) at start-up. A logon document that lies inside the data folder,
// where received files land, acts only after the user confirms what it
// asks for. Main thread only.
#pragma once
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "app/reg_config.h"

struct T_AvFile;

constexpr int32_t kBookReadMax = 2048;
constexpr int kBookTagCount = 19;   // bm_map_tags answers this for no tag

// The configuration record, cleared before parsing.
struct T_BMConfig {
    uint16_t local_port;
    uint16_t relay_port;
    uint32_t relay_ip;        // first number in the high byte
    uint32_t ka_seconds;
    uint32_t ppx_kbps;
    char ppx_local_pass[16];
    char ppx_remote_user[24];
    char ppx_remote_pass[16];
};

// What a logon document asks of the core besides the logon: places to
// open, users to open, call or insert, peer-proxy values, a public address.
// The core acts on them as it joins the program.
struct T_BookRequests {
    std::string open_path;
    bool join = false;
    std::string user_path;
    bool call = false;
    std::vector<std::string> insert_users;
    // Absent keys leave the proxy values as they are.
    std::optional<std::string> ppx_local_pass, ppx_remote_user, ppx_remote_pass;
    int32_t ppx_kbps = -1;
    uint32_t public_ip = 0;
    uint16_t public_port = 0;
    bool has_public_ip = false;
    std::string help_url;   // the service's help page
};

int bm_map_tags(const char* key);
// Parses one line of [from, to): key into key[0..key_size), value into
// value[0..value_size), both NUL-terminated and cut to fit. Returns where
// the next line starts.
const char* av_BM_Parse_Line(const char* from, const char* to, char* key, size_t key_size, char* value,
                             size_t value_size);
// A logon document: domain, user and password (each 256 bytes), the kind
// (0 nothing, 3 logon, 4 logon in the background, 5 saved identity, 6
// places or users only) and the wait; the rest goes to requests.
void av_BM_Parse_New(const char* text, int32_t length, char* domain, char* user, char* password, uint8_t* kind,
                     uint32_t* wait, T_BookRequests* requests);
void av_BM_Parse_cfg(const char* text, int32_t length, T_BMConfig* record);
bool av_BM_Get_cfg(T_BMConfig* record);
bool parse_IP_port(const char* text, uint32_t* address, uint16_t* port);

// The platform's file records call this for documents of ours: a recording
// plays, a screen picture opens in the content window, a logon document
// acts.
void av_BM_Open_BookFile(T_AvFile* file);
// The 'odoc' handler's way in: an absolute path from the desktop or the
// command line, opened as above; a ".dkf" recording plays.
void av_OpenDocumentPath(const char* path);
// Acts on the bytes of a text document (a logon document; other first
// bytes do nothing); inside_data_folder asks for the confirmation.
// Recordings and screen pictures go by their file (the two above).
void av_BM_Open_Bytes(const char* bytes, int32_t length, bool inside_data_folder);

// Turns a parsed logon document into the pending logon request.
void com_ui_reg_config(const char* domain, const char* user, const char* password, uint8_t kind, uint32_t wait);
// The pending request (null when none) and the last document's requests.
const T_RegConfig* av_BM_PendingLogon();
const T_BookRequests& av_BM_LastRequests();
void av_BM_ClearPending();

// The question asked before a logon document from the data folder acts;
// answers true to go on. Tests replace it; by default a dialog asks.
void av_BM_SetConfirm(bool (*confirm)(const std::string& text));
