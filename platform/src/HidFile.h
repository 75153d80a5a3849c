#pragma once

#include "HidInterface.h"
#include "IoRequest.h"
#include "KernelObject.h"
#include "ReportDescriptor.h"

#include <windows.h>

#include <cstdint>
#include <deque>
#include <list>
#include <memory>
#include <mutex>
#include <sys/types.h>
#include <thread>
#include <vector>

namespace Platform {

// An open HID interface: a query-only handle, or a handle on a fixture socket or a hidraw node
// (a HidNode, shared with the process's other handles on it). A keyboard or mouse opens for
// queries only, as on Windows. Reports move the Windows way: reads deliver [report id or 0][data]
// padded to the input report length; writes take exactly the output report length, report id
// first. Each handle keeps its own input queue.
class HidNode;

class HidFile : public KernelObject, public std::enable_shared_from_this<HidFile>
{
public:
    enum class Node
    {
        QueryOnly,
        Fixture,
        Hidraw
    };

    // Opens the interface behind a device path; null with a Win32 error code on failure.
    // An overlapped file (FILE_FLAG_OVERLAPPED) lets a transfer be pending; on any other
    // the transfers run one at a time, each to its end.
    static std::shared_ptr<HidFile> open(const std::string& devicePath, DWORD access,
                                         bool overlapped, DWORD& error);
    ~HidFile() override;

    uint64_t id() const { return m_id; }
    const HidInterface& hidInterface() const { return m_interface; }
    bool isOverlapped() const { return m_overlapped; }
    // Held for the whole of each transfer on a file that is not overlapped.
    std::mutex& serialLock() { return m_serialLock; }
    bool hasCapabilities() const { return m_hasCaps; }
    const ReportCapabilities& capabilities() const { return m_caps; }

    // Start a transfer; 0 when it was started (it may be done already), else a Win32 error.
    DWORD startRead(const std::shared_ptr<IoRequest>& request);
    DWORD startWrite(const std::shared_ptr<IoRequest>& request);
    // Feature transfers are synchronous; buffer holds the report id first.
    DWORD transferFeature(IoRequest::Operation operation, uint8_t* buffer, DWORD length);

    // Requires SyncState::lock(). Cancels the matching pending requests; an empty thread id
    // or a null OVERLAPPED matches any. They complete as aborted shortly after, on the
    // reactor's thread. Returns how many it cancelled.
    int cancel(std::thread::id thread, LPOVERLAPPED overlapped);
    // Requires SyncState::lock(). The pending request started with that OVERLAPPED; null
    // when there is none.
    std::shared_ptr<IoRequest> pendingRequest(LPOVERLAPPED overlapped) const;

    // How many unread input reports the handle keeps (Windows: 32 until set, 2 to 512).
    ULONG inputBufferCount() const;
    // Drops the oldest reports that no longer fit.
    void setInputBufferCount(ULONG count);

    // Writer thread, requires SyncState::lock(): the result of a hidraw write().
    void finishHidrawWrite(const std::shared_ptr<IoRequest>& request, ssize_t written,
                           int writeError);

    // From the node, under SyncState::lock(). An input report (ignored unless the handle reads).
    void deliverInput(const uint8_t* report, size_t size);
    // The device took that write or answered that feature request; false when the request is
    // not this handle's.
    bool finishSequenced(IoRequest::Operation operation, uint32_t sequence, const uint8_t* data,
                         size_t size, bool ok);
    // The device has gone: pending requests fail and later ones are refused.
    void markGone();

    void onHandleClosed() override;

private:
    // caps null: the interface's report descriptor could not be read.
    HidFile(Node node, DWORD access, bool overlapped, const HidInterface& hidInterface,
            const ReportCapabilities* caps);
    void completeCancelled();

    void fillReadBuffer(IoRequest& request, const uint8_t* report, size_t size) const;
    DWORD writeHidraw(const std::shared_ptr<IoRequest>& request);
    DWORD writeFixture(const std::shared_ptr<IoRequest>& request);
    DWORD featureHidraw(IoRequest::Operation operation, uint8_t* buffer, DWORD length);
    DWORD featureFixture(IoRequest::Operation operation, uint8_t* buffer, DWORD length);

    const Node m_node;
    const DWORD m_access;
    const bool m_overlapped;
    const uint64_t m_id;
    std::mutex m_serialLock;
    HidInterface m_interface;
    ReportCapabilities m_caps;
    bool m_hasCaps = false;

    // Guarded by SyncState::lock().
    std::list<std::shared_ptr<IoRequest>> m_pending;
    std::deque<std::vector<uint8_t>> m_inputQueue;
    bool m_gone = false;
    bool m_closed = false;
    size_t m_inputBufferCount = 32;
    // Null for a query-only handle.
    std::shared_ptr<HidNode> m_deviceNode;
    bool m_handleClosed = false; // onHandleClosed has run (and detached from the node)
};

} // namespace Platform
