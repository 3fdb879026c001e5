// The program's network: the media flow engine on the UDP port of the
// configuration file (or the engine's default) and the reliable transport
// over it. Without a peer session every connect request is refused and
// every other delivered message is given back. Main thread only, except
// av_Network_TakeMaint's flag, which any thread may set.
#pragma once
#include <cstdint>

// Starts engine and transport. False (with a log line saying why) when the
// port cannot be opened or a pool cannot be made; the program runs on
// without a network then.
bool av_Network_Initialize();
// The receive and send capacities in kbit/s the media side is given: those
// of the network settings, each 1500 where the setting is 0 or missing.
// Read by av_Network_Initialize.
void av_Network_GetCaps(uint16_t* recv_kbps, uint16_t* send_kbps);
// Starts or stops the engine's per-destination statistics and the totals
// behind its rates (the statistics window); nothing while it is not running.
void av_Network_CollectStats(bool on);
// One network pass: answers or gives back what the transport delivered.
void av_Network_Idle();
// Starts disconnecting everything; av_Network_ShutdownComplete says when
// no connection is left.
void av_Network_ShutdownBegin();
bool av_Network_ShutdownComplete();
// Stops transport and engine and logs whether every buffer came back.
void av_Network_Shutdown();
// True once per maintenance request made since the last call.
bool av_Network_TakeMaint();
// Whether a maintenance request waits, without taking it.
bool av_Network_MaintPending();
// Before the loop sleeps: right after network traffic, waits briefly without
// sleeping for a maintenance request; true when one came (the loop then does
// not sleep).
bool av_Network_SpinForMaint();
// The periodic maintenance request comes next one period from now.
void av_Network_MaintRestart();
