/*
 * Builds a ring of socket pairs with one relay thread per pair: the caller writes into pair 0's
 * local end, each relay forwards from its pair's remote end to the next pair's local end, and the
 * last writes back into pair 0's remote end, where the caller reads.
 */
#include "RawRoundTrip.h"

#include "BenchRounds.h"

#include <cstdint>
#include <sys/socket.h>
#include <unistd.h>

namespace Bench {

RawRoundTrip::RawRoundTrip(int relays) : m_pairs(size_t(relays < 1 ? 1 : relays))
{
    for (Pair& pair : m_pairs) {
        int fds[2];
        // On failure the constructor returns with m_valid false and no threads started, leaving
        // the untouched pairs at -1 for the destructor to skip.
        if (::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, fds) != 0)
            return;
        pair.local = fds[0];
        pair.remote = fds[1];
    }
    m_valid = true;
    for (size_t i = 0; i < m_pairs.size(); ++i)
        m_threads.emplace_back([this, i] { relay(i); });
}

RawRoundTrip::~RawRoundTrip()
{
    for (const Pair& pair : m_pairs) {
        // Shutting down each local end makes the relay blocked in recv on that pair's remote end
        // read 0 and return, so the joins below can finish.
        if (pair.local >= 0)
            ::shutdown(pair.local, SHUT_RDWR);
    }
    for (std::thread& thread : m_threads)
        thread.join();
    for (const Pair& pair : m_pairs) {
        if (pair.local >= 0)
            ::close(pair.local);
        if (pair.remote >= 0)
            ::close(pair.remote);
    }
}

// Relay i takes the packet from pair i and passes it on to the next pair; the last one sends
// it back to the caller.
void RawRoundTrip::relay(size_t index)
{
    const int in = m_pairs[index].remote;
    const bool last = index + 1 == m_pairs.size();
    const int out = last ? m_pairs[0].remote : m_pairs[index + 1].local;
    uint8_t packet[PacketSize];
    for (;;) {
        const ssize_t size = ::recv(in, packet, sizeof packet, 0);
        // A read of 0 or less, or a send of fewer bytes than were read, ends this relay thread.
        if (size <= 0 || ::send(out, packet, size_t(size), MSG_NOSIGNAL) != size)
            return;
    }
}

bool RawRoundTrip::once()
{
    // Only the first byte is 0x1F, the rest are zero; a trip counts only when a full 64 bytes go
    // out and come back.
    uint8_t packet[PacketSize] = {0x1F};
    return ::send(m_pairs[0].local, packet, sizeof packet, MSG_NOSIGNAL) == PacketSize &&
           ::recv(m_pairs[0].local, packet, sizeof packet, 0) == PacketSize;
}

double RawRoundTrip::secondsPerTrip(int count)
{
    const double seconds = secondsOf([&] {
        for (int i = 0; i < count; ++i)
            once();
    });
    // The result of once is not checked, so failed trips still count in the average.
    return seconds / count;
}

} // namespace Bench
