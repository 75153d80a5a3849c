#include "HidFile.h"

#include "HidDeviceFacts.h"
#include "HidrawWriter.h"
#include "IoReactor.h"
#include "PlatformFixtureWire.h"
#include "SyncState.h"
#include "SysfsFiles.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <fcntl.h>
#include <linux/hidraw.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/un.h>
#include <unistd.h>

namespace Platform {

namespace {

namespace Wire = FixtureWire;

// A feature request travels on the control pipe, whose transfers the kernel gives up on after
// five seconds.
constexpr auto FeatureTimeout = std::chrono::milliseconds(5000);

std::atomic<uint64_t> nextFileId{1};
// A node that never runs dry must not keep the reactor from the others.
constexpr int MaxMessagesPerWakeup = 256;

DWORD errorFromOpenErrno(int error)
{
    switch (error) {
    case EACCES:
    case EPERM:
        return ERROR_ACCESS_DENIED;
    case ENOENT:
    case ENODEV:
    case ENXIO:
    case ECONNREFUSED:
        return ERROR_FILE_NOT_FOUND;
    case EBUSY:
        return ERROR_ACCESS_DENIED;
    default:
        return ERROR_GEN_FAILURE;
    }
}

bool readCapabilities(const HidInterface& hidInterface, ReportCapabilities& caps)
{
    const auto facts = HidDeviceFacts::of(hidInterface);
    caps = facts->capabilities;
    return facts->hasCapabilities;
}

int connectFixture(const std::string& path, DWORD access, DWORD& error)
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
    uint8_t hello[2] = {Wire::Hello, 0};
    if (access & GENERIC_READ)
        hello[1] |= Wire::AccessRead;
    if (access & GENERIC_WRITE)
        hello[1] |= Wire::AccessWrite;
    // Like open() of hidraw, the handle gets every report sent after it is open: wait until
    // the device has registered it.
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

int openHidraw(const std::string& path, DWORD access, DWORD& error)
{
    int mode = O_RDWR;
    if (!(access & GENERIC_WRITE))
        mode = O_RDONLY;
    else if (!(access & GENERIC_READ))
        mode = O_WRONLY;
    const int fd = ::open(path.c_str(), mode | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0)
        error = errorFromOpenErrno(errno);
    return fd;
}

} // namespace

HidFile::HidFile(Node node, int fd, DWORD access, bool overlapped,
                 const HidInterface& hidInterface, const ReportCapabilities* caps)
    : KernelObject(Kind::File), m_node(node), m_fd(fd), m_access(access), m_overlapped(overlapped),
      m_id(nextFileId.fetch_add(1)), m_interface(hidInterface)
{
    if (caps) {
        m_caps = *caps;
        m_hasCaps = true;
    }
}

HidFile::~HidFile()
{
    if (m_writer) {
        std::lock_guard<std::mutex> guard(SyncState::lock());
        m_writer->stop();
    }
    if (m_fd >= 0)
        ::close(m_fd);
}

std::shared_ptr<HidFile> HidFile::open(const std::string& devicePath, DWORD access,
                                       bool overlapped, DWORD& error)
{
    HidInterface hidInterface;
    struct stat info;
    if (!HidInterface::locate(devicePath, hidInterface) || ::stat(devicePath.c_str(), &info) != 0) {
        error = ERROR_FILE_NOT_FOUND;
        return nullptr;
    }
    ReportCapabilities caps;
    const bool hasCaps = readCapabilities(hidInterface, caps);
    const bool transfers = (access & (GENERIC_READ | GENERIC_WRITE)) != 0;
    // Windows opens keyboards and mice for itself; others may only query them.
    if (transfers && hasCaps && caps.keyboardOrMouse) {
        error = ERROR_ACCESS_DENIED;
        return nullptr;
    }
    Node node = Node::QueryOnly;
    int fd = -1;
    if (transfers) {
        if (S_ISSOCK(info.st_mode)) {
            node = Node::Fixture;
            fd = connectFixture(devicePath, access, error);
        } else if (S_ISCHR(info.st_mode)) {
            node = Node::Hidraw;
            fd = openHidraw(devicePath, access, error);
        } else {
            error = ERROR_FILE_NOT_FOUND;
            return nullptr;
        }
        if (fd < 0)
            return nullptr;
    }
    std::shared_ptr<HidFile> file(
        new HidFile(node, fd, access, overlapped, hidInterface, hasCaps ? &caps : nullptr));
    const bool needsReactor =
        node == Node::Fixture || (node == Node::Hidraw && (access & GENERIC_READ));
    if (needsReactor && !IoReactor::instance().watch(file)) {
        error = ERROR_NOT_ENOUGH_MEMORY;
        return nullptr;
    }
    return file;
}

ULONG HidFile::inputBufferCount() const
{
    std::lock_guard<std::mutex> guard(SyncState::lock());
    return ULONG(m_inputBufferCount);
}

void HidFile::setInputBufferCount(ULONG count)
{
    std::lock_guard<std::mutex> guard(SyncState::lock());
    m_inputBufferCount = count;
    while (m_inputQueue.size() > m_inputBufferCount)
        m_inputQueue.pop_front();
}

void HidFile::fillReadBuffer(IoRequest& request, const uint8_t* report, size_t size) const
{
    const size_t length = m_caps.inputLength;
    std::memset(request.buffer, 0, length);
    if (m_caps.numbered) {
        std::memcpy(request.buffer, report, std::min(size, length));
    } else {
        // hidraw leaves out the report id of an unnumbered device; Windows delivers it as 0.
        std::memcpy(request.buffer + 1, report, std::min(size, length - 1));
    }
    request.complete(0, DWORD(length));
}

DWORD HidFile::startRead(const std::shared_ptr<IoRequest>& request)
{
    if (m_node == Node::QueryOnly || !(m_access & GENERIC_READ))
        return ERROR_ACCESS_DENIED;
    if (!m_hasCaps || m_caps.inputLength == 0)
        return ERROR_INVALID_FUNCTION;
    if (request->length < m_caps.inputLength)
        return ERROR_INVALID_USER_BUFFER;
    std::lock_guard<std::mutex> guard(SyncState::lock());
    if (m_closed)
        return ERROR_INVALID_HANDLE;
    if (m_inputQueue.empty() && m_gone)
        return ERROR_DEVICE_NOT_CONNECTED;
    request->markStarted();
    if (!m_inputQueue.empty()) {
        const std::vector<uint8_t> report = std::move(m_inputQueue.front());
        m_inputQueue.pop_front();
        fillReadBuffer(*request, report.data(), report.size());
    } else {
        m_pending.push_back(request);
    }
    return 0;
}

DWORD HidFile::startWrite(const std::shared_ptr<IoRequest>& request)
{
    if (m_node == Node::QueryOnly || !(m_access & GENERIC_WRITE))
        return ERROR_ACCESS_DENIED;
    if (!m_hasCaps || m_caps.outputLength == 0 || request->length != m_caps.outputLength)
        return ERROR_INVALID_PARAMETER;
    return m_node == Node::Fixture ? writeFixture(request) : writeHidraw(request);
}

DWORD HidFile::writeHidraw(const std::shared_ptr<IoRequest>& request)
{
    std::lock_guard<std::mutex> guard(SyncState::lock());
    if (m_closed)
        return ERROR_INVALID_HANDLE;
    if (m_gone)
        return ERROR_DEVICE_NOT_CONNECTED;
    if (!m_writer)
        m_writer = HidrawWriter::start(m_fd);
    if (!m_writer)
        return ERROR_NOT_ENOUGH_MEMORY;
    request->markStarted();
    m_pending.push_back(request);
    m_writer->submit(request, shared_from_this());
    return 0;
}

void HidFile::finishHidrawWrite(const std::shared_ptr<IoRequest>& request, ssize_t written,
                                int writeError)
{
    auto it = std::find(m_pending.begin(), m_pending.end(), request);
    if (it == m_pending.end() || request->cancelled)
        return; // cancelled meanwhile: its abort follows
    m_pending.erase(it);
    if (written >= 0) {
        request->complete(0, DWORD(written));
    } else if (writeError == ENODEV || writeError == EIO || writeError == ESHUTDOWN) {
        request->complete(ERROR_DEVICE_NOT_CONNECTED, 0);
        markGone();
    } else {
        request->complete(ERROR_GEN_FAILURE, 0);
    }
}

DWORD HidFile::writeFixture(const std::shared_ptr<IoRequest>& request)
{
    // A report of the wire's largest size is built on the stack; only a larger one allocates.
    const size_t size = Wire::HeaderSize + request->length;
    uint8_t onStack[Wire::MaxMessageSize];
    std::vector<uint8_t> large(size > sizeof onStack ? size : 0);
    uint8_t* message = large.empty() ? onStack : large.data();
    {
        std::lock_guard<std::mutex> guard(SyncState::lock());
        if (m_closed)
            return ERROR_INVALID_HANDLE;
        if (m_gone)
            return ERROR_DEVICE_NOT_CONNECTED;
        request->markStarted();
        request->sequence = m_nextSequence++;
        m_pending.push_back(request);
    }
    message[0] = Wire::Output;
    Wire::PutSeq(&message[1], request->sequence);
    std::memcpy(&message[Wire::HeaderSize], request->buffer, request->length);
    if (!sendMessage(message, size)) {
        std::lock_guard<std::mutex> guard(SyncState::lock());
        markGone();
    }
    return 0;
}

DWORD HidFile::transferFeature(IoRequest::Operation operation, uint8_t* buffer, DWORD length)
{
    if (m_node == Node::QueryOnly)
        return ERROR_ACCESS_DENIED;
    if (!buffer || length < 1 || length > Wire::MaxReportSize)
        return ERROR_INVALID_PARAMETER;
    return m_node == Node::Fixture ? featureFixture(operation, buffer, length)
                                   : featureHidraw(operation, buffer, length);
}

DWORD HidFile::featureHidraw(IoRequest::Operation operation, uint8_t* buffer, DWORD length)
{
    const unsigned long request = operation == IoRequest::Operation::GetFeature
                                      ? HIDIOCGFEATURE(length)
                                      : HIDIOCSFEATURE(length);
    int result;
    do {
        result = ::ioctl(m_fd, request, buffer);
    } while (result < 0 && errno == EINTR);
    if (result >= 0)
        return 0;
    if (errno == ENODEV || errno == EIO) {
        std::lock_guard<std::mutex> guard(SyncState::lock());
        markGone();
        return ERROR_DEVICE_NOT_CONNECTED;
    }
    return ERROR_GEN_FAILURE;
}

DWORD HidFile::featureFixture(IoRequest::Operation operation, uint8_t* buffer, DWORD length)
{
    auto request = std::make_shared<IoRequest>();
    request->operation = operation;
    request->buffer = buffer;
    request->length = length;
    std::vector<uint8_t> message(Wire::HeaderSize + length);
    {
        std::lock_guard<std::mutex> guard(SyncState::lock());
        if (m_closed)
            return ERROR_INVALID_HANDLE;
        if (m_gone)
            return ERROR_DEVICE_NOT_CONNECTED;
        request->sequence = m_nextSequence++;
        m_pending.push_back(request);
    }
    message[0] =
        operation == IoRequest::Operation::GetFeature ? Wire::GetFeature : Wire::SetFeature;
    Wire::PutSeq(&message[1], request->sequence);
    std::memcpy(&message[Wire::HeaderSize], buffer, length);
    const bool sent = sendMessage(message.data(), message.size());
    std::unique_lock<std::mutex> lock(SyncState::lock());
    if (!sent)
        markGone();
    const auto deadline = std::chrono::steady_clock::now() + FeatureTimeout;
    {
        WaitRegistration registration(request->waiters);
        while (!request->done &&
               Waiter::current().waitUntil(lock, deadline) != std::cv_status::timeout) {
        }
    }
    if (!request->done) {
        // The reply may still come; once the request is off the list it cannot reach buffer.
        m_pending.remove(request);
        return ERROR_TIMEOUT;
    }
    return request->error;
}

int HidFile::cancel(std::thread::id thread, LPOVERLAPPED overlapped)
{
    int cancelled = 0;
    for (const auto& pending : m_pending) {
        IoRequest& request = *pending;
        const bool threadMatches = thread == std::thread::id() || request.issuer == thread;
        const bool overlappedMatches = !overlapped || request.overlapped == overlapped;
        if (threadMatches && overlappedMatches && !request.cancelled) {
            request.cancelled = true;
            ++cancelled;
        }
    }
    if (cancelled > 0) {
        // Like the I/O manager, the reactor completes them once the caller has gone on; the
        // file lives until then, also when its handle is being closed.
        std::shared_ptr<HidFile> self = shared_from_this();
        IoReactor::instance().post([self] { self->completeCancelled(); });
    }
    return cancelled;
}

void HidFile::completeCancelled()
{
    const DeferredWakes wakes;
    std::lock_guard<std::mutex> guard(SyncState::lock());
    for (auto it = m_pending.begin(); it != m_pending.end();) {
        if ((*it)->cancelled) {
            (*it)->complete(ERROR_OPERATION_ABORTED, 0);
            it = m_pending.erase(it);
        } else {
            ++it;
        }
    }
}

std::shared_ptr<IoRequest> HidFile::pendingRequest(LPOVERLAPPED overlapped) const
{
    for (const auto& request : m_pending) {
        if (request->overlapped == overlapped)
            return request;
    }
    return nullptr;
}

void HidFile::markGone()
{
    m_gone = true;
    for (const auto& request : m_pending)
        request->complete(request->cancelled ? DWORD(ERROR_OPERATION_ABORTED)
                                             : DWORD(ERROR_DEVICE_NOT_CONNECTED),
                          0);
    m_pending.clear();
}

void HidFile::onHandleClosed()
{
    {
        std::lock_guard<std::mutex> guard(SyncState::lock());
        m_closed = true;
        cancel(std::thread::id(), nullptr);
        if (m_writer)
            m_writer->stop();
    }
    if (m_fd >= 0) {
        IoReactor::instance().unwatch(this);
        if (m_node == Node::Fixture)
            ::shutdown(m_fd, SHUT_RDWR);
    }
}

bool HidFile::sendMessage(const uint8_t* message, size_t size)
{
    ssize_t sent;
    do {
        sent = ::send(m_fd, message, size, MSG_NOSIGNAL);
    } while (sent < 0 && errno == EINTR);
    return sent == ssize_t(size);
}

// The reactor takes each report off the socket as soon as it arrives, so the device's queue
// for this reader never fills while a few credits are held back: they go in batches of a
// quarter of the queue, and the device is not woken for every report a handle takes.
void HidFile::sendCredits(int credits)
{
    if (m_node != Node::Fixture)
        return;
    constexpr int CreditBatch = Wire::ReaderQueueLength / 4;
    m_heldCredits += credits;
    if (m_heldCredits < CreditBatch)
        return;
    const uint8_t message[2] = {Wire::Consumed, uint8_t(m_heldCredits)};
    sendMessage(message, sizeof message);
    m_heldCredits = 0;
}

// Like read() of hidraw, taking the report frees its place in the device's queue for this
// reader. It goes to the oldest pending read, else into this handle's input queue, which holds
// as many reports as HidD_SetNumInputBuffers allows and drops the oldest when full.
void HidFile::deliverInput(const uint8_t* report, size_t size, int& credits)
{
    ++credits;
    for (auto it = m_pending.begin(); it != m_pending.end(); ++it) {
        if ((*it)->operation == IoRequest::Operation::Read && !(*it)->cancelled) {
            fillReadBuffer(**it, report, size);
            m_pending.erase(it);
            return;
        }
    }
    if (m_inputQueue.size() >= m_inputBufferCount)
        m_inputQueue.pop_front();
    m_inputQueue.emplace_back(report, report + size);
}

void HidFile::finishSequenced(IoRequest::Operation operation, uint32_t sequence,
                              const uint8_t* data, size_t size, bool ok)
{
    for (auto it = m_pending.begin(); it != m_pending.end(); ++it) {
        IoRequest& request = **it;
        if (request.operation != operation || request.sequence != sequence)
            continue;
        if (request.cancelled)
            return; // its abort follows
        if (operation == IoRequest::Operation::GetFeature && ok)
            std::memcpy(request.buffer, data, std::min<size_t>(size, request.length));
        if (operation == IoRequest::Operation::Write)
            request.complete(0, request.length);
        else
            request.complete(ok ? 0 : ERROR_GEN_FAILURE, ok ? request.length : 0);
        m_pending.erase(it);
        return;
    }
}

void HidFile::handleFixtureMessage(const uint8_t* message, size_t size, int& credits)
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
        finishSequenced(IoRequest::Operation::Write, sequence, nullptr, 0, true);
    } else if (message[0] == Wire::FeatureReply && size > Wire::HeaderSize) {
        const bool ok = message[Wire::HeaderSize] != 0;
        const uint8_t* data = message + Wire::HeaderSize + 1;
        const size_t dataSize = size - Wire::HeaderSize - 1;
        finishSequenced(IoRequest::Operation::GetFeature, sequence, data, dataSize, ok);
        finishSequenced(IoRequest::Operation::SetFeature, sequence, data, dataSize, ok);
    }
}

// Takes what the socket holds in one call: a batch shorter than the batch size means the
// socket is empty, so no read ever runs dry. A full batch leaves the rest to the reactor's
// next round, after the other nodes.
bool HidFile::drainFixture()
{
    constexpr unsigned BatchSize = 8;
    constexpr size_t SlotSize = Wire::MaxMessageSize + 16;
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
        return true;
    int credits = 0;
    {
        const DeferredWakes wakes; // once the lock is let go
        std::lock_guard<std::mutex> guard(SyncState::lock());
        for (int i = 0; i < received; ++i) {
            const size_t size = headers[i].msg_len;
            if (size == 0 || (headers[i].msg_hdr.msg_flags & MSG_TRUNC))
                continue; // not a message of ours: drop it
            handleFixtureMessage(storage.data() + size_t(i) * SlotSize, size, credits);
        }
        // An error, or an empty packet at the head of the batch: the device has hung up.
        if (received <= 0 || (received > 0 && headers[0].msg_len == 0)) {
            markGone();
            received = -1;
        }
    }
    sendCredits(credits);
    return received >= 0;
}

bool HidFile::drainHidraw(bool hungUp)
{
    uint8_t report[Wire::MaxReportSize];
    for (int i = 0; i < MaxMessagesPerWakeup; ++i) {
        const ssize_t size = ::read(m_fd, report, sizeof report);
        if (size < 0 && errno == EINTR)
            continue;
        if (size < 0 && (errno == EAGAIN || errno == EWOULDBLOCK) && !hungUp)
            return true;
        if (size <= 0) { // hidraw never reads 0 bytes: anything else at its path has ended
            std::lock_guard<std::mutex> guard(SyncState::lock());
            markGone();
            return false;
        }
        int credits = 0;
        const DeferredWakes wakes;
        std::lock_guard<std::mutex> guard(SyncState::lock());
        deliverInput(report, size_t(size), credits);
    }
    return true;
}

bool HidFile::onReadable(bool hungUp)
{
    return m_node == Node::Fixture ? drainFixture() : drainHidraw(hungUp);
}

} // namespace Platform
