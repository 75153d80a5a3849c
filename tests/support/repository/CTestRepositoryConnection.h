/*
 * Declares the handler that the listener creates for each accepted socket; its fields carry the
 * parse state between readyRead calls and the progress of slow and endless replies.
 */
#pragma once

#include "CTestRepositoryServer.h"

#include <QByteArray>
#include <QObject>

class QTcpSocket;
class QTimer;

// One accepted connection: reads a request, records it and answers it as
// the server's answer for its path says; then closes.
class CTestRepositoryConnection : public QObject
{
    Q_OBJECT

public:
    CTestRepositoryConnection(CTestRepositoryServer* server, QTcpSocket* socket, QObject* parent);
    ~CTestRepositoryConnection() override;

    static QString ResolvePath(const QByteArray& target);

private:
    void ReadRequest();
    bool ParseHead(int headEnd);
    void Answer();
    void AnswerWithFile(const QByteArray& content);
    void AnswerWithHalf(const QByteArray& content, bool deflate);
    bool AcceptsDeflate() const;
    void AnswerStatus(int status, const QByteArray& extraHeaders, const QByteArray& body);
    void StartSlowBody(const QByteArray& content, int delayMs);
    void SendNextPart();
    void StartEndlessBody(qint64 declaredLength);
    void TopUpEndlessBody();
    void WriteHead(int status, qint64 contentLength, const QByteArray& extraHeaders);
    void Finish();

    CTestRepositoryServer* m_pServer;
    QTcpSocket* m_pSocket;
    QTimer* m_pTimer;
    QByteArray m_Buffer;
    TestRepositoryRequest_t m_Request;
    // Stays -1 until ParseHead sets it; afterwards it is the number of body bytes to wait for.
    qint64 m_ContentLength = -1;
    bool m_HeadParsed = false;
    // Set once a reply has started; from then on incoming data is discarded.
    bool m_Answered = false;
    // Remaining body parts of a slow reply, sent one per timer tick.
    QList<QByteArray> m_PendingParts;
    // Cleared when a write fails, which stops the refilling for good.
    bool m_Endless = false;
};
