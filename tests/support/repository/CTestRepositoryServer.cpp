#include "CTestRepositoryServer.h"

#include "CTestRepositoryListener.h"

#include <QHostAddress>
#include <QMutexLocker>
#include <QThread>

TestRepositoryAnswer_t TestRepositoryAnswer_t::WithStatus(int status)
{
    TestRepositoryAnswer_t answer;
    answer.kind = Kind::Status;
    answer.status = status;
    return answer;
}

TestRepositoryAnswer_t TestRepositoryAnswer_t::RedirectTo(int status, const QByteArray& location)
{
    TestRepositoryAnswer_t answer;
    answer.kind = Kind::Redirect;
    answer.status = status;
    answer.location = location;
    return answer;
}

TestRepositoryAnswer_t TestRepositoryAnswer_t::Silence()
{
    TestRepositoryAnswer_t answer;
    answer.kind = Kind::NeverAnswer;
    return answer;
}

TestRepositoryAnswer_t TestRepositoryAnswer_t::BrokenBody()
{
    TestRepositoryAnswer_t answer;
    answer.kind = Kind::CloseMidBody;
    return answer;
}

TestRepositoryAnswer_t TestRepositoryAnswer_t::Slowly(int delayMs)
{
    TestRepositoryAnswer_t answer;
    answer.kind = Kind::Slow;
    answer.delayMs = delayMs;
    return answer;
}

CTestRepositoryServer::CTestRepositoryServer(QObject* parent) : QObject(parent) {}

CTestRepositoryServer::~CTestRepositoryServer()
{
    Stop();
}

bool CTestRepositoryServer::Start()
{
    return StartListener(false, QSslCertificate(), QSslKey());
}

bool CTestRepositoryServer::StartTls(const QSslCertificate& certificate, const QSslKey& key)
{
    return StartListener(true, certificate, key);
}

bool CTestRepositoryServer::StartListener(bool tls, const QSslCertificate& certificate,
                                          const QSslKey& key)
{
    Stop();
    m_Tls = tls;
    m_pThread = new QThread();
    m_pThread->setObjectName(QStringLiteral("test repository server"));
    m_pThread->start();
    m_pListener = new CTestRepositoryListener(this, tls, certificate, key);
    m_pListener->moveToThread(m_pThread);
    bool listening = false;
    CTestRepositoryListener* listener = m_pListener;
    QMetaObject::invokeMethod(
        m_pListener,
        [listener, &listening]() { listening = listener->listen(QHostAddress::LocalHost, 0); },
        Qt::BlockingQueuedConnection);
    if (!listening) {
        Stop();
        return false;
    }
    m_Port = m_pListener->serverPort();
    return true;
}

void CTestRepositoryServer::Stop()
{
    if (!m_pThread) {
        return;
    }
    CTestRepositoryListener* listener = m_pListener;
    QMetaObject::invokeMethod(
        listener, [listener]() { delete listener; }, Qt::BlockingQueuedConnection);
    m_pListener = nullptr;
    m_pThread->quit();
    m_pThread->wait();
    delete m_pThread;
    m_pThread = nullptr;
    m_Port = 0;
}

quint16 CTestRepositoryServer::Port() const
{
    return m_Port;
}

QString CTestRepositoryServer::Address() const
{
    return QStringLiteral("127.0.0.1:%1").arg(m_Port);
}

QString CTestRepositoryServer::Url(const QString& path) const
{
    const QString scheme = m_Tls ? QStringLiteral("https://") : QStringLiteral("http://");
    return scheme + Address() + QLatin1Char('/') + path;
}

void CTestRepositoryServer::SetTree(const CTestRepositoryTree& tree)
{
    QMutexLocker lock(&m_Mutex);
    m_Tree = tree;
}

void CTestRepositoryServer::SetFile(const QString& path, const QByteArray& content)
{
    QMutexLocker lock(&m_Mutex);
    m_Tree.SetFile(path, content);
}

void CTestRepositoryServer::SetAnswer(const QString& path, const TestRepositoryAnswer_t& answer)
{
    QMutexLocker lock(&m_Mutex);
    m_Answers.insert(path, answer);
}

void CTestRepositoryServer::ClearAnswers()
{
    QMutexLocker lock(&m_Mutex);
    m_Answers.clear();
}

QList<TestRepositoryRequest_t> CTestRepositoryServer::Requests() const
{
    QMutexLocker lock(&m_Mutex);
    return m_Requests;
}

QStringList CTestRepositoryServer::RequestedPaths() const
{
    QMutexLocker lock(&m_Mutex);
    QStringList paths;
    for (const auto& request : m_Requests) {
        paths.append(request.path);
    }
    return paths;
}

void CTestRepositoryServer::ClearRequests()
{
    QMutexLocker lock(&m_Mutex);
    m_Requests.clear();
}

TestRepositoryAnswer_t CTestRepositoryServer::AnswerFor(const QString& path) const
{
    QMutexLocker lock(&m_Mutex);
    return m_Answers.value(path);
}

bool CTestRepositoryServer::FileFor(const QString& path, QByteArray* content) const
{
    QMutexLocker lock(&m_Mutex);
    if (!m_Tree.Contains(path)) {
        return false;
    }
    *content = m_Tree.File(path);
    return true;
}

void CTestRepositoryServer::Record(const TestRepositoryRequest_t& request)
{
    QMutexLocker lock(&m_Mutex);
    m_Requests.append(request);
}
