/*
 * Tests for CHttpTools: request result codes, the HttpRequestResult_t fields, how fields, headers
 * and bodies reach the wire, body-size bounds, time-outs, waits cut short by an application quit,
 * and certificate handling. A local CTestRepositoryServer started once in initTestCase serves
 * every plain request, and its answer overrides and request log are reset by init before each
 * test. cleanup restores the application name and the global default SSL configuration and clears
 * the shared manager's caches, so tests that change global state do not leak into later ones. A
 * TLS server and generated certificates are created lazily by StartTlsServer and reused, and each
 * TLS test is skipped when OpenSSL or TLS support is absent.
 */
#include "CHttpTools.h"
#include "CTestCertificates.h"
#include "CTestRepositoryServer.h"

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QSslConfiguration>
#include <QTcpServer>
#include <QTest>
#include <QTimer>
#include <QUrlQuery>

#include <limits>
#include <memory>

namespace {

// Default time-out for requests, long enough that only answers made silent or slow on purpose run
// into it.
const int TestTimeoutMs = 5000;
// Qt's own default User-Agent value. Tests expect it whenever neither an application name nor an
// explicit agent applies.
const QByteArray QtDefaultUserAgent = QByteArrayLiteral("Mozilla/5.0");

// A port on which nothing listens.
quint16 ClosedPort()
{
    // Listening on port 0 lets the system pick a free port, which is read while the server still
    // listens and then released, leaving nothing behind it.
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost, 0);
    const quint16 port = probe.serverPort();
    probe.close();
    return port;
}

// The process's peak resident set (VmHWM) in bytes, 0 where it is not known.
qint64 PeakResidentBytes()
{
    // The result is 0 where /proc is not available, which peakMemoryStaysBelowTwiceTheBound treats
    // as a failure.
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly)) {
        return 0;
    }
    for (const QByteArray& line : status.readAll().split('\n')) {
        if (line.startsWith("VmHWM:")) {
            // Skips the 6-character "VmHWM:" prefix and reads the first number, which is in kB.
            // For example "VmHWM:   12345 kB" gives 12345 × 1024 bytes.
            return line.mid(6).trimmed().split(' ').value(0).toLongLong() * 1024;
        }
    }
    return 0;
}

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
// GCC marks sanitizer builds with these macros, while Clang reports them through __has_feature,
// hence the two branches.
const bool SanitizedBuild = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
const bool SanitizedBuild = true;
#else
const bool SanitizedBuild = false;
#endif
#else
const bool SanitizedBuild = false;
#endif

QString DecodedQueryValue(const QByteArray& query, const QString& key)
{
    // Full decoding turns escapes such as %26 and %3D back into & and =, so tests can compare
    // against the original field value.
    return QUrlQuery(QString::fromLatin1(query)).queryItemValue(key, QUrl::FullyDecoded);
}

} // namespace

// Receives the SSL errors of a manager made by CreateNetworkAccessManager and
// hands them to HandleSslErrors.
class CSslErrorReceiver : public QObject
{
    Q_OBJECT

public:
    // The flag decides, for every SSL error signal received, whether HandleSslErrors is told to
    // ignore the errors.
    explicit CSslErrorReceiver(bool ignoreErrors) : m_IgnoreErrors(ignoreErrors) {}

    // Counts finished signals and is public so tests can check that the finished slot was wired.
    int finishedCount = 0;

public slots:
    void slot_SslErrors(QNetworkReply* reply, const QList<QSslError>& errors)
    {
        CHttpTools::HandleSslErrors(m_IgnoreErrors, reply, errors);
    }
    void slot_Finished(QNetworkReply*) { ++finishedCount; }

private:
    bool m_IgnoreErrors;
};

// QtTest runs these slots in declaration order, and startUpSetsSystemCaCertificates depends on
// being the first test to run.
class tst_CHttpTools : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void startUpSetsSystemCaCertificates();

    void requestResult_data();
    void requestResult();
    void redirectIsNotFollowed();
    void timeoutClosesSilentReply();
    void slowReplyWithinTimeoutSucceeds();
    void timeoutBelowOneWaitsWithoutLimit_data();
    void timeoutBelowOneWaitsWithoutLimit();
    void unreachableServerIsNoInternet_data();
    void unreachableServerIsNoInternet();
    void unknownMethodSendsNothing();
    void bodyBound_data();
    void bodyBound();
    void peakMemoryStaysBelowTwiceTheBound_data();
    void peakMemoryStaysBelowTwiceTheBound();
    void quitDuringWaitIsAnError_data();
    void quitDuringWaitIsAnError();

    void fieldsFollowMethod_data();
    void fieldsFollowMethod();
    void getFieldsKeepDelimitersInsideValues();
    void jsonFieldIsSentAsLatin1();
    void userAgent_data();
    void userAgent();
    void applicationNameBecomesUserAgent();
    void urlTextWithBlanksAndNoScheme();

    void getStatus_data();
    void getStatus();
    void getStatusSendsNoApplicationName();
    void requestTextAndFormCarryQueryAndBody_data();
    void requestTextAndFormCarryQueryAndBody();
    void requestFormJson_data();
    void requestFormJson();
    void requestJsonWritesFieldAndBody_data();
    void requestJsonWritesFieldAndBody();
    void requestJsonReplyParsesObject();

    void addCaCertificate_data();
    void addCaCertificate();
    void handleSslErrors_data();
    void handleSslErrors();
    void certificateText();
    void createNetworkAccessManager();

    void httpsWithoutTrustFailsHandshake();
    void httpsWithAddedCaKeepsDefaults();
    void httpsSslErrorHandler_data();
    void httpsSslErrorHandler();
    void addDefaultCaCertificateTrustsServer();

private:
    // Shorthand for a plain GET on the shared manager with no extra CA certificates, headers or
    // fields.
    int Get(const QString& path, HttpRequestResult_t* info, QByteArray* reply,
            int timeoutMs = TestTimeoutMs);
    bool StartTlsServer();

    // Started once for the whole run; per-test state lives only in its answers, files and request
    // log.
    CTestRepositoryServer m_Server;
    std::unique_ptr<CTestRepositoryServer> m_TlsServer;
    std::unique_ptr<CTestCertificates> m_Certificates;
    // Shared by most tests; cleanup clears its caches so each test opens fresh connections.
    QNetworkAccessManager m_Manager;
    QString m_ExecutableName;
    // Snapshot of the global default SSL configuration, restored after each test because some
    // tests add CA certificates to it.
    QSslConfiguration m_DefaultSsl;
};

void tst_CHttpTools::initTestCase()
{
    QVERIFY(m_Server.Start());
    // Qt uses the executable's file name as the default application name. cleanup restores exactly
    // this, and applicationNameBecomesUserAgent expects CHttpTools::ApplicationName() to be empty
    // in that state.
    m_ExecutableName = QFileInfo(QCoreApplication::arguments().constFirst()).fileName();
    m_DefaultSsl = QSslConfiguration::defaultConfiguration();
}

void tst_CHttpTools::init()
{
    // Answers and the request log are reset so each test starts with plain file serving and an
    // empty log; RequestedPaths and Requests().value(0) rely on this.
    m_Server.ClearAnswers();
    m_Server.ClearRequests();
    // The standard files are set again because tests may replace them or add others.
    m_Server.SetFile(QStringLiteral("data.txt"), "hello repository");
    m_Server.SetFile(QStringLiteral("empty.txt"), QByteArray());
    m_Server.SetFile(QStringLiteral("reply.json"), R"({"ok":true,"n":3})");
}

void tst_CHttpTools::cleanup()
{
    QCoreApplication::setApplicationName(m_ExecutableName);
    QSslConfiguration::setDefaultConfiguration(m_DefaultSsl);
    m_Manager.clearAccessCache();
    m_Manager.clearConnectionCache();
}

int tst_CHttpTools::Get(const QString& path, HttpRequestResult_t* info, QByteArray* reply,
                        int timeoutMs)
{
    return CHttpTools::Request(&m_Manager, timeoutMs, {}, m_Server.Url(path), {}, HTTPMETHOD_GET,
                               {}, reply, info);
}

bool tst_CHttpTools::StartTlsServer()
{
    // Returning false makes every caller skip. Certificates are generated with the openssl tool,
    // so both TLS support in Qt and the tool must be present.
    if (!QSslSocket::supportsSsl() || !CTestCertificates::OpensslAvailable()) {
        return false;
    }
    // Certificates and server are built once and kept for later TLS tests, and only stored after
    // they have succeeded.
    if (!m_Certificates) {
        auto certificates = std::make_unique<CTestCertificates>();
        QString error;
        if (!certificates->Generate(&error)) {
            qWarning("%s", qPrintable(error));
            return false;
        }
        m_Certificates = std::move(certificates);
    }
    if (!m_TlsServer) {
        auto server = std::make_unique<CTestRepositoryServer>();
        if (!server->StartTls(m_Certificates->ServerCertificate(), m_Certificates->ServerKey())) {
            return false;
        }
        m_TlsServer = std::move(server);
    }
    // Runs on every call so each TLS test starts with the known file and an empty request log.
    m_TlsServer->SetFile(QStringLiteral("secure.txt"), "secret body");
    m_TlsServer->ClearRequests();
    return true;
}

void tst_CHttpTools::startUpSetsSystemCaCertificates()
{
    // Runs first: nothing here has touched the default configuration yet.
    const QList<QSslCertificate> system = QSslConfiguration::systemCaCertificates();
    // An empty system store would make the comparison below hold trivially.
    QVERIFY(!system.isEmpty());
    QCOMPARE(QSslConfiguration::defaultConfiguration().caCertificates(), system);
}

void tst_CHttpTools::requestResult_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<TestRepositoryAnswer_t>("answer");
    QTest::addColumn<int>("result");
    QTest::addColumn<int>("error");
    QTest::addColumn<QString>("errorText");
    QTest::addColumn<QByteArray>("body");

    const TestRepositoryAnswer_t serve;
    const QString fileNotFound = QStringLiteral("File not found");
    // The 200 rows expect HTTPRESULT_OK with an empty error text and the body unchanged, including
    // an empty one.
    QTest::newRow("200 with body") << "data.txt" << serve << int(HTTPRESULT_OK) << 0 << QString()
                                   << QByteArray("hello repository");
    QTest::newRow("200 empty body")
        << "empty.txt" << serve << int(HTTPRESULT_OK) << 0 << QString() << QByteArray();
    // Redirects are not followed. Like 204 below, they are reported as HTTPRESULT_FILE_NOT_FOUND
    // with error 203 and the text "File not found", and the reply holds whatever body the server
    // sent.
    QTest::newRow("301") << "data.txt" << TestRepositoryAnswer_t::RedirectTo(301, "/empty.txt")
                         << int(HTTPRESULT_FILE_NOT_FOUND) << 203 << fileNotFound
                         << QByteArray("<html>moved</html>");
    QTest::newRow("302") << "data.txt" << TestRepositoryAnswer_t::RedirectTo(302, "/empty.txt")
                         << int(HTTPRESULT_FILE_NOT_FOUND) << 203 << fileNotFound
                         << QByteArray("<html>moved</html>");
    QTest::newRow("204") << "data.txt" << TestRepositoryAnswer_t::WithStatus(204)
                         << int(HTTPRESULT_FILE_NOT_FOUND) << 203 << fileNotFound << QByteArray();
    // Status texts from the HTTP layer itself are kept (empty text: not checked).
    QTest::newRow("404") << "missing.txt" << serve << int(HTTPRESULT_FILE_NOT_FOUND)
                         << int(QNetworkReply::ContentNotFoundError) << QString()
                         << QByteArray("<html>not found</html>");
    // Other error statuses map to HTTPRESULT_OTHER with Qt's own error code and text.
    QTest::newRow("403") << "data.txt" << TestRepositoryAnswer_t::WithStatus(403)
                         << int(HTTPRESULT_OTHER) << int(QNetworkReply::ContentAccessDenied)
                         << QString() << QByteArray("<html>error page</html>");
    QTest::newRow("500") << "data.txt" << TestRepositoryAnswer_t::WithStatus(500)
                         << int(HTTPRESULT_OTHER) << int(QNetworkReply::InternalServerError)
                         << QString() << QByteArray("<html>error page</html>");
    // A connection closed in the middle of a body counts as no internet. The body column is not
    // compared for these rows because how much arrives varies.
    QTest::newRow("closed in the body")
        << "data.txt" << TestRepositoryAnswer_t::BrokenBody() << int(HTTPRESULT_NO_INTERNET)
        << int(QNetworkReply::RemoteHostClosedError) << QString() << QByteArray("hello re");
    QTest::newRow("closed in a compressed body")
        << "data.txt" << TestRepositoryAnswer_t::BrokenCompressedBody()
        << int(HTTPRESULT_NO_INTERNET) << int(QNetworkReply::RemoteHostClosedError) << QString()
        << QByteArray();
}

void tst_CHttpTools::requestResult()
{
    QFETCH(QString, path);
    QFETCH(TestRepositoryAnswer_t, answer);
    QFETCH(int, result);
    QFETCH(int, error);
    QFETCH(QString, errorText);
    QFETCH(QByteArray, body);

    m_Server.SetAnswer(path, answer);
    HttpRequestResult_t info;
    // Preset to -1 and "stale" so the checks prove that Request writes elapsedMs and replaces the
    // reply buffer.
    info.elapsedMs = -1;
    QByteArray reply("stale");
    QCOMPARE(Get(path, &info, &reply), result);
    QCOMPARE(info.result, result);
    QCOMPARE(info.error, error);
    if (result == HTTPRESULT_OK) {
        QVERIFY(info.errorText.isEmpty());
    } else if (!errorText.isEmpty()) {
        QCOMPARE(info.errorText, errorText);
    } else {
        QVERIFY(!info.errorText.isEmpty());
        QVERIFY(info.errorText != QLatin1String("File not found"));
    }
    if (error != int(QNetworkReply::RemoteHostClosedError)) {
        QCOMPARE(reply, body);
    }
    QVERIFY(info.elapsedMs >= 0);
    // On plain HTTP the SSL-related fields must all stay empty.
    QVERIFY(!info.hasSslErrors);
    QVERIFY(info.sslErrorText.isEmpty());
    QVERIFY(info.certificateText.isEmpty());
}

void tst_CHttpTools::redirectIsNotFollowed()
{
    // The redirect target is a full URL on the same server. A follow would show up as a second
    // entry in RequestedPaths.
    m_Server.SetAnswer(QStringLiteral("data.txt"),
                       TestRepositoryAnswer_t::RedirectTo(302, m_Server.Url("empty.txt").toUtf8()));
    HttpRequestResult_t info;
    QByteArray reply;
    QCOMPARE(Get(QStringLiteral("data.txt"), &info, &reply), int(HTTPRESULT_FILE_NOT_FOUND));
    QCOMPARE(m_Server.RequestedPaths(), QStringList{QStringLiteral("data.txt")});
}

void tst_CHttpTools::timeoutClosesSilentReply()
{
    // Silence never answers, so only the time-out ends the request. The expected result is
    // HTTPRESULT_TIMEOUT with OperationCanceledError, the text "Timeout" and an emptied reply.
    m_Server.SetAnswer(QStringLiteral("data.txt"), TestRepositoryAnswer_t::Silence());
    HttpRequestResult_t info;
    QByteArray reply("stale");
    const int timeoutMs = 300;
    QCOMPARE(Get(QStringLiteral("data.txt"), &info, &reply, timeoutMs), int(HTTPRESULT_TIMEOUT));
    QCOMPARE(info.result, int(HTTPRESULT_TIMEOUT));
    QCOMPARE(info.error, int(QNetworkReply::OperationCanceledError));
    QCOMPARE(info.errorText, QStringLiteral("Timeout"));
    QVERIFY(reply.isEmpty());
    // 5 ms of slack below the time-out for timer granularity, and up to 2 s above it for a loaded
    // machine.
    QVERIFY2(info.elapsedMs >= timeoutMs - 5 && info.elapsedMs < timeoutMs + 2000,
             qPrintable(QString::number(info.elapsedMs)));
}

void tst_CHttpTools::slowReplyWithinTimeoutSucceeds()
{
    m_Server.SetAnswer(QStringLiteral("data.txt"), TestRepositoryAnswer_t::Slowly(30));
    HttpRequestResult_t info;
    QByteArray reply;
    QCOMPARE(Get(QStringLiteral("data.txt"), &info, &reply), int(HTTPRESULT_OK));
    QCOMPARE(reply, QByteArray("hello repository"));

    // The same file with a 200 ms time-out must time out. This relies on Slowly(400) taking longer
    // than 200 ms to finish.
    m_Server.SetAnswer(QStringLiteral("data.txt"), TestRepositoryAnswer_t::Slowly(400));
    QCOMPARE(Get(QStringLiteral("data.txt"), &info, &reply, 200), int(HTTPRESULT_TIMEOUT));
    QVERIFY(reply.isEmpty());
}

void tst_CHttpTools::timeoutBelowOneWaitsWithoutLimit_data()
{
    QTest::addColumn<int>("timeoutMs");
    QTest::newRow("0") << 0;
    QTest::newRow("-1") << -1;
}

void tst_CHttpTools::timeoutBelowOneWaitsWithoutLimit()
{
    QFETCH(int, timeoutMs);
    m_Server.SetAnswer(QStringLiteral("data.txt"), TestRepositoryAnswer_t::Slowly(40));
    HttpRequestResult_t info;
    QByteArray reply;
    QCOMPARE(Get(QStringLiteral("data.txt"), &info, &reply, timeoutMs), int(HTTPRESULT_OK));
    QCOMPARE(reply, QByteArray("hello repository"));
    // At least 100 ms shows that the request waited for the whole slow answer; a time-out below
    // one is taken as no limit, not as an immediate expiry.
    QVERIFY(info.elapsedMs >= 100);
}

void tst_CHttpTools::unreachableServerIsNoInternet_data()
{
    QTest::addColumn<QString>("url");
    QTest::addColumn<int>("error");
    // Hermetic: a closed port on 127.0.0.1, no name resolution.
    QTest::newRow("refused") << QStringLiteral("http://127.0.0.1:%1/x").arg(ClosedPort())
                             << int(QNetworkReply::ConnectionRefusedError);
}

void tst_CHttpTools::unreachableServerIsNoInternet()
{
    QFETCH(QString, url);
    QFETCH(int, error);
    HttpRequestResult_t info;
    QByteArray reply;
    // Expects HTTPRESULT_NO_INTERNET with Qt's ConnectionRefusedError and a non-empty text.
    QCOMPARE(CHttpTools::Request(&m_Manager, TestTimeoutMs, {}, url, {}, HTTPMETHOD_GET, {}, &reply, &info),
             int(HTTPRESULT_NO_INTERNET));
    QCOMPARE(info.error, error);
    QVERIFY(!info.errorText.isEmpty());
}

void tst_CHttpTools::unknownMethodSendsNothing()
{
    HttpRequestResult_t info;
    QByteArray reply("stale");
    // Method value 7 is used as one Request does not know: the result is negative, is also stored
    // in info, and the stale reply is cleared.
    const int result = CHttpTools::Request(&m_Manager, TestTimeoutMs, {}, m_Server.Url("data.txt"),
                                           {}, 7, {}, &reply, &info);
    QVERIFY(result < 0);
    QCOMPARE(info.result, result);
    QVERIFY(reply.isEmpty());
    // A request that went out would have been recorded by the time a second one is.
    QCOMPARE(Get(QStringLiteral("empty.txt"), &info, &reply), int(HTTPRESULT_OK));
    QCOMPARE(m_Server.RequestedPaths(), QStringList{QStringLiteral("empty.txt")});
}

void tst_CHttpTools::bodyBound_data()
{
    QTest::addColumn<TestRepositoryAnswer_t>("answer");
    QTest::addColumn<qint64>("bound");
    QTest::addColumn<int>("fileBytes");
    QTest::addColumn<int>("result");

    // Rows cover a body exactly at the bound, a declared length one past it, a huge declared
    // length, and bodies with no length that grow past the bound. The file contents matter only
    // for rows that serve the file.
    const int bound = 1000;
    const TestRepositoryAnswer_t serve;
    QTest::newRow("body at the bound") << serve << qint64(bound) << bound << int(HTTPRESULT_OK);
    QTest::newRow("declared length one past the bound")
        << serve << qint64(bound) << bound + 1 << int(HTTPRESULT_BODY_TOO_LARGE);
    QTest::newRow("declared 10^11 with a fast body")
        << TestRepositoryAnswer_t::EndlessBody(100000000000LL) << qint64(bound) << 0
        << int(HTTPRESULT_BODY_TOO_LARGE);
    QTest::newRow("endless body without length")
        << TestRepositoryAnswer_t::EndlessBody() << qint64(bound) << 0
        << int(HTTPRESULT_BODY_TOO_LARGE);
    // Refused as soon as it grows past the bound, not when the time is up.
    QTest::newRow("undeclared body one past the bound, then silence")
        << TestRepositoryAnswer_t::StallAfter(bound + 1) << qint64(bound) << 0
        << int(HTTPRESULT_BODY_TOO_LARGE);
    // The natural way to ask for no bound at all.
    QTest::newRow("largest qint64 as the bound")
        << serve << std::numeric_limits<qint64>::max() << bound << int(HTTPRESULT_OK);
}

void tst_CHttpTools::bodyBound()
{
    QFETCH(TestRepositoryAnswer_t, answer);
    QFETCH(qint64, bound);
    QFETCH(int, fileBytes);
    QFETCH(int, result);

    const QByteArray file(fileBytes, 'f');
    m_Server.SetFile(QStringLiteral("big.bin"), file);
    m_Server.SetAnswer(QStringLiteral("big.bin"), answer);
    HttpRequestResult_t info;
    QByteArray reply("stale");
    // The bound is Request's trailing argument. Rows whose answer does not serve the file use an
    // empty one.
    QCOMPARE(CHttpTools::Request(&m_Manager, TestTimeoutMs, {}, m_Server.Url("big.bin"), {},
                                 HTTPMETHOD_GET, {}, &reply, &info, bound),
             result);
    QCOMPARE(info.result, result);
    if (result == HTTPRESULT_OK) {
        QCOMPARE(reply, file);
        return;
    }
    // A refused body leaves the reply empty, and the error text names the bound, here 1000 bytes.
    QVERIFY(reply.isEmpty());
    QCOMPARE(info.errorText, QStringLiteral("Reply body larger than 1000 bytes refused"));
}

// The figure is measured on plain builds only: the sanitizers' own shadow
// memory and quarantine would be counted too.
void tst_CHttpTools::peakMemoryStaysBelowTwiceTheBound_data()
{
    // Both rows send far more than the default bound, one with no length and one with a huge
    // declared length.
    QTest::addColumn<TestRepositoryAnswer_t>("answer");
    QTest::newRow("endless body") << TestRepositoryAnswer_t::EndlessBody();
    QTest::newRow("Content-Length 10^11 with a fast body")
        << TestRepositoryAnswer_t::EndlessBody(100000000000LL);
}

void tst_CHttpTools::peakMemoryStaysBelowTwiceTheBound()
{
    QFETCH(TestRepositoryAnswer_t, answer);
    if (SanitizedBuild) {
        QSKIP("peak memory is not meaningful under a sanitizer");
    }
    m_Server.SetAnswer(QStringLiteral("data.txt"), answer);
    QByteArray reply;
    // HttpGet takes no bound, so DefaultMaxBodyBytes applies; 15 s gives the refusal time to
    // happen.
    QCOMPARE(CHttpTools::HttpGet(&m_Manager, 15000, m_Server.Url("data.txt"), QString(), &reply),
             int(HTTPRESULT_BODY_TOO_LARGE));
    // VmHWM is the peak over the whole process run, so earlier tests count too. Staying below
    // twice the bound shows the body was not kept much past the bound.
    const qint64 peak = PeakResidentBytes();
    qInfo("peak resident set %.1f MiB against a bound of %.1f MiB", double(peak) / (1 << 20),
          double(CHttpTools::DefaultMaxBodyBytes) / (1 << 20));
    QVERIFY(peak > 0);
    QVERIFY(peak < 2 * CHttpTools::DefaultMaxBodyBytes);
}

void tst_CHttpTools::quitDuringWaitIsAnError_data()
{
    QTest::addColumn<int>("exitCode");
    QTest::newRow("quit") << 0;
    // The code a loop returns when it refuses to run: the request must still
    // see that its loop ran and was told to stop.
    QTest::newRow("exit with -1") << -1;
}

// The application quits while a request waits (as when it is being closed):
// the request fails at once, and the next one still waits for its reply.
void tst_CHttpTools::quitDuringWaitIsAnError()
{
    QFETCH(int, exitCode);
    m_Server.SetAnswer(QStringLiteral("stall.txt"), TestRepositoryAnswer_t::StallAfter(10));
    // Quits as soon as the first body bytes have arrived.
    QTimer watcher;
    // An interval of 0 polls on every event-loop pass until the request has created its
    // QNetworkReply as a child of the manager.
    watcher.setInterval(0);
    connect(&watcher, &QTimer::timeout, this, [&watcher, exitCode, this] {
        const QList<QNetworkReply*> replies = m_Manager.findChildren<QNetworkReply*>();
        if (!replies.isEmpty()) {
            watcher.stop();
            // The quit or exit is sent on the first readyRead, so it arrives while Request is
            // waiting inside its own loop with part of the body already received.
            connect(replies.constFirst(), &QIODevice::readyRead, this, [exitCode] {
                if (exitCode == 0) {
                    QCoreApplication::quit();
                } else {
                    QCoreApplication::exit(exitCode);
                }
            });
        }
    });

    // Far longer than the test takes: a wait that is not cut short ends
    // with the time-out's text instead.
    const int timeoutMs = 15000;
    // Both start at values the checks would reject, so a request that never ran cannot pass.
    int interrupted = HTTPRESULT_OK;
    int next = HTTPRESULT_OTHER;
    HttpRequestResult_t info;
    QByteArray reply("stale");
    QByteArray nextReply;
    // The requests run from inside exec so that quit and exit reach a running application loop.
    // exec returns only after both Get calls have returned.
    QTimer::singleShot(0, this, [&] {
        watcher.start();
        interrupted = Get(QStringLiteral("stall.txt"), &info, &reply, timeoutMs);
        // A null info pointer is accepted. This second request must complete normally even though
        // the application has already been told to stop.
        next = Get(QStringLiteral("data.txt"), nullptr, &nextReply);
    });
    QCOMPARE(QCoreApplication::exec(), exitCode);

    QVERIFY(interrupted != HTTPRESULT_OK);
    QCOMPARE(info.result, interrupted);
    QCOMPARE(info.errorText, QStringLiteral("Wait interrupted before the reply finished"));
    QVERIFY(reply.isEmpty());
    // Staying under the 15 s time-out shows the wait was cut short by the quit and not by the
    // timer.
    QVERIFY2(info.elapsedMs < timeoutMs, qPrintable(QString::number(info.elapsedMs)));
    QCOMPARE(next, int(HTTPRESULT_OK));
    QCOMPARE(nextReply, QByteArray("hello repository"));
}

void tst_CHttpTools::fieldsFollowMethod_data()
{
    QTest::addColumn<int>("method");
    QTest::addColumn<QByteArray>("verb");
    QTest::addColumn<QByteArray>("query");
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<QByteArray>("contentType");

    // Fields go out key-sorted (a before b, though b is listed first) with the space as %20. GET
    // puts them in the query, while the form methods put them in the body with the form content
    // type.
    const QByteArray form = "a=x%20y&b=2";
    QTest::newRow("post form") << int(HTTPMETHOD_POST_FORM) << QByteArray("POST") << QByteArray()
                               << form << QByteArray("application/x-www-form-urlencoded");
    QTest::newRow("get") << int(HTTPMETHOD_GET) << QByteArray("GET") << form << QByteArray()
                         << QByteArray();
    QTest::newRow("put form") << int(HTTPMETHOD_PUT_FORM) << QByteArray("PUT") << QByteArray()
                              << form << QByteArray("application/x-www-form-urlencoded");
    // The JSON methods send only a "json" field as the body. These fields have none, so the body
    // is empty but the JSON content type is still set.
    QTest::newRow("post json") << int(HTTPMETHOD_POST_JSON) << QByteArray("POST") << QByteArray()
                               << QByteArray() << QByteArray("application/json");
    QTest::newRow("put json") << int(HTTPMETHOD_PUT_JSON) << QByteArray("PUT") << QByteArray()
                              << QByteArray() << QByteArray("application/json");
}

void tst_CHttpTools::fieldsFollowMethod()
{
    QFETCH(int, method);
    QFETCH(QByteArray, verb);
    QFETCH(QByteArray, query);
    QFETCH(QByteArray, body);
    QFETCH(QByteArray, contentType);

    const HttpFieldMap_t fields{{QStringLiteral("b"), QStringLiteral("2")},
                                {QStringLiteral("a"), QStringLiteral("x y")}};
    HttpRequestResult_t info;
    QByteArray reply;
    CHttpTools::Request(&m_Manager, TestTimeoutMs, {}, m_Server.Url("data.txt"), {}, method, fields,
                        &reply, &info);
    const QList<TestRepositoryRequest_t> requests = m_Server.Requests();
    // Exactly one request may reach the server for each method.
    QCOMPARE(requests.size(), 1);
    QCOMPARE(requests.at(0).method, verb);
    QCOMPARE(requests.at(0).query, query);
    QCOMPARE(requests.at(0).body, body);
    QCOMPARE(requests.at(0).Header("Content-Type"), contentType);
}

void tst_CHttpTools::getFieldsKeepDelimitersInsideValues()
{
    const HttpFieldMap_t fields{{QStringLiteral("k&=y"), QStringLiteral("v=1&w=2 +#")},
                                {QStringLiteral("plain"), QStringLiteral("ok")}};
    HttpRequestResult_t info;
    QByteArray reply;
    // The URL already carries z=0, and the fields must be added after it, not replace it.
    QCOMPARE(CHttpTools::Request(&m_Manager, TestTimeoutMs, {}, m_Server.Url("data.txt?z=0"), {},
                                 HTTPMETHOD_GET, fields, &reply, &info),
             int(HTTPRESULT_OK));
    const QByteArray query = m_Server.Requests().value(0).query;
    const QList<QByteArray> pairs = query.split('&');
    QCOMPARE(pairs.size(), 3);
    QCOMPARE(pairs.at(0), QByteArray("z=0"));
    // The & and = inside the key are escaped as %26 and %3D, so splitting on & gives exactly three
    // pairs. The value's own escaping is checked by decoding it back.
    QVERIFY2(pairs.at(1).startsWith("k%26%3Dy="), query.constData());
    QCOMPARE(pairs.at(2), QByteArray("plain=ok"));
    QCOMPARE(DecodedQueryValue(query, QStringLiteral("k&=y")), QStringLiteral("v=1&w=2 +#"));
}

void tst_CHttpTools::jsonFieldIsSentAsLatin1()
{
    HttpRequestResult_t info;
    QByteArray reply;
    const HttpFieldMap_t fields{
        {QStringLiteral("json"), QString::fromUtf8("{\"a\":\"\xC3\xA4\xE2\x82\xAC\"}")}};
    CHttpTools::Request(&m_Manager, TestTimeoutMs, {}, m_Server.Url("data.txt"), {},
                        HTTPMETHOD_POST_JSON, fields, &reply, &info);
    // The "json" field is converted to Latin-1 as with QString::toLatin1. The character that fits
    // becomes one byte and the one outside Latin-1 becomes '?'.
    QCOMPARE(m_Server.Requests().value(0).body, QByteArray("{\"a\":\"\xE4?\"}"));

    m_Server.ClearRequests();
    CHttpTools::Request(&m_Manager, TestTimeoutMs, {}, m_Server.Url("data.txt"), {},
                        HTTPMETHOD_POST_JSON, {{QStringLiteral("other"), QStringLiteral("x")}},
                        &reply, &info);
    // Without a "json" field a JSON POST sends an empty body.
    QCOMPARE(m_Server.Requests().value(0).body, QByteArray());
}

void tst_CHttpTools::userAgent_data()
{
    QTest::addColumn<bool>("viaHttpGet");
    QTest::addColumn<QString>("given");
    QTest::addColumn<QByteArray>("sent");
    // An empty agent, whether a null or an empty string, falls back to Qt's default. A given agent
    // is sent as its UTF-8 bytes unchanged.
    QTest::newRow("request, no header") << false << QString() << QtDefaultUserAgent;
    QTest::newRow("request, header")
        << false << QStringLiteral("Custom/1.0") << QByteArray("Custom/1.0");
    QTest::newRow("get, empty") << true << QString() << QtDefaultUserAgent;
    QTest::newRow("get, empty text") << true << QStringLiteral("") << QtDefaultUserAgent;
    QTest::newRow("get, agent") << true << QString::fromUtf8("Z\xC3\xBCrbel/2")
                                << QByteArray("Z\xC3\xBCrbel/2");
}

void tst_CHttpTools::userAgent()
{
    QFETCH(bool, viaHttpGet);
    QFETCH(QString, given);
    QFETCH(QByteArray, sent);

    QByteArray reply;
    if (viaHttpGet) {
        QCOMPARE(
            CHttpTools::HttpGet(&m_Manager, TestTimeoutMs, m_Server.Url("data.txt"), given, &reply),
            int(HTTPRESULT_OK));
    } else {
        HttpHeaderMap_t headers;
        // A User-Agent header is added only when one is given. X-Extra shows that other caller
        // headers pass through as well.
        if (!given.isEmpty()) {
            headers.insert("User-Agent", given.toUtf8());
        }
        headers.insert("X-Extra", "1");
        HttpRequestResult_t info;
        QCOMPARE(CHttpTools::Request(&m_Manager, TestTimeoutMs, {}, m_Server.Url("data.txt"),
                                     headers, HTTPMETHOD_GET, {}, &reply, &info),
                 int(HTTPRESULT_OK));
        QCOMPARE(m_Server.Requests().value(0).Header("X-Extra"), QByteArray("1"));
    }
    QCOMPARE(m_Server.Requests().value(0).Header("User-Agent"), sent);
}

void tst_CHttpTools::applicationNameBecomesUserAgent()
{
    // Empty while the application name still equals the executable name, which is the state
    // initTestCase recorded and cleanup restores.
    QCOMPARE(CHttpTools::ApplicationName(), QString());
    QCoreApplication::setApplicationName(QStringLiteral("ZorbelUpdaterTest"));
    QCOMPARE(CHttpTools::ApplicationName(), QStringLiteral("ZorbelUpdaterTest"));

    HttpRequestResult_t info;
    QByteArray reply;
    QCOMPARE(Get(QStringLiteral("data.txt"), &info, &reply), int(HTTPRESULT_OK));
    // Request sends a set application name as the User-Agent when the caller gives no agent.
    QCOMPARE(m_Server.Requests().value(0).Header("User-Agent"), QByteArray("ZorbelUpdaterTest"));

    // HttpGet's own user agent replaces the application name, also when empty.
    QCOMPARE(
        CHttpTools::HttpGet(&m_Manager, TestTimeoutMs, m_Server.Url("data.txt"), QString(), &reply),
        int(HTTPRESULT_OK));
    QCOMPARE(m_Server.Requests().value(1).Header("User-Agent"), QtDefaultUserAgent);
}

void tst_CHttpTools::urlTextWithBlanksAndNoScheme()
{
    QByteArray reply;
    // Leading blanks, a trailing tab and a missing scheme must all be accepted, and the server
    // must see exactly the intended path.
    const QString text = QStringLiteral("  %1/dir/file.txt \t").arg(m_Server.Address());
    m_Server.SetFile(QStringLiteral("dir/file.txt"), "in dir");
    QCOMPARE(CHttpTools::HttpGet(&m_Manager, TestTimeoutMs, text, QString(), &reply),
             int(HTTPRESULT_OK));
    QCOMPARE(reply, QByteArray("in dir"));
    QCOMPARE(m_Server.Requests().value(0).target, QByteArray("/dir/file.txt"));
}

void tst_CHttpTools::getStatus_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<TestRepositoryAnswer_t>("answer");
    QTest::addColumn<int>("timeoutMs");
    QTest::addColumn<int>("result");
    QTest::newRow("200") << "data.txt" << TestRepositoryAnswer_t() << TestTimeoutMs
                         << int(HTTPRESULT_OK);
    QTest::newRow("404") << "missing.txt" << TestRepositoryAnswer_t() << TestTimeoutMs
                         << int(HTTPRESULT_FILE_NOT_FOUND);
    QTest::newRow("302") << "data.txt" << TestRepositoryAnswer_t::RedirectTo(302, "/empty.txt")
                         << TestTimeoutMs << int(HTTPRESULT_FILE_NOT_FOUND);
    // Unlike Request, HttpGetStatus reports a time-out of 0 on a silent answer as
    // HTTPRESULT_TIMEOUT, while a negative time-out waits out a slow answer.
    QTest::newRow("silent, time-out 0")
        << "data.txt" << TestRepositoryAnswer_t::Silence() << 0 << int(HTTPRESULT_TIMEOUT);
    QTest::newRow("silent, time-out 200")
        << "data.txt" << TestRepositoryAnswer_t::Silence() << 200 << int(HTTPRESULT_TIMEOUT);
    QTest::newRow("slow, negative time-out")
        << "data.txt" << TestRepositoryAnswer_t::Slowly(40) << -1 << int(HTTPRESULT_OK);
}

void tst_CHttpTools::getStatus()
{
    QFETCH(QString, path);
    QFETCH(TestRepositoryAnswer_t, answer);
    QFETCH(int, timeoutMs);
    QFETCH(int, result);

    m_Server.SetAnswer(path, answer);
    QCOMPARE(CHttpTools::HttpGetStatus(&m_Manager, timeoutMs, m_Server.Url(path)), result);
    // HttpGetStatus is expected to send HEAD. The method is not checked for the row with a 0
    // time-out.
    if (timeoutMs != 0) {
        QCOMPARE(m_Server.Requests().value(0).method, QByteArray("HEAD"));
    }
}

void tst_CHttpTools::getStatusSendsNoApplicationName()
{
    QCoreApplication::setApplicationName(QStringLiteral("ZorbelUpdaterTest"));
    QCOMPARE(CHttpTools::HttpGetStatus(&m_Manager, TestTimeoutMs, m_Server.Url("data.txt")),
             int(HTTPRESULT_OK));
    // HttpGetStatus ignores the application name and sends Qt's default agent.
    QCOMPARE(m_Server.Requests().value(0).Header("User-Agent"), QtDefaultUserAgent);
}

void tst_CHttpTools::requestTextAndFormCarryQueryAndBody_data()
{
    QTest::addColumn<bool>("form");
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<QByteArray>("contentType");
    QTest::newRow("text") << false << QByteArray("plain text & more") << QByteArray("text/plain");
    // Form fields are escaped and key-sorted: "a&b"="c=d" becomes a%26b=c%3Dd, and comes before
    // k=x%20y.
    QTest::newRow("form") << true << QByteArray("a%26b=c%3Dd&k=x%20y")
                          << QByteArray("application/x-www-form-urlencoded");
}

void tst_CHttpTools::requestTextAndFormCarryQueryAndBody()
{
    QFETCH(bool, form);
    QFETCH(QByteArray, body);
    QFETCH(QByteArray, contentType);

    QCoreApplication::setApplicationName(QStringLiteral("ZorbelUpdaterTest"));
    const HttpFieldMap_t query{{QStringLiteral("q"), QStringLiteral("1 2")}};
    // The caller's Content-Type of application/xml is expected to be replaced by the type of the
    // body being sent.
    const HttpHeaderMap_t headers{{"Content-Type", "application/xml"}};
    HttpRequestResult_t info;
    QByteArray reply;
    int result = 0;
    if (form) {
        const HttpFieldMap_t formFields{{QStringLiteral("k"), QStringLiteral("x y")},
                                        {QStringLiteral("a&b"), QStringLiteral("c=d")}};
        result = CHttpTools::RequestForm(&m_Manager, TestTimeoutMs, {}, m_Server.Url("data.txt"),
                                         headers, query, formFields, &reply, &info);
    } else {
        result = CHttpTools::RequestText(&m_Manager, TestTimeoutMs, {}, m_Server.Url("data.txt"),
                                         headers, query, body, &reply, &info);
    }
    QCOMPARE(result, int(HTTPRESULT_OK));
    QCOMPARE(info.result, int(HTTPRESULT_OK));
    QCOMPARE(reply, QByteArray("hello repository"));
    const TestRepositoryRequest_t request = m_Server.Requests().value(0);
    QCOMPARE(request.method, QByteArray("POST"));
    // The query map goes into the URL for both calls, even though the request is a POST.
    QCOMPARE(request.query, QByteArray("q=1%202"));
    QCOMPARE(request.body, body);
    QCOMPARE(request.Header("Content-Type"), contentType);
    QCOMPARE(request.Header("User-Agent"), QByteArray("ZorbelUpdaterTest"));

    // A time-out of 0 means no limit of their own.
    m_Server.SetAnswer(QStringLiteral("data.txt"), TestRepositoryAnswer_t::Slowly(40));
    // The second call passes no headers, query or fields, and the text variant reuses the same
    // body.
    result = form ? CHttpTools::RequestForm(&m_Manager, 0, {}, m_Server.Url("data.txt"), {}, {}, {},
                                            &reply, &info)
                  : CHttpTools::RequestText(&m_Manager, 0, {}, m_Server.Url("data.txt"), {}, {},
                                            body, &reply, &info);
    QCOMPARE(result, int(HTTPRESULT_OK));
    QCOMPARE(reply, QByteArray("hello repository"));
}

void tst_CHttpTools::requestFormJson_data()
{
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<bool>("reachable");
    QTest::addColumn<int>("result");
    QTest::addColumn<QVariantMap>("json");
    QTest::newRow("object") << QByteArray(R"({"a":1,"b":"x"})") << true << int(HTTPRESULT_OK)
                            << QVariantMap{{QStringLiteral("a"), 1}, {QStringLiteral("b"), "x"}};
    // Blank, empty and broken bodies are HTTPRESULT_INVALID_JSON. An array is accepted as OK but
    // gives an empty map, and an unreachable server is NO_INTERNET.
    QTest::newRow("blanks only") << QByteArray("  \r\n \n ") << true << int(HTTPRESULT_INVALID_JSON)
                                 << QVariantMap();
    QTest::newRow("empty") << QByteArray() << true << int(HTTPRESULT_INVALID_JSON) << QVariantMap();
    QTest::newRow("broken") << QByteArray(R"({"a":)") << true << int(HTTPRESULT_INVALID_JSON)
                            << QVariantMap();
    QTest::newRow("array") << QByteArray("[1,2,3]") << true << int(HTTPRESULT_OK) << QVariantMap();
    QTest::newRow("refused") << QByteArray(R"({"a":1})") << false << int(HTTPRESULT_NO_INTERNET)
                             << QVariantMap();
}

void tst_CHttpTools::requestFormJson()
{
    QFETCH(QByteArray, body);
    QFETCH(bool, reachable);
    QFETCH(int, result);
    QFETCH(QVariantMap, json);

    m_Server.SetFile(QStringLiteral("answer.json"), body);
    const QString url = reachable
                            ? m_Server.Url("answer.json")
                            : QStringLiteral("http://127.0.0.1:%1/answer.json").arg(ClosedPort());
    // Starts with a stale entry so each row proves that the map is replaced or cleared, never
    // merged.
    QVariantMap jsonReply{{QStringLiteral("stale"), 1}};
    HttpRequestResult_t info;
    QCOMPARE(CHttpTools::RequestFormJson(&m_Manager, TestTimeoutMs, {}, url, {}, {},
                                         {{QStringLiteral("f"), QStringLiteral("1")}}, &jsonReply,
                                         &info),
             result);
    QCOMPARE(info.result, result);
    QCOMPARE(jsonReply, json);
}

void tst_CHttpTools::requestJsonWritesFieldAndBody_data()
{
    QTest::addColumn<QVariantMap>("json");
    QTest::addColumn<HttpFieldMap_t>("fields");
    QTest::addColumn<QByteArray>("body");
    // RequestJson serialises the map with keys sorted into the "json" field, replacing "old", and
    // sends it as the body. An empty map leaves an existing field in place to be sent as it is,
    // and adds none otherwise.
    QTest::newRow("object") << QVariantMap{{QStringLiteral("b"), "x"}, {QStringLiteral("a"), 1}}
                            << HttpFieldMap_t{{QStringLiteral("json"), QStringLiteral("old")}}
                            << QByteArray(R"({"a":1,"b":"x"})");
    QTest::newRow("empty map keeps field")
        << QVariantMap() << HttpFieldMap_t{{QStringLiteral("json"), QStringLiteral("raw")}}
        << QByteArray("raw");
    QTest::newRow("empty map, no field") << QVariantMap() << HttpFieldMap_t() << QByteArray();
}

void tst_CHttpTools::requestJsonWritesFieldAndBody()
{
    QFETCH(QVariantMap, json);
    QFETCH(HttpFieldMap_t, fields);
    QFETCH(QByteArray, body);

    HttpRequestResult_t info;
    QByteArray reply;
    QCOMPARE(CHttpTools::RequestJson(&m_Manager, TestTimeoutMs, {}, m_Server.Url("data.txt"), {},
                                     HTTPMETHOD_POST_JSON, &fields, json, &reply, &info),
             int(HTTPRESULT_OK));
    QCOMPARE(m_Server.Requests().value(0).body, body);
    QCOMPARE(m_Server.Requests().value(0).Header("Content-Type"), QByteArray("application/json"));
    if (!body.isEmpty()) {
        // fields is changed through its pointer, so afterwards it holds the body that was sent.
        QCOMPARE(fields.value(QStringLiteral("json")), QString::fromLatin1(body));
    } else {
        QVERIFY(!fields.contains(QStringLiteral("json")));
    }
}

void tst_CHttpTools::requestJsonReplyParsesObject()
{
    HttpFieldMap_t fields;
    QVariantMap jsonReply;
    HttpRequestResult_t info;
    QCOMPARE(CHttpTools::RequestJsonReply(&m_Manager, TestTimeoutMs, {}, m_Server.Url("reply.json"),
                                          {}, HTTPMETHOD_GET, &fields, {{QStringLiteral("q"), 1}},
                                          &jsonReply, &info),
             int(HTTPRESULT_OK));
    QCOMPARE(jsonReply.value(QStringLiteral("ok")), QVariant(true));
    QCOMPARE(jsonReply.value(QStringLiteral("n")).toInt(), 3);
    // Under GET the "json" field travels as a query item.
    QCOMPARE(DecodedQueryValue(m_Server.Requests().value(0).query, QStringLiteral("json")),
             QStringLiteral(R"({"q":1})"));

    // A plain-text reply is HTTPRESULT_INVALID_JSON, and the map filled by the previous call is
    // cleared.
    QCOMPARE(CHttpTools::RequestJsonReply(&m_Manager, TestTimeoutMs, {}, m_Server.Url("data.txt"),
                                          {}, HTTPMETHOD_GET, &fields, {}, &jsonReply, &info),
             int(HTTPRESULT_INVALID_JSON));
    QVERIFY(jsonReply.isEmpty());
}

void tst_CHttpTools::addCaCertificate_data()
{
    QTest::addColumn<QString>("file");
    QTest::addColumn<bool>("added");
    QTest::addColumn<QString>("expected"); // "ca", "server" or "null"
    QTest::newRow("missing") << "missing.pem" << false << QString();
    // An empty file still counts as added, but what gets appended is a null certificate. From a
    // two-certificate file exactly one entry is appended, the server certificate.
    QTest::newRow("empty file") << "empty.pem" << true << "null";
    QTest::newRow("one certificate") << "ca.pem" << true << "ca";
    QTest::newRow("two certificates") << "both.pem" << true << "server";
}

void tst_CHttpTools::addCaCertificate()
{
    QFETCH(QString, file);
    QFETCH(bool, added);
    QFETCH(QString, expected);
    if (!StartTlsServer()) {
        QSKIP("openssl or TLS support is missing");
    }
    const QSslCertificate marker = m_Certificates->CaCertificate();
    // The list starts with a marker so the checks can tell appending from replacing. On failure
    // the list must stay untouched.
    QList<QSslCertificate> certificates{marker};
    QCOMPARE(CHttpTools::AddCaCertificate(m_Certificates->FilePath(file), certificates), added);
    if (!added) {
        QCOMPARE(certificates, QList<QSslCertificate>{marker});
        return;
    }
    QCOMPARE(certificates.size(), 2);
    QCOMPARE(certificates.first(), marker);
    if (expected == QLatin1String("null")) {
        QVERIFY(certificates.last().isNull());
    } else if (expected == QLatin1String("ca")) {
        QCOMPARE(certificates.last(), m_Certificates->CaCertificate());
    } else {
        QCOMPARE(certificates.last(), m_Certificates->ServerCertificate());
    }
}

void tst_CHttpTools::handleSslErrors_data()
{
    QTest::addColumn<bool>("ignore");
    QTest::addColumn<QList<int>>("codes");
    QTest::addColumn<bool>("lastHasCertificate");
    QTest::addColumn<QString>("errorText"); // "%1" and "%2": the first two error strings
    QTest::addColumn<bool>("hasCertificateText");

    const QList<int> two{int(QSslError::SelfSignedCertificate), int(QSslError::HostNameMismatch)};
    // Each line holds an error's numeric code and its text, with " [ignored!]" added when ignore
    // is set. httpsSslErrorHandler relies on the same code format.
    QTest::newRow("two, ignored") << true << two << true << "9 %1 [ignored!]\n22 %2 [ignored!]"
                                  << true;
    QTest::newRow("two, not ignored") << false << two << true << "9 %1\n22 %2" << true;
    // An empty list, or one holding only NoError, sets neither property.
    QTest::newRow("empty list") << true << QList<int>() << true << QString() << false;
    QTest::newRow("only NoError") << true << QList<int>{int(QSslError::NoError)} << true
                                  << QString() << false;
    // The certificate text is taken from the last error's certificate, so a null certificate there
    // means no certificate text even though errors exist.
    QTest::newRow("last certificate null") << false << two << false << "9 %1\n22 %2" << false;
}

void tst_CHttpTools::handleSslErrors()
{
    QFETCH(bool, ignore);
    QFETCH(QList<int>, codes);
    QFETCH(bool, lastHasCertificate);
    QFETCH(QString, errorText);
    QFETCH(bool, hasCertificateText);
    // TLS is needed here only for the generated server certificate.
    if (!StartTlsServer()) {
        QSKIP("openssl or TLS support is missing");
    }
    QList<QSslError> errors;
    QStringList texts;
    for (int i = 0; i < codes.size(); ++i) {
        const bool withCertificate = lastHasCertificate || i + 1 < codes.size();
        const QSslError error(QSslError::SslError(codes.at(i)),
                              withCertificate ? m_Certificates->ServerCertificate()
                                              : QSslCertificate());
        errors.append(error);
        texts.append(error.errorString());
    }
    m_Server.SetAnswer(QStringLiteral("data.txt"), TestRepositoryAnswer_t::Silence());
    // A real GET against a silent answer gives a reply object that stays unfinished, which
    // HandleSslErrors can mark with properties.
    std::unique_ptr<QNetworkReply> reply(m_Manager.get(QNetworkRequest(m_Server.Url("data.txt"))));

    CHttpTools::HandleSslErrors(ignore, reply.get(), errors);
    // HandleSslErrors reports through dynamic properties on the reply, and the checks read them
    // from there.
    const QVariant sslErrors = reply->property("_sslerrors_");
    const QVariant certificate = reply->property("_sslcert_");
    if (errorText.isEmpty()) {
        QVERIFY(!sslErrors.isValid());
    } else {
        QCOMPARE(sslErrors.toString(), errorText.arg(texts.value(0), texts.value(1)));
    }
    QCOMPARE(certificate.isValid(), hasCertificateText);
    if (hasCertificateText) {
        QCOMPARE(certificate.toString(),
                 CHttpTools::CertificateToString(m_Certificates->ServerCertificate()).trimmed());
    }
    // Aborted before the unique_ptr deletes it, so no request is still in flight.
    reply->abort();
}

void tst_CHttpTools::certificateText()
{
    if (!StartTlsServer()) {
        QSKIP("openssl or TLS support is missing");
    }
    // Issuer fields follow "issuerInfo", subject fields follow "subjectInfo", and then the
    // alternate names are listed. The values come from the certificate that CTestCertificates
    // generates.
    const QString expected = QStringLiteral("issuerInfo\nZorbel Test\nZorbel Test CA\n\n\n\n"
                                            "subjectInfo\nZorbel Test Server\n127.0.0.1\n"
                                            "Testville\nUpdater\nDE\nTestland"
                                            "AlternateNameEntryType\nrepository@zorbel.test\n"
                                            "localhost\n3");
    QCOMPARE(CHttpTools::CertificateToString(m_Certificates->ServerCertificate()), expected);
    // A null certificate still yields the section headings, with empty fields.
    QVERIFY(CHttpTools::CertificateToString(QSslCertificate()).startsWith("issuerInfo\n\n"));
}

void tst_CHttpTools::createNetworkAccessManager()
{
    std::unique_ptr<QNetworkAccessManager> orphan(
        CHttpTools::CreateNetworkAccessManager(nullptr, SLOT(slot_Finished(QNetworkReply*)), 1));
    QVERIFY(orphan);
    QCOMPARE(orphan->parent(), nullptr);

    CSslErrorReceiver receiver(false);
    QNetworkAccessManager* manager =
        CHttpTools::CreateNetworkAccessManager(&receiver, SLOT(slot_Finished(QNetworkReply*)), 1);
    // Given a parent, the manager becomes its child and its finished signal reaches the named
    // slot, once per request.
    QCOMPARE(manager->parent(), &receiver);
    QByteArray reply;
    QCOMPARE(
        CHttpTools::HttpGet(manager, TestTimeoutMs, m_Server.Url("data.txt"), QString(), &reply),
        int(HTTPRESULT_OK));
    QCOMPARE(receiver.finishedCount, 1);

    QObject plain;
    // A parent without the slot produces two "No such slot" warnings, yet the manager is still
    // created and parented.
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression("No such slot"));
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression("No such slot"));
    QNetworkAccessManager* unwired =
        CHttpTools::CreateNetworkAccessManager(&plain, SLOT(slot_Finished(QNetworkReply*)), 1);
    QCOMPARE(unwired->parent(), &plain);
}

void tst_CHttpTools::httpsWithoutTrustFailsHandshake()
{
    if (!StartTlsServer()) {
        QSKIP("openssl or TLS support is missing");
    }
    HttpRequestResult_t info;
    QByteArray reply;
    QCOMPARE(CHttpTools::Request(&m_Manager, TestTimeoutMs, {}, m_TlsServer->Url("secure.txt"), {},
                                 HTTPMETHOD_GET, {}, &reply, &info),
             int(HTTPRESULT_SSL_HANDSHAKE));
    QCOMPARE(info.error, int(QNetworkReply::SslHandshakeFailedError));
    // Without a handler wired to the manager, nothing is recorded.
    QVERIFY(!info.hasSslErrors);
    QCOMPARE(CHttpTools::HttpGetWithCaCertificates(
                 &m_Manager, TestTimeoutMs, {}, m_TlsServer->Url("secure.txt"), QString(), &reply),
             int(HTTPRESULT_SSL_HANDSHAKE));
    QVERIFY(m_TlsServer->Requests().isEmpty());
}

void tst_CHttpTools::httpsWithAddedCaKeepsDefaults()
{
    if (!StartTlsServer()) {
        QSKIP("openssl or TLS support is missing");
    }
    QList<QSslCertificate> usedCaCertificates;
    connect(&m_Manager, &QNetworkAccessManager::finished, this,
            [&usedCaCertificates](QNetworkReply* reply) {
                usedCaCertificates = reply->request().sslConfiguration().caCertificates();
            });
    const QList<QSslCertificate> defaults =
        QSslConfiguration::defaultConfiguration().caCertificates();
    const QList<QSslCertificate> added{m_Certificates->CaCertificate()};

    HttpRequestResult_t info;
    QByteArray reply;
    QCOMPARE(CHttpTools::Request(&m_Manager, TestTimeoutMs, added, m_TlsServer->Url("secure.txt"),
                                 {}, HTTPMETHOD_GET, {}, &reply, &info),
             int(HTTPRESULT_OK));
    disconnect(&m_Manager, &QNetworkAccessManager::finished, this, nullptr);
    QCOMPARE(reply, QByteArray("secret body"));
    // The added CA is appended to the defaults for this request only, and the global default stays
    // as it was.
    QCOMPARE(usedCaCertificates, defaults + added);
    QCOMPARE(QSslConfiguration::defaultConfiguration().caCertificates(), defaults);

    QCOMPARE(CHttpTools::HttpGetWithCaCertificates(&m_Manager, TestTimeoutMs, added,
                                                   m_TlsServer->Url("secure.txt"), QString(),
                                                   &reply),
             int(HTTPRESULT_OK));
    QCOMPARE(reply, QByteArray("secret body"));
}

void tst_CHttpTools::httpsSslErrorHandler_data()
{
    QTest::addColumn<bool>("ignore");
    QTest::addColumn<int>("result");
    QTest::newRow("ignored") << true << int(HTTPRESULT_OK);
    QTest::newRow("not ignored") << false << int(HTTPRESULT_SSL_HANDSHAKE);
}

void tst_CHttpTools::httpsSslErrorHandler()
{
    QFETCH(bool, ignore);
    QFETCH(int, result);
    if (!StartTlsServer()) {
        QSKIP("openssl or TLS support is missing");
    }
    CSslErrorReceiver receiver(ignore);
    // No finished slot is given, but the receiver's SSL-error slot is wired, so HandleSslErrors
    // runs with the receiver's ignore flag.
    QNetworkAccessManager* manager = CHttpTools::CreateNetworkAccessManager(&receiver, nullptr, 1);
    HttpRequestResult_t info;
    QByteArray reply;
    QCOMPARE(CHttpTools::Request(manager, TestTimeoutMs, {}, m_TlsServer->Url("secure.txt"), {},
                                 HTTPMETHOD_GET, {}, &reply, &info),
             result);
    QVERIFY(info.hasSslErrors);
    QVERIFY2(info.sslErrorText.contains(
                 QString::number(int(QSslError::UnableToGetLocalIssuerCertificate))),
             qPrintable(info.sslErrorText));
    // " [ignored!]" appears only when the receiver ignores the errors. In that case the handshake
    // goes on and a body arrives; otherwise the reply stays empty.
    QCOMPARE(info.sslErrorText.endsWith(QLatin1String(" [ignored!]")), ignore);
    QVERIFY(info.certificateText.startsWith(QLatin1String("issuerInfo\nZorbel Test\n")));
    QCOMPARE(reply.isEmpty(), !ignore);
}

void tst_CHttpTools::addDefaultCaCertificateTrustsServer()
{
    if (!StartTlsServer()) {
        QSKIP("openssl or TLS support is missing");
    }
    QVERIFY(!CHttpTools::AddDefaultCaCertificate(m_Certificates->FilePath("missing.pem")));
    // AddDefaultCaCertificate must grow the global default by exactly one certificate, appended
    // last. cleanup restores the snapshot afterwards.
    const int before = QSslConfiguration::defaultConfiguration().caCertificates().size();
    QVERIFY(CHttpTools::AddDefaultCaCertificate(m_Certificates->CaFile()));
    const QList<QSslCertificate> after = QSslConfiguration::defaultConfiguration().caCertificates();
    QCOMPARE(after.size(), before + 1);
    QCOMPARE(after.last(), m_Certificates->CaCertificate());

    // A new manager has no cached connections, so its success comes from the changed default
    // configuration alone.
    QNetworkAccessManager fresh;
    QByteArray reply;
    QCOMPARE(CHttpTools::HttpGet(&fresh, TestTimeoutMs, m_TlsServer->Url("secure.txt"), QString(),
                                 &reply),
             int(HTTPRESULT_OK));
    QCOMPARE(reply, QByteArray("secret body"));
}

// A full application object is needed because requests and quitDuringWaitIsAnError run event
// loops.
QTEST_MAIN(tst_CHttpTools)
#include "tst_chttptools.moc"
