// The test media link: one call node per process on the real media flow
// engine, as tests/e2e/net_node.h runs it, with the media glue a call needs
// between the engine and the video and audio paths. The node is a source
// that announces itself and a receiver that requests every stream of its one
// peer (every video, audio, banner and acknowledged-data bit), so two
// processes that each start a link and connect it to the other carry a call
// both ways over 127.0.0.1.
//
// What travels:
//  - video: the pipeline's bulk-data packets as VP_Transmit_HFrame writes
//    them; key frames and icons as acknowledged-data objects (VT_ADTV_Write,
//    VT_AuxWrite) cut into pieces of at most the engine's transmit size,
//    each piece headed by its payload type, message number and, in the
//    first, the object's kind, total and descriptor. The receiver puts the
//    pieces of a key frame together into VP_HDec_Frame and hands a finished
//    icon to VP_Set_PL_Icon.
//  - received video parts are queued by the receive thread for the main
//    loop, which reads them with VP_ReadVideoPacket_cP in arrival order,
//    with the arrival time of the newest part queued (lag drop).
//  - audio: frames as bulk data (20-byte header: codec id with its pad
//    count, stamp), sent with audio_payload_get/audio_payload_write and
//    received on the receive thread by the audio sink, if one is set.
//  - banners: a short text, sent with send_banner and kept by the receiver.
//
// Threads: everything here runs on the node's main thread except where a
// call says otherwise. The engine's receive thread runs the audio sink, the
// tick hook and the client hooks the engine calls (net/client_calls.h),
// which this library defines; a program that links it links no other client
// hooks (tests/support/client) and no other media calls
// (tests/support/video's recording fakes of video/media_calls.h stay out;
// its fakes of the layers above the pipeline, video/upper_calls.h, are
// linked as they are).
#pragma once
#include <cstdint>

struct T_cP;
struct T_UdpImpair;

namespace media_link {

// Starts the engine on a port of its own and the link's glue; impairment, if
// given, filters every datagram this node receives (net/impair.h). Once per
// process; false when the engine could not start.
bool start(uint16_t* port, const T_UdpImpair* impair = nullptr);

// Joins the peer at peer_port: static routes both ways, this node's
// announcement, and its request for every stream of the peer. The peer is
// one party (peer()), with its reception open and a video record.
void connect(uint16_t peer_port);

// The peer as a connected party (null before connect).
T_cP* peer();

// One pass of the main loop: the engine's control packets, repeats of the
// announcement and request, acknowledged data (key-frame and icon pieces),
// then the queued video parts. Returns the number of pictures shown.
int pump();

// True once the peer's announcement has reached this node.
bool peer_seen();

// True once the engine holds the peer's request for this node's source.
// (A request that comes before the engine has taken this node's routes is
// refused, the peer drops the session and asks again after the next
// announcement; what the source sends meanwhile is lost.)
bool peer_requests();

// What the local source sends, as the pipeline asks it (video/media_calls.h):
// the mobile-receiver switch (unchanged frames become 20-byte markers).
void set_mobile_receiver(bool on);

// Sends a banner (at most 31 characters) as bulk data; false without a send
// buffer. The peer's latest banner, zero-terminated.
bool send_banner(const char* text);
const char* peer_banner();

// Takes the engine's rate control out of the way: from the next 10-ms tick
// on, every bucket of every session holds more than a test sends (the
// receive thread opens them again on each tick). For tests of what arrives,
// not of how fast; rate control has tests of its own.
void open_bandwidth(bool on);

// Counts of what this node has received, for tests.
struct Counts {
    uint32_t video_parts;   // parts handed to VP_ReadVideoPacket_cP
    uint32_t video_groups;  // send groups they came in (the engine hands over whole groups only)
    uint32_t markers;       // unchanged-frame markers among them
    uint32_t shown;         // pictures shown (key frames included)
    uint32_t key_frames;    // key frames put together from their pieces
    uint32_t icons;         // icons put together from their pieces
    uint32_t audio_frames;  // audio frames handed to the sink
    uint32_t resyncs;       // pictures the decoder refused until the next key frame
};
Counts counts();

// Called on the main thread for every picture shown for the peer, with its
// stamp; the picture is peer()->vr->picture.
using ShownHook = void (*)(void* ctx, uint16_t stamp);
void set_shown_hook(ShownHook hook, void* ctx);

// ---- audio, for the audio path

// Receive thread: one received audio frame. data/length are the coded frame
// after its header (valid during the call only); codec is the header's type
// without its pad and private bits; is_private when it was addressed to this
// node alone.
using AudioSink = void (*)(void* ctx, T_cP* party, const uint8_t* data, uint32_t length, uint16_t codec,
                           uint16_t stamp, bool is_private);
void set_audio_sink(AudioSink sink, void* ctx);

// Receive thread, every 10 ms: the audio path's send tick.
using Tick = void (*)(void* ctx);
void set_tick(Tick tick, void* ctx);

// Any one thread that sends audio (the receive thread's tick normally): a
// send buffer for one frame. Returns where the frame goes, with room for
// *room bytes and *header_length bytes of header in front; null when no
// buffer is free. Every buffer taken goes back through audio_payload_write.
uint8_t* audio_payload_get(uint32_t* room, uint32_t* header_length);
// Sends the frame of frame_length bytes written at payload with its codec
// id and stamp; false when it was dropped (too long or no call).
bool audio_payload_write(uint8_t* payload, uint32_t header_length, uint32_t frame_length, uint16_t codec,
                         uint16_t stamp);

// Ends the link and the engine once every send buffer is back (what was
// written has left): the receive thread first, then what the
// main loop still holds. True when every engine buffer came back to its pool
// exactly once.
bool stop();

}  // namespace media_link
