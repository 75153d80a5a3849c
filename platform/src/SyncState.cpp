#include "SyncState.h"

#include "IoReactor.h"

#include <algorithm>
#include <ctime>
#include <linux/futex.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace Platform {

std::mutex& SyncState::lock()
{
    // Never destroyed: thread-exit and static destructors still use it.
    static auto* instance = new std::mutex;
    return *instance;
}

namespace {
static_assert(sizeof(std::atomic<uint32_t>) == sizeof(uint32_t) &&
                  std::atomic<uint32_t>::is_always_lock_free,
              "a futex word");
// The wakes held back by the calling thread's DeferredWakes scope; null outside one.
thread_local std::vector<DeferredWakes::Wake>* deferredWakes = nullptr;
// The one thread serving the device nodes while it waits, if any; guarded by SyncState::lock().
Waiter* ioServer = nullptr;
} // namespace

Waiter& Waiter::current()
{
    // Shared, so a wake held back for the thread still finds its slot if the thread has ended.
    thread_local std::shared_ptr<Waiter> waiter = std::make_shared<Waiter>();
    return *waiter;
}

// True when the thread served (and let the lock go meanwhile); false when another thread
// already serves.
bool Waiter::serveIo(std::unique_lock<std::mutex>& lock, const Clock::time_point* deadline)
{
    if (ioServer)
        return false;
    ioServer = this;
    m_servingIo = true;
    lock.unlock();
    IoReactor::instance().serveWhileWaiting(deadline);
    lock.lock();
    m_servingIo = false;
    ioServer = nullptr;
    return true;
}

void Waiter::sleep(std::unique_lock<std::mutex>& lock, const Clock::time_point* deadline)
{
    const uint32_t seen = m_wakes.load(std::memory_order_acquire);
    timespec at{};
    if (deadline) {
        // steady_clock is CLOCK_MONOTONIC, the clock of an absolute FUTEX_WAIT_BITSET.
        const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(
                            deadline->time_since_epoch())
                            .count();
        at.tv_sec = time_t(ns / 1000000000);
        at.tv_nsec = long(ns % 1000000000);
    }
    lock.unlock();
    // A wake between the load and the call makes it return at once.
    ::syscall(SYS_futex, reinterpret_cast<uint32_t*>(&m_wakes), FUTEX_WAIT_BITSET_PRIVATE, seen,
              deadline ? &at : nullptr, nullptr, FUTEX_BITSET_MATCH_ANY);
    lock.lock();
}

void Waiter::wait(std::unique_lock<std::mutex>& lock, bool serving)
{
    if (!serving || !serveIo(lock, nullptr))
        sleep(lock, nullptr);
}

std::cv_status Waiter::waitUntil(std::unique_lock<std::mutex>& lock,
                                 const Clock::time_point& deadline, bool serving)
{
    if (!serving || !serveIo(lock, &deadline))
        sleep(lock, &deadline);
    return Clock::now() >= deadline ? std::cv_status::timeout : std::cv_status::no_timeout;
}

void Waiter::wake()
{
    if (m_servingIo && this == &current())
        return; // it is awake, and looks at its condition again once it has served
    if (deferredWakes)
        deferredWakes->push_back({shared_from_this(), m_servingIo});
    else
        deliverWake(m_servingIo);
}

void Waiter::deliverWake(bool serving)
{
    if (serving)
        IoReactor::instance().wakeWaitingServer();
    else {
        m_wakes.fetch_add(1, std::memory_order_release);
        ::syscall(SYS_futex, reinterpret_cast<uint32_t*>(&m_wakes), FUTEX_WAKE_PRIVATE, 1, nullptr,
                  nullptr, 0);
    }
}

DeferredWakes::DeferredWakes() : m_outer(deferredWakes)
{
    // The thread's own storage: held-back wakes allocate nothing once it has grown.
    thread_local std::vector<Wake> storage;
    if (!m_outer)
        deferredWakes = &storage;
}

DeferredWakes::~DeferredWakes()
{
    if (m_outer)
        return; // the outermost scope delivers them
    std::vector<Wake>& wakes = *deferredWakes;
    deferredWakes = nullptr;
    for (const Wake& wake : wakes)
        wake.waiter->deliverWake(wake.serving);
    wakes.clear();
}

void WaitList::remove(Waiter* waiter)
{
    auto it = std::find(m_waiters.begin(), m_waiters.end(), waiter);
    if (it != m_waiters.end())
        m_waiters.erase(it);
}

void WaitList::wakeAll() const
{
    for (Waiter* waiter : m_waiters)
        waiter->wake();
}

} // namespace Platform
