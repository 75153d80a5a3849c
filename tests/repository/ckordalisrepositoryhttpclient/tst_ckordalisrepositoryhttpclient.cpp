/*
 * Tests CKordalisRepositoryHttpClient against an in-process CTestRepositoryServer that serves a
 * tree of directories, each with a filelist.php of "size name" lines, and can answer chosen paths
 * with an error status, a redirect, silence, a broken or an endless body. init gives each test a
 * fresh client aimed at that server and a CClientEvents recorder, and each test reads the order of
 * emitted signals through TakeEvents. The client's calls block until the answer is in, yet timers
 * and queued slots still run meanwhile, which several tests use to change or delete the client
 * mid-request. Coverage spans list parsing, downloads with progress bars, bounds on body size and
 * list length, names that are never requested, and a run against python3's http.server.
 */
#include "CHttpTools.h"
#include "CKordalisRepositoryHttpClient.h"
#include "CTestRepositoryServer.h"
#include "CTestRepositoryTree.h"

#include <QDir>
#include <QProcess>
#include <QProgressBar>
#include <QStandardPaths>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <climits>
#include <limits>
#include <memory>

namespace {

using EntrySizes_t = QMap<QString, int>;

// The first status of every list request, written with the "status:" prefix that CClientEvents
// adds.
const QString ObtainingList = QStringLiteral("status:Obtaining file list...");

// Keeps only name and size so results compare with EntrySizes_t literals; the map keeps the
// client's key order.
EntrySizes_t SizesOf(const RepositoryFileList_t& list)
{
    EntrySizes_t sizes;
    for (auto it = list.constBegin(); it != list.constEnd(); ++it) {
        sizes.insert(it.key(), it.value().size);
    }
    return sizes;
}

// The repository of an update run: language files in the root, two system
// images below "SystemImages" and a firmware directory beside it.
CTestRepositoryTree UpdateRunTree()
{
    CTestRepositoryTree tree;
    // An empty path is the repository root; its three language files are indices 0 to 2 in name
    // order, which most tests download.
    tree.AddDirectory(QString(), {{QStringLiteral("deu.ktf"), "German language file"},
                                  {QStringLiteral("eng.ktf"), "English language file"},
                                  {QStringLiteral("fra.ktf"), "French language file"}});
    tree.AddDirectory(QStringLiteral("SystemImages"),
                      {{QStringLiteral("0_stringtable.ktf"), "string table image"},
                       {QStringLiteral("1_u2kc.ktf"), "u2kc table image"}});
    tree.AddDirectory(QStringLiteral("Firmware"), {{QStringLiteral("zorbel.fw"), "firmware"}});
    return tree;
}

// Port 0 lets the system choose; the probe closes on return, freeing the port for the python3
// server to bind.
quint16 FreePort()
{
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost, 0);
    return probe.serverPort();
}

// One attempt with a 200 ms wait; QTRY_VERIFY_WITH_TIMEOUT repeats it until the server listens.
bool AcceptsConnections(quint16 port)
{
    QTcpSocket socket;
    socket.connectToHost(QHostAddress::LocalHost, port);
    return socket.waitForConnected(200);
}

} // namespace

// Writes down every signal of a client, in order.
class CClientEvents : public QObject
{
    Q_OBJECT

public:
    // Each lambda has this recorder as its context, so the connections end when the recorder is
    // deleted even if the client lives on. Download results become download:ok or download:failed,
    // while the upload flag is dropped.
    explicit CClientEvents(CKordalisRepositoryHttpClient* client)
    {
        connect(client, &CKordalisRepositoryHttpClient::sig_StatusUpdate, this,
                [this](const QString& text) { events.append(QStringLiteral("status:") + text); });
        connect(client, &CKordalisRepositoryHttpClient::sig_FileListAvailable, this,
                [this]() { events.append(QStringLiteral("list")); });
        connect(client, &CKordalisRepositoryHttpClient::sig_DownloadFinished, this,
                [this](bool error) {
                    events.append(error ? QStringLiteral("download:failed")
                                        : QStringLiteral("download:ok"));
                });
        connect(client, &CKordalisRepositoryHttpClient::sig_UploadFinished, this,
                [this](bool) { events.append(QStringLiteral("upload")); });
        connect(client, &CKordalisRepositoryHttpClient::sig_Disconnect, this,
                [this]() { events.append(QStringLiteral("disconnect")); });
    }

    // Returns and clears the log, so the next check sees only what happened after this call.
    QStringList TakeEvents()
    {
        const QStringList taken = events;
        events.clear();
        return taken;
    }

    // Public so tests can look at the last event or test for emptiness without clearing.
    QStringList events;
};

class tst_CKordalisRepositoryHttpClient : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void defaultTimeoutIsFifteenSeconds();
    void setServerUrl_data();
    void setServerUrl();

    void fileList_data();
    void fileList();
    void failedFileList_data();
    void failedFileList();
    void listAfterFailureHoldsOnlyNewEntries();
    void namesAreOrderedByCharacterCode();

    void downloadOutsideListDoesNothing_data();
    void downloadOutsideListDoesNothing();
    void downloadWithoutBar();
    void downloadDrivesProgressBar();
    void hugeAndNegativeSizesKeepProgressInRange();
    void downloadsFollowEachListsOrderAndTotals();
    void failedDownload_data();
    void failedDownload();
    void namesThatLeaveTheDirectoryAreNotRequested_data();
    void namesThatLeaveTheDirectoryAreNotRequested();
    void nameTravelsAsOnePathSegment();
    void downloadFileByName();
    void listReplacedDuringRefusedDownloadByName();

    void updateRunWalksDirectories();
    void baseAddressWithPath();
    void disconnectAndDestructionEmitDisconnect();
    void timersRunDuringRequest();
    void clientDeletedDuringItsRequest_data();
    void clientDeletedDuringItsRequest();
    void bodyBound_data();
    void bodyBound();
    void largestBodyBoundTakesWholeBodies();
    void longListIsParsedWhole();
    void entryBound_data();
    void entryBound();
    void clientSendsHttpLayerUserAgent();

    void happyPathAgainstPythonHttpServer();

private:
    void ServeList(const QByteArray& body, const QString& dir = QString());

    // Started once in initTestCase and shared by all tests; init resets what it serves and what it
    // has seen.
    CTestRepositoryServer m_Server;
    // Held by pointer so tests can reset it early or release it to a slot that deletes it.
    std::unique_ptr<CKordalisRepositoryHttpClient> m_Client;
    std::unique_ptr<CClientEvents> m_Events;
};

void tst_CKordalisRepositoryHttpClient::initTestCase()
{
    QVERIFY(m_Server.Start());
}

void tst_CKordalisRepositoryHttpClient::init()
{
    // Answers and requests of an earlier test must not leak into this one; the tree is set again
    // because some tests replace it.
    m_Server.ClearAnswers();
    m_Server.ClearRequests();
    m_Server.SetTree(UpdateRunTree());
    m_Client = std::make_unique<CKordalisRepositoryHttpClient>();
    m_Client->SetServerUrl(m_Server.Address());
    // Connected after SetServerUrl, so only what the test itself calls shows up in the log.
    m_Events = std::make_unique<CClientEvents>(m_Client.get());
}

void tst_CKordalisRepositoryHttpClient::cleanup()
{
    // The recorder goes first, so the disconnect the client emits on destruction reaches no slot.
    m_Events.reset();
    m_Client.reset();
}

void tst_CKordalisRepositoryHttpClient::ServeList(const QByteArray& body, const QString& dir)
{
    // Replaces the list the tree would serve for that directory (the root when dir is empty).
    m_Server.SetFile(CTestRepositoryTree::Join(dir, QStringLiteral("filelist.php")), body);
}

void tst_CKordalisRepositoryHttpClient::defaultTimeoutIsFifteenSeconds()
{
    QCOMPARE(CKordalisRepositoryHttpClient().TimeoutMs(), 15000);
}

void tst_CKordalisRepositoryHttpClient::setServerUrl_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("url");
    QTest::newRow("host and path") << "repo.zorbel.test/files"
                                   << "http://repo.zorbel.test/files";
    QTest::newRow("address and port") << "127.0.0.1:8080/files"
                                      << "http://127.0.0.1:8080/files";
    QTest::newRow("http kept") << "http://repo.zorbel.test/a"
                               << "http://repo.zorbel.test/a";
    QTest::newRow("other scheme kept") << "ftp://repo.zorbel.test/a"
                                       << "ftp://repo.zorbel.test/a";
}

void tst_CKordalisRepositoryHttpClient::setServerUrl()
{
    QFETCH(QString, text);
    QFETCH(QString, url);
    // A different URL and a changed directory come first, so the check shows that SetServerUrl
    // replaces the whole URL, directory included.
    m_Client->SetServerUrl(QStringLiteral("http://elsewhere.test/x"));
    m_Client->ChangeDirectory(QStringLiteral("sub"));
    m_Client->SetServerUrl(text);
    QCOMPARE(m_Client->ServerUrl().toString(), url);
}

void tst_CKordalisRepositoryHttpClient::fileList_data()
{
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<EntrySizes_t>("entries");
    QTest::addColumn<QString>("count");

    // Trace: "12 alpha" gives 12; empty and blank lines are skipped; "x beta" keeps beta with size
    // 0 since x is no number; " 5 gamma" (leading blank) and "7" (no name) list nothing.
    QTest::newRow("malformed lines")
        << QByteArray("12 alpha\n\n  \nx beta\n 5 gamma\n7")
        << EntrySizes_t{{QStringLiteral("alpha"), 12}, {QStringLiteral("beta"), 0}}
        << "2 files found.";
    // Only the line ending is cut: the name is everything after the first blank, inner and
    // trailing spaces kept.
    QTest::newRow("crlf and blanks in names")
        << QByteArray("3 my file.ktf\r\n4 x  y \r\n\r\n")
        << EntrySizes_t{{QStringLiteral("my file.ktf"), 3}, {QStringLiteral("x  y "), 4}}
        << "2 files found.";
    // A repeated name keeps the later size, and the count reports distinct names (2), not lines
    // (3).
    QTest::newRow("later line wins")
        << QByteArray("1 same\n2 other\n9 same\n")
        << EntrySizes_t{{QStringLiteral("same"), 9}, {QStringLiteral("other"), 2}}
        << "2 files found.";
    // A size that does not parse as a decimal int becomes 0 (99999999999 overflows, 0x10 is not
    // decimal); negatives pass through and INT_MAX fits exactly.
    QTest::newRow("sizes out of int range or negative")
        << QByteArray("99999999999 huge\n-5 negative\n2147483647 max\n0x10 hex\n")
        << EntrySizes_t{{QStringLiteral("huge"), 0},
                        {QStringLiteral("negative"), -5},
                        {QStringLiteral("max"), INT_MAX},
                        {QStringLiteral("hex"), 0}}
        << "4 files found.";
    // A size, a blank and nothing else still lists one entry, with an empty name; the count text
    // says "files" even for one.
    QTest::newRow("empty name") << QByteArray("8 \n") << EntrySizes_t{{QString(), 8}}
                                << "1 files found.";
    // Names decode as UTF-8: the lone 0xE9 byte turns into U+FFFD while the valid two-byte
    // sequence decodes normally.
    QTest::newRow("broken utf-8 is still listed")
        << QByteArray("4 caf\xE9.ktf\n5 na\xC3\xAFve\n")
        << EntrySizes_t{{QStringLiteral("caf") + QChar(0xFFFD) + QStringLiteral(".ktf"), 4},
                        {QString::fromUtf8("na\xC3\xAFve"), 5}}
        << "2 files found.";
    // The explicit length 10 keeps the NUL inside the body; the name carries the NUL character
    // instead of ending at it.
    QTest::newRow("nul byte") << QByteArray("6 a\0b\n7 c\n", 10)
                              << EntrySizes_t{{QStringLiteral("a") + QChar(0) + QStringLiteral("b"),
                                               6},
                                              {QStringLiteral("c"), 7}}
                              << "2 files found.";
    // A list without entries still succeeds and emits the list signal, but with the "No files were
    // found!" status.
    QTest::newRow("empty body") << QByteArray() << EntrySizes_t() << "No files were found!";
    QTest::newRow("only blank lines")
        << QByteArray("\n \r\n\t\n") << EntrySizes_t() << "No files were found!";
}

void tst_CKordalisRepositoryHttpClient::fileList()
{
    QFETCH(QByteArray, body);
    QFETCH(EntrySizes_t, entries);
    QFETCH(QString, count);

    ServeList(body);
    // RequestFileList returns an HttpResult code as an int; the raw body is kept unchanged in
    // ListFile().data.
    QCOMPARE(m_Client->RequestFileList(), int(HTTPRESULT_OK));
    QCOMPARE(SizesOf(m_Client->m_FileList), entries);
    QCOMPARE(m_Client->ListFile().data, body);
    // A good list emits the obtaining status, the count status and then sig_FileListAvailable, in
    // that order.
    QCOMPARE(m_Events->TakeEvents(), (QStringList{ObtainingList, QStringLiteral("status:") + count,
                                                  QStringLiteral("list")}));
    // Lists carry no dates, so every entry's date stays null.
    for (const RepositoryFileEntry_t& entry : qAsConst(m_Client->m_FileList)) {
        QVERIFY(entry.date.isNull());
    }
}

void tst_CKordalisRepositoryHttpClient::failedFileList_data()
{
    QTest::addColumn<TestRepositoryAnswer_t>("answer");
    QTest::addColumn<int>("result");
    // Silence past the time-out gives TIMEOUT, 404 gives FILE_NOT_FOUND and 500 gives OTHER; a
    // redirect is not followed and counts as not found; a connection closed inside the body,
    // compressed or not, gives NO_INTERNET.
    QTest::newRow("time-out") << TestRepositoryAnswer_t::Silence() << int(HTTPRESULT_TIMEOUT);
    QTest::newRow("404") << TestRepositoryAnswer_t::WithStatus(404)
                         << int(HTTPRESULT_FILE_NOT_FOUND);
    QTest::newRow("500") << TestRepositoryAnswer_t::WithStatus(500) << int(HTTPRESULT_OTHER);
    QTest::newRow("redirect") << TestRepositoryAnswer_t::RedirectTo(302, "/Firmware/filelist.php")
                              << int(HTTPRESULT_FILE_NOT_FOUND);
    QTest::newRow("closed in the body")
        << TestRepositoryAnswer_t::BrokenBody() << int(HTTPRESULT_NO_INTERNET);
    QTest::newRow("closed in a compressed body")
        << TestRepositoryAnswer_t::BrokenCompressedBody() << int(HTTPRESULT_NO_INTERNET);
}

void tst_CKordalisRepositoryHttpClient::failedFileList()
{
    QFETCH(TestRepositoryAnswer_t, answer);
    QFETCH(int, result);

    // A good list first, so the failure is seen to clear the three entries it held.
    QCOMPARE(m_Client->RequestFileList(), int(HTTPRESULT_OK));
    QCOMPARE(m_Client->m_FileList.size(), 3);
    m_Events->TakeEvents();

    // A short time-out keeps the silence case quick.
    m_Client->SetTimeoutMs(300);
    m_Server.SetAnswer(QStringLiteral("filelist.php"), answer);
    QCOMPARE(m_Client->RequestFileList(), result);
    // A failed list emits sig_DownloadFinished(true), with neither a count status nor the list
    // signal.
    QCOMPARE(m_Events->TakeEvents(),
             (QStringList{ObtainingList, QStringLiteral("download:failed")}));
    // Both the parsed entries and the stored body are emptied on failure.
    QVERIFY(m_Client->m_FileList.isEmpty());
    QVERIFY(m_Client->ListFile().data.isEmpty());
}

void tst_CKordalisRepositoryHttpClient::listAfterFailureHoldsOnlyNewEntries()
{
    QCOMPARE(m_Client->RequestFileList(), int(HTTPRESULT_OK));
    m_Server.SetAnswer(QStringLiteral("filelist.php"), TestRepositoryAnswer_t::WithStatus(500));
    QVERIFY(m_Client->RequestFileList() != HTTPRESULT_OK);

    m_Server.ClearAnswers();
    ServeList("11 new.ktf\n");
    QCOMPARE(m_Client->RequestFileList(), int(HTTPRESULT_OK));
    // Only new.ktf: nothing of the list from before the failure comes back.
    QCOMPARE(SizesOf(m_Client->m_FileList), (EntrySizes_t{{QStringLiteral("new.ktf"), 11}}));
}

void tst_CKordalisRepositoryHttpClient::namesAreOrderedByCharacterCode()
{
    // QMap orders QString keys by UTF-16 code, so "Beta" (B is 66) comes before "alpha" (a is 97)
    // and "beta".
    ServeList("1 beta\n2 Beta\n3 alpha\n");
    m_Server.SetFile(QStringLiteral("Beta"), "upper");
    QCOMPARE(m_Client->RequestFileList(), int(HTTPRESULT_OK));
    QCOMPARE(
        m_Client->m_FileList.keys(),
        (QStringList{QStringLiteral("Beta"), QStringLiteral("alpha"), QStringLiteral("beta")}));
    // Index 0 is the first key in that order, so the download requests Beta.
    QVERIFY(m_Client->DownloadFile(0, nullptr));
    QCOMPARE(m_Client->m_CurrentFile.name, QStringLiteral("Beta"));
    QCOMPARE(m_Client->m_CurrentFile.data, QByteArray("upper"));
}

void tst_CKordalisRepositoryHttpClient::downloadOutsideListDoesNothing_data()
{
    QTest::addColumn<int>("index");
    // Below zero, at the count and far beyond it: each is rejected before any request, signal or
    // change to the bar.
    QTest::newRow("-1") << -1;
    QTest::newRow("count") << 3;
    QTest::newRow("int max") << INT_MAX;
}

void tst_CKordalisRepositoryHttpClient::downloadOutsideListDoesNothing()
{
    QFETCH(int, index);
    QCOMPARE(m_Client->RequestFileList(), int(HTTPRESULT_OK));
    m_Events->TakeEvents();
    m_Server.ClearRequests();
    QProgressBar bar;
    bar.setMaximum(7);
    bar.setValue(3);
    QVERIFY(!m_Client->DownloadFile(index, &bar));
    QVERIFY(m_Events->events.isEmpty());
    QVERIFY(m_Server.Requests().isEmpty());
    QCOMPARE(bar.maximum(), 7);
    QCOMPARE(bar.value(), 3);
    QVERIFY(m_Client->m_CurrentFile.name.isEmpty());
}

void tst_CKordalisRepositoryHttpClient::downloadWithoutBar()
{
    QCOMPARE(m_Client->RequestFileList(), int(HTTPRESULT_OK));
    m_Events->TakeEvents();
    // In name order deu, eng, fra, index 1 is eng.ktf; a good download emits only download:ok, no
    // status.
    QVERIFY(m_Client->DownloadFile(1, nullptr));
    QCOMPARE(m_Events->TakeEvents(), QStringList{QStringLiteral("download:ok")});
    const RepositoryFile_t& file = m_Client->m_CurrentFile;
    QCOMPARE(file.name, QStringLiteral("eng.ktf"));
    // Files from the tree arrive Base64-encoded (bodies set with SetFile arrive raw), and data
    // holds the body as received.
    QCOMPARE(file.data, QByteArray("English language file").toBase64());
    QCOMPARE(file.size, file.data.size());
    QVERIFY(file.date.isNull());
    // A file in the root is requested as its name right under the base path.
    QCOMPARE(m_Server.Requests().last().target, QByteArray("/eng.ktf"));
}

void tst_CKordalisRepositoryHttpClient::downloadDrivesProgressBar()
{
    ServeList("10 a\n20 b\n30 c\n");
    m_Server.SetFile(QStringLiteral("a"), QByteArray(10, 'a'));
    m_Server.SetFile(QStringLiteral("b"), QByteArray(20, 'b'));
    m_Server.SetFile(QStringLiteral("c"), QByteArray(30, 'c'));
    QCOMPARE(m_Client->RequestFileList(), int(HTTPRESULT_OK));
    QProgressBar bar;
    // Maximum is the sum of listed sizes, 10+20+30=60; each value is the listed sizes before the
    // entry plus the bytes received: 0+10, 10+20, 30+30.
    const QList<int> values{10, 30, 60};
    for (int index = 0; index < values.size(); ++index) {
        QVERIFY(m_Client->DownloadFile(index, &bar));
        QCOMPARE(bar.maximum(), 60);
        QCOMPARE(bar.value(), values.at(index));
    }
}

void tst_CKordalisRepositoryHttpClient::hugeAndNegativeSizesKeepProgressInRange()
{
    ServeList("2147483647 a\n2147483647 b\n-5 c\n");
    m_Server.SetFile(QStringLiteral("a"), "aaaa");
    m_Server.SetFile(QStringLiteral("b"), "bbbb");
    m_Server.SetFile(QStringLiteral("c"), "cc");
    QCOMPARE(m_Client->RequestFileList(), int(HTTPRESULT_OK));
    QProgressBar bar;
    QVERIFY(m_Client->DownloadFile(0, &bar));
    // Sum of sizes INT_MAX+INT_MAX-5 stays clamped at INT_MAX instead of wrapping; entry a reads
    // 0+4=4.
    QCOMPARE(bar.maximum(), INT_MAX);
    QCOMPARE(bar.value(), 4);
    QVERIFY(m_Client->DownloadFile(2, &bar));
    QCOMPARE(bar.maximum(), INT_MAX);
    // For c the base INT_MAX+INT_MAX clamps to INT_MAX, and adding 2 bytes stays at INT_MAX.
    QCOMPARE(bar.value(), INT_MAX);
    // size keeps the listed -5 while data holds the 2 bytes actually served.
    QCOMPARE(m_Client->m_CurrentFile.size, -5);
    QCOMPARE(m_Client->m_CurrentFile.data, QByteArray("cc"));
}

// Lists out of name order, with a name listed twice, and a second list of
// as many entries: each download takes its name from the list in force, in
// name order, and its base from the entries before it, in any call order.
void tst_CKordalisRepositoryHttpClient::downloadsFollowEachListsOrderAndTotals()
{
    struct Step_t
    {
        int index;
        QString name;
        int value;
    };
    const auto check = [this](const QList<Step_t>& steps, int total) {
        QProgressBar bar;
        for (const Step_t& step : steps) {
            QVERIFY(m_Client->DownloadFile(step.index, &bar));
            QCOMPARE(m_Client->m_CurrentFile.name, step.name);
            QCOMPARE(bar.maximum(), total);
            QCOMPARE(bar.value(), step.value);
        }
    };
    // Entries become a=10, b=20 (the later line wins), c=30, total 60: c reads 30+3=33, a 0+1=1, b
    // 10+2=12.
    ServeList("30 c\n10 a\n5 b\n20 b\n");
    m_Server.SetFile(QStringLiteral("a"), "1");
    m_Server.SetFile(QStringLiteral("b"), "22");
    m_Server.SetFile(QStringLiteral("c"), "333");
    QCOMPARE(m_Client->RequestFileList(), int(HTTPRESULT_OK));
    check({{2, QStringLiteral("c"), 33}, {0, QStringLiteral("a"), 1}, {1, QStringLiteral("b"), 12}},
          60);

    // Names sort x=9, y=8, z=7, total 24: x reads 0+1=1, z 9+8+1=18, y 9+1=10.
    ServeList("7 z\n8 y\n9 x\n");
    m_Server.SetFile(QStringLiteral("x"), "x");
    m_Server.SetFile(QStringLiteral("y"), "y");
    m_Server.SetFile(QStringLiteral("z"), "z");
    QCOMPARE(m_Client->RequestFileList(), int(HTTPRESULT_OK));
    check({{0, QStringLiteral("x"), 1}, {2, QStringLiteral("z"), 18}, {1, QStringLiteral("y"), 10}},
          24);
}

void tst_CKordalisRepositoryHttpClient::failedDownload_data()
{
    QTest::addColumn<TestRepositoryAnswer_t>("answer");
    QTest::newRow("404") << TestRepositoryAnswer_t::WithStatus(404);
    QTest::newRow("redirect") << TestRepositoryAnswer_t::RedirectTo(301, "/eng.ktf");
    QTest::newRow("time-out") << TestRepositoryAnswer_t::Silence();
    QTest::newRow("closed in the body") << TestRepositoryAnswer_t::BrokenBody();
    QTest::newRow("closed in a compressed body") << TestRepositoryAnswer_t::BrokenCompressedBody();
    QTest::newRow("too slow") << TestRepositoryAnswer_t::Slowly(200);
}

void tst_CKordalisRepositoryHttpClient::failedDownload()
{
    QFETCH(TestRepositoryAnswer_t, answer);
    QCOMPARE(m_Client->RequestFileList(), int(HTTPRESULT_OK));
    QProgressBar bar;
    QVERIFY(m_Client->DownloadFile(0, &bar));
    const int valueBefore = bar.value();
    m_Events->TakeEvents();

    m_Client->SetTimeoutMs(300);
    m_Server.SetAnswer(QStringLiteral("eng.ktf"), answer);
    // DownloadFile returns true whenever the index is in the list; the failure shows only in the
    // signal, the emptied data and the bar left at its value.
    QVERIFY(m_Client->DownloadFile(1, &bar));
    QCOMPARE(m_Events->TakeEvents(), QStringList{QStringLiteral("download:failed")});
    QCOMPARE(m_Client->m_CurrentFile.name, QStringLiteral("eng.ktf"));
    QVERIFY(m_Client->m_CurrentFile.data.isEmpty());
    QCOMPARE(bar.value(), valueBefore);
}

void tst_CKordalisRepositoryHttpClient::namesThatLeaveTheDirectoryAreNotRequested_data()
{
    QTest::addColumn<QByteArray>("name");
    QTest::newRow("dot dot") << QByteArray("..");
    QTest::newRow("dot") << QByteArray(".");
    QTest::newRow("parent path") << QByteArray("../Firmware/zorbel.fw");
    QTest::newRow("sub path") << QByteArray("SystemImages/1_u2kc.ktf");
    QTest::newRow("backslash") << QByteArray("..\\secret");
    QTest::newRow("empty") << QByteArray();
    QTest::newRow("control character") << QByteArray("a\tb");
}

void tst_CKordalisRepositoryHttpClient::namesThatLeaveTheDirectoryAreNotRequested()
{
    QFETCH(QByteArray, name);
    // ChangeDirectory fetches the new directory's list at once, so the unsafe entry is there
    // without RequestFileList.
    ServeList("5 " + name + "\n", QStringLiteral("SystemImages"));
    m_Client->ChangeDirectory(QStringLiteral("SystemImages"));
    QCOMPARE(m_Client->m_FileList.size(), 1);
    m_Events->TakeEvents();
    m_Server.ClearRequests();

    // The name is refused before any request: the call still returns true, emits download:failed
    // without a status and the server sees nothing.
    QVERIFY(m_Client->DownloadFile(0, nullptr));
    QCOMPARE(m_Events->TakeEvents(), QStringList{QStringLiteral("download:failed")});
    QCOMPARE(m_Client->m_CurrentFile.name, QString::fromUtf8(name));
    QVERIFY(m_Client->m_CurrentFile.data.isEmpty());
    QVERIFY(m_Server.Requests().isEmpty());
}

void tst_CKordalisRepositoryHttpClient::nameTravelsAsOnePathSegment()
{
    // Characters that mean query, fragment, escape or space in a URL, plus non-ASCII, must reach
    // the server as literal path text: its decoded path equals the name and no query is sent.
    const QString name = QString::fromUtf8("file?x=1#top %25 \xC3\xA4.ktf");
    ServeList(QByteArray("5 ") + name.toUtf8() + "\n");
    m_Server.SetFile(name, "odd name");
    QCOMPARE(m_Client->RequestFileList(), int(HTTPRESULT_OK));
    QVERIFY(m_Client->DownloadFile(0, nullptr));
    QCOMPARE(m_Events->events.last(), QStringLiteral("download:ok"));
    QCOMPARE(m_Client->m_CurrentFile.data, QByteArray("odd name"));
    const TestRepositoryRequest_t request = m_Server.Requests().last();
    QCOMPARE(request.path, name);
    QVERIFY(request.query.isEmpty());
}

void tst_CKordalisRepositoryHttpClient::downloadFileByName()
{
    QCOMPARE(m_Client->RequestFileList(), int(HTTPRESULT_OK));
    m_Events->TakeEvents();
    m_Server.ClearRequests();

    QProgressBar bar;
    // An unlisted name does nothing at all: no signal, no request.
    m_Client->DownloadFileByName(QStringLiteral("missing.ktf"), &bar);
    QVERIFY(m_Events->events.isEmpty());
    QVERIFY(m_Server.Requests().isEmpty());

    // The bar kept from the unlisted name moves from the last base (0).
    m_Client->DownloadFileByName(QStringLiteral("fra.ktf"), nullptr);
    QCOMPARE(m_Events->TakeEvents(), QStringList{QStringLiteral("download:ok")});
    QCOMPARE(m_Client->m_CurrentFile.name, QStringLiteral("fra.ktf"));
    QCOMPARE(m_Client->m_CurrentFile.data, QByteArray("French language file").toBase64());
    QCOMPARE(bar.value(), m_Client->m_CurrentFile.data.size());
}

// A slot that runs during the wait replaces the list, freeing its entries:
// the download still names the file it was asked for, also in the text that
// tells why its body was refused after the wait. The list is emptied and
// refilled in place, so memory freed with the old entries is soon reused for
// the new one: a name read from there after the wait is likely to be wrong,
// not only invalid (valgrind sees the read in any case).
void tst_CKordalisRepositoryHttpClient::listReplacedDuringRefusedDownloadByName()
{
    QCOMPARE(m_Client->RequestFileList(), int(HTTPRESULT_OK));
    m_Events->TakeEvents();
    m_Server.SetAnswer(QStringLiteral("deu.ktf"), TestRepositoryAnswer_t::EndlessBody());
    // An endless body passes any bound, so 4096 makes the refusal certain once the timer slot has
    // run.
    m_Client->SetMaxBodyBytes(4096);
    bool replaced = false;
    QTimer::singleShot(0, this, [this, &replaced]() {
        m_Client->m_FileList.clear();
        m_Client->m_FileList.insert(QStringLiteral("zorbel.fw"), RepositoryFileEntry_t());
        replaced = true;
    });

    m_Client->DownloadFileByName(QStringLiteral("deu.ktf"), nullptr);
    QVERIFY(replaced);
    const QString refused =
        QStringLiteral("status:deu.ktf is larger than 4096 bytes: the transfer was stopped.");
    QCOMPARE(m_Events->TakeEvents(), (QStringList{refused, QStringLiteral("download:failed")}));
    QCOMPARE(m_Client->m_CurrentFile.name, QStringLiteral("deu.ktf"));
    QVERIFY(m_Client->m_CurrentFile.data.isEmpty());
    QCOMPARE(m_Server.Requests().last().target, QByteArray("/deu.ktf"));
}

void tst_CKordalisRepositoryHttpClient::updateRunWalksDirectories()
{
    QCOMPARE(m_Client->RequestFileList(), int(HTTPRESULT_OK));
    QList<RepositoryFile_t> languages;
    // The loop ends at the first index DownloadFile rejects, here 3.
    for (int index = 0; m_Client->DownloadFile(index, nullptr); ++index) {
        languages.append(m_Client->m_CurrentFile);
    }
    QCOMPARE(languages.size(), 3);
    QCOMPARE(QByteArray::fromBase64(languages.at(0).data), QByteArray("German language file"));

    // The relative name is appended to the URL path and that directory's list is requested right
    // away.
    m_Client->ChangeDirectory(QStringLiteral("SystemImages"));
    QVERIFY(m_Client->DownloadFile(0, nullptr));
    QCOMPARE(QByteArray::fromBase64(m_Client->m_CurrentFile.data),
             QByteArray("string table image"));
    QVERIFY(m_Client->DownloadFile(1, nullptr));
    QCOMPARE(QByteArray::fromBase64(m_Client->m_CurrentFile.data), QByteArray("u2kc table image"));
    QVERIFY(!m_Client->DownloadFile(2, nullptr));

    m_Client->ChangeDirectory(QStringLiteral("../Firmware"));
    QCOMPARE(m_Client->m_FileList.keys(), QStringList{QStringLiteral("zorbel.fw")});
    QCOMPARE(m_Client->ServerUrl().path(), QStringLiteral("/SystemImages/../Firmware"));
    // Disconnect only emits its signal; it sends no request.
    m_Client->Disconnect();

    // The client keeps the dot segment in its URL; the request goes out with
    // it resolved, as RFC 3986 asks of clients.
    QStringList targets;
    for (const TestRepositoryRequest_t& request : m_Server.Requests()) {
        targets.append(QString::fromLatin1(request.target));
        QCOMPARE(request.method, QByteArray("GET"));
    }
    // Eight GETs: one list per directory entered, three language files and two images; the
    // firmware directory only had its list fetched.
    QCOMPARE(targets, (QStringList{"/filelist.php", "/deu.ktf", "/eng.ktf", "/fra.ktf",
                                   "/SystemImages/filelist.php", "/SystemImages/0_stringtable.ktf",
                                   "/SystemImages/1_u2kc.ktf", "/Firmware/filelist.php"}));
    // Each directory change emits the same three list events as RequestFileList.
    QCOMPARE(
        m_Events->TakeEvents(),
        (QStringList{ObtainingList, "status:3 files found.", "list", "download:ok", "download:ok",
                     "download:ok", ObtainingList, "status:2 files found.", "list", "download:ok",
                     "download:ok", ObtainingList, "status:1 files found.", "list", "disconnect"}));
}

void tst_CKordalisRepositoryHttpClient::baseAddressWithPath()
{
    CTestRepositoryTree tree;
    tree.AddDirectory(QStringLiteral("kordalis/repo"), {{QStringLiteral("x.ktf"), "x"}});
    tree.AddDirectory(QStringLiteral("kordalis/repo/SystemImages"), {{QStringLiteral("s"), "s"}});
    m_Server.SetTree(tree);
    // The base URL carries a path: lists and files are requested below it, and ChangeDirectory
    // appends to it.
    m_Client->SetServerUrl(m_Server.Address() + QStringLiteral("/kordalis/repo"));
    QCOMPARE(m_Client->RequestFileList(), int(HTTPRESULT_OK));
    QVERIFY(m_Client->DownloadFile(0, nullptr));
    QCOMPARE(m_Client->m_CurrentFile.data, QByteArray("x").toBase64());
    m_Client->ChangeDirectory(QStringLiteral("SystemImages"));
    QCOMPARE(m_Client->m_FileList.keys(), QStringList{QStringLiteral("s")});
    QCOMPARE(m_Server.Requests().last().target,
             QByteArray("/kordalis/repo/SystemImages/filelist.php"));
}

void tst_CKordalisRepositoryHttpClient::disconnectAndDestructionEmitDisconnect()
{
    QCOMPARE(m_Client->RequestFileList(), int(HTTPRESULT_OK));
    const QUrl url = m_Client->ServerUrl();
    const QStringList names = m_Client->m_FileList.keys();
    m_Events->TakeEvents();

    // Disconnect emits the signal but keeps both the URL and the list.
    m_Client->Disconnect();
    QCOMPARE(m_Events->TakeEvents(), QStringList{QStringLiteral("disconnect")});
    QCOMPARE(m_Client->ServerUrl(), url);
    QCOMPARE(m_Client->m_FileList.keys(), names);

    // Destruction emits sig_Disconnect once more; the recorder outlives the client here, so it
    // records it.
    m_Client.reset();
    QCOMPARE(m_Events->TakeEvents(), QStringList{QStringLiteral("disconnect")});
}

void tst_CKordalisRepositoryHttpClient::timersRunDuringRequest()
{
    // The slowed answer gives the 10 ms timer time to fire while RequestFileList waits, and the
    // list still arrives whole.
    m_Server.SetAnswer(QStringLiteral("filelist.php"), TestRepositoryAnswer_t::Slowly(50));
    bool timerFired = false;
    QTimer::singleShot(10, this, [&timerFired]() { timerFired = true; });
    QCOMPARE(m_Client->RequestFileList(), int(HTTPRESULT_OK));
    QVERIFY(timerFired);
    QCOMPARE(m_Client->m_FileList.size(), 3);
}

void tst_CKordalisRepositoryHttpClient::clientDeletedDuringItsRequest_data()
{
    QTest::addColumn<bool>("download");
    QTest::newRow("list") << false;
    QTest::newRow("download") << true;
}

// A slot that runs during the wait deletes the client: the request returns
// without touching it and nothing is emitted after its destructor.
void tst_CKordalisRepositoryHttpClient::clientDeletedDuringItsRequest()
{
    QFETCH(bool, download);
    QCOMPARE(m_Client->RequestFileList(), int(HTTPRESULT_OK));
    m_Events->TakeEvents();
    m_Server.SetAnswer(download ? QStringLiteral("deu.ktf") : QStringLiteral("filelist.php"),
                       TestRepositoryAnswer_t::Silence());

    // Released from the unique_ptr so cleanup does not delete it again; the slot takes the pointer
    // by reference and nulls it, which the test then checks.
    CKordalisRepositoryHttpClient* client = m_Client.release();
    QTimer::singleShot(0, this, [&client]() {
        delete client;
        client = nullptr;
    });
    if (download) {
        QVERIFY(client->DownloadFile(0, nullptr));
    } else {
        // The list request still returns TIMEOUT after the client is gone; a download of a listed
        // index returns true.
        QCOMPARE(client->RequestFileList(), int(HTTPRESULT_TIMEOUT));
    }
    QVERIFY(client == nullptr);
    const QStringList events = m_Events->TakeEvents();
    // value() gives an empty string on an empty log, so the check fails cleanly; the last event
    // must be the destructor's disconnect.
    QCOMPARE(events.value(events.size() - 1), QStringLiteral("disconnect"));
    QVERIFY(!events.contains(QStringLiteral("download:failed")));
    QVERIFY(!events.contains(QStringLiteral("download:ok")));
}

void tst_CKordalisRepositoryHttpClient::bodyBound_data()
{
    QTest::addColumn<bool>("download");
    QTest::newRow("list") << false;
    QTest::newRow("download") << true;
}

void tst_CKordalisRepositoryHttpClient::bodyBound()
{
    QFETCH(bool, download);
    // The default bound is 64 MiB, 67108864 bytes.
    QCOMPARE(m_Client->MaxBodyBytes(), qint64(64 * 1024 * 1024));
    QCOMPARE(m_Client->RequestFileList(), int(HTTPRESULT_OK));
    m_Events->TakeEvents();
    const QString name = download ? QStringLiteral("deu.ktf") : QStringLiteral("filelist.php");
    m_Server.SetAnswer(name, TestRepositoryAnswer_t::EndlessBody());
    m_Client->SetMaxBodyBytes(4096);

    const QString refused =
        QStringLiteral("status:%1 is larger than 4096 bytes: the transfer was stopped.").arg(name);
    if (download) {
        QVERIFY(m_Client->DownloadFile(0, nullptr));
        QCOMPARE(m_Events->TakeEvents(), (QStringList{refused, QStringLiteral("download:failed")}));
        QCOMPARE(m_Client->m_CurrentFile.name, name);
        QVERIFY(m_Client->m_CurrentFile.data.isEmpty());
    } else {
        // A refused list returns BODY_TOO_LARGE, names filelist.php in its status and empties the
        // list; a refused download names the file and still returns true.
        QCOMPARE(m_Client->RequestFileList(), int(HTTPRESULT_BODY_TOO_LARGE));
        QCOMPARE(m_Events->TakeEvents(),
                 (QStringList{ObtainingList, refused, QStringLiteral("download:failed")}));
        QVERIFY(m_Client->m_FileList.isEmpty());
    }
}

// The largest qint64 as the bound, the natural "no limit": lists and files
// arrive whole.
void tst_CKordalisRepositoryHttpClient::largestBodyBoundTakesWholeBodies()
{
    // With this bound no body of the test is large enough to be stopped.
    m_Client->SetMaxBodyBytes(std::numeric_limits<qint64>::max());
    QCOMPARE(m_Client->RequestFileList(), int(HTTPRESULT_OK));
    QCOMPARE(m_Client->m_FileList.size(), 3);
    QVERIFY(m_Client->DownloadFile(2, nullptr));
    QCOMPARE(m_Events->events.last(), QStringLiteral("download:ok"));
    QCOMPARE(m_Client->m_CurrentFile.data, QByteArray("French language file").toBase64());
}

// A list in name order, as a repository writes it, and one in reverse order:
// every line becomes its entry, the last one included.
void tst_CKordalisRepositoryHttpClient::longListIsParsedWhole()
{
    const int count = 20000;
    QByteArray ascending;
    QByteArray descending;
    for (int i = 0; i < count; ++i) {
        // Names f100000 to f119999 all have six digits, so their code order is numeric order; one
        // list ends lines with CRLF, the other with LF.
        ascending += QByteArray::number(i) + " f" + QByteArray::number(100000 + i) + "\r\n";
        descending += QByteArray::number(count - 1 - i) + " f" +
                      QByteArray::number(100000 + count - 1 - i) + '\n';
    }
    for (const QByteArray& body : {ascending, descending}) {
        // The final line ending is cut, so the last line has no terminator and must still become
        // an entry.
        ServeList(body.left(body.size() - 1));
        QCOMPARE(m_Client->RequestFileList(), int(HTTPRESULT_OK));
        QCOMPARE(m_Client->m_FileList.size(), count);
        QCOMPARE(m_Client->m_FileList.firstKey(), QStringLiteral("f100000"));
        QCOMPARE(m_Client->m_FileList.lastKey(), QStringLiteral("f%1").arg(100000 + count - 1));
        // f100123 comes from i=123, so its size is 123 in both lists.
        QCOMPARE(m_Client->m_FileList.value(QStringLiteral("f100123")).size, 123);
    }
}

void tst_CKordalisRepositoryHttpClient::entryBound_data()
{
    QTest::addColumn<QByteArray>("list");
    QTest::addColumn<bool>("accepted");
    QTest::newRow("at the bound") << QByteArray("1 a\n2 b\n3 c\n") << true;
    // Four lines but three distinct names: the bound counts names, not lines.
    QTest::newRow("a name listed again") << QByteArray("1 a\n2 b\n3 c\n4 a\n") << true;
    // A fourth distinct name exceeds the bound of 3.
    QTest::newRow("one over") << QByteArray("1 a\n2 b\n3 c\n4 d\n") << false;
}

// A list that names more files than the client keeps fails as a failed list
// request does, whatever was listed before.
void tst_CKordalisRepositoryHttpClient::entryBound()
{
    QFETCH(QByteArray, list);
    QFETCH(bool, accepted);
    QCOMPARE(m_Client->MaxFileListEntries(), 100000);
    m_Client->SetMaxFileListEntries(3);
    QCOMPARE(m_Client->RequestFileList(), int(HTTPRESULT_OK));
    QCOMPARE(m_Client->m_FileList.size(), 3);
    m_Events->TakeEvents();

    ServeList(list);
    if (accepted) {
        QCOMPARE(m_Client->RequestFileList(), int(HTTPRESULT_OK));
        QCOMPARE(m_Events->TakeEvents(),
                 (QStringList{ObtainingList, QStringLiteral("status:3 files found."),
                              QStringLiteral("list")}));
        QCOMPARE(m_Client->ListFile().data, list);
        return;
    }
    // Over the bound the list is refused with BODY_TOO_LARGE and a status naming filelist.php and
    // the bound; the earlier three entries are gone too, so index 0 is rejected.
    QCOMPARE(m_Client->RequestFileList(), int(HTTPRESULT_BODY_TOO_LARGE));
    QCOMPARE(m_Events->TakeEvents(),
             (QStringList{ObtainingList,
                          QStringLiteral(
                              "status:filelist.php lists more than 3 files: the list was refused."),
                          QStringLiteral("download:failed")}));
    QVERIFY(m_Client->m_FileList.isEmpty());
    QVERIFY(m_Client->ListFile().data.isEmpty());
    QVERIFY(!m_Client->DownloadFile(0, nullptr));
}

void tst_CKordalisRepositoryHttpClient::clientSendsHttpLayerUserAgent()
{
    QCOMPARE(m_Client->RequestFileList(), int(HTTPRESULT_OK));
    QVERIFY(m_Client->DownloadFile(0, nullptr));
    for (const TestRepositoryRequest_t& request : m_Server.Requests()) {
        // Every request, list and file alike, carries this User-Agent.
        QCOMPARE(request.Header("User-Agent"), QByteArray("Mozilla/5.0"));
    }
}

void tst_CKordalisRepositoryHttpClient::happyPathAgainstPythonHttpServer()
{
    // Without python3 the test is skipped rather than failed.
    const QString python = QStandardPaths::findExecutable(QStringLiteral("python3"));
    if (python.isEmpty()) {
        QSKIP("python3 is not installed");
    }
    QTemporaryDir root;
    QVERIFY(root.isValid());
    // WriteTo puts the tree on disk, filelist.php files included, since http.server serves only
    // static files.
    QVERIFY(UpdateRunTree().WriteTo(root.path()));

    const quint16 port = FreePort();
    QProcess server;
    // Server output is discarded so it does not mix into the test log.
    server.setStandardOutputFile(QProcess::nullDevice());
    server.setStandardErrorFile(QProcess::nullDevice());
    server.start(python, {QStringLiteral("-m"), QStringLiteral("http.server"),
                          QStringLiteral("--bind"), QStringLiteral("127.0.0.1"),
                          QString::number(port), QStringLiteral("--directory"), root.path()});
    QVERIFY(server.waitForStarted(5000));
    // A started process is not yet listening: poll for up to 15 s until the port accepts a
    // connection.
    QTRY_VERIFY_WITH_TIMEOUT(AcceptsConnections(port), 15000);

    m_Client->SetServerUrl(QStringLiteral("127.0.0.1:%1").arg(port));
    QCOMPARE(m_Client->RequestFileList(), int(HTTPRESULT_OK));
    QCOMPARE(m_Client->m_FileList.size(), 3);
    QProgressBar bar;
    QStringList texts;
    for (int index = 0; m_Client->DownloadFile(index, &bar); ++index) {
        QCOMPARE(m_Events->events.last(), QStringLiteral("download:ok"));
        texts.append(QString::fromLatin1(QByteArray::fromBase64(m_Client->m_CurrentFile.data)));
    }
    QCOMPARE(texts, (QStringList{"German language file", "English language file",
                                 "French language file"}));
    // After all three downloads the bar stands at its maximum, the sum of listed sizes.
    QCOMPARE(bar.value(), bar.maximum());

    m_Client->ChangeDirectory(QStringLiteral("SystemImages"));
    QCOMPARE(m_Client->m_FileList.size(), 2);
    QVERIFY(m_Client->DownloadFile(1, nullptr));
    QCOMPARE(QByteArray::fromBase64(m_Client->m_CurrentFile.data), QByteArray("u2kc table image"));

    m_Events->TakeEvents();
    // A download by name in the current directory, after the change to SystemImages.
    m_Client->DownloadFileByName(QStringLiteral("0_stringtable.ktf"), nullptr);
    QCOMPARE(m_Events->TakeEvents(), QStringList{QStringLiteral("download:ok")});
    QCOMPARE(QByteArray::fromBase64(m_Client->m_CurrentFile.data),
             QByteArray("string table image"));

    // Stops the server and waits for it, so neither the process nor its port outlives the test.
    server.terminate();
    QVERIFY(server.waitForFinished(5000));
}

QTEST_MAIN(tst_CKordalisRepositoryHttpClient)
#include "tst_ckordalisrepositoryhttpclient.moc"
