// Feeds arbitrary bytes to the audio/video-message index loader as the
// contact's index file. The first byte picks the form (bit 0: the old
// ".av_idx.1" to convert, else ".av_idx.2"), the position asked for (bit 1:
// a record number from the second byte, else the first unplayed message)
// and whether the clean-up's rename fails (bit 2); the rest is the file.
// After the load the window is stepped both ways, shown, added to until it
// reloads, and written back; the window must stay within its slots, every
// name within its field, and current, next and prev within the records
// loaded. The contact's folder is removed after each input.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "core/com_identity.h"
#include "core/uc_calls.h"
#include "host/file_fault.h"
#include "host/file_test_root.h"
#include "platform/file_path.h"
#include "platform/log.h"
#include "core/com_service.h"
#include "core/com_state.h"
#include "session/avm_index.h"
#include "session/cc_records.h"
#include "session/cp_pool.h"
#include "session/file_transfer.h"
#include "tests/support/session/session_logon.h"
#include "tests/support/core/ttp/com_ttp_double.h"
#include "tests/support/session/action_fakes.h"
#include "tests/support/session/avm_fakes.h"
#include "tests/support/session/ft_fakes.h"
#include "tests/support/session/screen_fakes.h"
#include "tests/support/session/session_fakes.h"

namespace {

void quiet(int32_t, const unsigned char*) {}

void check(const T_Uc* uc)
{
    const T_AvmIdx* w = uc->avm_idx;
    if (!w) return;
    if (w->count < 0 || w->count > w->capacity || w->recs.size() != static_cast<size_t>(w->capacity) + 1) abort();
    if (w->offset % kAvmRecord != 0) abort();
    for (int32_t i : {w->current, w->next, w->prev, w->to_delete})
        if (i < -1 || i >= w->count) abort();
    for (int32_t i = 0; i < w->count; i++)
        if (strnlen(w->recs[i].name, kAvmName) == kAvmName) abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static HostFileTestRoot root;
    if (size < 2) return 0;
    log_set_sink(quiet);
    // Every fake the session modules call is reset (and so linked) here,
    // as in the other session targets.
    session_fake::reset();
    action_fake::reset();
    ft_fake::reset();
    avm_fake::reset();
    screen_fake::reset();
    core_fake::reset_ttp();
    // The session world of the other session targets: call control, the
    // parties and file transfer, so the loader runs among its real neighbours.
    static T_Service service;
    av_CM_cP_Initialize();
    CC_Init(nullptr);
    session_test_log_on(&service, 7);
    strcpy(g_myID.folder, "alice");
    const uint8_t mode = data[0];
    const int32_t position = (mode & 2) ? data[1] : -1;

    T_Uc uc{};
    strcpy(uc.uid.name.name, "bob");
    char folder[kAvmPath];
    if (!avm_user_folder(true, folder, "bob", nullptr)) abort();
    char path[kAvmPath + sizeof ".av_idx.1"];
    snprintf(path, sizeof path, "%s%s", folder, (mode & 1) ? ".av_idx.1" : ".av_idx.2");
    int32_t ref = db_os_file_create(path);
    if (ref <= 0) abort();
    if (size > 2 && db_os_file_write(ref, data + 2, static_cast<int32_t>(size - 2)) != 1) abort();
    db_os_file_close(ref);

    if (mode & 4) host_file_fault_fail(kFopRename, 1);
    com_user_avm_idx_load(&uc, position);
    host_file_fault_clear();
    check(&uc);
    char file[kAvmPath];
    T_AvmRec r{};
    for (int step = 0; step < 4; step++) {
        com_user_avm_idx_rnext_p(&uc, step < 2 ? -1 : 1, file, &r);
        check(&uc);
    }
    com_user_avm_idx_current(&uc, file, &r, true);
    check(&uc);
    for (int32_t i = 0; i < kAvmSpare + 1; i++) {
        if (com_user_avm_idx_add(&uc, 1000u + static_cast<uint32_t>(i), 0, 'A', 9, "n.dkm", 0) < 0) abort();
        check(&uc);
    }
    if (uc.avm_idx) {
        com_user_avm_idx_ft_id_complete(&uc, 1000, uc.avm_idx->count - 1);
        com_user_avm_idx_update(&uc, 0, true);
        check(&uc);
    }
    com_user_avm_idx_dispose(&uc);
    if (db_os_file_delete_dir(folder) != 0) abort();
    g_hcim = nullptr;
    g_cim_state = T_ServiceState{};
    CC_Shutdown();
    av_CM_cP_Shutdown();
    core_fake::reset_ttp();
    return 0;
}
