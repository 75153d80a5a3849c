#pragma once

#include <condition_variable>
#include <mutex>

namespace Platform {

// The one lock behind events, waits, asynchronous procedure calls and I/O requests. Every
// change that a waiter may be waiting for is made under it and followed by notifyAll().
class SyncState
{
public:
    static std::mutex& lock();
    static std::condition_variable& changed();
    static void notifyAll();
};

} // namespace Platform
