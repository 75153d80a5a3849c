#include "CReplyTimeout.h"

#include <QNetworkReply>
#include <QTimer>

CReplyTimeout::CReplyTimeout(QNetworkReply* reply, int timeoutMs) : QObject(reply)
{
    // A negative time-out never fires: the wait then has no limit of its own.
    if (reply && timeoutMs >= 0) {
        QTimer::singleShot(timeoutMs, Qt::PreciseTimer, this, &CReplyTimeout::timeout);
    }
}

CReplyTimeout::~CReplyTimeout() = default;

void CReplyTimeout::timeout()
{
    auto* reply = qobject_cast<QNetworkReply*>(parent());
    if (reply && reply->isRunning()) {
        // Finishes the reply with OperationCanceledError.
        reply->close();
    }
}
