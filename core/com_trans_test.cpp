// The transaction queue under the fake clock: twins merge and carry their
// try count through the 120-second hold, the seventh try is aborted, held
// transactions expire after 120 seconds, each kind of exchange goes out
// through the transport glue, cancellation reports kCom_Cancelled, and every lend
// of user data is given back exactly once.
#include "core/com_trans.h"

#include <gtest/gtest.h>

#include <cstring>
#include <map>

#include "core/com_service.h"
#include "host/clock.h"
#include "platform/bytes.h"
#include "tests/support/common/assert_death.h"
#include "tests/support/common/log_capture.h"
#include "tests/support/core/core_fakes.h"
#include "tests/support/core/ttp/com_ttp_double.h"

namespace {

std::map<void*, int> g_given_back;
std::vector<int32_t> g_codes;   // com_tr_error of every completion, in order

void give_back(void* data) { g_given_back[data]++; }

void record(T_Transaction*, const uint8_t* data, int32_t length) { g_codes.push_back(com_tr_error(data, length)); }

// Composes a fixed request.
int32_t compose(T_Transaction* tr)
{
    tr->message_length = 4;
    tr->state = kTrs_Ready;
    return 1;
}

int32_t refuse(T_Transaction*) { return 0; }

class TransQueue : public ::testing::Test {
protected:
    void SetUp() override
    {
        core_fake::reset();
        core_fake::reset_ttp();
        g_given_back.clear();
        g_codes.clear();
        host_clock_fake_on(0);
        host_clock_fake_calendar(1700000000);
        tr_new_pool(16, 8);
        tr_init_transQ(&g_com_transQ);
        sv = T_Service{};
        sv.ep = T_TtpEp{0x7F000001, kPortUds, 0};
        sv.tc = reinterpret_cast<T_ComTtpTc*>(&tc_storage);
    }
    void TearDown() override
    {
        tr_delete_transQ(&g_com_transQ);
        host_clock_fake_off();
        core_fake::reset();
        core_fake::reset_ttp();
    }

    T_Transaction* make(uint8_t kind, T_TrCont cont = compose, void* user = nullptr)
    {
        T_Transaction* tr = tr_new_tr();
        tr->kind = kind;
        tr->state = kTrs_Waiting;
        tr->cont = cont;
        tr->complete = record;
        tr->service = &sv;
        if (user) tr_lend_data(tr, user, give_back);
        return tr;
    }

    void seconds(uint32_t s) { host_clock_fake_advance(s * 1000); }

    T_Service sv{};
    T_ComTtpTc tc_storage{};
    int contact = 0;   // an object lent to transactions
};

TEST_F(TransQueue, TwinsMergeWhilePendingWhateverTheirSecondValue)
{
    T_Transaction* a = make(kTr_Request, compose, &contact);
    ASSERT_EQ(com_queue_tr(&g_com_transQ, a, 2, 0), 1);
    T_Transaction* b = make(kTr_Request, compose, &contact);
    b->value2 = 77;
    EXPECT_EQ(com_queue_tr(&g_com_transQ, b, 2, 0), 1);
    EXPECT_EQ(g_com_transQ.count, 1u);
    EXPECT_EQ(g_given_back[&contact], 1);   // the dropped twin's lend
    // A different argument is another request.
    T_Transaction* c = make(kTr_Request, compose, &contact);
    c->argument = 1;
    com_queue_tr(&g_com_transQ, c, 2, 0);
    EXPECT_EQ(g_com_transQ.count, 2u);

    com_submit_transQ(&g_com_transQ);
    EXPECT_EQ(core_fake::sent.size(), 2u);
    EXPECT_EQ(a->state, kTrs_Sent);
}

TEST_F(TransQueue, FailingRequestIsTriedSixTimesWithinTheHold)
{
    LogCapture log;
    for (int attempt = 1; attempt <= 7; attempt++) {
        T_Transaction* tr = make(kTr_Request);
        int32_t queued = com_queue_tr(&g_com_transQ, tr, 6, 0);
        if (attempt == 7) {
            EXPECT_EQ(queued, 0);
            break;
        }
        ASSERT_EQ(queued, 1);
        EXPECT_EQ(tr->tries, static_cast<uint32_t>(attempt));
        com_submit_transQ(&g_com_transQ);
        ASSERT_EQ(tr->state, kTrs_Sent);
        com_tr_complete(tr, nullptr, kTrStatus_NoAnswer, 0);
        seconds(15);
    }
    EXPECT_TRUE(log.has("Abort transaction try =  7"));
    EXPECT_EQ(log.count("Retry transaction try ="), 5);
    EXPECT_EQ(g_codes, std::vector<int32_t>(6, kCom_NoAnswer));
    // Queued with reset after the failures, the count starts again at 1.
    T_Transaction* tr = make(kTr_Request);
    ASSERT_EQ(com_queue_tr(&g_com_transQ, tr, 6, 1), 1);
    EXPECT_EQ(tr->tries, 1u);
}

TEST_F(TransQueue, CompletedTransactionIsHeldFor120Seconds)
{
    T_Transaction* tr = make(kTr_Request, compose, &contact);
    com_queue_tr(&g_com_transQ, tr, 2, 0);
    com_submit_transQ(&g_com_transQ);
    com_tr_complete(tr, nullptr, kTrStatus_NoAnswer, 0);
    seconds(120);
    com_submit_transQ(&g_com_transQ);
    EXPECT_EQ(g_com_transQ.count, 1u);
    EXPECT_EQ(g_given_back[&contact], 0);
    seconds(1);
    com_submit_transQ(&g_com_transQ);
    EXPECT_EQ(g_com_transQ.count, 0u);
    EXPECT_EQ(g_given_back[&contact], 1);

    // Past the hold a twin starts its count afresh.
    T_Transaction* a = make(kTr_Request);
    com_queue_tr(&g_com_transQ, a, 2, 0);
    com_submit_transQ(&g_com_transQ);
    com_tr_complete(a, nullptr, kTrStatus_NoAnswer, 0);
    seconds(121);
    T_Transaction* b = make(kTr_Request);
    ASSERT_EQ(com_queue_tr(&g_com_transQ, b, 2, 0), 1);
    EXPECT_EQ(b->tries, 1u);
}

TEST_F(TransQueue, EachKindGoesOutThroughItsExchange)
{
    // Connect: the service's endpoint, packet key and handler; the record
    // becomes the service's connection.
    uint8_t key[16] = {1, 2, 3, 4, 5, 6, 7, 8};
    sv.packet_key = key;
    sv.tc = nullptr;
    T_Transaction* c = make(kTr_Connect);
    com_queue_tr(&g_com_transQ, c, 6, 0);
    com_submit_transQ(&g_com_transQ);
    ASSERT_EQ(core_fake::connects.size(), 1u);
    EXPECT_EQ(core_fake::connects[0].owner, &sv);
    EXPECT_EQ(core_fake::connects[0].context, c);
    EXPECT_TRUE(core_fake::connects[0].has_key);
    EXPECT_EQ(sv.tc, core_fake::connects[0].tc);
    EXPECT_EQ(sv.state, kSv_Connecting);
    com_tr_complete(c, reinterpret_cast<const uint8_t*>("\0\0\0\0"), 4, 0);
    sv.state = kSv_Idle;

    // Request and disconnect: the last flag, service disconnecting.
    T_Transaction* r = make(kTr_RequestDisconnect);
    com_queue_tr(&g_com_transQ, r, 6, 0);
    core_fake::request_result = kComTtp_NotNow;
    com_submit_transQ(&g_com_transQ);
    EXPECT_EQ(r->state, kTrs_Ready);
    core_fake::request_result = kComTtp_Sent;
    com_submit_transQ(&g_com_transQ);
    ASSERT_EQ(core_fake::sent.size(), 1u);
    EXPECT_EQ(core_fake::sent[0].last, 1);
    EXPECT_EQ(sv.state, kSv_Disconnecting);
    sv.state = kSv_Idle;

    // One-shot: the callback completes the transaction with the answer.
    T_Transaction* o = make(kTr_OneShot);
    com_queue_tr(&g_com_transQ, o, 2, 0);
    com_submit_transQ(&g_com_transQ);
    ASSERT_EQ(core_fake::oneshots.size(), 1u);
    const uint8_t answer[8] = {};
    core_fake::oneshots[0].callback(core_fake::oneshots[0].owner, answer, 8, 0);
    EXPECT_EQ(o->state, kTrs_Completed);

    // A request the transport refuses outright completes with kCom_NoAnswer; a
    // continuation that cannot compose, with kCom_Unavailable.
    T_Transaction* f = make(kTr_Request);
    f->argument = 9;
    com_queue_tr(&g_com_transQ, f, 2, 0);
    core_fake::request_result = kComTtp_Failed;
    g_codes.clear();
    com_submit_transQ(&g_com_transQ);
    T_Transaction* p = make(kTr_Request, refuse);
    p->argument = 10;
    com_queue_tr(&g_com_transQ, p, 2, 0);
    com_submit_transQ(&g_com_transQ);
    // Every transaction of an unavailable service completes with kCom_Unavailable.
    sv.state = kSv_Unavailable;
    T_Transaction* u = make(kTr_Request);
    u->argument = 11;
    com_queue_tr(&g_com_transQ, u, 2, 0);
    com_submit_transQ(&g_com_transQ);
    EXPECT_EQ(g_codes, (std::vector<int32_t>{kCom_NoAnswer, kCom_Unavailable, kCom_Unavailable}));
}

TEST_F(TransQueue, CancellingAnInFlightConnectReports35)
{
    sv.tc = nullptr;
    T_Transaction* c = make(kTr_Connect, compose, &contact);
    com_queue_tr(&g_com_transQ, c, 6, 0);
    T_Transaction* w = make(kTr_Request, [](T_Transaction*) { return 1; });   // waits on a prerequisite
    com_queue_tr(&g_com_transQ, w, 2, 0);
    com_submit_transQ(&g_com_transQ);
    ASSERT_EQ(c->state, kTrs_Sent);
    T_ComTtpTc* tc = sv.tc;
    ASSERT_NE(tc, nullptr);

    com_cancel_transactions();
    ASSERT_EQ(core_fake::disconnected.size(), 1u);
    EXPECT_EQ(core_fake::disconnected[0], tc);
    EXPECT_EQ(sv.tc, nullptr);
    EXPECT_EQ(c->state, kTrs_Completed);
    EXPECT_EQ(g_codes, (std::vector<int32_t>{kCom_Cancelled, kCom_Cancelled}));
    EXPECT_EQ(g_com_transQ.count, 1u);   // the waiting one is gone; the connect is held
    // A late answer to the cancelled connect still reports cancellation.
    com_tr_complete(c, reinterpret_cast<const uint8_t*>("\0\0\0\0"), 4, 0);
    EXPECT_EQ(g_codes.back(), kCom_Cancelled);
    com_reset_transQ(&g_com_transQ);
    EXPECT_EQ(g_com_transQ.count, 0u);
    EXPECT_EQ(g_given_back[&contact], 1);
}

TEST_F(TransQueue, AnObjectIsHeldUntilItsLastTransactionCompletesOrForgetsIt)
{
    int objects[2] = {};
    // Two requests about the same object (not twins: their arguments differ).
    T_Transaction* a = make(kTr_Request, compose, &objects[0]);
    T_Transaction* b = make(kTr_Request, compose, &objects[0]);
    b->argument = 1;
    com_queue_tr(&g_com_transQ, a, 2, 0);
    com_queue_tr(&g_com_transQ, b, 2, 0);
    EXPECT_TRUE(com_tr_holds_data(&g_com_transQ, &objects[0]));
    EXPECT_FALSE(com_tr_holds_data(&g_com_transQ, &objects[1]));
    EXPECT_FALSE(com_tr_holds_data(&g_com_transQ, nullptr));
    com_submit_transQ(&g_com_transQ);
    com_tr_complete(a, nullptr, kTrStatus_NoAnswer, 0);
    EXPECT_TRUE(com_tr_holds_data(&g_com_transQ, &objects[0])) << "the second is still under way";
    com_tr_complete(b, nullptr, kTrStatus_NoAnswer, 0);
    EXPECT_FALSE(com_tr_holds_data(&g_com_transQ, &objects[0]));
    T_Transaction* c = make(kTr_Request, compose, &objects[1]);
    com_queue_tr(&g_com_transQ, c, 2, 0);
    com_tr_null_data(&g_com_transQ, &objects[1]);
    EXPECT_FALSE(com_tr_holds_data(&g_com_transQ, &objects[1]));
}

TEST_F(TransQueue, EveryLendIsGivenBackOnce)
{
    int objects[4] = {};
    // Cleared while queued: given back at once, not again at deletion.
    T_Transaction* a = make(kTr_Request, [](T_Transaction*) { return 1; }, &objects[0]);
    com_queue_tr(&g_com_transQ, a, 2, 0);
    com_tr_null_data(&g_com_transQ, &objects[0]);
    EXPECT_EQ(a->user_data, nullptr);
    EXPECT_EQ(g_given_back[&objects[0]], 1);
    // A twin taken over after its completion: the dead one gives back at the next pass.
    T_Transaction* b = make(kTr_Request, compose, &objects[1]);
    com_queue_tr(&g_com_transQ, b, 2, 0);
    com_submit_transQ(&g_com_transQ);
    com_tr_complete(b, nullptr, kTrStatus_NoAnswer, 0);
    T_Transaction* b2 = make(kTr_Request, compose, &objects[1]);
    com_queue_tr(&g_com_transQ, b2, 2, 0);
    com_submit_transQ(&g_com_transQ);
    EXPECT_EQ(g_given_back[&objects[1]], 1);
    // Aborted at queuing (tries used up).
    com_tr_complete(b2, nullptr, kTrStatus_NoAnswer, 0);
    com_tr_unavailable(b2);
    T_Transaction* b3 = make(kTr_Request, compose, &objects[1]);
    EXPECT_EQ(com_queue_tr(&g_com_transQ, b3, 2, 0), 0);
    EXPECT_EQ(g_given_back[&objects[1]], 2);
    // Deleted with the queue.
    T_Transaction* d = make(kTr_Request, compose, &objects[2]);
    d->argument = 5;
    com_queue_tr(&g_com_transQ, d, 2, 0);
    tr_delete_transQ(&g_com_transQ);
    EXPECT_EQ(g_given_back[&objects[1]], 3);
    EXPECT_EQ(g_given_back[&objects[2]], 1);
    EXPECT_EQ(g_given_back[&objects[0]], 1);
}

TEST_F(TransQueue, DeletedRecordKeepsNoPreparedRequest)
{
    // Deleted alone, and with its queue.
    for (bool with_queue : {false, true}) {
        SCOPED_TRACE(with_queue);
        T_Transaction* tr = make(kTr_Request);
        memset(tr->payload, 0xA5, sizeof tr->payload);   // the keys of a new account
        tr->payload_length = sizeof tr->payload;
        if (with_queue) {
            com_queue_tr(&g_com_transQ, tr, 2, 0);
            tr_delete_transQ(&g_com_transQ);
        } else {
            tr_delete_tr(tr);
        }
        // The record waits in the pool's free list, still readable.
        size_t left = 0;
        for (uint8_t b : tr->payload) left += b != 0;
        EXPECT_EQ(left, 0u);
    }
}

// A transaction queued a second time would link to itself, and every pass
// of the queue would then walk in a circle.
using TransQueueDeathTest = TransQueue;

TEST_F(TransQueueDeathTest, TransactionQueuedTwiceStops)
{
    T_Transaction* only = make(kTr_Request);
    tr_enqueue_tr(&g_com_transQ, only);
    DK_EXPECT_ASSERT("q->head != tr", tr_enqueue_tr(&g_com_transQ, only));
    T_Transaction* second = make(kTr_Request);
    tr_enqueue_tr(&g_com_transQ, second);
    DK_EXPECT_ASSERT("tr->prev == nullptr", tr_enqueue_tr(&g_com_transQ, second));
}

}  // namespace
