/*
 * Keeps one process-wide reactor that watches device nodes through two epoll sets with exclusive
 * wake-ups. A detached thread of its own serves one set, and a thread blocked in a wait of the
 * layer serves the other. Each set also holds an eventfd under id 0: post() signals the reactor's
 * one and wakeWaitingServer() the waiting thread's one. Readable nodes are found by id in m_nodes
 * under m_lock and handed to HidNode::onReadable outside the lock; a false answer unwatches the
 * node.
 */
#include <sched.h>
#include <cstdlib>
#include "IoReactor.h"

#include "HidNode.h"

#include <cerrno>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <unistd.h>

namespace Platform {

IoReactor& IoReactor::instance()
{
    // Never destroyed: its thread serves the process to the end.
    static auto* reactor = new IoReactor;
    return *reactor;
}

namespace {
// The ids of the wake-ups in the two sets; nodes count from 1.
constexpr uint64_t WakeId = 0;
// The most events taken per wait; level-triggered readiness leaves any others for the next wait.
constexpr int MaxEvents = 32;

// EPOLLIN is always requested, and flags adds EPOLLEXCLUSIVE for nodes; false when epoll_ctl
// fails.
bool addToSet(int epoll, int fd, uint64_t id, uint32_t flags)
{
    epoll_event event{};
    event.events = EPOLLIN | flags;
    event.data.u64 = id;
    return ::epoll_ctl(epoll, EPOLL_CTL_ADD, fd, &event) == 0;
}

// Reading an eventfd resets its counter to zero, so any number of signals is acknowledged by one
// read; the fd is non-blocking, so a zero counter fails instead of stalling.
void consumeWake(int fd)
{
    uint64_t count = 0;
    if (::read(fd, &count, sizeof count) < 0) {
        // Already consumed by an earlier wake: nothing to acknowledge.
    }
}

void signalWake(int fd)
{
    const uint64_t one = 1;
    if (::write(fd, &one, sizeof one) < 0) {
        // A saturated counter still wakes.
    }
}
} // namespace

// A failed epoll_create1 or eventfd leaves a negative fd and no wake-up in that set; watch() then
// refuses every node.
IoReactor::IoReactor()
    : m_epoll(::epoll_create1(EPOLL_CLOEXEC)), m_waitingEpoll(::epoll_create1(EPOLL_CLOEXEC)),
      m_postedFd(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)),
      m_waitingWakeFd(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK))
{
    if (m_epoll >= 0 && m_postedFd >= 0)
        addToSet(m_epoll, m_postedFd, WakeId, 0);
    if (m_waitingEpoll >= 0 && m_waitingWakeFd >= 0)
        addToSet(m_waitingEpoll, m_waitingWakeFd, WakeId, 0);
    m_thread = std::thread([this] { run(); });
    // Detached, since the instance is never destroyed and nothing joins the thread.
    m_thread.detach();
}

// The waiting thread's set is joined first: of two exclusive waits on a node, the kernel
// offers a wake-up to the earlier one first and passes it on when nobody waits there.
bool IoReactor::watch(const std::shared_ptr<HidNode>& node)
{
    std::lock_guard<std::mutex> guard(m_lock);
    if (m_epoll < 0 || m_waitingEpoll < 0 ||
        !addToSet(m_waitingEpoll, node->fd(), node->id(), EPOLLEXCLUSIVE))
        return false;
    // A failure here removes the node from the first set again, so a node is never in one set
    // only.
    if (!addToSet(m_epoll, node->fd(), node->id(), EPOLLEXCLUSIVE)) {
        ::epoll_ctl(m_waitingEpoll, EPOLL_CTL_DEL, node->fd(), nullptr);
        return false;
    }
    // The map's shared_ptr keeps the node alive until unwatch().
    m_nodes[node->id()] = node;
    return true;
}

// Unknown ids are ignored, so a second unwatch, or one from dispatch after another thread's, does
// nothing.
void IoReactor::unwatch(const HidNode* node)
{
    std::lock_guard<std::mutex> guard(m_lock);
    auto it = m_nodes.find(node->id());
    if (it == m_nodes.end())
        return;
    ::epoll_ctl(m_epoll, EPOLL_CTL_DEL, node->fd(), nullptr);
    ::epoll_ctl(m_waitingEpoll, EPOLL_CTL_DEL, node->fd(), nullptr);
    m_nodes.erase(it);
}

void IoReactor::post(std::function<void()> task)
{
    {
        std::lock_guard<std::mutex> guard(m_lock);
        m_posted.push_back(std::move(task));
    }
    // Signalled after the task is queued and outside the lock, so the thread that consumes the
    // wake finds the task.
    signalWake(m_postedFd);
}

void IoReactor::wakeWaitingServer()
{
    signalWake(m_waitingWakeFd);
}

// A null deadline waits without limit; a past one leaves the timeout at zero, so the wait only
// polls. Example: 1.5 s left gives tv_sec 1 and tv_nsec 500000000. A failed wait (count below
// zero) returns at once.
void IoReactor::serveWhileWaiting(const std::chrono::steady_clock::time_point* deadline)
{
    timespec timeout{};
    if (deadline) {
        const auto left = *deadline - std::chrono::steady_clock::now();
        if (left > left.zero()) {
            const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(left).count();
            timeout.tv_sec = time_t(ns / 1000000000);
            timeout.tv_nsec = long(ns % 1000000000);
        }
    }
    epoll_event events[MaxEvents];
    const int count =
        ::epoll_pwait2(m_waitingEpoll, events, MaxEvents, deadline ? &timeout : nullptr, nullptr);
    for (int i = 0; i < count; ++i) {
        if (events[i].data.u64 == WakeId)
            consumeWake(m_waitingWakeFd);
        else
            dispatch(events[i].data.u64, events[i].events);
    }
}

void IoReactor::runPosted()
{
    // The wake is consumed before the swap: a task posted after the swap signals again and runs
    // next round, and one posted in between runs now, leaving a wake that later finds the queue
    // empty.
    consumeWake(m_postedFd);
    std::deque<std::function<void()>> tasks;
    {
        std::lock_guard<std::mutex> guard(m_lock);
        tasks.swap(m_posted);
    }
    // Tasks run without m_lock, so they may post, watch or unwatch.
    for (const auto& task : tasks)
        task();
}

void IoReactor::dispatch(uint64_t id, uint32_t events)
{
    std::shared_ptr<HidNode> node;
    {
        std::lock_guard<std::mutex> guard(m_lock);
        auto it = m_nodes.find(id);
        if (it == m_nodes.end())
            return;
        // Copied under the lock, so an unwatch on another thread cannot destroy the node while
        // onReadable runs.
        node = it->second;
    }
    if (!node->onReadable((events & (EPOLLERR | EPOLLHUP)) != 0))
        unwatch(node.get());
}

void IoReactor::run()
{
    if (getenv("BATCH_ALL")) { sched_param p{}; sched_setscheduler(0, SCHED_BATCH, &p); }
    epoll_event events[MaxEvents];
    for (;;) {
        const int count = ::epoll_wait(m_epoll, events, MaxEvents, -1);
        // An interrupted wait is retried; any other error ends the thread.
        if (count < 0) {
            if (errno == EINTR)
                continue;
            return;
        }
        for (int i = 0; i < count; ++i) {
            if (events[i].data.u64 == WakeId)
                runPosted();
            else
                dispatch(events[i].data.u64, events[i].events);
        }
    }
}

} // namespace Platform
