#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <thread>

namespace Platform {

class HidNode;

// Takes incoming reports, acks and replies off every open device node and hands them to their
// handles. Nothing polls: a node wakes a thread only when it becomes readable.
//
// Two kinds of thread serve the nodes. A thread that blocks in a wait of the layer while no
// other does serves them meanwhile (serveWhileWaiting), so a report reaches the thread that
// waits for it without a hand-over; the reactor's own thread serves them whenever no waiting
// thread does. Every node sits in two epoll sets with exclusive wake-ups, the waiting thread's
// set first: the kernel wakes the waiting thread when there is one and the reactor's thread
// only when there is none, with nothing to hand over between the two.
class IoReactor
{
public:
    static IoReactor& instance();

    bool watch(const std::shared_ptr<HidNode>& node);
    void unwatch(const HidNode* node);
    // Runs task on the reactor's thread, after the caller has gone on (work that Windows does
    // asynchronously, such as completing cancelled requests).
    void post(std::function<void()> task);

    // Called without SyncState::lock() by the one thread that serves while it waits: returns
    // after it has handled what became readable, after wakeWaitingServer() or at the deadline.
    void serveWhileWaiting(const std::chrono::steady_clock::time_point* deadline);
    // Ends the current serveWhileWaiting() early; a wake that comes between two of them makes
    // the next one return at once.
    void wakeWaitingServer();

private:
    IoReactor();
    void run();
    void dispatch(uint64_t id, uint32_t events);
    void runPosted();

    int m_epoll = -1;
    int m_waitingEpoll = -1;
    int m_postedFd = -1;
    int m_waitingWakeFd = -1;
    std::mutex m_lock;
    std::map<uint64_t, std::shared_ptr<HidNode>> m_nodes;
    std::deque<std::function<void()>> m_posted;
    std::thread m_thread;
};

} // namespace Platform
