/*
 * Accepts connections for the test server and hands each socket to a new connection object that
 * the listener owns. When built for TLS, it wraps the socket in encryption with the given
 * certificate and key.
 */
#include "CTestRepositoryListener.h"

#include "CTestRepositoryConnection.h"

#include <QSslSocket>

CTestRepositoryListener::CTestRepositoryListener(CTestRepositoryServer* server, bool tls,
                                                 const QSslCertificate& certificate,
                                                 const QSslKey& key)
    : m_pServer(server), m_Tls(tls), m_Certificate(certificate), m_Key(key)
{}

CTestRepositoryListener::~CTestRepositoryListener() = default;

void CTestRepositoryListener::incomingConnection(qintptr socketDescriptor)
{
    if (!m_Tls) {
        auto* socket = new QTcpSocket();
        if (!socket->setSocketDescriptor(socketDescriptor)) {
            delete socket;
            return;
        }
        // Parenting to the listener means open connections are destroyed when the listener goes
        // out of scope in RunListener.
        new CTestRepositoryConnection(m_pServer, socket, this);
        return;
    }
    auto* socket = new QSslSocket();
    if (!socket->setSocketDescriptor(socketDescriptor)) {
        delete socket;
        return;
    }
    socket->setLocalCertificate(m_Certificate);
    socket->setPrivateKey(m_Key);
    // Clients are not asked for a certificate.
    socket->setPeerVerifyMode(QSslSocket::VerifyNone);
    new CTestRepositoryConnection(m_pServer, socket, this);
    // Encryption starts only after the connection object has hooked its handlers to the socket.
    socket->startServerEncryption();
}
