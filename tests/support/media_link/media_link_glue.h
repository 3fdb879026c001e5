// Inside the test media link: what its node (media_link.cpp) and its media
// glue (media_link_glue.cpp: the pipeline's calls up, video/media_calls.h,
// and the acknowledged-data objects) share. Main thread.
#pragma once
#include <cstdint>

struct T_cP;

namespace media_link {

constexpr uint32_t kAllStreams = 0xFFFFFFFFu;  // every stream bit a source may carry
constexpr uint32_t kBulkVideoBits = 0x45;      // video parts of every importance
constexpr uint32_t kAudioHead = 20, kAudioBit = 0x100;

// The node.
bool connected();
uint16_t local_port();
// Sends the request for the peer again with this stream mask.
void request(uint32_t mask);

// The glue, from the node's start and stop.
void glue_start(uint16_t port);
void glue_stop();

// One acknowledged-data packet of the peer: a key-frame piece (decoded once
// the frame is whole) or an icon piece.
struct GlueRead {
    bool shown;       // a picture was shown
    uint16_t stamp;   // its stamp
    bool key_frame;   // a key frame became whole
    bool icon;        // an icon became whole
};
GlueRead glue_read_adt(T_cP* party, const uint8_t* packet);

}  // namespace media_link
