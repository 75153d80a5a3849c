#pragma once

#include <windows.h>

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace Platform {

class HidFile;
class HidrawWriter;
class IoRequest;

// One device node as the process has it open: a hidraw node or a connected fixture socket,
// shared by every handle on it. Like the HID class driver, it takes each report off the node
// once and gives every handle opened for reading its copy; the acks and replies of transfers
// go to the handle that started them. A handle that the node learns of after a report had
// arrived never sees that report.
class HidNode : public std::enable_shared_from_this<HidNode>
{
public:
    enum class Kind
    {
        Fixture,
        Hidraw
    };

    // The node at path, opened for the handle (or the one that is open already); null with a
    // Win32 error code on failure.
    static std::shared_ptr<HidNode> attach(const std::string& path, Kind kind, DWORD access,
                                           HidFile* file, DWORD& error);
    ~HidNode();

    // The handle is closed: it gets nothing more. The last one closes the node.
    void detach(HidFile* file);

    uint64_t id() const { return m_id; }
    int fd() const { return m_fd; }
    Kind kind() const { return m_kind; }

    // Requires SyncState::lock(): the number of the next sequenced transfer.
    uint32_t nextSequence() { return m_nextSequence++; }
    // Sends one fixture message; false once the node has gone.
    bool sendMessage(const uint8_t* message, size_t size);
    // Requires SyncState::lock(). Queues a hidraw write; the file is told its result.
    bool submitHidrawWrite(const std::shared_ptr<IoRequest>& request,
                           const std::shared_ptr<HidFile>& file);
    // Requires SyncState::lock(): every handle sees the device gone.
    void markGone();

    // The node is readable (or hung up): called by whichever thread serves the nodes, one at
    // a time. false once the device is gone.
    bool onReadable(bool hungUp);

private:
    HidNode(Kind kind, int fd, bool reads);
    static int open(const std::string& path, Kind kind, DWORD access, DWORD& error);
    bool addFile(HidFile* file);

    int receiveFixtureBatch();
    int receiveHidrawReport(bool hungUp);
    void handleFixturePacket(const uint8_t* packet, size_t size, int& credits);
    void handleFixtureMessage(const uint8_t* message, size_t size, int& credits);
    void deliverInput(const uint8_t* report, size_t size, int& credits);
    void sendCredits(int credits);
    void notifyHandles(uint8_t type);

    const Kind m_kind;
    const int m_fd;
    // Open for reading: the reactor and the waiting threads take its reports.
    const bool m_reads;
    const uint64_t m_id;
    // Held while a thread takes messages off the node, so they are handled in their order.
    std::mutex m_receiveLock;
    // Guarded by m_receiveLock: reports taken but not yet credited to the device.
    int m_heldCredits = 0;

    // Guarded by SyncState::lock().
    std::vector<HidFile*> m_files;
    bool m_gone = false;
    bool m_closed = false; // its last handle has gone
    uint32_t m_nextSequence = 1;
    std::shared_ptr<HidrawWriter> m_writer;
};

} // namespace Platform
