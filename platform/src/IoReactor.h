#pragma once

#include <cstdint>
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

private:
    IoReactor();
    void run();
    void dispatch(uint64_t id, uint32_t events);

    int m_epoll = -1;
    std::mutex m_lock;
    std::map<uint64_t, std::shared_ptr<HidFile>> m_files;
    std::thread m_thread;
};

} // namespace Platform
