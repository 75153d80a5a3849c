/*
 * Opens a HID device path as a query-only handle or as a transfer handle on a shared HidNode, and
 * moves reports the Windows way over a fixture socket or a hidraw node. open resolves the
 * interface, takes the cached report capabilities, refuses transfers to keyboards and mice, and
 * picks the node kind from the file type before attaching. Reads and writes are listed in
 * m_pending until the node completes them, through deliverInput, finishSequenced or
 * finishHidrawWrite; fixture feature transfers wait on that list too, while hidraw ones are a
 * single ioctl. The pending list, input queue and gone and closed flags are all guarded by
 * SyncState::lock(). Cancelling only flags requests, and the reactor completes them later as
 * aborted; markGone fails every request still listed.
 */
#include "HidFile.h"

#include "HidDeviceFacts.h"
#include "HidNode.h"
#include "IoReactor.h"
#include "PlatformFixtureWire.h"
#include "SyncState.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <linux/hidraw.h>
#include <sys/ioctl.h>
#include <sys/stat.h>

namespace Platform {

namespace {

namespace Wire = FixtureWire;

// A feature request travels on the control pipe, whose transfers the kernel gives up on after
// five seconds.
constexpr auto FeatureTimeout = std::chrono::milliseconds(5000);

// Starts at 1, and each constructed file takes the next value atomically, so concurrent opens get
// distinct ids.
std::atomic<uint64_t> nextFileId{1};

// The facts are read once per HID device and shared; caps is copied even when hasCapabilities is
// false, and callers then ignore it.
bool readCapabilities(const HidInterface& hidInterface, ReportCapabilities& caps)
{
    const auto facts = HidDeviceFacts::of(hidInterface);
    caps = facts->capabilities;
    return facts->hasCapabilities;
}

} // namespace

HidFile::HidFile(Node node, DWORD access, bool overlapped, const HidInterface& hidInterface,
                 const ReportCapabilities* caps)
    : KernelObject(Kind::File), m_node(node), m_access(access), m_overlapped(overlapped),
      m_id(nextFileId.fetch_add(1)), m_interface(hidInterface)
{
    // With no capabilities m_hasCaps stays false, and startRead and startWrite refuse every
    // transfer.
    if (caps) {
        m_caps = *caps;
        m_hasCaps = true;
    }
}

// Closing the handle detaches it, so only a file that never got a handle detaches here. The
// last reference must not go with SyncState::lock() held: the node it may release takes it.
HidFile::~HidFile()
{
    if (m_deviceNode && !m_handleClosed)
        m_deviceNode->detach(this);
}

std::shared_ptr<HidFile> HidFile::open(const std::string& devicePath, DWORD access,
                                       bool overlapped, DWORD& error)
{
    HidInterface hidInterface;
    struct stat info;
    // A path outside the dev root, a name that is not a hidraw node, or a node that stat cannot
    // find all give ERROR_FILE_NOT_FOUND.
    if (!HidInterface::locate(devicePath, hidInterface) || ::stat(devicePath.c_str(), &info) != 0) {
        error = ERROR_FILE_NOT_FOUND;
        return nullptr;
    }
    ReportCapabilities caps;
    const bool hasCaps = readCapabilities(hidInterface, caps);
    // Access with neither read nor write, such as 0, yields a query-only handle that never
    // attaches to a node.
    const bool transfers = (access & (GENERIC_READ | GENERIC_WRITE)) != 0;
    // Windows opens keyboards and mice for itself; others may only query them.
    if (transfers && hasCaps && caps.keyboardOrMouse) {
        error = ERROR_ACCESS_DENIED;
        return nullptr;
    }
    Node node = Node::QueryOnly;
    // Socket means fixture and character device means hidraw; any other file type is reported as
    // not found. Query-only handles skip this check.
    if (transfers) {
        if (S_ISSOCK(info.st_mode))
            node = Node::Fixture;
        else if (S_ISCHR(info.st_mode))
            node = Node::Hidraw;
        else {
            error = ERROR_FILE_NOT_FOUND;
            return nullptr;
        }
    }
    // The constructor is private, so make_shared cannot reach it.
    std::shared_ptr<HidFile> file(
        new HidFile(node, access, overlapped, hidInterface, hasCaps ? &caps : nullptr));
    if (transfers) {
        const auto kind = node == Node::Fixture ? HidNode::Kind::Fixture : HidNode::Kind::Hidraw;
        // If attach fails, the file is dropped here with m_deviceNode null, so its destructor
        // detaches nothing.
        file->m_deviceNode = HidNode::attach(devicePath, kind, access, file.get(), error);
        if (!file->m_deviceNode)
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
    // Example: shrinking from 32 to 2 with 5 reports queued drops the 3 oldest.
    while (m_inputQueue.size() > m_inputBufferCount)
        m_inputQueue.pop_front();
}

void HidFile::fillReadBuffer(IoRequest& request, const uint8_t* report, size_t size) const
{
    // The buffer is always completed with the full input length. Example: an unnumbered device
    // with inputLength 9 gets byte 0 zeroed by memset, up to 8 data bytes from offset 1, and zero
    // padding after a shorter report.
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
    // fillReadBuffer writes inputLength bytes, so a smaller buffer is refused up front.
    if (request->length < m_caps.inputLength)
        return ERROR_INVALID_USER_BUFFER;
    std::lock_guard<std::mutex> guard(SyncState::lock());
    if (m_closed)
        return ERROR_INVALID_HANDLE;
    // Reports queued before the device went are still delivered; only an empty queue fails the
    // read.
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
    // A write must match the output length exactly, report id first.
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
    // The writer's result comes back through finishHidrawWrite. A failed submission is reported as
    // out of memory and leaves nothing pending.
    if (!m_deviceNode->submitHidrawWrite(request, shared_from_this()))
        return ERROR_NOT_ENOUGH_MEMORY;
    request->markStarted();
    m_pending.push_back(request);
    return 0;
}

void HidFile::finishHidrawWrite(const std::shared_ptr<IoRequest>& request, ssize_t written,
                                int writeError)
{
    // A request already taken off the list by markGone or completeCancelled is ignored.
    auto it = std::find(m_pending.begin(), m_pending.end(), request);
    if (it == m_pending.end() || request->cancelled)
        return; // cancelled meanwhile: its abort follows
    m_pending.erase(it);
    if (written >= 0) {
        request->complete(0, DWORD(written));
    } else if (writeError == ENODEV || writeError == EIO || writeError == ESHUTDOWN) {
        request->complete(ERROR_DEVICE_NOT_CONNECTED, 0);
        m_deviceNode->markGone();
    } else {
        request->complete(ERROR_GEN_FAILURE, 0);
    }
}

DWORD HidFile::writeFixture(const std::shared_ptr<IoRequest>& request)
{
    // A report of the wire's largest size is built on the stack; only a larger one allocates.
    const size_t size = Wire::HeaderSize + request->length;
    uint8_t onStack[Wire::MaxMessageSize];
    // Empty, so nothing is allocated, unless the message exceeds the wire's largest size.
    std::vector<uint8_t> large(size > sizeof onStack ? size : 0);
    uint8_t* message = large.empty() ? onStack : large.data();
    {
        std::lock_guard<std::mutex> guard(SyncState::lock());
        if (m_closed)
            return ERROR_INVALID_HANDLE;
        if (m_gone)
            return ERROR_DEVICE_NOT_CONNECTED;
        // The sequence is taken and the request listed before sending, so a reply that arrives
        // before sendMessage returns still finds it through finishSequenced.
        request->markStarted();
        request->sequence = m_deviceNode->nextSequence();
        m_pending.push_back(request);
    }
    // Layout: message type in byte 0, sequence from byte 1, report from HeaderSize.
    message[0] = Wire::Output;
    Wire::PutSeq(&message[1], request->sequence);
    std::memcpy(&message[Wire::HeaderSize], request->buffer, request->length);
    // The request is already started and listed, so a failed send only marks the node gone and
    // still returns 0.
    if (!m_deviceNode->sendMessage(message, size)) {
        std::lock_guard<std::mutex> guard(SyncState::lock());
        m_deviceNode->markGone();
    }
    return 0;
}

DWORD HidFile::transferFeature(IoRequest::Operation operation, uint8_t* buffer, DWORD length)
{
    if (m_node == Node::QueryOnly)
        return ERROR_ACCESS_DENIED;
    // Zero length is refused because byte 0 is the report id. The same wire limit binds hidraw
    // too.
    if (!buffer || length < 1 || length > Wire::MaxReportSize)
        return ERROR_INVALID_PARAMETER;
    return m_node == Node::Fixture ? featureFixture(operation, buffer, length)
                                   : featureHidraw(operation, buffer, length);
}

DWORD HidFile::featureHidraw(IoRequest::Operation operation, uint8_t* buffer, DWORD length)
{
    // The length is encoded into the ioctl number. On a get, the kernel overwrites the buffer in
    // place, starting from the report id in byte 0.
    const unsigned long request = operation == IoRequest::Operation::GetFeature
                                      ? HIDIOCGFEATURE(length)
                                      : HIDIOCSFEATURE(length);
    int result;
    do {
        result = ::ioctl(m_deviceNode->fd(), request, buffer);
    } while (result < 0 && errno == EINTR);
    if (result >= 0)
        return 0;
    // Only ENODEV and EIO count as a vanished device; every other errno is a general failure.
    if (errno == ENODEV || errno == EIO) {
        std::lock_guard<std::mutex> guard(SyncState::lock());
        m_deviceNode->markGone();
        return ERROR_DEVICE_NOT_CONNECTED;
    }
    return ERROR_GEN_FAILURE;
}

DWORD HidFile::featureFixture(IoRequest::Operation operation, uint8_t* buffer, DWORD length)
{
    // A request with no OVERLAPPED; listing it lets finishSequenced copy the reply into buffer and
    // lets cancel flag it.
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
        request->sequence = m_deviceNode->nextSequence();
        m_pending.push_back(request);
    }
    message[0] =
        operation == IoRequest::Operation::GetFeature ? Wire::GetFeature : Wire::SetFeature;
    Wire::PutSeq(&message[1], request->sequence);
    std::memcpy(&message[Wire::HeaderSize], buffer, length);
    const bool sent = m_deviceNode->sendMessage(message.data(), message.size());
    // done is only read under this lock, so a reply completed between the send and the wait is not
    // missed.
    std::unique_lock<std::mutex> lock(SyncState::lock());
    if (!sent)
        m_deviceNode->markGone();
    // Example: sent at time t, the loop ends at t+5000 ms at the latest, or earlier once the
    // request is done.
    const auto deadline = std::chrono::steady_clock::now() + FeatureTimeout;
    {
        WaitRegistration registration(request->waiters);
        while (!request->done &&
               Waiter::current().waitUntil(lock, deadline, true) != std::cv_status::timeout) {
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
    // Requests are only flagged and stay listed. A second cancel of the same request counts 0
    // because it is already flagged.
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
    // Declared before the guard, so it is destroyed after the lock has been released.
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
    // Cancelled requests complete as aborted and the rest as not connected. Clearing the list
    // leaves nothing for a later completeCancelled, and m_gone refuses new transfers.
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
        // Closing under the lock first means no new transfer is accepted; then every pending
        // request is cancelled, since an empty thread id and a null OVERLAPPED match all.
        m_closed = true;
        cancel(std::thread::id(), nullptr);
    }
    // Detaching happens outside the lock, because releasing the node takes it. m_handleClosed
    // stops the destructor from detaching a second time.
    if (m_deviceNode)
        m_deviceNode->detach(this);
    m_handleClosed = true;
}

// A report for every handle opened for reading: it goes to the oldest pending read, else into
// the handle's input queue, which holds as many reports as HidD_SetNumInputBuffers allows and
// drops the oldest when full.
void HidFile::deliverInput(const uint8_t* report, size_t size)
{
    if (!(m_access & GENERIC_READ) || m_closed)
        return;
    // m_pending keeps insertion order, so the first uncancelled read found is the oldest. erase
    // invalidates it, hence the immediate return.
    for (auto it = m_pending.begin(); it != m_pending.end(); ++it) {
        if ((*it)->operation == IoRequest::Operation::Read && !(*it)->cancelled) {
            fillReadBuffer(**it, report, size);
            m_pending.erase(it);
            return;
        }
    }
    // Example: with a count of 2 and two reports queued, the oldest is dropped and the queue still
    // holds 2.
    if (m_inputQueue.size() >= m_inputBufferCount)
        m_inputQueue.pop_front();
    m_inputQueue.emplace_back(report, report + size);
}

bool HidFile::finishSequenced(IoRequest::Operation operation, uint32_t sequence,
                              const uint8_t* data, size_t size, bool ok)
{
    for (auto it = m_pending.begin(); it != m_pending.end(); ++it) {
        IoRequest& request = **it;
        // Both the operation and the sequence must match, since writes and feature requests share
        // the node's sequence numbers.
        if (request.operation != operation || request.sequence != sequence)
            continue;
        // Claimed but left listed, so that completeCancelled aborts it.
        if (request.cancelled)
            return true; // its abort follows
        if (operation == IoRequest::Operation::GetFeature && ok)
            std::memcpy(request.buffer, data, std::min<size_t>(size, request.length));
        // A write's answer always completes with success and the full length, whatever ok says.
        if (operation == IoRequest::Operation::Write)
            request.complete(0, request.length);
        else
            request.complete(ok ? 0 : ERROR_GEN_FAILURE, ok ? request.length : 0);
        m_pending.erase(it);
        return true;
    }
    return false;
}

} // namespace Platform
