#include "IoReactor.h"

#include "HidFile.h"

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
// The id of the posted-task wake-up; files count from 1.
constexpr uint64_t PostedId = 0;
} // namespace

IoReactor::IoReactor()
    : m_epoll(::epoll_create1(EPOLL_CLOEXEC)), m_postedFd(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK))
{
    epoll_event event{};
    event.events = EPOLLIN;
    event.data.u64 = PostedId;
    if (m_epoll >= 0 && m_postedFd >= 0)
        ::epoll_ctl(m_epoll, EPOLL_CTL_ADD, m_postedFd, &event);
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

void IoReactor::post(std::function<void()> task)
{
    {
        std::lock_guard<std::mutex> guard(m_lock);
        m_posted.push_back(std::move(task));
    }
    const uint64_t one = 1;
    if (::write(m_postedFd, &one, sizeof one) < 0) {
        // A saturated counter still wakes the reactor.
    }
}

void IoReactor::runPosted()
{
    uint64_t count = 0;
    if (::read(m_postedFd, &count, sizeof count) < 0) {
        // Nothing to acknowledge: the tasks below are run all the same.
    }
    std::deque<std::function<void()>> tasks;
    {
        std::lock_guard<std::mutex> guard(m_lock);
        tasks.swap(m_posted);
    }
    for (const auto& task : tasks)
        task();
}

void IoReactor::dispatch(uint64_t id, uint32_t events)
{
    if (id == PostedId) {
        runPosted();
        return;
    }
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
