// Reads arbitrary key-frame store records (record 13 of recordings) into a
// party's video record at the size the first byte picks, then decodes an
// importance-2 chunk made of the record's own bytes on top. The record is a
// file of its own under a temporary root.
#include <cstdint>
#include <cstdio>
#include <string>

#include "platform/log.h"
#include "host/file_test_root.h"
#include "platform/file_record.h"
#include "video/h263/h263.h"
#include "video/party.h"
#include "video/vp_hdec.h"
#include "video/vp_records.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static HostFileTestRoot* root = (log_set_sink([](int32_t, const unsigned char*) {}), initCodec(), new HostFileTestRoot);
    if (size < 1) return 0;
    static const int kW[4] = {80, 160, 320, 640};
    const int w = kW[data[0] & 3], h = w * 3 / 4;
    const std::string path = root->data() + "/record";
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) return 0;
    std::fwrite(data + 1, 1, size - 1, f);
    std::fclose(f);
    T_AvFile file;
    av_File_InitFile(&file);
    if (av_File_FromPath(&file, "Dornak:record") != 0 || av_File_OpenFile(&file, 0) != 0) return 0;
    T_VR* vr = VP_AllocateRemote(h, w);
    if (vr && VP_HDec_File_to_HDS(&file, static_cast<int32_t>(size - 1), vr))
        VP_HDec_Frame_VR(vr, data + 1, static_cast<uint32_t>(size - 1), static_cast<uint32_t>(size - 1), 2, 1, 0, w, h);
    av_File_CloseFile(&file);
    VP_Remote_Return(vr);
    return 0;
}
