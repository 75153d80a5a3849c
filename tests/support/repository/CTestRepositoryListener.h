#pragma once

#include <QSslCertificate>
#include <QSslKey>
#include <QTcpServer>

class CTestRepositoryServer;

// The listening socket of a CTestRepositoryServer; lives on the server's
// thread and owns the connections it accepts.
class CTestRepositoryListener : public QTcpServer
{
    Q_OBJECT

public:
    CTestRepositoryListener(CTestRepositoryServer* server, bool tls,
                            const QSslCertificate& certificate, const QSslKey& key);
    ~CTestRepositoryListener() override;

protected:
    void incomingConnection(qintptr socketDescriptor) override;

private:
    CTestRepositoryServer* m_pServer;
    bool m_Tls;
    QSslCertificate m_Certificate;
    QSslKey m_Key;
};
