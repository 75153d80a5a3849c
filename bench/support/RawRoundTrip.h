#pragma once

#include <thread>
#include <vector>

namespace Bench {

// The floor of a device round trip: 64 bytes out and 64 bytes back over SOCK_SEQPACKET socket
// pairs. With one relay, the other end is a thread that echoes every packet; with more, the
// packet passes that many threads in turn before it comes back, the least that a request costs
// whose answer reaches the caller through other threads of its own.
class RawRoundTrip
{
public:
    static constexpr int PacketSize = 64;

    explicit RawRoundTrip(int relays = 1);
    ~RawRoundTrip();
    RawRoundTrip(const RawRoundTrip&) = delete;
    RawRoundTrip& operator=(const RawRoundTrip&) = delete;

    bool isValid() const { return m_valid; }
    // One round trip; false when a relay failed.
    bool once();
    // Seconds per round trip over count of them.
    double secondsPerTrip(int count);

private:
    struct Pair
    {
        int local = -1;
        int remote = -1;
    };
    void relay(size_t index);

    std::vector<Pair> m_pairs;
    std::vector<std::thread> m_threads;
    bool m_valid = false;
};

} // namespace Bench
