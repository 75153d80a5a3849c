#include "HidNode.h"

#include "HidFile.h"
#include "HidrawWriter.h"
#include "IoReactor.h"
#include "IoRequest.h"
#include "PlatformFixtureWire.h"
#include "SyncState.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <map>
#include <sys/socket.h>
#include <sys/time.h>
#include <sys/un.h>
#include <unistd.h>

namespace Platform {

namespace {

namespace Wire = FixtureWire;

std::atomic<uint64_t> nextNodeId{1};
// A node that never runs dry must not keep the other nodes waiting.
constexpr int MaxReceivesPerWakeup = 64;

DWORD errorFromOpenErrno(int error)
{
    switch (error) {
    case EACCES:
    case EPERM:
    case EBUSY:
        return ERROR_ACCESS_DENIED;
    case ENOENT:
    case ENODEV:
    case ENXIO:
    case ECONNREFUSED:
        return ERROR_FILE_NOT_FOUND;
    default:
        return ERROR_GEN_FAILURE;
    }
}

// The nodes open in the process, by path. Guarded by its own lock, which is taken before any
// other.
std::mutex& tableLock()
{
    static auto* lock = new std::mutex;
    return *lock;
}

std::map<std::string, std::weak_ptr<HidNode>>& openNodes()
{
    static auto* nodes = new std::map<std::string, std::weak_ptr<HidNode>>;
    return *nodes;
}

int connectFixture(const std::string& path, DWORD& error)
{
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    if (path.size() >= sizeof address.sun_path) {
        error = ERROR_FILE_NOT_FOUND;
        return -1;
    }
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    const int fd = ::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        error = ERROR_NOT_ENOUGH_MEMORY;
        return -1;
    }
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        error = errorFromOpenErrno(errno);
        ::close(fd);
        return -1;
    }
    // Like open() of hidraw, the node gets every report sent after it is open: wait until the
    // device has registered it.
    const uint8_t hello[2] = {Wire::Hello, Wire::AccessRead | Wire::AccessWrite};
    const timeval timeout{5, 0};
    uint8_t reply[Wire::MaxMessageSize];
    if (::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout) != 0 ||
        ::send(fd, hello, sizeof hello, MSG_NOSIGNAL) != ssize_t(sizeof hello) ||
        ::recv(fd, reply, sizeof reply, 0) != 1 || reply[0] != Wire::Welcome) {
        error = ERROR_FILE_NOT_FOUND;
        ::close(fd);
        return -1;
    }
    return fd;
}

int openHidrawMode(const std::string& path, int mode, DWORD& error)
{
    const int fd = ::open(path.c_str(), mode | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0)
        error = errorFromOpenErrno(errno);
    return fd;
}

int requestedMode(DWORD access)
{
    if (!(access & GENERIC_WRITE))
        return O_RDONLY;
    if (!(access & GENERIC_READ))
        return O_WRONLY;
    return O_RDWR;
}

} // namespace

HidNode::HidNode(Kind kind, int fd, bool reads)
    : m_kind(kind), m_fd(fd), m_reads(reads), m_id(nextNodeId.fetch_add(1))
{}

HidNode::~HidNode()
{
    if (m_writer) {
        std::lock_guard<std::mutex> guard(SyncState::lock());
        m_writer->stop();
    }
    ::close(m_fd);
}

// A fixture connection carries every handle's transfers; a hidraw node is opened for what the
// handle asks, as its own open() would be.
int HidNode::open(const std::string& path, Kind kind, DWORD access, DWORD& error)
{
    if (kind == Kind::Fixture)
        return connectFixture(path, error);
    return openHidrawMode(path, requestedMode(access), error);
}

std::shared_ptr<HidNode> HidNode::attach(const std::string& path, Kind kind, DWORD access,
                                         HidFile* file, DWORD& error)
{
    std::lock_guard<std::mutex> table(tableLock());
    // Handles on a hidraw node share it when they ask for the same access.
    const std::string key =
        kind == Kind::Fixture ? path : path + '\n' + std::to_string(requestedMode(access));
    std::weak_ptr<HidNode>& slot = openNodes()[key];
    std::shared_ptr<HidNode> node = slot.lock();
    if (node && node->m_kind == kind && node->addFile(file)) {
        if (kind == Kind::Fixture) {
            const uint8_t opened[1] = {Wire::HandleOpened};
            node->sendMessage(opened, sizeof opened);
        }
        return node;
    }
    const int fd = open(path, kind, access, error);
    if (fd < 0)
        return nullptr;
    node.reset(new HidNode(kind, fd, kind == Kind::Fixture || (access & GENERIC_READ)));
    if (node->m_reads && !IoReactor::instance().watch(node)) {
        error = ERROR_NOT_ENOUGH_MEMORY;
        return nullptr;
    }
    {
        std::lock_guard<std::mutex> guard(SyncState::lock());
        node->m_files.push_back(file);
    }
    slot = node; // a node it replaces keeps serving the handles it has
    return node;
}

// What the node holds already arrived before the handle was open: it goes to the others first.
// false when the node has gone or its last handle has closed it meanwhile.
bool HidNode::addFile(HidFile* file)
{
    std::lock_guard<std::mutex> receiving(m_receiveLock);
    int taken;
    do {
        taken = m_kind == Kind::Fixture ? receiveFixtureBatch() : receiveHidrawReport(false);
    } while (taken > 0);
    std::lock_guard<std::mutex> guard(SyncState::lock());
    if (m_gone || m_closed)
        return false;
    m_files.push_back(file);
    return true;
}

void HidNode::detach(HidFile* file)
{
    bool last;
    {
        std::lock_guard<std::mutex> guard(SyncState::lock());
        auto it = std::find(m_files.begin(), m_files.end(), file);
        if (it == m_files.end())
            return;
        m_files.erase(it);
        last = m_files.empty();
        m_closed = last;
        if (last && m_writer)
            m_writer->stop();
    }
    if (!last) {
        if (m_kind == Kind::Fixture) {
            const uint8_t closed[1] = {Wire::HandleClosed};
            sendMessage(closed, sizeof closed);
        }
        return;
    }
    if (m_reads)
        IoReactor::instance().unwatch(this);
    if (m_kind == Kind::Fixture)
        ::shutdown(m_fd, SHUT_RDWR); // the device sees the connection end now
}

bool HidNode::sendMessage(const uint8_t* message, size_t size)
{
    ssize_t sent;
    do {
        sent = ::send(m_fd, message, size, MSG_NOSIGNAL);
    } while (sent < 0 && errno == EINTR);
    return sent == ssize_t(size);
}

bool HidNode::submitHidrawWrite(const std::shared_ptr<IoRequest>& request,
                                const std::shared_ptr<HidFile>& file)
{
    if (!m_writer)
        m_writer = HidrawWriter::start(m_fd);
    if (!m_writer)
        return false;
    m_writer->submit(request, file);
    return true;
}

void HidNode::markGone()
{
    m_gone = true;
    for (HidFile* file : m_files)
        file->markGone();
}

// Like read() of hidraw, taking the report frees its place in the device's queue. Every handle
// opened for reading gets its copy.
void HidNode::deliverInput(const uint8_t* report, size_t size, int& credits)
{
    ++credits;
    for (HidFile* file : m_files)
        file->deliverInput(report, size);
}

// The node takes each report off the socket as soon as it arrives, so the device's queue for
// it never fills while a few credits are held back: they go in batches of a quarter of the
// queue, and the device is not woken for every report.
void HidNode::sendCredits(int credits)
{
    if (m_kind != Kind::Fixture)
        return;
    constexpr int CreditBatch = Wire::ReaderQueueLength / 4;
    m_heldCredits += credits;
    if (m_heldCredits < CreditBatch)
        return;
    const uint8_t message[2] = {Wire::Consumed, uint8_t(m_heldCredits)};
    sendMessage(message, sizeof message);
    m_heldCredits = 0;
}

void HidNode::handleFixturePacket(const uint8_t* packet, size_t size, int& credits)
{
    if (size < 1 || packet[0] != Wire::Bundle) {
        handleFixtureMessage(packet, size, credits);
        return;
    }
    size_t at = 1;
    while (size - at >= Wire::BundleEntryHeader) {
        const size_t length = Wire::GetLength(packet + at);
        at += Wire::BundleEntryHeader;
        if (length > size - at)
            return; // cut short: not a bundle of ours
        if (length > 0 && packet[at] != Wire::Bundle)
            handleFixtureMessage(packet + at, length, credits);
        at += length;
    }
}

void HidNode::handleFixtureMessage(const uint8_t* message, size_t size, int& credits)
{
    if (size < 1)
        return;
    if (message[0] == Wire::Input) {
        deliverInput(message + 1, size - 1, credits);
        return;
    }
    if (size < Wire::HeaderSize)
        return;
    const uint32_t sequence = Wire::GetSeq(message + 1);
    if (message[0] == Wire::OutputTaken) {
        for (HidFile* file : m_files) {
            if (file->finishSequenced(IoRequest::Operation::Write, sequence, nullptr, 0, true))
                return;
        }
    } else if (message[0] == Wire::FeatureReply && size > Wire::HeaderSize) {
        const bool ok = message[Wire::HeaderSize] != 0;
        const uint8_t* data = message + Wire::HeaderSize + 1;
        const size_t dataSize = size - Wire::HeaderSize - 1;
        for (HidFile* file : m_files) {
            if (file->finishSequenced(IoRequest::Operation::GetFeature, sequence, data, dataSize,
                                      ok) ||
                file->finishSequenced(IoRequest::Operation::SetFeature, sequence, data, dataSize,
                                      ok))
                return;
        }
    }
}

// Takes up to a batch of messages off the socket in one call: how many it took when the batch
// was full, 0 once the socket is empty, -1 once the device has hung up.
int HidNode::receiveFixtureBatch()
{
    constexpr unsigned BatchSize = 8;
    constexpr size_t SlotSize = Wire::MaxPacketSize;
    static thread_local std::vector<uint8_t> storage(BatchSize * SlotSize);
    iovec slots[BatchSize];
    mmsghdr headers[BatchSize];
    std::memset(headers, 0, sizeof headers);
    for (unsigned i = 0; i < BatchSize; ++i) {
        slots[i] = {storage.data() + i * SlotSize, SlotSize};
        headers[i].msg_hdr.msg_iov = &slots[i];
        headers[i].msg_hdr.msg_iovlen = 1;
    }
    int received;
    do {
        received = ::recvmmsg(m_fd, headers, BatchSize, MSG_DONTWAIT, nullptr);
    } while (received < 0 && errno == EINTR);
    if (received < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
        return 0;
    int credits = 0;
    {
        const DeferredWakes wakes; // once the lock is let go
        std::lock_guard<std::mutex> guard(SyncState::lock());
        for (int i = 0; i < received; ++i) {
            const size_t size = headers[i].msg_len;
            if (size == 0 || (headers[i].msg_hdr.msg_flags & MSG_TRUNC))
                continue; // not a message of ours: drop it
            handleFixturePacket(storage.data() + size_t(i) * SlotSize, size, credits);
        }
        // An error, or an empty packet at the head of the batch: the device has hung up.
        if (received <= 0 || headers[0].msg_len == 0) {
            markGone();
            received = -1;
        }
    }
    sendCredits(credits);
    return received < 0 ? -1 : (received < int(BatchSize) ? 0 : received);
}

// Takes one report off the hidraw node: 1 when it took one, 0 when there is none, -1 once the
// device has gone.
int HidNode::receiveHidrawReport(bool hungUp)
{
    uint8_t report[Wire::MaxReportSize];
    ssize_t size;
    do {
        size = ::read(m_fd, report, sizeof report);
    } while (size < 0 && errno == EINTR);
    if (size < 0 && (errno == EAGAIN || errno == EWOULDBLOCK) && !hungUp)
        return 0;
    const DeferredWakes wakes;
    std::lock_guard<std::mutex> guard(SyncState::lock());
    if (size <= 0) { // hidraw never reads 0 bytes: anything else at its path has ended
        markGone();
        return -1;
    }
    int credits = 0;
    deliverInput(report, size_t(size), credits);
    return 1;
}

// Whichever thread serves the node takes what it holds, in order, up to a bound; the rest is
// left to the reactor's thread, after the other nodes. A receive that finds the node empty ends
// it, so nothing is left behind that no wake-up would announce.
bool HidNode::onReadable(bool hungUp)
{
    std::lock_guard<std::mutex> receiving(m_receiveLock);
    for (int round = 0; round < MaxReceivesPerWakeup; ++round) {
        const int taken =
            m_kind == Kind::Fixture ? receiveFixtureBatch() : receiveHidrawReport(hungUp);
        if (taken < 0)
            return false;
        if (taken == 0)
            return true;
    }
    std::weak_ptr<HidNode> self = shared_from_this();
    IoReactor::instance().post([self] {
        if (auto node = self.lock())
            node->onReadable(false);
    });
    return true;
}

} // namespace Platform
