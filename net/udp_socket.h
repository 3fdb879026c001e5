// The client's one UDP socket: opening it, the receive thread that waits on
// it with poll and hands each datagram to the packet stream above, and the
// sends that never block (a send that would block is parked on a pending
// queue and flushed when the socket turns writable). The receive thread runs
// every callback; the main thread opens, closes and sends synchronously.
#pragma once
#include <sys/socket.h>

#include <atomic>
#include <cstdint>
#include <thread>

#include "platform/queue.h"

struct T_UdpImpairState;

// Callbacks of the layer above, all run on the receive thread.
// Periodic: returns the milliseconds to wait in the next poll.
typedef int32_t (*T_UdpPeriodic)(void* user);
// Read-begin: lends a buffer for the next datagram; a null handle means none.
// The receive thread reads in batches: it may ask for several buffers (each
// must be distinct) before it hands them back with read-complete, one call per
// buffer in the order they were lent. A buffer lent but not filled comes back
// with a negative length and EAGAIN.
typedef void (*T_UdpReadBegin)(void* user, void** handle, uint8_t** buffer, uint32_t* size);
// Read-complete: hands the filled buffer back (length negative on error).
// A datagram longer than the buffer comes back with error EMSGSIZE and the
// length that fitted: it was cut, and must not be used.
typedef void (*T_UdpReadComplete)(void* handle, int32_t length, uint32_t address, uint16_t port,
                                  int32_t error);
// Write completion: called exactly once per taken asynchronous write.
typedef int32_t (*T_UdpWriteDone)(void* user, int32_t result);

enum : int32_t {
    kUDP_PendingMax = 32,        // parked writes per stream
    kUDP_GatherSize = 1432,      // gather buffer: 32-byte header room + 1400
    kUDP_PendingHeaderMax = 32,  // header copied into a parked write; longer ones are refused
    kUDP_WouldBlock = -9,        // UDP_Write_Sync: the send would block
    kUDP_NoPending = 249,        // asynchronous write: no free pending entry
    kUDP_SendError = 255,        // asynchronous write: sendto failed
    kUDP_ReadBatch = 32,         // datagrams read per recvmmsg at most
    kUDP_ReadPerWake = 128,      // datagrams read per wake at most
    kUDP_SendBatch = 32,         // asynchronous writes held for one sendmmsg at most
    kUDP_GsoSegments = 64,       // datagrams cut from one sent message at most
    kUDP_GsoBytes = 65507,       // bytes of one sent message at most (IPv4)
    kUDP_GroHead = 4096,         // coalescing: the part of a lent buffer a read fills first
    kUDP_GroReadSize = 65536,    // coalescing: room for the rest of the longest message
    kUDP_ReadSliceUs = 400,      // time slice a receive thread at normal priority asks for
    kUDP_GroHandUp = 64,         // coalescing: waiting datagrams handed up as one read at most
};

// A message of a read waiting to be handed up: datagrams of segment bytes
// each (the last may be shorter) from one sender, from offset on.
struct T_UdpGroRead {
    const uint8_t* data;
    uint32_t length;
    uint32_t segment;
    uint32_t offset;
    uint32_t address;
    uint16_t port;
};

// One parked write.
struct T_UdpPending {
    T_UdpPending* link;
    T_UdpWriteDone done;
    void* user;
    const uint8_t* data;
    uint32_t length;
    uint32_t address;
    uint16_t port;
    uint8_t header_length;  // 0: no header
    uint8_t header[kUDP_PendingHeaderMax];
};

struct T_UdpStream {
    std::thread thread;                // the receive thread (UDP_Read)
    std::atomic<int> fd{-1};           // -1 when closed; the receive thread closes it
    int wake_fd = -1;                  // eventfd: closing ends the receive thread's wait
    uint32_t local_address = 0;
    uint16_t local_port = 0;           // host order; the bound port after opening
    std::atomic<uint8_t> closing{0};   // main thread writes, receive thread reads
    T_UdpPeriodic periodic = nullptr;
    T_UdpReadBegin read_begin = nullptr;
    T_UdpReadComplete read_complete = nullptr;
    void* user = nullptr;
    T_QU_LIFO pending_pool;
    T_QU_Q pending_q;                  // its count says whether to watch writability
    T_UdpPending pending_entries[kUDP_PendingMax];
    T_UdpImpairState* impair = nullptr;  // seeded impairment of received datagrams
    int read_hint = 2;                 // receive thread: buffers to lend for the next read
    // Receive thread: asynchronous writes made while a read's datagrams are
    // handed up, sent together when the read's last datagram is done.
    T_UdpPending batch[kUDP_SendBatch];
    int batch_count = 0;
    // Sends: datagrams in a row to one address leave as one message the
    // kernel cuts up, until the kernel refuses to.
    std::atomic<bool> gso{true};
    // Receive thread: with coalesced reads on, the kernel may hand several
    // datagrams of one sender as one message. Each read's message fills its
    // lent buffer, then spills into the room of its own (kUDP_ReadBatch
    // rooms, each kUDP_GroHead + kUDP_GroReadSize bytes; null when off).
    // What follows the first datagram of a coalesced message (its other
    // datagrams, then the messages read after it) waits in the rooms and is
    // copied, in order, each datagram into its own lent buffer: with the
    // read as far as the layer above lends buffers, the rest before the
    // next read.
    uint8_t* gro = nullptr;
    T_UdpGroRead gro_reads[kUDP_ReadBatch];
    int gro_count = 0;  // messages waiting
    int gro_next = 0;   // the first with datagrams left
};

struct T_UdpWriteResult {
    bool taken;      // the callback has been or will be called exactly once
    int32_t result;  // the callback's result when it ran at once, else 0
};

struct T_UdpLookupJob;

// Lookup record of a name lookup; belongs to the caller and is touched only
// by the caller's thread. The lookup thread writes a record of its own, which
// UDP_Resolve_Addr_Cont copies in, so a caller may drop its record (after
// UDP_Resolve_Addr_Cancel) while the thread still runs. Zero it before its
// first use (T_UdpLookup r{}).
struct T_UdpLookup {
    uint32_t address;      // all ones when the lookup failed
    uint16_t port;
    uint8_t done;
    uint8_t numeric;       // the name was a dotted address
    char name[128];
    T_UdpLookupJob* job;   // the running lookup, or null
};

void UDP_Init();
void UDP_Shutdown();

T_UdpStream* UDP_OpenStream(uint32_t local_address, uint16_t* port, void* user,
                            T_UdpReadBegin read_begin, T_UdpReadComplete read_complete,
                            T_UdpPeriodic periodic);
bool UDP_StreamInit(T_UdpStream* s);
void UDP_CloseStreamBegin(T_UdpStream* s);
// Any thread: the receive thread leaves its wait and runs the periodic
// callback, which then says how long to wait next.
void UDP_Wake(T_UdpStream* s);
// On a stream's receive thread, the user pointer given when the stream was
// opened; null on every other thread.
void* UDP_Receive_Thread_User();
// Receive thread, inside the completion of a datagram: true when further
// datagrams of the same read follow, so that the layer above may leave work
// common to the read's datagrams for the last one. False on every other call.
bool UDP_Read_More();
// Waits for the receive thread to end, then frees the stream.
void UDP_CloseStream(T_UdpStream* s);
int32_t UDP_GetEP(T_UdpStream* s, uint32_t* address, uint16_t* port);

// Any thread: 0 sent, -9 would block, -1 other error or stream missing/closing.
int32_t UDP_Write_Sync(T_UdpStream* s, const uint8_t* data, uint32_t length, uint32_t address,
                       uint16_t port);
// One datagram of a UDP_Write_Many.
struct T_UdpOut {
    const uint8_t* data;
    uint32_t length;
    uint32_t address;
    uint16_t port;
};
enum : uint32_t { kUDP_WriteMany = 64 };  // datagrams per UDP_Write_Many at most
// Any thread: sends up to kUDP_WriteMany datagrams in one system call, in
// order, and returns how many the socket took (all, or fewer when it would
// block or failed); the caller sends the rest one by one.
uint32_t UDP_Write_Many(T_UdpStream* s, const T_UdpOut* out, uint32_t count);
// Asks the kernel to cut a message into datagrams of segment bytes (the last
// may be shorter); control is the message's control room, at least
// kUDP_SegmentControl bytes, aligned for cmsghdr.
enum : uint32_t { kUDP_SegmentControl = CMSG_SPACE(sizeof(uint16_t)) };
void udp_mark_segmented(msghdr* h, uint8_t* control, uint16_t segment);
// Receive thread only (shares the gather buffer). room, when given, points at
// header_length writable bytes directly in front of data. A header longer
// than kUDP_PendingHeaderMax is refused (not taken). Made while the datagrams
// of one read are handed up, the write waits (data must stay unchanged, as
// for any taken write) and leaves with the others of that read in one
// sendmmsg, in the order made, before any other send of the stream; its
// callback runs then.
T_UdpWriteResult UDP_Write_Async(T_UdpStream* s, T_UdpWriteDone done, void* user,
                                 const uint8_t* data, uint32_t length, uint32_t address,
                                 uint16_t port, const uint8_t* header, uint32_t header_length,
                                 uint8_t* room);
// Any thread: the same without a header (may park from any thread).
T_UdpWriteResult UDP_Queue_Write(T_UdpStream* s, T_UdpWriteDone done, void* user,
                                 const uint8_t* data, uint32_t length, uint32_t address,
                                 uint16_t port);
// Receive thread only.
void UDP_Clear_Write_Pending(T_UdpStream* s);
// On a receive thread inside a read: sends the asynchronous writes that wait
// for the end of the read now, so their callbacks give back what they hold.
// No effect elsewhere.
void UDP_Send_Waiting();
void UDP_GetCounts(uint32_t* sent, uint32_t* received);

// Local address and hardware address of this machine (udp_host.cpp).
uint32_t UDP_Local_IPAddr();
int32_t UDP_Get_Local_IP(uint32_t* address, int32_t* count);
// Addr_GetMAC is declared with the other calls of the platform layer into
// this one (platform/net_calls.h).
void get_thread_p();
int32_t set_thread_priority(int policy, int priority);
// The first fields of the kernel's scheduling attributes, as sched_getattr
// and sched_setattr take them (glibc declares neither them nor the calls).
struct T_SchedAttr {
    uint32_t size;
    uint32_t sched_policy;
    uint64_t sched_flags;
    int32_t sched_nice;
    uint32_t sched_priority;
    uint64_t sched_runtime;  // for the normal policies: the time slice, ns
    uint64_t sched_deadline;
    uint64_t sched_period;
};
// Asks for a time slice of slice_us for the calling thread, keeping its
// policy and nice value; only threads of the normal or batch policy, and only
// kernels with per-thread slices honour it (others keep their slice). 0 or -1.
int32_t set_thread_slice(uint32_t slice_us);
// Tests only: the SCHED_FIFO priority that receive threads opened from now on
// ask for (34 unless changed); 0 keeps them at normal priority. Test programs
// run many at once, and real-time receive threads busy with one program's
// floods would otherwise starve the other programs' normal threads.
void udp_set_read_priority(int priority);
// The IPv4 address (host order) that streams opened from now on bind to; 0
// (the default) binds to every address. A server process sets the address
// of its configuration, so that servers on other loopback addresses can
// share the port.
void udp_set_bind_address(uint32_t address);
// Whether a stream could bind the port now, on the address streams bind to:
// a socket is bound and closed at once. False with errno set when not.
bool udp_port_bindable(uint16_t port);

// Dotted addresses and name lookups (udp_names.cpp).
bool DNS_DotNotationToIP(const char* text, uint32_t* address, uint16_t* port);
bool UDP_Resolve_Addr(const char* text, T_UdpLookup* record);
// The poll: copies a finished lookup's address into the record and sets done.
void UDP_Resolve_Addr_Cont(T_UdpLookup* record);
// Lets go of a running lookup without waiting for it.
void UDP_Resolve_Addr_Cancel(T_UdpLookup* record);
// Tests only: run on a lookup thread as its last step, after it let go of
// its job (null: nothing), so a test can wait for the lookup to finish.
void udp_set_lookup_finished(void (*fn)());

// Tests only: replaces sendto for every stream (null restores it), so that
// a test can make sends would-block or fail on demand. Any thread.
typedef long (*T_UdpSendTo)(int fd, const void* data, unsigned long length, uint32_t address,
                            uint16_t port);
void udp_set_sendto(T_UdpSendTo fn);
// Tests only: replaces every stream's reads (null restores them), so that a
// test can hand the receive path messages as the kernel would, coalesced
// ones of any datagram size included. fn fills up to count messages as a
// recvmmsg that does not wait: each message's bytes spread over its iovecs,
// msg_len, msg_flags, the sender and any control message (msg_controllen
// set to what it wrote); it returns how many, or -1 with errno. Any thread.
typedef int (*T_UdpRecvMmsg)(int fd, mmsghdr* msgs, unsigned count);
void udp_set_recvmmsg(T_UdpRecvMmsg fn);
// Tests only: one wake's reads of the stream on the calling thread, as its
// receive thread makes them when the socket turns readable; true when the
// wake stopped at its limit. For a stream whose receive thread never reads.
bool UDP_Read_Wake(T_UdpStream* s);

// Set by UDP_Init; read by the layers above.
extern uint32_t g_local_ip;
