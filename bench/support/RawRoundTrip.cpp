#include "RawRoundTrip.h"

#include "BenchRounds.h"

#include <cstdint>
#include <sys/socket.h>
#include <unistd.h>

namespace Bench {

RawRoundTrip::RawRoundTrip()
{
    int fds[2];
    if (::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, fds) != 0)
        return;
    m_local = fds[0];
    m_remote = fds[1];
    m_thread = std::thread([this] { echo(); });
}

RawRoundTrip::~RawRoundTrip()
{
    if (m_local >= 0)
        ::shutdown(m_local, SHUT_RDWR);
    if (m_thread.joinable())
        m_thread.join();
    if (m_local >= 0)
        ::close(m_local);
    if (m_remote >= 0)
        ::close(m_remote);
}

void RawRoundTrip::echo()
{
    uint8_t packet[PacketSize];
    for (;;) {
        const ssize_t size = ::recv(m_remote, packet, sizeof packet, 0);
        if (size <= 0 || ::send(m_remote, packet, size_t(size), MSG_NOSIGNAL) != size)
            return;
    }
}

bool RawRoundTrip::once()
{
    uint8_t packet[PacketSize] = {0x1F};
    return ::send(m_local, packet, sizeof packet, MSG_NOSIGNAL) == PacketSize &&
           ::recv(m_local, packet, sizeof packet, 0) == PacketSize;
}

double RawRoundTrip::secondsPerTrip(int count)
{
    const double seconds = secondsOf([&] {
        for (int i = 0; i < count; ++i)
            once();
    });
    return seconds / count;
}

} // namespace Bench
