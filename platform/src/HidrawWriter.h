#pragma once

#include "SyncState.h"

#include <cstdint>
#include <deque>
#include <memory>
#include <vector>

namespace Platform {

class HidFile;
class IoRequest;

// Writes reports to a hidraw node on a thread of its own. usbhid's write() returns only once
// the device has taken the report (or after the kernel's five-second time-out), so an
// overlapped write must not block the thread that issued it. Each report is copied when it is
// queued: a cancelled write never touches its caller's buffer again.
class HidrawWriter : public std::enable_shared_from_this<HidrawWriter>
{
public:
    // Uses its own duplicate of fd; null when that fails.
    static std::shared_ptr<HidrawWriter> start(int fd);
    ~HidrawWriter();

    // Requires SyncState::lock(). The file is told the result unless the request was cancelled
    // before its turn came.
    void submit(const std::shared_ptr<IoRequest>& request, const std::weak_ptr<HidFile>& file);
    // Requires SyncState::lock(). The thread ends after the write in progress.
    void stop();

private:
    struct Item
    {
        std::shared_ptr<IoRequest> request;
        std::vector<uint8_t> report;
        std::weak_ptr<HidFile> file;
    };

    explicit HidrawWriter(int fd) : m_fd(fd) {}
    void run();

    const int m_fd;
    std::deque<Item> m_queue; // guarded by SyncState::lock()
    bool m_stopping = false;
    WaitList m_waiters; // the writer's own thread
};

} // namespace Platform
