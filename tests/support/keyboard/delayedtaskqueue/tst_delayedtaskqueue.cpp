/*
 * Checks DelayedTaskQueue: tasks run in due-time order, ties keep their posting order, no task
 * runs early, repeats stop after cancel, and stop drops pending work. Tasks run on the queue's own
 * thread. Recorder guards the values they share with a mutex, and QTRY macros poll on the test
 * thread until the expected state appears.
 */
#include "DelayedTaskQueue.h"

#include <QElapsedTimer>
#include <QMutex>
#include <QtTest>

#include <atomic>

namespace {

// Tasks append from the queue's thread while the test thread reads, so both sides lock the same
// mutex.
class Recorder
{
public:
    void add(int value)
    {
        QMutexLocker locker(&m_mutex);
        m_values.append(value);
    }
    QList<int> values() const
    {
        QMutexLocker locker(&m_mutex);
        QList<int> copy; // a buffer of its own, never shared with the writer's
        for (const int value : m_values)
            copy.append(value);
        return copy;
    }

private:
    mutable QMutex m_mutex;
    QList<int> m_values;
};

} // namespace

class tst_DelayedTaskQueue : public QObject
{
    Q_OBJECT

private slots:
    void runsTasksInDueOrder();
    void sameDueTimeKeepsPostingOrder();
    void waitsAtLeastTheDelay();
    void repeatingTaskRunsUntilCancelled();
    void stopDropsPendingTasks();
};

void tst_DelayedTaskQueue::runsTasksInDueOrder()
{
    Recorder recorder;
    DelayedTaskQueue queue;
    // Tasks are posted in reverse due order, so only due-time ordering can produce 1, 2, 3.
    queue.post(60, [&] { recorder.add(3); });
    queue.post(30, [&] { recorder.add(2); });
    queue.post(0, [&] { recorder.add(1); });
    QTRY_COMPARE(recorder.values(), (QList<int>{1, 2, 3}));
}

void tst_DelayedTaskQueue::sameDueTimeKeepsPostingOrder()
{
    Recorder recorder;
    DelayedTaskQueue queue;
    // All 50 tasks share delay 0, so their order is decided by posting order alone.
    for (int i = 0; i < 50; ++i)
        queue.post(0, [&recorder, i] { recorder.add(i); });
    QTRY_COMPARE(recorder.values().size(), 50);
    QList<int> expected;
    for (int i = 0; i < 50; ++i)
        expected.append(i);
    QCOMPARE(recorder.values(), expected);
}

void tst_DelayedTaskQueue::waitsAtLeastTheDelay()
{
    std::atomic<qint64> ranAfter{-1};
    QElapsedTimer timer;
    timer.start();
    DelayedTaskQueue queue;
    queue.post(80, [&] { ranAfter = timer.elapsed(); });
    QTRY_VERIFY(ranAfter.load() >= 0);
    // On failure, the message shows the elapsed milliseconds actually measured.
    QVERIFY2(ranAfter.load() >= 80, qPrintable(QString::number(ranAfter.load())));
}

void tst_DelayedTaskQueue::repeatingTaskRunsUntilCancelled()
{
    std::atomic<int> runs{0};
    DelayedTaskQueue queue;
    const DelayedTaskQueue::TaskId id = queue.postRepeating(5, [&] { ++runs; });
    QTRY_VERIFY(runs.load() >= 3);
    queue.cancel(id);
    const int afterCancel = runs.load();
    // A marker task posted after the cancel runs later than any repeat would have.
    std::atomic<bool> marker{false};
    // The marker's 30 ms is six periods of the 5 ms repeat.
    queue.post(30, [&] { marker = true; });
    QTRY_VERIFY(marker.load());
    // One repeat may already have been running when cancel was called, hence the allowance of one
    // extra run.
    QVERIFY(runs.load() <= afterCancel + 1);
}

void tst_DelayedTaskQueue::stopDropsPendingTasks()
{
    std::atomic<bool> ran{false};
    DelayedTaskQueue queue;
    queue.post(50, [&] { ran = true; });
    queue.stop();
    // After stop, posting is refused and returns id 0.
    QCOMPARE(queue.post(0, [&] { ran = true; }), DelayedTaskQueue::TaskId(0));
    // The thread has ended, so nothing can run any more.
    QVERIFY(!ran.load());
}

QTEST_GUILESS_MAIN(tst_DelayedTaskQueue)
#include "tst_delayedtaskqueue.moc"
