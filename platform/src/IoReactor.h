#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <thread>

namespace Platform {

class HidFile;

// One thread that waits (epoll) on every open device node and hands incoming reports, acks
// and replies to their files. Nothing polls: the thread sleeps until a node is readable.
class IoReactor
{
public:
    static IoReactor& instance();

    bool watch(const std::shared_ptr<HidFile>& file);
    void unwatch(const HidFile* file);
    // Runs task on the reactor's thread, after the caller has gone on (work that Windows does
    // asynchronously, such as completing cancelled requests).
    void post(std::function<void()> task);

private:
    IoReactor();
    void run();
    void dispatch(uint64_t id, uint32_t events);
    void runPosted();

    int m_epoll = -1;
    int m_postedFd = -1;
    std::mutex m_lock;
    std::map<uint64_t, std::shared_ptr<HidFile>> m_files;
    std::deque<std::function<void()>> m_posted;
    std::thread m_thread;
};

} // namespace Platform
