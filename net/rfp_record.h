// Recording: switches that say what the recorder takes, hooks on the send
// and receive paths that copy packets (or hold received ones) into packet
// records stamped with their time in the recording, the queue through which
// the records reach the recorder on the main thread, and the packet stream
// without socket through which playback enters the engine.
#pragma once
#include <atomic>
#include <cstdint>

#include "platform/queue.h"

struct T_PioStream;
struct T_PacketRecord;
struct T_localFwd;
struct T_udpWrite;

// Written by the main thread (and by the announcement writer), read by the
// receive thread; a late change moves the start or end by one packet.
extern std::atomic<uint8_t> gRFP_Record_begin, gRFP_Record_begin_session, gRFP_Record_incoming,
    gRFP_Record_outgoing, gRFP_Record_session;
// Records waiting for the recorder: any thread appends, the main thread takes.
extern T_QU_Q gAVF_PacketRecord_WriteQ;

// Recorder side (main thread).
T_PioStream* RFP_AVF_Init(int32_t read_buffers);
void RFP_AVF_Shutdown();
void RFP_AVF_Record_Begin(uint8_t session);
void RFP_AVF_Record_Stop();
void RFP_AVF_Record_Pause(uint8_t pause);
T_PacketRecord* RFP_AVF_Get_PacketRecord();
void RFP_AVF_AbortWriteQ();

// Hooks, on the thread that handles the packet.
void RFP_AVF_I_RecordSAA_outgoing(const uint8_t* saa);
void RFP_AVF_I_RecordSAA_incoming(const uint8_t* saa);
void RFP_AVF_I_RecordADT_incoming(const uint8_t* adt);
void RFP_AVF_I_RecordADT_outgoing(const uint8_t* adt);
void RFP_AVF_I_RecordBDT_outgoing(const uint8_t* part, uint32_t length);
void RFP_AVF_I_RecordLF_incoming(T_localFwd* lf);
// Wraps a filled copy in a record and queues it; the copy is always taken.
void RFP_AVF_I_Record_write(T_udpWrite* w);

// A record's time: (accumulated + now - segment start) modulo 65536 cs.
uint16_t rfp_avf_rel_time();
