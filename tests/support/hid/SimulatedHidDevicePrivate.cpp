#include "SimulatedHidDevicePrivate.h"

#include "FixtureNodeHost.h"
#include "PlatformFixtureWire.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace Wire = Platform::FixtureWire;

namespace {
// What the device thread's epoll set reports: the wake-up, the listener or a connection's id.
constexpr uint64_t WakeTag = 0;
constexpr uint64_t ListenerTag = ~uint64_t(0);

void watchDescriptor(int epoll, int fd, uint64_t tag)
{
    epoll_event event{};
    event.events = EPOLLIN;
    event.data.u64 = tag;
    ::epoll_ctl(epoll, EPOLL_CTL_ADD, fd, &event);
}
} // namespace

SimulatedHidDevice::Private::Private(SimulatedHidDevice* device)
    : q(device), m_wakeFd(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)),
      m_epoll(::epoll_create1(EPOLL_CLOEXEC))
{
    if (m_wakeFd >= 0 && m_epoll >= 0)
        watchDescriptor(m_epoll, m_wakeFd, WakeTag);
}

SimulatedHidDevice::Private::~Private()
{
    stop();
    if (m_wakeFd >= 0)
        ::close(m_wakeFd);
    if (m_epoll >= 0)
        ::close(m_epoll);
}

void SimulatedHidDevice::Private::start()
{
    m_thread = std::thread([this] { run(); });
}

void SimulatedHidDevice::Private::stop()
{
    {
        std::lock_guard<std::mutex> guard(m_lock);
        if (m_stopped)
            return;
        m_stopping = true;
    }
    wake();
    if (m_thread.joinable()) {
        if (m_thread.get_id() == std::this_thread::get_id())
            return; // from a hook: the thread ends once the hook returns
        m_thread.join();
    }
    std::lock_guard<std::mutex> guard(m_lock);
    m_stopped = true;
    for (Connection& connection : m_connections)
        ::close(connection.fd);
    m_connections.clear();
    if (m_listenFd >= 0)
        ::close(m_listenFd);
    m_listenFd = -1;
}

void SimulatedHidDevice::Private::attach(FixtureNodeHost* host)
{
    std::lock_guard<std::mutex> guard(m_lock);
    m_host = host;
}

namespace {
// The device whose thread this is; null on every other thread.
thread_local const void* runningDevice = nullptr;
} // namespace

void SimulatedHidDevice::Private::wake()
{
    // Its own thread looks at the tasks and sockets again before it sleeps.
    if (runningDevice == this)
        return;
    const uint64_t one = 1;
    if (m_wakeFd >= 0 && ::write(m_wakeFd, &one, sizeof one) < 0) {
        // The counter is saturated, so the thread wakes anyway.
    }
}

bool SimulatedHidDevice::Private::plug()
{
    std::lock_guard<std::mutex> plugGuard(m_plugLock);
    FixtureNodeHost* host;
    {
        std::lock_guard<std::mutex> guard(m_lock);
        if (m_plugged || m_stopping || !m_host)
            return false;
        host = m_host;
    }
    const int number = host->reserveNodeNumber();
    if (number < 0)
        return false;
    const QByteArray path = host->nodePathFor(number).toLocal8Bit();
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const int fd = ::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0 || size_t(path.size()) >= sizeof address.sun_path) {
        if (fd >= 0)
            ::close(fd);
        host->releaseNodeNumber(number);
        return false;
    }
    std::memcpy(address.sun_path, path.constData(), size_t(path.size()) + 1);
    ::unlink(path.constData());
    if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(fd, 64) != 0 || !host->publishNode(q, number)) {
        ::close(fd);
        ::unlink(path.constData());
        host->releaseNodeNumber(number);
        return false;
    }
    {
        std::lock_guard<std::mutex> guard(m_lock);
        // A replug may come before the thread has closed the gone node's listener.
        if (m_listenerClosing)
            closeListener();
        m_listenFd = fd;
        watchDescriptor(m_epoll, fd, ListenerTag);
        m_nodeNumber = number;
        m_nodePath = QString::fromLocal8Bit(path);
        m_plugged = true;
    }
    wake();
    return true;
}

void SimulatedHidDevice::Private::unplug()
{
    // What the device said before it went reaches the host before the end does.
    if (runningDevice == this)
        flushOutbox();
    std::lock_guard<std::mutex> plugGuard(m_plugLock);
    FixtureNodeHost* host;
    QByteArray path;
    int number;
    bool anyOpen = false;
    {
        std::lock_guard<std::mutex> guard(m_lock);
        if (!m_plugged)
            return;
        host = m_host;
        path = m_nodePath.toLocal8Bit();
        number = m_nodeNumber;
        m_nodePath.clear();
        m_nodeNumber = -1;
        m_tasks.clear();
        m_stalledOutput.clear();
    }
    host->withdrawNode(q);
    ::unlink(path.constData());
    {
        std::lock_guard<std::mutex> guard(m_lock);
        // Gone for everyone at once: no node, no sysfs entries, and open handles see the end.
        // The thread closes the sockets; shutting them down here already ends every open
        // handle's view of the device.
        m_plugged = false;
        if (m_listenFd >= 0) {
            // Out of the set first: a listener that is shut down stays readable.
            ::epoll_ctl(m_epoll, EPOLL_CTL_DEL, m_listenFd, nullptr);
            ::shutdown(m_listenFd, SHUT_RDWR);
        }
        m_listenerClosing = true;
        for (Connection& connection : m_connections) {
            if (connection.stale)
                continue;
            connection.stale = true;
            ::shutdown(connection.fd, SHUT_WR);
            anyOpen = true;
        }
    }
    if (!anyOpen)
        host->releaseNodeNumber(number);
    wake();
}

void SimulatedHidDevice::Private::scheduleInput(const QByteArray& report)
{
    {
        std::unique_lock<std::mutex> lock(m_lock);
        if (!m_plugged)
            return;
        if (m_latencyMs == 0) {
            // Straight into every reader's queue, so the report is there when this returns.
            lock.unlock();
            deliverInput(report);
            return;
        }
        Task task{Task::DeliverInput, report, 0, 0};
        m_tasks.emplace(Clock::now() + std::chrono::milliseconds(m_latencyMs), task);
    }
    wake();
}

void SimulatedHidDevice::Private::setLatency(int milliseconds)
{
    std::lock_guard<std::mutex> guard(m_lock);
    m_latencyMs = std::max(0, milliseconds);
}

void SimulatedHidDevice::Private::setAcceptingOutput(bool accepting)
{
    {
        std::lock_guard<std::mutex> guard(m_lock);
        m_accepting = accepting;
        if (!accepting)
            return;
        const auto now = Clock::now();
        for (const Task& task : m_stalledOutput)
            m_tasks.emplace(now, task);
        m_stalledOutput.clear();
    }
    wake();
}

bool SimulatedHidDevice::Private::isPlugged() const
{
    std::lock_guard<std::mutex> guard(m_lock);
    return m_plugged;
}

int SimulatedHidDevice::Private::openHandleCount() const
{
    std::lock_guard<std::mutex> guard(m_lock);
    int handles = 0;
    for (const Connection& connection : m_connections)
        handles += connection.handles;
    return handles;
}

int SimulatedHidDevice::Private::inputRoom() const
{
    std::lock_guard<std::mutex> guard(m_lock);
    int room = Wire::ReaderQueueLength;
    for (const Connection& connection : m_connections) {
        if (!connection.stale && connection.reader)
            room = std::min(room, Wire::ReaderQueueLength - connection.waiting);
    }
    return room;
}

int SimulatedHidDevice::Private::outputReportCount() const
{
    std::lock_guard<std::mutex> guard(m_lock);
    return m_outputCount;
}

QString SimulatedHidDevice::Private::nodePath() const
{
    std::lock_guard<std::mutex> guard(m_lock);
    return m_nodePath;
}

int SimulatedHidDevice::Private::nodeNumber() const
{
    std::lock_guard<std::mutex> guard(m_lock);
    return m_nodeNumber;
}

SimulatedHidDevice::Private::Connection* SimulatedHidDevice::Private::findConnection(int id)
{
    for (Connection& connection : m_connections) {
        if (connection.id == id)
            return &connection;
    }
    return nullptr;
}

// What the device answers in one round leaves together, one call per connection, the way a
// USB frame carries an acknowledgement and the next input report at once: the host is woken
// once for them.
bool SimulatedHidDevice::Private::sendTo(const Connection& connection,
                                         std::vector<uint8_t> message, bool input)
{
    if (runningDevice == this) {
        m_outbox.push_back({connection.id, input, std::move(message)});
        return true;
    }
    const ssize_t sent =
        ::send(connection.fd, message.data(), message.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
    return sent == ssize_t(message.size());
}

// Packs the messages [first, end) into bundles that fit the host's packets, in order; a lone
// message goes as it is.
void SimulatedHidDevice::Private::packBundles(size_t first, size_t end,
                                              std::vector<Packet>& packets) const
{
    for (size_t i = first; i < end; ++i) {
        const Outgoing& outgoing = m_outbox[i];
        const size_t entry = Wire::BundleEntryHeader + outgoing.message.size();
        const bool alone = end - first == 1 || 1 + entry > Wire::MaxPacketSize;
        if (alone) {
            packets.push_back({outgoing.message, outgoing.input ? 1 : 0});
            continue;
        }
        const bool fits = !packets.empty() && packets.back().bytes[0] == Wire::Bundle &&
                          packets.back().bytes.size() + entry <= Wire::MaxPacketSize;
        if (!fits)
            packets.push_back({{Wire::Bundle}, 0});
        Packet& bundle = packets.back();
        bundle.bytes.push_back(uint8_t(outgoing.message.size()));
        bundle.bytes.push_back(uint8_t(outgoing.message.size() >> 8));
        bundle.bytes.insert(bundle.bytes.end(), outgoing.message.begin(), outgoing.message.end());
        bundle.inputs += outgoing.input ? 1 : 0;
    }
}

void SimulatedHidDevice::Private::flushOutbox()
{
    if (m_outbox.empty())
        return;
    std::lock_guard<std::mutex> guard(m_lock);
    std::vector<Packet> packets;
    for (size_t first = 0; first < m_outbox.size();) {
        const int id = m_outbox[first].connection;
        size_t end = first;
        while (end < m_outbox.size() && m_outbox[end].connection == id)
            ++end;
        Connection* connection = findConnection(id);
        if (connection && !connection->stale) {
            packets.clear();
            packBundles(first, end, packets);
            for (const Packet& packet : packets) {
                const ssize_t sent = ::send(connection->fd, packet.bytes.data(), packet.bytes.size(),
                                            MSG_DONTWAIT | MSG_NOSIGNAL);
                // Reports that found the reader's socket full never reached its queue.
                if (sent != ssize_t(packet.bytes.size()))
                    connection->waiting = std::max(0, connection->waiting - packet.inputs);
            }
        }
        first = end;
    }
    m_outbox.clear();
}

// How long the thread may sleep; false for no limit.
bool SimulatedHidDevice::Private::sleepLimit(timespec& timeout) const
{
    if (m_tasks.empty())
        return false;
    // The kernel ends a timed wait tens of microseconds late: the thread wakes that much early
    // and waits out the rest awake (runDueTasks), so a delayed report leaves when it is due.
    const auto wait = std::max(Clock::duration::zero(),
                               m_tasks.begin()->first - EarlyWake - Clock::now());
    const auto nanoseconds = std::chrono::duration_cast<std::chrono::nanoseconds>(wait).count();
    timeout.tv_sec = time_t(nanoseconds / 1000000000);
    timeout.tv_nsec = long(nanoseconds % 1000000000);
    return true;
}

void SimulatedHidDevice::Private::run()
{
    // The kernel may let a timed wait run 50 us long by default, on every delayed report.
    ::prctl(PR_SET_TIMERSLACK, 1UL, 0UL, 0UL, 0UL);
    runningDevice = this;
    std::vector<int> readable;
    constexpr int MaxEvents = 16;
    epoll_event events[MaxEvents];
    for (;;) {
        timespec timeout{};
        bool limited;
        {
            std::lock_guard<std::mutex> guard(m_lock);
            if (m_stopping)
                return;
            if (m_listenerClosing)
                closeListener();
            limited = sleepLimit(timeout);
        }
        const int count =
            ::epoll_pwait2(m_epoll, events, MaxEvents, limited ? &timeout : nullptr, nullptr);
        if (count < 0 && errno != EINTR)
            return;
        // Only what is ready is read: no failing read or accept on every wake.
        readable.clear();
        for (int i = 0; i < count; ++i) {
            const uint64_t tag = events[i].data.u64;
            if (tag == WakeTag) {
                uint64_t counter;
                if (::read(m_wakeFd, &counter, sizeof counter) < 0) {
                    // Another wake drained it; nothing is lost.
                }
            } else if (tag == ListenerTag) {
                acceptConnections();
            } else {
                readable.push_back(int(tag));
            }
        }
        for (int id : readable) {
            if (!serviceConnection(id))
                closeConnection(id);
        }
        runDueTasks();
        flushOutbox();
    }
}

// Requires m_lock. The listener left the epoll set when the device was unplugged and is used
// only under m_lock, so any thread may close it.
void SimulatedHidDevice::Private::closeListener()
{
    if (m_listenFd >= 0)
        ::close(m_listenFd);
    m_listenFd = -1;
    m_listenerClosing = false;
}

void SimulatedHidDevice::Private::acceptConnections()
{
    std::lock_guard<std::mutex> guard(m_lock);
    if (m_listenFd < 0 || m_listenerClosing)
        return;
    // One per wake: the next poll reports another that is waiting.
    const int fd = ::accept4(m_listenFd, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
    if (fd >= 0) {
        Connection connection;
        connection.id = m_nextConnectionId++;
        connection.fd = fd;
        connection.nodeNumber = m_nodeNumber;
        m_connections.push_back(connection);
        watchDescriptor(m_epoll, fd, uint64_t(connection.id));
    }
}

// One message per wake of a readable connection: the next poll reports more, and no read
// runs dry.
bool SimulatedHidDevice::Private::serviceConnection(int id)
{
    uint8_t message[Wire::MaxMessageSize + 16];
    for (;;) {
        int fd;
        {
            std::lock_guard<std::mutex> guard(m_lock);
            Connection* connection = findConnection(id);
            if (!connection)
                return true;
            fd = connection->fd;
        }
        const ssize_t size = ::recv(fd, message, sizeof message, MSG_DONTWAIT | MSG_TRUNC);
        if (size < 0 && errno == EINTR)
            continue;
        if (size < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
            return true;
        if (size <= 0)
            return false;
        if (size_t(size) <= sizeof message)
            handleMessage(id, message, size_t(size));
        return true;
    }
}

void SimulatedHidDevice::Private::handleMessage(int id, const uint8_t* message, size_t size)
{
    const uint8_t type = message[0];
    std::unique_lock<std::mutex> lock(m_lock);
    Connection* connection = findConnection(id);
    if (connection && (type == Wire::HandleOpened || type == Wire::HandleClosed)) {
        connection->handles += type == Wire::HandleOpened ? 1 : -1;
        return;
    }
    if (!connection || connection->stale)
        return; // the node has gone: requests on it are never answered
    if (type == Wire::Hello && size >= 2) {
        connection->reader = (message[1] & Wire::AccessRead) != 0;
        sendTo(*connection, {Wire::Welcome});
        return;
    }
    if (type == Wire::Consumed) {
        const int count = size >= 2 ? message[1] : 1;
        connection->waiting = std::max(0, connection->waiting - count);
        return;
    }
    if (size < Wire::HeaderSize)
        return;
    const uint32_t sequence = Wire::GetSeq(message + 1);
    const QByteArray report(reinterpret_cast<const char*>(message + Wire::HeaderSize),
                            int(size - Wire::HeaderSize));
    if (type == Wire::Output) {
        Task task{Task::TakeOutput, report, id, sequence};
        m_tasks.emplace(Clock::now() + std::chrono::milliseconds(m_latencyMs), task);
        return;
    }
    if (type == Wire::SetFeature || type == Wire::GetFeature) {
        lock.unlock();
        handleFeature(id, type, sequence, report);
    }
}

void SimulatedHidDevice::Private::handleFeature(int id, uint8_t type, uint32_t sequence,
                                                const QByteArray& report)
{
    QByteArray reply = report;
    bool ok;
    if (type == Wire::SetFeature) {
        ok = q->handleSetFeature(report);
    } else {
        ok = q->handleGetFeature(reply);
        // The host's buffer has a fixed size: the reply is cut or zero-padded to it.
        reply = reply.leftJustified(report.size(), '\0', true);
    }
    std::vector<uint8_t> message(Wire::HeaderSize + 1 + size_t(reply.size()));
    message[0] = Wire::FeatureReply;
    Wire::PutSeq(&message[1], sequence);
    message[Wire::HeaderSize] = ok ? 1 : 0;
    std::memcpy(message.data() + Wire::HeaderSize + 1, reply.constData(), size_t(reply.size()));
    std::lock_guard<std::mutex> guard(m_lock);
    Connection* connection = findConnection(id);
    if (connection && !connection->stale)
        sendTo(*connection, std::move(message));
}

void SimulatedHidDevice::Private::runDueTasks()
{
    for (;;) {
        Task task;
        Clock::time_point due;
        {
            std::lock_guard<std::mutex> guard(m_lock);
            if (m_stopping || m_tasks.empty())
                return;
            due = m_tasks.begin()->first;
        }
        const auto now = Clock::now();
        if (due > now + EarlyWake)
            return;
        if (due > now) {
            std::this_thread::yield(); // others run meanwhile; the task is taken when due
            continue;
        }
        {
            std::lock_guard<std::mutex> guard(m_lock);
            if (m_stopping || m_tasks.empty() || m_tasks.begin()->first > Clock::now())
                continue;
            task = m_tasks.begin()->second;
            m_tasks.erase(m_tasks.begin());
            if (task.kind == Task::TakeOutput && !m_accepting) {
                m_stalledOutput.push_back(task);
                continue;
            }
        }
        if (task.kind == Task::DeliverInput)
            deliverInput(task.data);
        else
            takeOutput(task);
    }
}

void SimulatedHidDevice::Private::deliverInput(const QByteArray& report)
{
    std::vector<uint8_t> message(1 + size_t(report.size()));
    message[0] = Wire::Input;
    std::memcpy(message.data() + 1, report.constData(), size_t(report.size()));
    std::lock_guard<std::mutex> guard(m_lock);
    if (!m_plugged)
        return;
    for (Connection& connection : m_connections) {
        if (connection.stale || !connection.reader || connection.waiting >= Wire::ReaderQueueLength)
            continue; // a full queue drops the report, as hidraw does
        if (sendTo(connection, message, true))
            ++connection.waiting;
    }
}

void SimulatedHidDevice::Private::takeOutput(const Task& task)
{
    {
        std::lock_guard<std::mutex> guard(m_lock);
        Connection* connection = findConnection(task.connection);
        if (!connection || connection->stale)
            return;
        std::vector<uint8_t> ack(Wire::HeaderSize);
        ack[0] = Wire::OutputTaken;
        Wire::PutSeq(&ack[1], task.sequence);
        sendTo(*connection, std::move(ack));
        ++m_outputCount;
    }
    q->handleOutputReport(task.data);
}

void SimulatedHidDevice::Private::closeConnection(int id)
{
    int releasedNumber = -1;
    FixtureNodeHost* host;
    {
        std::lock_guard<std::mutex> guard(m_lock);
        host = m_host;
        auto it = std::find_if(m_connections.begin(), m_connections.end(),
                               [id](const Connection& c) { return c.id == id; });
        if (it == m_connections.end())
            return;
        const bool stale = it->stale;
        const int number = it->nodeNumber;
        ::close(it->fd);
        m_connections.erase(it);
        const bool lastOnGoneNode =
            stale && std::none_of(m_connections.begin(), m_connections.end(),
                                  [number](const Connection& c) { return c.nodeNumber == number; });
        if (lastOnGoneNode)
            releasedNumber = number;
    }
    if (releasedNumber >= 0 && host)
        host->releaseNodeNumber(releasedNumber);
}
