#include "HidrawWriter.h"

#include "HidFile.h"
#include "SyncState.h"

#include <cerrno>
#include <fcntl.h>
#include <thread>
#include <unistd.h>

namespace Platform {

std::shared_ptr<HidrawWriter> HidrawWriter::start(int fd)
{
    const int own = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
    if (own < 0)
        return nullptr;
    std::shared_ptr<HidrawWriter> writer(new HidrawWriter(own));
    std::thread([writer] { writer->run(); }).detach();
    return writer;
}

HidrawWriter::~HidrawWriter()
{
    ::close(m_fd);
}

void HidrawWriter::submit(const std::shared_ptr<IoRequest>& request,
                          const std::weak_ptr<HidFile>& file)
{
    m_queue.push_back(
        {request, std::vector<uint8_t>(request->buffer, request->buffer + request->length), file});
    m_waiters.wakeAll();
}

void HidrawWriter::stop()
{
    m_stopping = true;
    m_waiters.wakeAll();
}

void HidrawWriter::run()
{
    for (;;) {
        Item item;
        {
            std::unique_lock<std::mutex> lock(SyncState::lock());
            WaitRegistration registration(m_waiters);
            while (!m_stopping && m_queue.empty())
                Waiter::current().wait(lock);
            if (m_stopping)
                return;
            item = std::move(m_queue.front());
            m_queue.pop_front();
            if (item.request->done || item.request->cancelled)
                continue; // cancelled while it waited
        }
        ssize_t written;
        do {
            written = ::write(m_fd, item.report.data(), item.report.size());
        } while (written < 0 && errno == EINTR);
        const int writeError = errno;
        // Taken before the lock so that it is released after it: when the handle was closed
        // meanwhile this may be the file's last reference, and its node takes the lock as it goes.
        const std::shared_ptr<HidFile> file = item.file.lock();
        std::lock_guard<std::mutex> guard(SyncState::lock());
        if (file)
            file->finishHidrawWrite(item.request, written, writeError);
    }
}

} // namespace Platform
