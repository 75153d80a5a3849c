#pragma once

#include <QObject>

class QNetworkReply;

// Closes a running reply once its time is up. Lives as a child of the reply,
// so it can never outlive it.
class CReplyTimeout : public QObject
{
    Q_OBJECT

public:
    CReplyTimeout(QNetworkReply* reply, int timeoutMs);
    ~CReplyTimeout() override;

private slots:
    void timeout();
};
