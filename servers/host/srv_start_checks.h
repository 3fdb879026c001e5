// What a server process checks before it serves, and what it holds while it
// runs: one process per data folder (an exclusive lock on "lock" in the
// folder, naming the holder's process id), the folder provisioned and its
// "ak_lu" opened by the configured *_DB_PASS (a check value in
// "ak_lu_check"), the log files open for appending and the address and port
// free. Each refusal is one line on standard error naming the setting's tag.
// Also the diagnostic log (SRV_LOG_FILE), created 0600. Main thread.
#pragma once
#include <cstdint>

#include "servers/host/srv_config.h"

// The tag prefix of a service's settings: "UDS", "CIM" or "CDS".
const char* srv_service_tag(uint8_t service);
// What it is called in messages: "user-directory", "presence", "place-directory".
const char* srv_service_name(uint8_t service);

// Sets the data volume to the folder and takes the exclusive lock of the
// folder, held until the process ends (or srv_folder_unlock). False, with a
// line naming tag, when the folder is refused or another process holds it.
bool srv_folder_lock(const char* folder, const char* tag);
// Lets go of every lock taken (tests).
void srv_folder_unlock();

// The check value of an "ak_lu" master key, written by provisioning into
// the data volume's folder; false when it cannot be written.
bool srv_ak_check_write(const uint8_t master[16]);

// Every check of a service about to start (service 1, 2 or 4): on success
// the folder is the data volume and its lock is held. False after one line
// on standard error.
bool srv_start_checks(const T_SrvConfig* cfg, uint8_t service);

// Prints on standard error the lines the stores' opens left about damaged
// files since the last call, and forgets them; true when there were any.
bool srv_store_notes();
// What an operator may do about them.
void srv_store_hint();

// Makes the configured data folders and the folders of the log files where
// they are missing, each 0700. False after a line naming the folder.
bool srv_make_folders(const T_SrvConfig* cfg);

// The diagnostic log: appended, created 0600 (an older one of a wider mode
// is made 0600), and every log line goes
// there until srv_log_stop. Nothing happens for an empty path; false after
// a line naming the file and the reason when it cannot be opened.
bool srv_log_start(const char* path);
void srv_log_stop();
