// Recording hooks and the recorder's record queue.
#include "net/rfp_record.h"

#include "net/client_calls.h"
#include "net/pio_streams.h"
#include "net/recorder_calls.h"
#include "net/rfp_dispatch.h"
#include "net/rfp_engine.h"
#include "net/rfp_format.h"
#include "platform/bytes.h"
#include "platform/log.h"

// Turns packets seen on the send and receive paths into packet records and queues them for the
// recorder. A hook copies the packet into a send buffer, or holds the receive buffer, then fills a
// record from the shared pool, stamps it and appends it to the write queue. The main thread takes
// records out and must give each back with AVF_Return_PacketRecord(). RFP_AVF_Init() has to run
// first: until the queue is live, hooks drop what they are given.
std::atomic<uint8_t> gRFP_Record_begin{0}, gRFP_Record_begin_session{0}, gRFP_Record_incoming{0},
    gRFP_Record_outgoing{0}, gRFP_Record_session{0};
T_QU_Q gAVF_PacketRecord_WriteQ;

T_PioStream* RFP_AVF_Init(int32_t read_buffers)
{
    if (!gAVF_PacketRecord_WriteQ.live) QU_Init_Q(&gAVF_PacketRecord_WriteQ);
    return PIO_OpenStream(nullptr, RFP_I_ReadPacket, nullptr, nullptr, 0, read_buffers);
}

// The queue is emptied while it is still live; afterwards RFP_AVF_Get_PacketRecord() returns null
// and the waiting records could no longer be given back.
void RFP_AVF_Shutdown()
{
    if (!gAVF_PacketRecord_WriteQ.live) return;
    RFP_AVF_AbortWriteQ();
    QU_Shutdown_Q(&gAVF_PacketRecord_WriteQ);
}

void RFP_AVF_Record_Stop()
{
    for (auto* f : {&gRFP_Record_begin, &gRFP_Record_begin_session, &gRFP_Record_incoming,
                    &gRFP_Record_outgoing, &gRFP_Record_session})
        f->store(0);
}

// The session is stored before the begin switches, so a thread that sees begin set also finds the
// right session. Incoming and outgoing stay 0 here.
void RFP_AVF_Record_Begin(uint8_t session)
{
    RFP_AVF_Record_Stop();
    gRFP_Record_session.store(session);
    gRFP_Record_begin.store(1);
    gRFP_Record_begin_session.store(1);
    RFP_Wake();
}

void RFP_AVF_Record_Pause(uint8_t pause) { gRFP_Record_outgoing.store(pause ? 0 : 1); }

// Null means either an empty queue or one that is not live, so draining loops end in both cases.
T_PacketRecord* RFP_AVF_Get_PacketRecord()
{
    if (!gAVF_PacketRecord_WriteQ.live) return nullptr;
    return static_cast<T_PacketRecord*>(QU_I_Dequeue_Q(&gAVF_PacketRecord_WriteQ));
}

void RFP_AVF_AbortWriteQ()
{
    while (T_PacketRecord* pr = RFP_AVF_Get_PacketRecord()) AVF_Return_PacketRecord(pr);
}

uint16_t rfp_avf_rel_time()
{
    // The sum is cut to 16 bits: 100 accumulated plus 70000 since the start gives 70100, stored as
    // 4564.
    return static_cast<uint16_t>(gAVF_rt_accum.load(std::memory_order_relaxed) + rfp_now() -
                                 gAVF_rt_start.load(std::memory_order_relaxed));
}

static void queue_record(T_PacketRecord* pr)
{
    // The record must be complete by now, since the main thread may take it as soon as it is
    // appended.
    QU_I_Append_Q(&gAVF_PacketRecord_WriteQ, pr);
    RFP_I_Schedule_Maint(0);
}

void RFP_AVF_I_Record_write(T_udpWrite* w)
{
    auto* pr = gAVF_PacketRecord_WriteQ.live
                   ? static_cast<T_PacketRecord*>(QU_I_Dequeue_LIFO(&gAVF_PacketRecord_Pool))
                   : nullptr;
    // With no record to be had the packet is dropped, and its copy goes back here because the
    // caller has already given it up.
    if (!pr) {
        UDP_I_Return_Write(w);
        return;
    }
    pr->kind = 0;
    pr->packet = w->data;
    pr->length = w->length;
    // The packet pointer leads into this buffer, so the buffer stays with the record until that is
    // returned. Kind 0 marks a send buffer, kind 1 a held receive buffer.
    pr->buffer = w;
    pr->rel_time = rfp_avf_rel_time();
    queue_record(pr);
}

// The local client's recording endpoint as a packet's source.
static void put_laa(uint8_t* p)
{
    // One load fetches port and address together, so they match: the port is in the low 16 bits,
    // the address in the 32 above.
    const uint64_t laa = gRFP_LAA.load(std::memory_order_acquire);
    be_put16(p + kHead_SPort, static_cast<uint16_t>(laa));
    be_put32(p + kHead_SAddr, static_cast<uint32_t>(laa >> 16));
}

// A copy of length bytes, the local client's recording endpoint put in as
// its source when asked; none when no send buffer is free.
static T_udpWrite* copy(const uint8_t* p, uint32_t length, bool as_local, const char* fail)
{
    T_udpWrite* w = UDP_I_Set_Write(p, length);
    if (!w) {
        if (fail) ttp_os_log(fail);
        return nullptr;
    }
    if (as_local && length >= 8) put_laa(w->data);
    return w;
}

static uint32_t word_length(const uint8_t* p) { return RFP_Bytes(be_get16(p)); }

void RFP_AVF_I_RecordSAA_outgoing(const uint8_t* saa)
{
    T_udpWrite* w = copy(saa, word_length(saa), false, nullptr);
    if (!w) return;
    // The adjustment works on the copy, leaving the caller's packet as it was; the source goes in
    // after it.
    RFP_AVF_AdjustSAA(w->data, true);
    put_laa(w->data);
    RFP_AVF_I_Record_write(w);
}

void RFP_AVF_I_RecordSAA_incoming(const uint8_t* saa)
{
    if (T_udpWrite* w = copy(saa, word_length(saa), false, nullptr)) RFP_AVF_I_Record_write(w);
}

static const char kNoCopy[] = "!UPD_I_Set_Write failed on RecordADT\n";

void RFP_AVF_I_RecordADT_incoming(const uint8_t* adt)
{
    if (T_udpWrite* w = copy(adt, word_length(adt), false, kNoCopy)) RFP_AVF_I_Record_write(w);
}

void RFP_AVF_I_RecordADT_outgoing(const uint8_t* adt)
{
    const uint32_t length = word_length(adt);
    ttp_os_log("Record ADT packet length = %u\n", length);
    if (T_udpWrite* w = copy(adt, length, true, kNoCopy)) RFP_AVF_I_Record_write(w);
}

void RFP_AVF_I_RecordBDT_outgoing(const uint8_t* part, uint32_t length)
{
    if (T_udpWrite* w = copy(part, length, true, nullptr)) RFP_AVF_I_Record_write(w);
}

void RFP_AVF_I_RecordLF_incoming(T_localFwd* lf)
{
    auto* pr = gAVF_PacketRecord_WriteQ.live
                   ? static_cast<T_PacketRecord*>(QU_I_Dequeue_LIFO(&gAVF_PacketRecord_Pool))
                   : nullptr;
    if (!pr) {
        ttp_os_log("!Could not record incoming\n");
        return;
    }
    // The hold is counted only once a record is secured, and before queueing, because the main
    // thread could otherwise release the buffer first.
    lf->read->lf_count++;
    pr->kind = 1;
    pr->packet = lf->packet;
    pr->length = static_cast<uint16_t>(lf->length);
    pr->buffer = lf->read;
    pr->rel_time = rfp_avf_rel_time();
    queue_record(pr);
}
