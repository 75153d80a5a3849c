#pragma once

#include <QtGlobal>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <thread>
#include <utility>

// Runs tasks on a thread of its own once their delay has passed, in due order (tasks due
// at the same moment in the order they were posted). Lets the simulated keyboard send
// late replies and heartbeats without ever sleeping in the caller.
class DelayedTaskQueue
{
public:
    using Task = std::function<void()>;
    using TaskId = quint64;

    DelayedTaskQueue();
    ~DelayedTaskQueue();
    DelayedTaskQueue(const DelayedTaskQueue&) = delete;
    DelayedTaskQueue& operator=(const DelayedTaskQueue&) = delete;

    TaskId post(int delayMs, Task task);
    // Runs the task every intervalMs (at least 1) until it is cancelled.
    TaskId postRepeating(int intervalMs, Task task);
    // A cancelled task does not run again; one that is running finishes.
    void cancel(TaskId id);
    // Drops every pending task and ends the thread; no task runs after it returns.
    // Must not be called from a task.
    void stop();

private:
    using Clock = std::chrono::steady_clock;
    using Key = std::pair<Clock::time_point, quint64>;
    struct Entry
    {
        TaskId id = 0;
        int intervalMs = 0;
        Task task;
    };

    TaskId schedule(int delayMs, int intervalMs, Task task);
    void run();

    std::mutex m_mutex;
    std::condition_variable m_wake;
    std::map<Key, Entry> m_pending;
    quint64 m_sequence = 0;
    TaskId m_runningId = 0;
    bool m_runningCancelled = false;
    bool m_stopping = false;
    std::thread m_thread;
};
