/*
 * Unit tests for a fixed-capacity, thread-safe FIFO of reply reports, which is rebuilt before
 * every test function. Each reply carries a one-byte marker in payload byte 0, and the tests check
 * that markers come out in the order they went in. The tests cover what happens when the queue is
 * full in each of its two modes, that indices reset after the last take, and that Clear works.
 * They also check how Get honours a zero timeout, a nonzero timeout and a wake-up from a producer
 * thread, and they run a long producer/consumer race.
 */
#include "CAppReplyReport.h"
#include "CSafeRingbuffer.h"
#include "KorcommProtocol.h"

#include <QElapsedTimer>
#include <QtTest>

#include <memory>
#include <thread>

using KORCOMM::CAppReplyReport;

namespace {

using ReplyQueue = CSafeRingbuffer<CAppReplyReport, KORCOMM::ReplyQueueCapacity>;

// Builds a reply whose only payload byte is the marker; repliesComeOutInOrder checks GetSize()
// against 65 for these replies, so changing what is set here means revisiting that figure.
CAppReplyReport MakeReply(quint8 command, quint8 marker)
{
    CAppReplyReport reply(64);
    reply.SetCommand(command);
    reply.SetStatus(1);
    reply.SetPayloadLength(1);
    *reply.GetPayloadAt(0) = marker;
    return reply;
}

quint8 MarkerOf(const CAppReplyReport& reply)
{
    return *reply.GetPayloadAt(0);
}

// Markers wrap modulo 256 through the quint8 cast, and every comparison goes through the same
// cast. A failing QVERIFY here only returns from this helper, so the calling test records the
// failure and keeps running.
void Fill(ReplyQueue& queue, int count)
{
    for (int i = 0; i < count; ++i) {
        QVERIFY(queue.Put(MakeReply(0x10, quint8(i))));
    }
}

} // namespace

class tst_CSafeRingbuffer : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void repliesComeOutInOrder();
    void fullQueueDropsNewReplyByDefault();
    void fullQueueOverwritesOldestWhenAsked();
    void lastTakeResetsIndices();
    void clearMakesRepliesUnreachable();
    void getWithZeroTimeoutDoesNotWait();
    void getTimesOutOnEmptyQueue();
    void getWakesWhenProducerPuts();
    void producerAndConsumerRunConcurrently();

private:
    std::unique_ptr<ReplyQueue> m_Queue;
};

void tst_CSafeRingbuffer::init()
{
    // A new queue for every test function, so no count, index or discard mode carries over from
    // the previous test.
    m_Queue = std::make_unique<ReplyQueue>();
}

void tst_CSafeRingbuffer::repliesComeOutInOrder()
{
    Fill(*m_Queue, 5);
    for (int i = 0; i < 5; ++i) {
        CAppReplyReport reply;
        QVERIFY(m_Queue->Get(reply, 0));
        QCOMPARE(MarkerOf(reply), quint8(i));
        QCOMPARE(reply.GetSize(), quint16(65));
    }
    CAppReplyReport reply;
    // Once the five replies are taken, a zero-timeout Get on the empty queue must report failure
    // at once instead of blocking.
    QVERIFY(!m_Queue->Get(reply, 0));
}

void tst_CSafeRingbuffer::fullQueueDropsNewReplyByDefault()
{
    Fill(*m_Queue, KORCOMM::ReplyQueueCapacity);
    // In the default mode a Put on a full queue returns false and the queue keeps what it holds,
    // so the oldest marker 0 is still first out and 0xEE never appears.
    QVERIFY(!m_Queue->Put(MakeReply(0x10, 0xEE)));
    QCOMPARE(m_Queue->GetCount(), KORCOMM::ReplyQueueCapacity);

    CAppReplyReport reply;
    QVERIFY(m_Queue->Get(reply, 0));
    QCOMPARE(MarkerOf(reply), quint8(0));
    for (int i = 1; i < KORCOMM::ReplyQueueCapacity; ++i) {
        QVERIFY(m_Queue->Get(reply, 0));
    }
    QCOMPARE(MarkerOf(reply), quint8(KORCOMM::ReplyQueueCapacity - 1));
    QVERIFY(!m_Queue->Get(reply, 0));
}

void tst_CSafeRingbuffer::fullQueueOverwritesOldestWhenAsked()
{
    // With discarding switched off, a Put on a full queue still returns false, but it replaces the
    // oldest entry. Marker 0 is lost, 1 comes out first and 0xEE comes out last.
    m_Queue->SetDiscardWhenFull(false);
    Fill(*m_Queue, KORCOMM::ReplyQueueCapacity);
    QVERIFY(!m_Queue->Put(MakeReply(0x10, 0xEE)));
    QCOMPARE(m_Queue->GetCount(), KORCOMM::ReplyQueueCapacity);

    CAppReplyReport reply;
    QVERIFY(m_Queue->Get(reply, 0));
    QCOMPARE(MarkerOf(reply), quint8(1));
    // Runs from 2 to Capacity inclusive, which is Capacity-1 more takes after the first, so the
    // whole queue is drained before the empty check.
    for (int i = 2; i <= KORCOMM::ReplyQueueCapacity; ++i) {
        QVERIFY(m_Queue->Get(reply, 0));
    }
    QCOMPARE(MarkerOf(reply), quint8(0xEE));
    QVERIFY(!m_Queue->Get(reply, 0));
}

void tst_CSafeRingbuffer::lastTakeResetsIndices()
{
    // After the last take both indices are back at 0, so a full cycle of
    // puts fits again without wrapping into stale slots.
    Fill(*m_Queue, 3);
    CAppReplyReport reply;
    for (int i = 0; i < 3; ++i) {
        QVERIFY(m_Queue->Get(reply, 0));
    }
    // Fill's QVERIFY fails if any of the Capacity puts is refused, so this line also proves that a
    // full cycle fits after the reset.
    Fill(*m_Queue, KORCOMM::ReplyQueueCapacity);
    QVERIFY(m_Queue->Get(reply, 0));
    QCOMPARE(MarkerOf(reply), quint8(0));
}

void tst_CSafeRingbuffer::clearMakesRepliesUnreachable()
{
    Fill(*m_Queue, 10);
    m_Queue->Clear();
    QCOMPARE(m_Queue->GetCount(), quint16(0));
    CAppReplyReport reply;
    QVERIFY(!m_Queue->Get(reply, 0));
    // The queue must stay usable after Clear: a new reply goes in and comes out with its own
    // command and marker.
    QVERIFY(m_Queue->Put(MakeReply(0x11, 0x42)));
    QVERIFY(m_Queue->Get(reply, 0));
    QCOMPARE(reply.GetCommand(), quint8(0x11));
    QCOMPARE(MarkerOf(reply), quint8(0x42));
}

void tst_CSafeRingbuffer::getWithZeroTimeoutDoesNotWait()
{
    QElapsedTimer timer;
    timer.start();
    CAppReplyReport reply;
    QVERIFY(!m_Queue->Get(reply, 0));
    // The 50 ms ceiling only separates "returned at once" from "waited"; it is not a precise
    // timing bound.
    QVERIFY(timer.elapsed() < 50);
}

void tst_CSafeRingbuffer::getTimesOutOnEmptyQueue()
{
    QElapsedTimer timer;
    timer.start();
    CAppReplyReport reply;
    QVERIFY(!m_Queue->Get(reply, 100));
    // 95 rather than 100 leaves 5 ms of slack for timer granularity.
    QVERIFY(timer.elapsed() >= 95);
}

void tst_CSafeRingbuffer::getWakesWhenProducerPuts()
{
    std::thread producer([this] {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        m_Queue->Put(MakeReply(0x21, 7));
    });
    QElapsedTimer timer;
    timer.start();
    CAppReplyReport reply;
    const bool taken = m_Queue->Get(reply, 5000);
    const qint64 waited = timer.elapsed();
    // The thread is joined before any QVERIFY, because a check that fails returns early, and
    // destroying a still-joinable std::thread calls std::terminate.
    producer.join();
    QVERIFY(taken);
    QCOMPARE(reply.GetCommand(), quint8(0x21));
    // The producer puts after about 20 ms. Finishing well under the 5000 ms timeout shows that Get
    // was woken by the Put and did not just time out.
    QVERIFY(waited < 4000);
}

void tst_CSafeRingbuffer::producerAndConsumerRunConcurrently()
{
    constexpr int Replies = 2000;
    std::thread producer([this] {
        for (int i = 0; i < Replies; ++i) {
            // In the default mode a full queue refuses the Put, so the producer yields and retries
            // until the consumer frees a slot; no reply is lost.
            while (!m_Queue->Put(MakeReply(0x30, quint8(i & 0xFF)))) {
                std::this_thread::yield();
            }
        }
    });
    int taken = 0;
    int outOfOrder = 0;
    CAppReplyReport reply;
    // The loop also stops if a Get waits 5000 ms without a reply, so a stalled producer shows up
    // as taken < Replies instead of a hang.
    while (taken < Replies && m_Queue->Get(reply, 5000)) {
        outOfOrder += MarkerOf(reply) != quint8(taken & 0xFF) ? 1 : 0;
        ++taken;
    }
    producer.join();
    QCOMPARE(taken, Replies);
    QCOMPARE(outOfOrder, 0);
}

// No application object is created, since nothing here needs an event loop.
QTEST_APPLESS_MAIN(tst_CSafeRingbuffer)
#include "tst_csaferingbuffer.moc"
