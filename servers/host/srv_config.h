// The deployment's configuration file, read by every server process: entries
// "TAG = value" separated by ";", tags matched without case against the
// presence server's fixed table (g_cim_tags) and then against the table of
// the other servers' own tags (g_srv_tags). Reading fills a T_SrvConfig;
// nothing is applied here. Passwords read here are never logged. Main
// thread; no state besides the tables.
#pragma once
#include <cstddef>
#include <cstdint>

#include "platform/uname.h"

constexpr int32_t kCfgTagWidth = 24;      // one table entry: NUL-padded upper-case name
constexpr int32_t kCfgFieldMax = 255;     // longest tag or value kept
constexpr int32_t kCfgPpxMax = 3;
constexpr int32_t kCfgSuperMax = 16;
constexpr int32_t kCfgShortcutMax = 2;

extern const char g_cim_tags[][kCfgTagWidth];
extern const char g_srv_tags[][kCfgTagWidth];

// Indexes into g_cim_tags.
enum : int32_t {
    kCimTag_Domain, kCimTag_CimPath, kCimTag_CimIp, kCimTag_CimPort, kCimTag_CimName, kCimTag_CimUdsPass,
    kCimTag_CimDbPass, kCimTag_DomainAccount, kCimTag_GuestLimits, kCimTag_LogonLimit, kCimTag_MobileUuStats,
    kCimTag_AllUuStats, kCimTag_LogString, kCimTag_TicketReset, kCimTag_PpxServer,
};
// Indexes into g_srv_tags.
enum : int32_t {
    kSrvTag_UdsPath, kSrvTag_UdsIp, kSrvTag_UdsPort, kSrvTag_UdsDbPass, kSrvTag_UdsSuper,
    kSrvTag_CdsPath, kSrvTag_CdsIp, kSrvTag_CdsPort, kSrvTag_CdsName, kSrvTag_CdsDbPass, kSrvTag_CdsSuper,
    kSrvTag_UdsPuserExpire, kSrvTag_UdsRegAccount, kSrvTag_UdsAccLog, kSrvTag_UdsIdKeyHw, kSrvTag_UdsIdKeyPub,
    kSrvTag_Connections, kSrvTag_TransPerBlock, kSrvTag_TransBlocks, kSrvTag_LogFile,
    kSrvTag_CdsShortcut, kSrvTag_CdsJoinLog,
    kCfgSrvTagsMax
};
constexpr int32_t kCfgCimTagsMax = kCimTag_PpxServer + 1;

// Upper-cases the tag in place (first 255 characters), trims its spaces
// and compares its first 23 characters with each entry up to the empty one
// (at most 256); the entry's index or -1.
int32_t cfg_srv_tag_map(char* tag, const char (*table)[kCfgTagWidth]);

// Splits text into entries and calls fn with each tag and value (both cut
// to 255 characters, writable); entries without both are skipped, and
// handed to incomplete (when given) with the tag, or the entry's start when
// it has no "=", and an empty value.
typedef void (*T_CfgEntryFn)(void* ctx, char* tag, char* value);
void cfg_srv_parse(const char* text, size_t length, T_CfgEntryFn fn, void* ctx,
                   T_CfgEntryFn incomplete = nullptr);

// A PPX_SERVER value, "%c %23s %15s": the class letter, the proxy's user
// name text and its password; false when a field is missing or the letter
// is not P, S, T or X.
bool cfg_srv_read_ppx(const char* value, char* cls, char user[24], char pass[16]);

struct T_SrvPpx {
    T_UName name;
    char pass[16];
    char cls;          // P, S, T or X
};

// One server's place on the network and on disk.
struct T_SrvPlace {
    char path[256];    // data folder
    uint32_t ip;       // IPv4, host order (0: any)
    uint16_t port;
    char name[32];     // service name (host name in service classes)
    char db_pass[256]; // seals the authority keys of its "ak_lu"
};

struct T_SrvConfig {
    char domain[32];
    T_SrvPlace cim, uds, cds;
    char cim_uds_pass[256];
    char domain_account[256];
    int32_t guest_limits;
    int32_t logon_limit;
    char mobile_uu_stats[256];
    char all_uu_stats[256];
    char log_string[256];
    char ticket_reset[256];
    T_SrvPpx ppx[kCfgPpxMax];
    int32_t ppx_n;
    // The other servers' own settings.
    char super[kCfgSuperMax][48];   // user name, NUL, domain, NUL
    uint8_t super_query[kCfgSuperMax];
    int32_t super_n;
    char cds_super[kCfgSuperMax][48];
    int32_t cds_super_n;
    char cds_shortcut[kCfgShortcutMax][256];   // paths offered to users at logon
    int32_t cds_shortcut_n;
    char cds_join_log[256];         // joins and leaves of rooms and lists (appended, 0600)
    uint32_t uds_puser_expire;      // seconds; 0: registration off
    uint32_t uds_reg_account;
    char uds_acc_log[256];
    uint8_t id_key_hw[16];          // machine-identifier hash keys
    uint8_t id_key_pub[16];
    bool id_key_hw_set, id_key_pub_set;
    int32_t connections;            // transport connection records
    int32_t trans_per_block;        // transaction pool: records per block
    int32_t trans_blocks;           // and most blocks
    char log_file[256];
    int32_t cim_tag_line[kCfgCimTagsMax];   // the line each tag was given on (0: not given)
    int32_t srv_tag_line[kCfgSrvTagsMax];
    int32_t errors;                 // unknown tags, entries without a value,
                                    // values that could not be read, tags
                                    // given twice (but for lists) and ";"s
                                    // left out
    char first_error[300];          // the first of them: "unknown tag X",
                                    // "no value for X", "bad value for X",
                                    // "lines 3 and 9 both give X", or a ";"
                                    // missing at the end of a line's entry
};

// Defaults: ports 9946/9947/9948, guests 8, registration off, pools sized
// for a server.
void srv_config_defaults(T_SrvConfig* cfg);
// Applies the entries of text over cfg.
void srv_config_parse(T_SrvConfig* cfg, const char* text, size_t length);
// Reads the file (at most 1 MB); false, with errno saying why, when it
// cannot be read whole.
bool srv_config_read(T_SrvConfig* cfg, const char* path);
// The place of a service by its type (1, 2, 4); null for another.
T_SrvPlace* srv_config_place(T_SrvConfig* cfg, uint8_t service);
// 16-byte master key of a server's "ak_lu" from its password.
void srv_config_db_key(const char* db_pass, uint8_t out[16]);
