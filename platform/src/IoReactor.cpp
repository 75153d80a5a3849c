#include "IoReactor.h"

#include "HidFile.h"

#include <cerrno>
#include <sys/epoll.h>
#include <unistd.h>

namespace Platform {

IoReactor& IoReactor::instance()
{
    // Never destroyed: its thread serves the process to the end.
    static auto* reactor = new IoReactor;
    return *reactor;
}

IoReactor::IoReactor() : m_epoll(::epoll_create1(EPOLL_CLOEXEC))
{
    m_thread = std::thread([this] { run(); });
    m_thread.detach();
}

bool IoReactor::watch(const std::shared_ptr<HidFile>& file)
{
    std::lock_guard<std::mutex> guard(m_lock);
    epoll_event event{};
    event.events = EPOLLIN;
    event.data.u64 = file->id();
    if (m_epoll < 0 || ::epoll_ctl(m_epoll, EPOLL_CTL_ADD, file->fd(), &event) != 0)
        return false;
    m_files[file->id()] = file;
    return true;
}

void IoReactor::unwatch(const HidFile* file)
{
    std::lock_guard<std::mutex> guard(m_lock);
    auto it = m_files.find(file->id());
    if (it == m_files.end())
        return;
    ::epoll_ctl(m_epoll, EPOLL_CTL_DEL, file->fd(), nullptr);
    m_files.erase(it);
}

void IoReactor::dispatch(uint64_t id, uint32_t events)
{
    std::shared_ptr<HidFile> file;
    {
        std::lock_guard<std::mutex> guard(m_lock);
        auto it = m_files.find(id);
        if (it == m_files.end())
            return;
        file = it->second;
    }
    if (!file->onReadable((events & (EPOLLERR | EPOLLHUP)) != 0))
        unwatch(file.get());
}

void IoReactor::run()
{
    epoll_event events[32];
    for (;;) {
        const int count = ::epoll_wait(m_epoll, events, 32, -1);
        if (count < 0) {
            if (errno == EINTR)
                continue;
            return;
        }
        for (int i = 0; i < count; ++i)
            dispatch(events[i].data.u64, events[i].events);
    }
}

} // namespace Platform
