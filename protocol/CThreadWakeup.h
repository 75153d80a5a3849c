#pragma once

#include <QObject>

class QSocketNotifier;

namespace KORCOMM {

// Wakes the thread that owns this object from any other thread: Wake() may be
// called anywhere, sig_Woken is emitted in the owner's event loop. Wakes that
// come before the owner gets round to it fold into one.
//
// On Unix the wake is a write to an eventfd that a socket notifier watches, so
// the waking thread hands Qt nothing and allocates nothing; ThreadSanitizer
// follows the eventfd, while it cannot see Qt's own posted-event lock.
// Elsewhere it is an argument-less queued call.
class CThreadWakeup : public QObject
{
    Q_OBJECT

public:
    CThreadWakeup();
    ~CThreadWakeup() override;

    void Wake();

signals:
    void sig_Woken();

private:
    void Acknowledge();

    int m_EventFd = -1;
    QSocketNotifier* m_Notifier = nullptr;
};

} // namespace KORCOMM
