// Decoder instance and the decoding layer shared by all decoders of one
// width (size class 0: 160, 1: 320, 2: 640, 3: 80).
#pragma once
#include <vector>

#include "video/h263/h263_internal.h"

struct DecoderLayer {
    BitReader bits;
    std::vector<uint8_t> buf;  // the picture being decoded plus its end code
    PictureParams pic;         // of the last accepted picture header
    CodecOptions opt;
    MbGrid grid;
    struct Coefficients {
        alignas(16) BlockSet c;
    };
    // The blocks of the macroblock read last, normally rebuilt right after
    // the next macroblock's header is read: kept in one buffer that stays
    // in cache. `coef` holds per grid position (record position) the blocks
    // of a macroblock whose rebuild was passed over by a resync, moved there
    // when another macroblock's blocks are read before it is rebuilt.
    Coefficients work;
    int work_owner = -1;  // record position whose blocks `work` holds
    std::vector<Coefficients> coef;
    // Read every macroblock's blocks straight into its slot instead (tests
    // turn `work` off to compare).
    bool blocks_in_work = true;
    // Deblock each band as soon as the rows below it are rebuilt, where the
    // picture allows it (tests turn this off to compare with filtering the
    // whole picture at its end).
    bool deblock_behind = true;
};

struct H263Decoder {
    DecoderLayer* layer = nullptr;
    int size_class = 0;
    FrameBuffer* frame[4] = {};
    FrameBuffer* ref[4] = {};
};

extern DecoderLayer* decLayerPtrAG[4];
extern int di_allocatedAG[4];
