// Packet streams: the layer between the UDP socket and the media flow engine.
// A stream lends the socket layer receive buffers from its fixed pool, stamps
// each datagram with source and arrival time, strips a relay header, and hands
// the buffer to the engine's read callback; it runs the engine's per-wake and
// periodic callbacks on the receive thread. It also owns the send buffers, the
// local-forward records and the packet records, and the reference counts by
// which one receive buffer returns to its pool exactly once, on the receive
// thread, whichever of its holders lets go last.
#pragma once
#include <atomic>
#include <cstdint>
#include <mutex>

#include "net/udp_socket.h"
#include "platform/queue.h"

struct T_PioStream;
struct T_dbNS;  // the engine's record of a network source

enum : uint32_t {
    kPIO_PayloadSize = 1428,  // receive buffer: 28-byte relay header + 1400
    kPIO_DataSize = 1400,     // largest media-flow datagram
    kPIO_RelayRoom = 28,      // room for a relay header in front of sent data
    kPIO_WritePool = 60,
    kPIO_LocalFwdPool = 120,
    kPIO_LocalFwdKept = 64,   // local-forward records a receive thread keeps at most
    kPIO_LocalFwdTake = 16,   // taken from the pool at once when it keeps none
    kPIO_PacketRecordPool = 100,
    kPIO_RelayPort = 4,       // destination port meaning "through the relay"
    kPIO_Loopback = 0x7F000001,
};

// Return reasons of a receive buffer.
enum : uint8_t {
    kRet_Lent = 0,
    kRet_Fresh = 1,
    kRet_Unused = 2,
    kRet_PlaybackStopped = 3,
    kRet_ReadFailed = 4,       // failed, empty, no source, or consumed by the relay header
    kRet_LocalFwdDone = 5,
    kRet_PacketRecordDone = 6,
    kRet_MultiReadDone = 7,
    kRet_TablesEdited = 18,
    kRet_BadLength = 19,
    kRet_BadHeader = 20,
    kRet_NoLocalFwd = 22,
    kRet_ControlDone = 23,
    kRet_TunnelNotTransport = 24,
    kRet_TunnelReturned = 25,
    kRet_Truncated = 26,       // longer than the receive buffer: cut by the read, dropped
    kRet_BadReport = 27,       // a probe or report whose header word disagrees with its length
    kRet_Count = 32,
};

struct T_udpRead {
    T_udpRead* link;
    uint8_t reason;         // 0 while lent out; else the code of its last return
    uint8_t local;          // 1: buffer of a stream without socket
    int16_t multi_read;     // sends of this buffer's data not yet completed
    T_PioStream* owner;
    uint8_t* data;          // first byte of the media-flow packet
    uint32_t length;        // bytes from data
    uint32_t address;       // sender, or the relay id for a relayed datagram
    uint16_t port;          // sender's port, or 4 for a relayed datagram
    uint8_t lf_count;       // local-forward records, packet records, the engine's walk
    uint32_t arrival;       // centiseconds since OT_Init
    T_dbNS* dbNS;           // the sender's network-source record, set by the engine
    uintptr_t client_handle;  // saved relay header, or a source's client handle
    uint8_t payload[kPIO_PayloadSize];
};

struct T_udpWrite {
    T_udpWrite* link;
    int16_t multi_write;
    uint16_t length;
    uint8_t* data;  // normally area()
    // 28 bytes of relay-header room directly in front of the 1400-byte data area.
    uint8_t bytes[kPIO_RelayRoom + kPIO_DataSize];
    uint8_t* area() { return bytes + kPIO_RelayRoom; }
};

struct T_localFwd {
    T_localFwd* link;
    T_udpRead* read;
    uint8_t* packet;
    uint32_t length;
    uintptr_t client_handle;
    uint32_t arrival;     // centiseconds
    uint8_t end_of_group; // last piece of a bulk-data group
};

struct T_PacketRecord {
    T_PacketRecord* link;
    uint8_t* packet;
    uint16_t length;
    uint16_t rel_time;  // centiseconds, set by the recording hooks
    uint8_t kind;       // 0: copy in a T_udpWrite it owns; 1: lies in a T_udpRead it holds
    void* buffer;       // the T_udpWrite or T_udpRead
};

typedef void (*T_PioRead)(T_udpRead* r);
typedef void (*T_PioPerWake)();
typedef void (*T_PioPeriodic)(uint32_t now_ms);
// The owner's test of whether its periodic callback has nothing to do.
typedef bool (*T_PioIdle)();

// Counts kept per stream so that shutdown can prove every buffer came back
// once: lent counts buffers handed out, returns[reason] each first return,
// double_returns the refused second returns.
struct T_PioReturnCounts {
    uint32_t lent;
    uint32_t returned;
    uint32_t double_returns;
    uint32_t by_reason[kRet_Count];
};

// The receive thread's own side of an engine stream. That thread alone lends
// the stream's buffers and, while it runs, takes back every one of them, so
// it keeps the buffers it got back and its counts to itself: no pool lock and
// no atomic add per datagram. Other threads (and the closing thread once the
// receive thread has ended) use the pool and the shared counts; readers of
// the counts add both sides.
struct T_PioRxSide {
    T_udpRead* free = nullptr;                      // receive thread only
    std::atomic<int32_t> free_count{0};             // written by the receive thread only
    std::atomic<uint32_t> lent{0};                  // likewise
    std::atomic<uint32_t> by_reason[kRet_Count] = {};  // likewise
    // Local-forward records. Those given back on this thread wait in lf_done
    // for the next lend to finish them; finished ones, and ones taken from
    // the pool several at a time, wait in lf_free to be handed out again. A
    // record that goes round on this thread so costs no locked operation.
    T_localFwd* lf_free = nullptr;          // receive thread only
    T_localFwd* lf_done = nullptr;          // receive thread only
    std::atomic<int32_t> lf_free_count{0};  // written by the receive thread only
};

struct T_PioStream {
    T_QU_LIFO pool;
    T_udpRead* reads = nullptr;
    int32_t read_count = 0;
    T_PioRead read = nullptr;
    T_UdpStream* udp = nullptr;  // none for a local stream
    // The socket as other threads see it when they wake its receive thread:
    // cleared under the lock before the socket closes, so that a wake from
    // a sound or video thread never reaches a socket being freed.
    std::mutex wake_lock;
    T_UdpStream* wake_udp = nullptr;  // guarded by wake_lock
    T_PioPerWake per_wake = nullptr;
    T_PioPeriodic periodic = nullptr;
    uint32_t period_ms = 0;
    uint32_t next_due_ms = 0;    // receive thread
    uint32_t last_run_ms = 0;    // receive thread: when the periodic callback last ran
    // While idle() holds after a run, the next run comes rest_ms later rather
    // than period_ms; resting says the receive thread waits so.
    std::atomic<T_PioIdle> idle{nullptr};
    std::atomic<uint32_t> rest_ms{0};
    std::atomic<bool> resting{false};
    // Set by PIO_RunNow: the next pass runs the periodic callback at once.
    std::atomic<bool> run_now{false};
    // Arrival stamp of the datagrams of one socket read (centiseconds),
    // taken once after the read returned; receive thread.
    uint32_t stamp_cs = 0;
    bool stamp_due = true;
    std::atomic<uint32_t> lent{0};
    std::atomic<uint32_t> double_returns{0};
    std::atomic<uint32_t> by_reason[kRet_Count] = {};
    T_PioRxSide rx;
};

// True on the receive thread of the stream's socket.
inline bool pio_on_receive_thread(const T_PioStream* s)
{
    return s && UDP_Receive_Thread_User() == s;
}

// A count that only one thread changes: a plain add, published for readers.
template <class T, class D>
inline void pio_count_own(std::atomic<T>& c, D delta)
{
    c.store(static_cast<T>(c.load(std::memory_order_relaxed) + delta), std::memory_order_relaxed);
}

extern uint32_t gUDP_Local_IP;
extern T_QU_LIFO gUDP_udpWrite_Pool;
extern T_QU_LIFO gUDP_localFwd_Pool;
extern T_QU_LIFO gAVF_PacketRecord_Pool;
extern T_QU_LIFO gUDP_localFwd_Complete;
extern T_QU_LIFO gAVF_PacketRecord_Complete;

void PIO_Init(uint32_t address);
void PIO_Shutdown();

T_PioStream* PIO_OpenStream(uint16_t* port, T_PioRead read, T_PioPerWake per_wake,
                            T_PioPeriodic periodic, uint32_t period_ms, int32_t buffers);
void PIO_CloseStreamBegin(T_PioStream* s);
// Ends the receive thread and closes the socket, leaving the stream's
// buffers and return stacks for PIO_CloseStream; other threads' wakes from
// then on go nowhere. A stream without a socket, or closed already, is left.
void PIO_CloseSocket(T_PioStream* s);
// Ends the receive thread, finishes the return stacks, frees the stream.
void PIO_CloseStream(T_PioStream* s);
bool PIO_GetEP(T_PioStream* s, uint32_t* address, uint16_t* port);
// Lets the periodic callback rest: after a run that leaves idle() true, the
// next comes rest_ms later; any work that makes idle() false on the receive
// thread (a datagram, a per-wake step) brings the period back at once. Any
// thread; null idle turns resting off.
void PIO_SetRest(T_PioStream* s, T_PioIdle idle, uint32_t rest_ms);
// Any thread other than the receive thread, after handing over work that
// makes the owner's idle() false: a resting receive thread wakes and resumes
// the period. Costs a fence and a load while the stream is not resting
// (a read-modify-write in TSan builds, which do not model fences).
void PIO_Wake(T_PioStream* s);
// Any thread other than the receive thread: the periodic callback runs at
// once instead of when due, and the period restarts from that run, so that
// work which comes on a steady beat of its own (a capture device's blocks)
// is taken as it comes. Costs a wake of the receive thread.
void PIO_RunNow(T_PioStream* s);
// True when every receive buffer of the stream, every local-forward record
// and every packet record is back in its pool, so none waits on a timer.
bool PIO_AllHome(T_PioStream* s);
void PIO_GetPoolCounts(T_PioStream* s, int32_t* reads, int32_t* writes, int32_t* zero1,
                       int32_t* zero2, int32_t* local_fwd);
void PIO_GetReturnCounts(T_PioStream* s, T_PioReturnCounts* out);
bool PIO_addr_is_loopback(uint32_t address);

// Socket-layer callbacks of an engine stream (receive thread).
void PIO_Read_Begin(void* user, void** handle, uint8_t** buffer, uint32_t* size);
void PIO_Read_Complete(void* handle, int32_t length, uint32_t address, uint16_t port,
                       int32_t error);
int32_t PIO_PT(void* user);

// Returns, from any thread unless noted.
void UDP_I_ReturnLF(T_localFwd* lf);
void AVF_Return_PacketRecord(T_PacketRecord* pr);
void UDP_I_Return_TCP(uint8_t reason, T_udpRead* r);
// Receive thread (or the only thread left after the receive thread ended).
void UDP_I_ReturnLF_Complete();
// A local-forward record for a datagram of stream s, or null when none is
// left: on s's receive thread from the records it keeps first (they count as
// free in the pool counts), elsewhere from the pool. Any thread.
T_localFwd* PIO_Take_LF(T_PioStream* s);
// Free local-forward records: the pool's and those s's receive thread keeps.
int32_t PIO_LF_Free(const T_PioStream* s);
// Finishes the records given back: on s's receive thread those given back
// on it and those on the return stack, which it then keeps up to a limit;
// on other threads those on the return stack, into the pool.
void PIO_Finish_LF(T_PioStream* s);
// After s's receive thread ended: finishes what it was given back and puts
// every record it kept back in the pool, with the return stack's.
void PIO_Return_Kept_LF(T_PioStream* s);
void PIO_Return_PacketRecord_Complete();

// Send buffers.
// A send buffer from the pool, or null when none is left.
T_udpWrite* PIO_Take_Write();
// Whether the pool still has a send buffer.
bool PIO_Writes_Left();
T_udpWrite* UDP_I_Set_Write(const uint8_t* data, uint32_t length);
void UDP_I_Return_Write(T_udpWrite* w);
int32_t PIO_Write_Complete(void* user, int32_t result);
// Receive thread; the buffer is always disposed of.
int32_t UDP_I_WriteAsync(T_udpWrite* w, T_PioStream* s, uint32_t address, uint16_t port);
// Any thread. With port 4 the 28 bytes in front of data must be writable and
// unused: the relay header goes there.
// Any thread: several datagrams in order, those to direct addresses in as
// few system calls as the socket allows; each the socket does not take, and
// each for port 4, goes as PIO_Write_Sync sends it. -1 when any failed.
int32_t PIO_Write_Many(T_PioStream* s, T_UdpOut* out, uint32_t count);
int32_t PIO_Write_Sync(T_PioStream* s, uint8_t* data, uint32_t length, uint32_t address,
                       uint16_t port, const uint8_t* saved_relay_header);

// One send buffer or one receive buffer to many destinations (receive thread).
void PIO_Write_MWrite_Init(T_udpWrite* w);
int32_t PIO_Write_MWrite(T_udpWrite* w, const uint8_t* data, uint32_t length, T_PioStream* s,
                         uint32_t address, uint16_t port);
void PIO_Write_MWrite_Done(T_udpWrite* w);
void PIO_Write_MRead_Init(T_udpRead* r);
int32_t PIO_Write_MRead(T_udpRead* r, const uint8_t* data, uint32_t length, T_PioStream* s,
                        uint32_t address, uint16_t port);
void PIO_Write_MRead_Done(T_udpRead* r);

// Local streams (no socket), filled by the playback.
T_udpRead* PIO_udpRead_Get(T_PioStream* s);
void PIO_udpRead_Return(T_PioStream* s, T_udpRead* r);
void PIO_udpRead_Read(T_PioStream* s, T_udpRead* r);
