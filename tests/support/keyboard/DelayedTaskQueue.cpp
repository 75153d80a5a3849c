/*
 * Runs posted callbacks on one worker thread, keeping them in a map ordered by due time and then
 * by a rising sequence number, so tasks due at the same moment run in posting order. schedule
 * inserts under the mutex and wakes the thread; run sleeps until the earliest entry is due, runs
 * it with the mutex released, and re-inserts repeating entries. cancel and stop take the same
 * mutex, and the destructor calls stop so the thread is joined before the members are destroyed.
 */
#include "DelayedTaskQueue.h"

// m_thread is the last member declared, so the mutex, condition variable and map already exist
// when run starts.
DelayedTaskQueue::DelayedTaskQueue() : m_thread([this] { run(); }) {}

DelayedTaskQueue::~DelayedTaskQueue()
{
    stop();
}

DelayedTaskQueue::TaskId DelayedTaskQueue::post(int delayMs, Task task)
{
    return schedule(delayMs, 0, std::move(task));
}

DelayedTaskQueue::TaskId DelayedTaskQueue::postRepeating(int intervalMs, Task task)
{
    // An intervalMs of 0 marks a one-shot entry, so a repeating task needs at least 1;
    // postRepeating(0, t) runs every 1 ms.
    const int interval = qMax(1, intervalMs);
    return schedule(interval, interval, std::move(task));
}

DelayedTaskQueue::TaskId DelayedTaskQueue::schedule(int delayMs, int intervalMs, Task task)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    // Ids start at 1, so 0 never names a real task.
    if (m_stopping)
        return 0;
    const TaskId id = ++m_sequence;
    const Key key{Clock::now() + std::chrono::milliseconds(qMax(0, delayMs)), id};
    m_pending.emplace(key, Entry{id, intervalMs, std::move(task)});
    m_wake.notify_all();
    return id;
}

void DelayedTaskQueue::cancel(TaskId id)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    // A running task is no longer in m_pending; this flag alone stops run from re-inserting it
    // once it returns.
    if (m_runningId == id)
        m_runningCancelled = true;
    for (auto it = m_pending.begin(); it != m_pending.end(); ++it) {
        if (it->second.id == id) {
            m_pending.erase(it);
            break;
        }
    }
}

void DelayedTaskQueue::stop()
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_stopping = true;
        m_pending.clear();
        m_wake.notify_all();
    }
    if (m_thread.joinable())
        m_thread.join();
}

void DelayedTaskQueue::run()
{
    std::unique_lock<std::mutex> lock(m_mutex);
    while (!m_stopping) {
        if (m_pending.empty()) {
            m_wake.wait(lock);
            continue;
        }
        const auto first = m_pending.begin();
        // A copy: the entry may be cancelled while the thread waits for it.
        const Clock::time_point due = first->first.first;
        if (Clock::now() < due) {
            m_wake.wait_until(lock, due);
            continue;
        }
        // The entry leaves the map before the lock is dropped, so a concurrent cancel finds
        // nothing to erase and relies on m_runningCancelled.
        Entry entry = std::move(first->second);
        m_pending.erase(first);
        m_runningId = entry.id;
        m_runningCancelled = false;

        lock.unlock();
        entry.task();
        lock.lock();

        m_runningId = 0;
        if (entry.intervalMs > 0 && !m_runningCancelled && !m_stopping) {
            // Keeps the rhythm, but never queues a backlog after a slow task.
            Clock::time_point next = due + std::chrono::milliseconds(entry.intervalMs);
            // With a 10 ms interval, due at 100 and the task ending at 125, next would be 110; it
            // becomes 125.
            if (next < Clock::now())
                next = Clock::now();
            m_pending.emplace(Key{next, ++m_sequence}, std::move(entry));
        }
    }
}
