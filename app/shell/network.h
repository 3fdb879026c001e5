// The program's network: the media start-up record (the UDP port and the
// capacities), the media glue's start on the engine, whose one stream also
// carries the transport the core started, and its stop with the count of
// buffers given back. Main thread only.
#pragma once
#include <cstdint>

struct T_VtRfpInit;

// The media start-up record: stream option 0; the network settings' port
// (1: a random port from 49152 to 65535), replaced by the configuration
// file's local_port when that is set; the settings' capacities, each 1500
// where it is 0 or missing.
void av_Network_StartRecord(T_VtRfpInit* record);
// The port the network opens for the one wanted (below 1024: the default
// 9940): that port when it can be bound, else the first free one of the 31
// after it (a second copy of the program on this machine), else the one
// wanted, which then fails to open.
uint16_t av_Network_ChoosePort(uint16_t wanted);
// Starts the media glue on the engine with that record, on the port chosen
// as above; the line saying the network started names a port other than
// the one wanted and why. False (with a line
// in the message window saying why) when the port cannot be opened; the
// program runs on without a network then.
bool av_Network_Initialize();
// The receive and send capacities in kbit/s the media side was given.
void av_Network_GetCaps(uint16_t* recv_kbps, uint16_t* send_kbps);
// Starts or stops the engine's per-destination statistics and the totals
// behind its rates (the statistics window); nothing while it is not running.
void av_Network_CollectStats(bool on);
// Closes the engine's stream and waits for its receive thread to end, so
// that no datagram or periodic task reaches a module shutting down after it.
void av_Network_ShutdownBegin();
// Stops the glue and the engine and logs whether every buffer came back.
void av_Network_Shutdown();
