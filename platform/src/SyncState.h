#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

namespace Platform {

// The lock behind events, waits, asynchronous procedure calls and I/O requests. Every change
// that a waiter may be waiting for is made under it. A waiting thread sleeps on a wake counter
// of its own (its Waiter) and is woken only by the objects it waits on, which name it in
// their WaitList: a completion wakes its waiter and nobody else.
class SyncState
{
public:
    static std::mutex& lock();
};

// The calling thread's own wait slot. wait...() require SyncState::lock() held in lock; like a
// condition variable's, they may return early, so every caller waits in a loop on its condition.
class Waiter : public std::enable_shared_from_this<Waiter>
{
public:
    using Clock = std::chrono::steady_clock;

    static Waiter& current();

    // serveIo: a wait of a Win32 call. While no other thread does, the waiting thread takes
    // what arrives on the device nodes off them itself meanwhile, so a report or ack needs no
    // other thread to reach the request it ends.
    void wait(std::unique_lock<std::mutex>& lock, bool serveIo = false);
    std::cv_status waitUntil(std::unique_lock<std::mutex>& lock, const Clock::time_point& deadline,
                             bool serveIo = false);
    // Requires SyncState::lock(). Within a DeferredWakes scope of the calling thread, the
    // waiter is woken when that scope ends.
    void wake();

private:
    friend class DeferredWakes;
    bool serveIo(std::unique_lock<std::mutex>& lock, const Clock::time_point* deadline);
    // Sleeps outside the lock until woken or the deadline (null: none) has passed.
    void sleep(std::unique_lock<std::mutex>& lock, const Clock::time_point* deadline);
    void deliverWake(bool serving);

    // Counts the wakes; the thread sleeps on it (a futex) with the lock let go. Unlike a
    // condition variable's, the wait takes the lock back as any other locker would, so the
    // thread that unlocks it next has nobody to wake.
    std::atomic<uint32_t> m_wakes{0};
    bool m_servingIo = false; // guarded by SyncState::lock()
};

// Holds back the wakes its thread makes until the scope ends. Declared before the guard of
// SyncState::lock(), it wakes the waiters once the lock is let go, so a woken thread does not
// run only to find the lock still held and sleep again. Every wait rechecks its condition, so
// a late wake is harmless.
class DeferredWakes
{
public:
    DeferredWakes();
    ~DeferredWakes();
    DeferredWakes(const DeferredWakes&) = delete;
    DeferredWakes& operator=(const DeferredWakes&) = delete;

    // A wake held back, and whether its waiter was serving the nodes when it was made.
    struct Wake
    {
        std::shared_ptr<Waiter> waiter;
        bool serving;
    };

private:
    std::vector<Wake>* m_outer;
};

// The waiters of one object. Requires SyncState::lock() throughout.
class WaitList
{
public:
    void add(Waiter* waiter) { m_waiters.push_back(waiter); }
    void remove(Waiter* waiter);
    void wakeAll() const;

private:
    std::vector<Waiter*> m_waiters;
};

// Names the calling thread in a wait list for the scope of one wait.
class WaitRegistration
{
public:
    explicit WaitRegistration(WaitList& list) : m_list(list) { m_list.add(&Waiter::current()); }
    ~WaitRegistration() { m_list.remove(&Waiter::current()); }
    WaitRegistration(const WaitRegistration&) = delete;
    WaitRegistration& operator=(const WaitRegistration&) = delete;

private:
    WaitList& m_list;
};

} // namespace Platform
