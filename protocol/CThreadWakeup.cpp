/*
 * On Linux a wake adds one to an eventfd counter. A socket notifier owned by this object sees the
 * descriptor turn readable in the owner's event loop, reads the counter back to zero and emits
 * sig_Woken once, however many wakes came in. Without an eventfd, Wake posts a queued emission
 * instead.
 */
#include "CThreadWakeup.h"

#include <QSocketNotifier>

#if defined(Q_OS_LINUX)
#include <sys/eventfd.h>
#include <unistd.h>
#define KORCOMM_WAKEUP_EVENTFD 1
#endif

namespace KORCOMM {

CThreadWakeup::CThreadWakeup() : QObject(nullptr)
{
#ifdef KORCOMM_WAKEUP_EVENTFD
    m_EventFd = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    if (m_EventFd >= 0) {
        m_Notifier = new QSocketNotifier(m_EventFd, QSocketNotifier::Read, this);
        connect(m_Notifier, &QSocketNotifier::activated, this, [this] {
            Acknowledge();
            emit sig_Woken();
        });
    }
#endif
}

CThreadWakeup::~CThreadWakeup()
{
    // Deleted before the descriptor is closed, so it never watches a closed one.
    delete m_Notifier;
#ifdef KORCOMM_WAKEUP_EVENTFD
    if (m_EventFd >= 0) {
        ::close(m_EventFd);
    }
#endif
}

void CThreadWakeup::Wake()
{
#ifdef KORCOMM_WAKEUP_EVENTFD
    if (m_EventFd >= 0) {
        const quint64 one = 1;
        // A full counter (never reached) still leaves the descriptor readable.
        const ssize_t written = ::write(m_EventFd, &one, sizeof one);
        Q_UNUSED(written);
        return;
    }
#endif
    QMetaObject::invokeMethod(this, "sig_Woken", Qt::QueuedConnection);
}

void CThreadWakeup::Acknowledge()
{
#ifdef KORCOMM_WAKEUP_EVENTFD
    quint64 count = 0;
    const ssize_t received = ::read(m_EventFd, &count, sizeof count);
    Q_UNUSED(received);
#endif
}

} // namespace KORCOMM
