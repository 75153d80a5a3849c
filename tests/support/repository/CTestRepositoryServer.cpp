/*
 * Runs the test repository on a thread of its own. StartListener creates a thread that builds a
 * listener on a free local port, reports success and the port back through a condition variable,
 * then runs the event loop in which connections are served. Tests set files and per-path answers
 * and read recorded requests from their own thread, while connection code on the server thread
 * calls AnswerFor, FileFor and Record; m_Mutex guards all of that shared state. Stop ends the
 * loop, waits for the thread's done flag and joins the thread. Stop runs on start, on failure and
 * in the destructor, so at most one thread exists.
 */
#include "CTestRepositoryServer.h"

#include "CTestRepositoryListener.h"

#include <QEventLoop>
#include <QHostAddress>
#include <QThread>

#include <condition_variable>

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

TestRepositoryAnswer_t TestRepositoryAnswer_t::BrokenCompressedBody()
{
    // The same cut-off reply, with the body deflated when the client accepts deflate.
    TestRepositoryAnswer_t answer = BrokenBody();
    answer.compressWhenAccepted = true;
    return answer;
}

TestRepositoryAnswer_t TestRepositoryAnswer_t::Slowly(int delayMs)
{
    TestRepositoryAnswer_t answer;
    answer.kind = Kind::Slow;
    answer.delayMs = delayMs;
    return answer;
}

TestRepositoryAnswer_t TestRepositoryAnswer_t::EndlessBody(qint64 declaredLength)
{
    TestRepositoryAnswer_t answer;
    answer.kind = Kind::Endless;
    answer.declaredLength = declaredLength;
    return answer;
}

TestRepositoryAnswer_t TestRepositoryAnswer_t::StallAfter(int bytes)
{
    TestRepositoryAnswer_t answer;
    answer.kind = Kind::Stall;
    answer.stallBytes = bytes;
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
    // A running listener is stopped first, so starting again may yield a different port.
    Stop();
    m_Tls = tls;
    // The listener is made, run and destroyed on the server's thread; the
    // start-up handshake uses std primitives, which the thread sanitizer sees.
    std::mutex startMutex;
    std::condition_variable started;
    bool ready = false;
    bool listening = false;
    quint16 port = 0;
    m_ThreadDone = false;
    // Locals are captured by reference: this function does not return before ready is set, and the
    // thread touches them only inside the callback.
    m_pThread = QThread::create([&, this, tls, certificate, key]() {
        RunListener(tls, certificate, key, [&](bool ok, quint16 listenPort) {
            std::lock_guard<std::mutex> lock(startMutex);
            listening = ok;
            port = listenPort;
            ready = true;
            started.notify_one();
        });
        // QThread::wait() synchronises out of the thread sanitizer's sight;
        // this hand-off tells it that the thread is done with our members.
        const std::lock_guard<std::mutex> lock(m_Mutex);
        m_ThreadDone = true;
        m_ThreadDoneCondition.notify_all();
    });
    m_pThread->setObjectName(QStringLiteral("test repository server"));
    m_pThread->start();
    std::unique_lock<std::mutex> lock(startMutex);
    // The predicate covers spurious wake-ups and the case where the thread reports before this
    // wait begins.
    started.wait(lock, [&ready]() { return ready; });
    lock.unlock();
    // A failed listen ends the thread without an event loop; Stop joins it and resets the thread
    // pointer and port.
    if (!listening) {
        Stop();
        return false;
    }
    m_Port = port;
    return true;
}

void CTestRepositoryServer::RunListener(bool tls, const QSslCertificate& certificate,
                                        const QSslKey& key,
                                        const std::function<void(bool, quint16)>& started)
{
    CTestRepositoryListener listener(this, tls, certificate, key);
    // Port 0 lets the system choose a free port, which serverPort then reports; only the loopback
    // address is bound.
    const bool ok = listener.listen(QHostAddress::LocalHost, 0);
    started(ok, listener.serverPort());
    if (ok) {
        QEventLoop loop;
        // The listener and its connections live in this frame and are destroyed once the loop
        // quits.
        loop.exec();
    }
}

void CTestRepositoryServer::Stop()
{
    if (!m_pThread) {
        return;
    }
    // quit() ends the event loop running in RunListener; the done flag then shows that the thread
    // has left its lambda.
    m_pThread->quit();
    {
        std::unique_lock<std::mutex> lock(m_Mutex);
        m_ThreadDoneCondition.wait(lock, [this]() { return m_ThreadDone; });
    }
    m_pThread->wait();
    delete m_pThread;
    m_pThread = nullptr;
    // After Stop, Port() returns 0 and Url() builds addresses with port 0.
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
    const std::lock_guard<std::mutex> lock(m_Mutex);
    m_Tree = tree;
}

void CTestRepositoryServer::SetFile(const QString& path, const QByteArray& content)
{
    const std::lock_guard<std::mutex> lock(m_Mutex);
    m_Tree.SetFile(path, content);
}

void CTestRepositoryServer::SetAnswer(const QString& path, const TestRepositoryAnswer_t& answer)
{
    const std::lock_guard<std::mutex> lock(m_Mutex);
    // Replaces any earlier answer for the same key; keys must have the form that ResolvePath
    // produces.
    m_Answers.insert(path, answer);
}

void CTestRepositoryServer::ClearAnswers()
{
    const std::lock_guard<std::mutex> lock(m_Mutex);
    m_Answers.clear();
}

QList<TestRepositoryRequest_t> CTestRepositoryServer::Requests() const
{
    const std::lock_guard<std::mutex> lock(m_Mutex);
    // Returns a copy, so the caller can read it while connections keep recording.
    return m_Requests;
}

QStringList CTestRepositoryServer::RequestedPaths() const
{
    const std::lock_guard<std::mutex> lock(m_Mutex);
    QStringList paths;
    for (const auto& request : m_Requests) {
        paths.append(request.path);
    }
    return paths;
}

void CTestRepositoryServer::ClearRequests()
{
    const std::lock_guard<std::mutex> lock(m_Mutex);
    m_Requests.clear();
}

TestRepositoryAnswer_t CTestRepositoryServer::AnswerFor(const QString& path) const
{
    const std::lock_guard<std::mutex> lock(m_Mutex);
    // A path with no answer set yields a default-constructed answer.
    return m_Answers.value(path);
}

bool CTestRepositoryServer::FileFor(const QString& path, QByteArray* content) const
{
    const std::lock_guard<std::mutex> lock(m_Mutex);
    // Checked separately so that an existing empty file is told apart from a missing one, which
    // Answer serves as a 404.
    if (!m_Tree.Contains(path)) {
        return false;
    }
    *content = m_Tree.File(path);
    return true;
}

void CTestRepositoryServer::Record(const TestRepositoryRequest_t& request)
{
    const std::lock_guard<std::mutex> lock(m_Mutex);
    // Requests are stored in the order in which their bodies became complete.
    m_Requests.append(request);
}
