#pragma once

#include <thread>

namespace Bench {

// The floor of a device round trip: 64 bytes out and 64 bytes back over a SOCK_SEQPACKET
// socket pair, the other end served by a thread that echoes every packet.
class RawRoundTrip
{
public:
    static constexpr int PacketSize = 64;

    RawRoundTrip();
    ~RawRoundTrip();
    RawRoundTrip(const RawRoundTrip&) = delete;
    RawRoundTrip& operator=(const RawRoundTrip&) = delete;

    bool isValid() const { return m_local >= 0; }
    // One round trip; false when the echo failed.
    bool once();
    // Seconds per round trip over count of them.
    double secondsPerTrip(int count);

private:
    void echo();

    int m_local = -1;
    int m_remote = -1;
    std::thread m_thread;
};

} // namespace Bench
