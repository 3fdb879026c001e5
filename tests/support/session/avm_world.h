// The audio/video-message test world on top of the file-transfer world:
// alice's user folder with two contacts (bob, the peer alice records for,
// and carol, the same peer seen from the receiving side), the recorder and
// player fakes reset, the desktop host started for the two dialogs, and
// helpers that write and read index files record by record.
// Header-only, for the session test program.
#pragma once
#include <string>
#include <vector>

#include "host/ui/ui_events.h"
#include "platform/file_path.h"
#include "session/avm_controls.h"
#include "session/avm_dialogs.h"
#include "session/avm_index.h"
#include "tests/support/session/avm_fakes.h"
#include "tests/support/session/ft_world.h"
#include "tests/support/session/screen_fakes.h"

class AvmWorld : public FtWorld {
protected:
    void SetUp() override
    {
        FtWorld::SetUp();
        avm_fake::reset();
        screen_fake::reset();
        ASSERT_EQ(ui_init(), 1);
    }
    void TearDown() override
    {
        ui_com_avmsend_close_dialog();
        av_OS_AVMR_CloseDialog(av_OS_AVMR_Dialog());
        com_user_avm_idx_dispose(bob);
        com_user_avm_idx_dispose(carol);
        FtWorld::TearDown();
    }

    static T_AvmRec rec(uint32_t id, uint8_t status, const char* name, uint8_t kind = 'A', uint32_t archive = 0)
    {
        T_AvmRec r{};
        r.ft_id = id;
        r.time = 1000 + id;
        r.kind = kind;
        r.status = status;
        snprintf(r.name, sizeof r.name, "%s", name);
        r.archive_id = archive;
        return r;
    }
    static std::string index_path(T_Uc* uc, const char* file = ".av_idx.2")
    {
        char folder[kAvmPath];
        if (!avm_user_folder(true, folder, uc->uid.name.name, nullptr)) return "";
        return std::string(folder) + file;
    }
    // Writes records as stored (record_len 44, or 40 for the old index).
    static bool write_index(const std::string& path, const std::vector<T_AvmRec>& recs, int32_t record_len = kAvmRecord)
    {
        db_os_file_remove(path.c_str());
        int32_t ref = db_os_file_create(path.c_str());
        if (ref <= 0) return false;
        bool ok = true;
        for (const T_AvmRec& r : recs) {
            uint8_t b[kAvmRecord];
            avm_pack(b, &r);
            ok = ok && db_os_file_write(ref, b, record_len) == 1;
        }
        db_os_file_close(ref);
        return ok;
    }
    static std::vector<T_AvmRec> read_index(const std::string& path)
    {
        std::vector<T_AvmRec> out;
        int32_t ref = db_os_file_open_read(path.c_str());
        if (ref <= 0) return out;
        uint8_t b[kAvmRecord];
        for (int32_t at = 0; db_os_file_read_at(ref, b, kAvmRecord, at) == 1; at += kAvmRecord) {
            out.emplace_back();
            avm_unpack(b, &out.back());
        }
        db_os_file_close(ref);
        return out;
    }
    static std::vector<uint32_t> ids(const std::vector<T_AvmRec>& recs)
    {
        std::vector<uint32_t> out;
        for (const T_AvmRec& r : recs) out.push_back(r.ft_id);
        return out;
    }
    static std::vector<uint32_t> window_ids(T_Uc* uc)
    {
        std::vector<uint32_t> out;
        if (!uc->avm_idx) return out;
        for (int32_t i = 0; i < uc->avm_idx->count; i++) out.push_back(uc->avm_idx->recs[i].ft_id);
        return out;
    }
    // A message file in the contact's "sent" or "recv" folder.
    static std::string message_file(T_Uc* uc, bool sent, const char* name)
    {
        char folder[kAvmPath];
        bool ok = sent ? com_user_avm_send_path(uc, folder) : com_user_avm_recv_path(uc, folder);
        return ok ? std::string(folder) + name : "";
    }
    static bool touch(const std::string& path) { return make_file(path, {1, 2, 3, 4}); }
};
