#pragma once

#include "CTestRepositoryTree.h"

#include <QByteArray>
#include <QList>
#include <QMap>
#include <QMetaType>
#include <QObject>
#include <QSslCertificate>
#include <QSslKey>
#include <QString>

#include <condition_variable>
#include <functional>
#include <mutex>

class QThread;

// How the server answers one path.
struct TestRepositoryAnswer_t
{
    enum class Kind
    {
        Serve,        // the tree's file with 200, or 404 when it has none
        Status,       // the given status with a short error page
        Redirect,     // the given 3xx status with a Location header
        NeverAnswer,  // reads the request, then keeps silent
        CloseMidBody, // announces the whole file, sends half of it and closes; with
                      // compressWhenAccepted deflated first if the request accepts that
        Slow,         // the tree's file in four parts, delayMs apart
        Endless,      // 200, then body bytes at full speed until the client goes;
                      // with declaredLength >= 0 under that Content-Length
        Stall         // 200 without Content-Length, stallBytes of body, then silence
    };

    Kind kind = Kind::Serve;
    int status = 200;
    QByteArray location;
    int delayMs = 0;
    qint64 declaredLength = -1;
    int stallBytes = 0;
    bool compressWhenAccepted = false;

    static TestRepositoryAnswer_t WithStatus(int status);
    static TestRepositoryAnswer_t RedirectTo(int status, const QByteArray& location);
    static TestRepositoryAnswer_t Silence();
    static TestRepositoryAnswer_t BrokenBody();
    // As a server that compresses what it sends does it.
    static TestRepositoryAnswer_t BrokenCompressedBody();
    static TestRepositoryAnswer_t Slowly(int delayMs);
    static TestRepositoryAnswer_t EndlessBody(qint64 declaredLength = -1);
    static TestRepositoryAnswer_t StallAfter(int bytes);
};
Q_DECLARE_METATYPE(TestRepositoryAnswer_t)

// One request as the server received it.
struct TestRepositoryRequest_t
{
    QByteArray method;
    QByteArray target;                    // the request target as sent, query included
    QString path;                         // decoded, dot segments resolved, no leading slash
    QByteArray query;                     // the raw query, without "?"
    QMap<QByteArray, QByteArray> headers; // names in lower case
    QByteArray body;

    bool HasHeader(const QByteArray& name) const { return headers.contains(name.toLower()); }
    QByteArray Header(const QByteArray& name) const { return headers.value(name.toLower()); }
};

// An HTTP/1.1 server on 127.0.0.1 with a thread of its own, so that it keeps
// answering while the test's thread blocks in a request. Every accessor is
// safe to call from the test's thread while the server runs.
class CTestRepositoryServer : public QObject
{
    Q_OBJECT

public:
    explicit CTestRepositoryServer(QObject* parent = nullptr);
    ~CTestRepositoryServer() override;

    bool Start();
    bool StartTls(const QSslCertificate& certificate, const QSslKey& key);
    void Stop();

    quint16 Port() const;
    // "127.0.0.1:<port>", the form of a base address without a scheme.
    QString Address() const;
    // The whole URL of a path below the root: "http://127.0.0.1:<port>/<path>".
    QString Url(const QString& path) const;

    void SetTree(const CTestRepositoryTree& tree);
    void SetFile(const QString& path, const QByteArray& content);
    void SetAnswer(const QString& path, const TestRepositoryAnswer_t& answer);
    void ClearAnswers();

    QList<TestRepositoryRequest_t> Requests() const;
    QStringList RequestedPaths() const;
    void ClearRequests();

    // Used by the connections on the server's thread.
    TestRepositoryAnswer_t AnswerFor(const QString& path) const;
    bool FileFor(const QString& path, QByteArray* content) const;
    void Record(const TestRepositoryRequest_t& request);

private:
    bool StartListener(bool tls, const QSslCertificate& certificate, const QSslKey& key);

    void RunListener(bool tls, const QSslCertificate& certificate, const QSslKey& key,
                     const std::function<void(bool, quint16)>& started);

    mutable std::mutex m_Mutex;
    std::condition_variable m_ThreadDoneCondition;
    bool m_ThreadDone = true;
    CTestRepositoryTree m_Tree;
    QMap<QString, TestRepositoryAnswer_t> m_Answers;
    QList<TestRepositoryRequest_t> m_Requests;
    QThread* m_pThread = nullptr;
    quint16 m_Port = 0;
    bool m_Tls = false;
};
