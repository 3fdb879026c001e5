// The service transaction queue. Every request to a directory service is a
// transaction: a _begin function makes it and queues it, its continuation
// composes the request (or first starts a missing prerequisite and waits),
// its completion takes the reply or a status. The queue merges a request
// with a pending twin, carries the try count of a finished twin through a
// 120-second hold so that a failing request is tried a bounded number of
// times, sends ready transactions by their kind of exchange, and cancels.
// A transaction may hold a lend of its user data, given back exactly once.
// Main thread only; the servers keep queues of their own.
#pragma once
#include <cstdint>

#include "platform/bufpool.h"

struct T_Service;
struct T_Transaction;
struct T_TransQ;

typedef void (*T_TrComplete)(T_Transaction* tr, const uint8_t* data, int32_t length);
typedef int32_t (*T_TrCont)(T_Transaction* tr);
// Gives back a lend of user data (called once).
typedef void (*T_TrGiveBack)(void* user_data);

enum : uint8_t {
    kTr_Connect = 0,
    kTr_Request = 1,
    kTr_RequestDisconnect = 2,
    kTr_OneShot = 3,
    kTr_Lookup = 4,
};

enum : uint8_t {
    kTrs_Free = 0,
    kTrs_Waiting = 2,
    kTrs_Ready = 3,
    kTrs_Sent = 4,
    kTrs_Completed = 5,
    kTrs_Dead = 6,
};

// Completion statuses (a length with no data).
enum : int32_t {
    kTrStatus_NoAnswer = 0,
    kTrStatus_Unavailable = 1,
    kTrStatus_Refused = 2,
    kTrStatus_Cancelled = 3,
};

constexpr uint32_t kTrMessage = 4096;
// Beside the message: what a request keeps "in the transaction" outside its
// identity (a prepared administrator statement, an account-page text of up
// to 3071 characters and its NUL).
constexpr uint32_t kTrPayload = 3072;
constexpr uint32_t kTrHoldSeconds = 120;

struct T_Transaction {
    T_Transaction* next;
    T_Transaction* prev;
    T_TransQ* queue;
    T_Service* service;
    uint8_t kind;
    uint8_t state;
    uint8_t cancelled;
    uint8_t reset;
    uint8_t step;              // the continuation's prerequisite step
    uint32_t tries;
    uint32_t completion_time;  // local seconds
    uint32_t queue_time;       // local seconds
    T_TrComplete complete;
    void* user_data;
    T_TrGiveBack give_back;    // set when user_data is lent to the transaction
    uint32_t value2;           // not part of the request's identity
    uint32_t argument;
    T_TrCont cont;
    uint8_t message[kTrMessage];
    uint16_t message_length;
    uint8_t payload[kTrPayload];
    uint16_t payload_length;
};

struct T_TransQ {
    T_Transaction* head;
    T_Transaction* tail;
    uint32_t count;
    uint8_t busy;     // a pass over the queue is running
    uint8_t submit;   // pass again on the next main-loop pass
};

extern T_TransQ g_com_transQ;

// Records and queues.
void tr_new_pool(int32_t per_block, int32_t block_limit);
void tr_delete_pool();
T_Transaction* tr_new_tr();
// Gives back a lend, then frees the record; null ignored.
void tr_delete_tr(T_Transaction* tr);
// Lends user data: give_back runs once when the transaction is deleted or
// its user data cleared.
void tr_lend_data(T_Transaction* tr, void* user_data, T_TrGiveBack give_back);
void tr_init_transQ(T_TransQ* q);
void tr_enqueue_tr(T_TransQ* q, T_Transaction* tr);
int32_t tr_dequeue_tr(T_TransQ* q, T_Transaction* tr);
void tr_delete_transQ(T_TransQ* q);

// The client's queue.
int32_t com_queue_tr(T_TransQ* q, T_Transaction* tr, uint32_t max_tries, int32_t reset);
void com_submit_transQ(T_TransQ* q);
// Queues a service's connect (logon) transaction on the client's queue: 1
// when queued; 0 when no record is free (the queue passes again later).
int32_t com_queue_connect_tr(T_Service* sv, T_TrCont cont, T_TrComplete complete, uint32_t max_tries,
                             int32_t reset);
void com_tr_complete(T_Transaction* tr, const uint8_t* data, int32_t length, int32_t connection_lost);
// The reset flag of a prerequisite that caller (or none) starts at step:
// the caller's own, passed on once when it moves up to step; 0 when it is
// there already; 1 without a caller.
int32_t com_tr_caller_reset(T_Transaction* caller, int32_t step);
int32_t com_tr_error(const uint8_t* data, int32_t length);
void com_tr_unavailable(T_Transaction* tr);
void com_tr_cancel_all(T_TransQ* q);
void com_cancel_transactions();
void com_reset_transQ(T_TransQ* q);
void com_tr_null_data(T_TransQ* q, const void* object);
// Every transaction whose user data was lent to it with give_back gives it
// back now and forgets it: the owner of all such data is about to free it.
// Its continuation and completion then find no user data.
void com_tr_null_lent(T_TransQ* q, T_TrGiveBack give_back);
// Whether a transaction not yet completed has object as its user data.
bool com_tr_holds_data(const T_TransQ* q, const void* object);
// Before a service record is freed: every transaction on it ends as
// cancelled (a lookup or one-shot still under way when its callback comes)
// and forgets the record.
void com_tr_forget_service(T_TransQ* q, const T_Service* sv);
