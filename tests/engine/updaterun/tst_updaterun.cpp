// Whole update runs of the engine against the simulated keyboard on a fixture sysfs tree
// and the test repository server on 127.0.0.1, through the real transport, protocol,
// HTTP and catalogue code. Each run is checked by what it leaves behind: the keyboard's
// flash, the server's request log, the log lines, the status label and the signals.
#include "CUpdateEngine.h"

#include "KeyboardFault.h"
#include "KeyboardReport.h"
#include "KtfImageBuilder.h"
#include "UpdateRunFixture.h"

#include <QElapsedTimer>
#include <QFile>
#include <QLabel>
#include <QProgressBar>
#include <QSignalSpy>
#include <QWidget>
#include <QtTest>

#include <functional>
#include <memory>

namespace {

// Exact texts the engine writes to the log and the status label; the checks compare whole strings,
// so any change of wording in the engine fails these tests.
const QString UpToDate = QStringLiteral("YOUR KORDALIS ZORBEL IS NOW UP-TO-DATE !!!");
const QString NotUpToDate = QStringLiteral("YOUR KORDALIS ZORBEL IS NOT UP-TO-DATE !!!");
const QString NoLanguages = QStringLiteral("No languages file installed! Nothing to update.");
const QString OldSoftware = QStringLiteral("Old Kordalis software found in your Kordalis ZORBEL !");
// Serial number the fixture keyboard reports by default; it is checked in the serial signal's
// argument and in the log line that comes before that signal.
const QString Serial = QStringLiteral("2013-05-00123");

// Maps a row's error number to the text that the label and the last log line must show. 0 and any
// number above 4 give an empty string, but edgeCases only calls this for rows whose error is not
// 0.
QString ErrorText(int error)
{
    switch (error) {
    case 1:
        return QStringLiteral(
            "Kordalis not found. Make sure it is connected and hit the Retry-button.");
    case 2:
        return QStringLiteral("Kordalis connection lost. Please hit the Retry-button.");
    case 3:
        return QStringLiteral("Internet connection lost. Please hit the Retry-button.");
    case 4:
        return QStringLiteral("A file was missing or corrupted. Please hit the Retry-button.");
    default:
        return QString();
    }
}

} // namespace

// Stands in for the main window: it receives the repository client's status texts, and
// the engine's log lines go to the same log, as in the window's progress log.
class LogWindow : public QWidget
{
    Q_OBJECT

public:
    // Every line the window received, in arrival order. Tests compare it to the golden log or
    // search it with containsInOrder, and clear it between two runs on the same engine.
    QStringList lines;

public slots:
    void slot_UpdateStateInfo(const QString& line) { lines.append(line); }
};

namespace {

// One engine wired as the window wires it, pointed at a fixture's repository.
struct EngineRun
{
    // The engine keeps raw pointers to label and bar. Those members, and window, are declared
    // before engine, so they are built before it and destroyed after it. The log connection is
    // made here, before any start, so no line of a run is lost.
    explicit EngineRun(UpdateRunFixture& fixture)
    {
        engine.m_pStatusLabel = &label;
        engine.m_pProgressBar = &bar;
        engine.SetParentWidget(&window);
        engine.SetRepositoryBaseAddress(fixture.repositoryAddress());
        QObject::connect(&engine, &CUpdateEngine::sig_UpdateStateInfo, &window,
                         &LogWindow::slot_UpdateStateInfo);
    }

    // Every run, the first or a retry on the same engine, goes through reset and then start. Retry
    // tests depend on this pairing.
    void start()
    {
        engine.slot_Reset();
        engine.slot_Start();
    }

    // Waits for the run's verdict, a finish or an error.
    bool waitForVerdict(int timeoutMs = 30000)
    {
        // Counts the verdicts already seen, so a second call after an earlier run waits for a new
        // verdict instead of returning at once. qWaitFor keeps the event loop turning, so the
        // engine's timers and network replies are processed. It returns false on timeout.
        const int before = verdicts();
        return QTest::qWaitFor([&]() { return verdicts() > before; }, timeoutMs);
    }
    // A run is expected to end with exactly one of the two signals; edgeCases checks that this
    // total is 1 after its wait.
    int verdicts() const { return int(finished.size() + errors.size()); }
    QString lastLine() const { return window.lines.isEmpty() ? QString() : window.lines.last(); }
    // Display name from the engine's table. It depends on the locale (see initTestCase), and it is
    // an empty string for an id the table lacks.
    QString name(quint16 id) const { return engine.m_LanguageNames.value(language_id_t(id)); }
    // Converted to quint16 so the result compares directly with literal lists. The engine's order
    // is kept: for example 180, 200, 265 from the scan, then 202 added afterwards.
    QList<quint16> updateLanguages() const
    {
        QList<quint16> ids;
        for (const language_id_t id : engine.m_UpdateLanguages)
            ids.append(quint16(id));
        return ids;
    }

    LogWindow window;
    QLabel label;
    QProgressBar bar;
    CUpdateEngine engine;
    // The spies are declared after engine so they attach to a fully built object, and they are
    // destroyed before it. sig_UpdateError's argument type must be registered first
    // (initTestCase).
    QSignalSpy restarts{&engine, &CUpdateEngine::sig_UpdateStateRestart};
    QSignalSpy serials{&engine, &CUpdateEngine::sig_UpdateStateSerial};
    QSignalSpy languageLists{&engine, &CUpdateEngine::sig_UpdateLanguageFileList};
    QSignalSpy progress{&engine, &CUpdateEngine::sig_UpdateUploadProgressLanguageFile};
    QSignalSpy finished{&engine, &CUpdateEngine::sig_UpdateFinish};
    QSignalSpy errors{&engine, &CUpdateEngine::sig_UpdateError};
};

// Whether needles occur in haystack in this order (not necessarily next to each other).
bool containsInOrder(const QStringList& haystack, const QStringList& needles)
{
    // Each needle is searched from just past the previous match, so a repeated needle needs a
    // separate occurrence. Example: haystack [a, b, c, b] with needles [b, b] matches at 1 and
    // then 3, giving true; needles [c, a] find c at 2, then no a from 3 on, giving false. An empty
    // needle list gives true.
    int at = 0;
    for (const QString& needle : needles) {
        at = int(haystack.indexOf(needle, at));
        if (at < 0)
            return false;
        ++at;
    }
    return true;
}

QStringList readGoldenLog(const QString& name)
{
    // UPDATERUN_TEST_DIR is a compile-time string literal, pasted next to "/" to form the path.
    QFile file(QStringLiteral(UPDATERUN_TEST_DIR "/") + name);
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text))
        return {QStringLiteral("<cannot read %1>").arg(file.fileName())};
    QStringList lines = QString::fromUtf8(file.readAll()).split(QLatin1Char('\n'));
    // A file ending in a newline splits into a trailing empty string. Trailing empty strings are
    // dropped so the list matches the logged lines.
    while (!lines.isEmpty() && lines.last().isEmpty())
        lines.removeLast();
    return lines;
}

// Formats file keys for failure messages. For example, {{2,0},{5,30}} becomes "(2,0) (5,30)".
QString describe(const QList<UpdateRunFixture::FileKey_t>& keys)
{
    QStringList parts;
    for (const auto& key : keys)
        parts.append(QStringLiteral("(%1,%2)").arg(key.first).arg(key.second));
    return parts.join(QLatin1Char(' '));
}

// Server paths of a complete run, in order: the root list, every language file in the order
// languageFiles().keys() gives, the SystemImages list, the first two images (mid takes at most
// two), and the Firmware list. Nothing after the Firmware list is requested.
QStringList fixtureRunPaths(const UpdateRunFixture& fixture)
{
    QStringList paths = {QStringLiteral("filelist.php")};
    for (const QString& name : fixture.languageFiles().keys())
        paths.append(name);
    paths.append(QStringLiteral("SystemImages/filelist.php"));
    for (const auto& image : fixture.systemImages().mid(0, 2))
        paths.append(QStringLiteral("SystemImages/") + image.first);
    paths.append(QStringLiteral("Firmware/filelist.php"));
    return paths;
}

// One row of the edge-case table: how the keyboard and repository are set up, and what
// the run must end with; afterwards, checks of the row's own, if any.
struct EdgeCase
{
    // Applied to the options before the fixture is built.
    std::function<void(UpdateRunOptions&)> options;
    // Runs on the built fixture before edgeCases takes its flash snapshot, so flash set up here
    // counts as the starting state.
    std::function<void(UpdateRunFixture&)> arrange;
    // Optional; it runs after the row's standard checks with the server's request log cleared.
    // Rows given two initializers leave it null, and edgeCases skips it then.
    std::function<void(UpdateRunFixture&, EngineRun&)> afterwards = nullptr;
};

// Retry once the keyboard is back: the whole update runs and every file arrives whole.
void replugAndRetryEndsUpToDate(UpdateRunFixture& fixture, EngineRun& run)
{
    // Faults are cleared before the replug so none of the row's faults can act on the retry.
    fixture.keyboard()->clearFaults();
    fixture.keyboard()->replug();
    run.start();
    QVERIFY(run.waitForVerdict());
    QCOMPARE(run.finished.size(), 1);
    QCOMPARE(run.lastLine(), UpToDate);
    // The retry on the same engine must find the full usual list and request a complete run's
    // paths again. The request log was cleared just before this function was called, so only the
    // retry's paths are counted.
    QCOMPARE(run.updateLanguages(), QList<quint16>({180, 200, 265, 202}));
    QCOMPARE(fixture.requestedPaths(), fixtureRunPaths(fixture));
    const UpdateRunFixture::FlashContents_t flash = fixture.flash();
    QVERIFY2(flash == fixture.expectedFlashAfterUpdate(),
             qPrintable(describe(
                 UpdateRunFixture::differingFiles(flash, fixture.expectedFlashAfterUpdate()))));
}

} // namespace

// QTest runs the private slots in declaration order, with initTestCase first. edgeCases_data
// supplies rows to edgeCases by the shared name.
class tst_UpdateRun : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();

    void successfulRunLeavesKeyboardUpToDate();
    void edgeCases_data();
    void edgeCases();
    void everySlotAnsweringEndsTheScanAt255();
    void slotErrorWhileIdleDoesNothing();
    void slotErrorWithUnknownReasonStopsTheRun();
    void retryAfterWritePhaseErrorDownloadsEverythingAgain();
    void failedRootListInALaterRunShowsTheLastIndex();

    void unplugDuringUploadThenRetryUploadsEveryFileWhole();
    void serverClosingMidDownloadIsInternetLost();
    void serverNeverAnsweringIsInternetLostAfterTimeOut();

private:
    static QList<EdgeCase> edgeCaseTable();
};

void tst_UpdateRun::initTestCase()
{
    // QSignalSpy can only record sig_UpdateError's argument once update_error_t is registered as a
    // metatype.
    qRegisterMetaType<update_error_t>("update_error_t");
    // The golden log names the languages in English; ctest runs this suite under an
    // English locale.
    CUpdateEngine engine;
    // Locale guard: the golden log contains English names, so if the names are in another language
    // the failure message says so, instead of a confusing log mismatch.
    QVERIFY2(engine.m_LanguageNames.value(language_id_t(200)) == QStringLiteral("German / Deutsch"),
             qPrintable(QStringLiteral("language 200 is named \"%1\"; run under LC_ALL=en_US.UTF-8")
                            .arg(engine.m_LanguageNames.value(language_id_t(200)))));
}

void tst_UpdateRun::successfulRunLeavesKeyboardUpToDate()
{
    UpdateRunFixture fixture;
    QVERIFY(fixture.isValid());
    EngineRun run(fixture);
    // Where the log stands when the window is told of a new language or of the serial.
    QList<int> linesAtLanguageList;
    QStringList lastLineAtSerial;
    QObject::connect(&run.engine, &CUpdateEngine::sig_UpdateLanguageFileList, &run.window,
                     [&] { linesAtLanguageList.append(int(run.window.lines.size())); });
    QObject::connect(&run.engine, &CUpdateEngine::sig_UpdateStateSerial, &run.window,
                     [&] { lastLineAtSerial.append(run.lastLine()); });
    run.start();
    QVERIFY(run.waitForVerdict());

    QCOMPARE(run.errors.size(), 0);
    QCOMPARE(run.engine.m_Step, 56);
    QVERIFY(run.engine.HasFinished());
    // The whole log must match the golden file line for line, not just as an ordered subsequence.
    QCOMPARE(run.window.lines, readGoldenLog(QStringLiteral("successful-run.log")));

    // Each language reaches the table before its log line; the serial follows its line.
    QCOMPARE(linesAtLanguageList.size(), 4);
    // The scan finds 180, 200 and 265 in slots 0 to 2. 202 joins the list with the "Adding
    // language" line. In every case the signal comes before the line.
    const QStringList linesAfterListSignal = {
        QStringLiteral("Language ID: 180 (0)"), QStringLiteral("Language ID: 200 (1)"),
        QStringLiteral("Language ID: 265 (2)"),
        QStringLiteral("Adding language %1.").arg(run.name(202))};
    // value() returns an empty string past the end, so a missing line fails the comparison instead
    // of reading out of range.
    for (int i = 0; i < linesAtLanguageList.size(); ++i)
        QCOMPARE(run.window.lines.value(linesAtLanguageList.at(i)), linesAfterListSignal.at(i));
    // The serial's log line is already the last line when the signal arrives.
    QCOMPARE(lastLineAtSerial,
             QStringList({QStringLiteral("Kordalis ZORBEL found with serial number: ") + Serial}));

    // The connection sends 1 with 0xB5 and 0 with 0xB6.
    const QList<KeyboardReport> b5 = fixture.keyboard()->requestsWithCommand(0xB5);
    const QList<KeyboardReport> b6 = fixture.keyboard()->requestsWithCommand(0xB6);
    QCOMPARE(b5.size(), 1);
    QCOMPARE(b6.size(), 1);
    QCOMPARE(b5.first().payloadByte(0), quint8(1));
    QCOMPARE(b6.first().payloadByte(0), quint8(0));

    const UpdateRunFixture::FlashContents_t flash = fixture.flash();
    QVERIFY2(flash == fixture.expectedFlashAfterUpdate(),
             qPrintable(describe(
                 UpdateRunFixture::differingFiles(flash, fixture.expectedFlashAfterUpdate()))));
    // Six files differ between the starting flash and the end: the two system images at (3,0) and
    // (2,0) (checked below), and four files under 5 for the languages.
    const QList<UpdateRunFixture::FileKey_t> written = {{2, 0},  {3, 0},  {5, 30},
                                                        {5, 50}, {5, 52}, {5, 115}};
    QCOMPARE(UpdateRunFixture::differingFiles(fixture.initialFlash(), flash), written);
    for (const quint16 id : {180, 200, 202, 265})
        QCOMPARE(fixture.keyboard()->languageFile(id),
                 fixture.languageFiles().value(UpdateRunFixture::languageFileName(id)));
    QCOMPARE(fixture.keyboard()->file(3, 0), fixture.systemImages().at(0).second);
    QCOMPARE(fixture.keyboard()->file(2, 0), fixture.systemImages().at(1).second);
    QCOMPARE(fixture.keyboard()->requestsWithCommand(0x26).size(), 0);
    // One 0x23 request per written file, six in all, matching the six changed keys above.
    QCOMPARE(fixture.keyboard()->requestsWithCommand(0x23).size(), 6);
    QCOMPARE(fixture.requestedPaths(), fixtureRunPaths(fixture));

    QCOMPARE(run.updateLanguages(), QList<quint16>({180, 200, 265, 202}));
    QVERIFY(run.engine.m_RemoveLanguages.isEmpty());
    QCOMPARE(run.languageLists.size(), 4);
    QCOMPARE(run.restarts.size(), 1);
    QCOMPARE(run.serials.size(), 1);
    QCOMPARE(run.serials.first().first().toString(), Serial);
    QCOMPARE(run.progress.size(), 0);
    QCOMPARE(run.label.text(),
             QStringLiteral("System image has been installed/updated sucessfully."));
    QCOMPARE(run.label.styleSheet(), QStringLiteral("color: black;"));

    // Nothing follows the verdict; a call from outside at 56 only repeats the signal.
    QTest::qWait(3 * CUpdateEngine::StepIntervalMs);
    QCOMPARE(run.finished.size(), 1);
    const int lines = int(run.window.lines.size());
    run.engine.slot_ExecStep();
    QCOMPARE(run.finished.size(), 2);
    QTest::qWait(3 * CUpdateEngine::StepIntervalMs);
    QCOMPARE(run.finished.size(), 2);
    QCOMPARE(int(run.window.lines.size()), lines);
}

// Row indices here must match the edgeCase column in edgeCases_data; inserting or reordering a row
// shifts every later row. The table is built anew on each call, so no lambda keeps state from one
// row to the next.
QList<EdgeCase> tst_UpdateRun::edgeCaseTable()
{
    const auto noOptions = [](UpdateRunOptions&) {};
    const auto noArrangement = [](UpdateRunFixture&) {};
    return {
        // 0: no keyboard
        {[](UpdateRunOptions& o) { o.plugKeyboard = false; }, noArrangement},
        // 1: old keyboard software
        {[](UpdateRunOptions& o) { o.keyboard.oldSoftware = true; }, noArrangement},
        // 2: slot 0 refused although files are stored
        {noOptions,
         [](UpdateRunFixture& f) {
             // Refuses only the first 0x21 request, so the scan stops at slot 0 and the run
             // reports that no languages are installed.
             f.keyboard()->addFault(KeyboardFault::replyWithStatus(0).onCommand(0x21).times(1));
         }},
        // 3: no language installed at all
        {[](UpdateRunOptions& o) { o.keyboard.installedLanguages.clear(); }, noArrangement},
        // 4: a slot between two languages holds a file the keyboard delivers no data of
        {noOptions,
         [](UpdateRunFixture& f) {
             // Row 4 puts a file at (5,40). Its slot is counted but not listed, so the data
             // expects indices 0, 2 and 3.
             f.keyboard()->firmware().setFile(
                 5, 40, KtfImageBuilder::languageFile(190).withMarker(0x55).build());
         }},
        // 5: 200 and 202 both installed
        {[](UpdateRunOptions& o) {
             o.keyboard.installedLanguages = {180, 200, 202};
         },
         noArrangement},
        // 6: a language the repository lacks
        {noOptions, [](UpdateRunFixture& f) { f.removeLanguageFile(265); }},
        // 7: a language whose file fails its CRC check
        {noOptions, [](UpdateRunFixture& f) { f.corruptLanguageFile(265); }},
        // 8: two files with the same id: the first in name order is taken
        {noOptions,
         [](UpdateRunFixture& f) {
             f.setLanguageFile(QStringLiteral("language-180x.ktf"),
                               KtfImageBuilder::languageFile(180).withBodySize(90, 77).build());
         }},
        // 9: two files with the same id, the first failing its check: the second is taken
        {noOptions,
         [](UpdateRunFixture& f) {
             f.corruptLanguageFile(180);
             f.setLanguageFile(QStringLiteral("language-180x.ktf"),
                               KtfImageBuilder::languageFile(180).withBodySize(90, 77).build());
         }},
        // 10: "SystemImages" lists a single file
        {noOptions, [](UpdateRunFixture& f) { f.keepSingleSystemImage(); }},
        // 11: a string table with the image type byte 7
        {noOptions, [](UpdateRunFixture& f) { f.setStringTableType(7); }},
        // 12: the root list fails in the first run
        {noOptions, [](UpdateRunFixture& f) { f.failRequest(QStringLiteral("filelist.php")); }},
        // 13: a language file's download fails
        {noOptions,
         [](UpdateRunFixture& f) { f.failRequest(QStringLiteral("language-200.ktf"), 500); }},
        // 14: the list of "SystemImages" fails
        {noOptions,
         [](UpdateRunFixture& f) { f.failRequest(QStringLiteral("SystemImages/filelist.php")); }},
        // 15, 16: system image 0 or 1 fails
        {noOptions,
         [](UpdateRunFixture& f) {
             f.failRequest(QStringLiteral("SystemImages/") + UpdateRunFixture::StringTableName);
         }},
        {noOptions,
         [](UpdateRunFixture& f) {
             f.failRequest(QStringLiteral("SystemImages/") + UpdateRunFixture::U2kcTableName);
         }},
        // 17: the list of "../Firmware" fails
        {noOptions,
         [](UpdateRunFixture& f) { f.failRequest(QStringLiteral("Firmware/filelist.php")); }},
        // 18: the second system-information read fails
        {noOptions,
         [](UpdateRunFixture& f) {
             // The first 0x00 request is answered normally and the second gets no reply. The
             // downloads have already happened, so the row expects error 1 after the server is
             // disconnected.
             f.keyboard()->addFault(KeyboardFault::noReply().onCommand(0x00).skipFirst(1));
         }},
        // 19-21: the keyboard unplugged or silent during the scan of its languages
        {noOptions,
         [](UpdateRunFixture& f) {
             f.keyboard()->addFault(KeyboardFault::unplug().onCommand(0x21).times(1));
         }},
        {noOptions,
         [](UpdateRunFixture& f) {
             // Slot 0 answers and slot 1 stays silent, so 180 alone is listed before the error.
             f.keyboard()->addFault(KeyboardFault::noReply().onCommand(0x21).skipFirst(1).times(1));
         }},
        {noOptions,
         [](UpdateRunFixture& f) {
             // Slots 0 and 1 answer and the third read unplugs the keyboard. The afterwards check
             // then replugs it and retries on the same engine.
             f.keyboard()->addFault(KeyboardFault::unplug().onCommand(0x21).skipFirst(2).times(1));
         },
         replugAndRetryEndsUpToDate},
        // 22: replies of 15 payload bytes, and a language file of its header alone: each
        // header read takes one continuation, and one past 28 bytes would be refused
        {[](UpdateRunOptions& o) { o.keyboard.reportDataSize = 18; },
         [](UpdateRunFixture& f) {
             f.keyboard()->firmware().installLanguage(
                 180, KtfImageBuilder::languageFile(180).withBodySize(0).build());
         },
         [](UpdateRunFixture& f, EngineRun&) {
             // Three 0x22 requests in this run, following the row's comment that each header read
             // takes one continuation.
             QCOMPARE(f.keyboard()->requestsWithCommand(0x22).size(), 3);
         }},
    };
}

// Lines are checked in order; "{id}" stands for the language's display name.
void tst_UpdateRun::edgeCases_data()
{
    // Columns: the table index; the error number (0 means the run finishes); the final m_Step;
    // lines that must appear in this order; the serial ("" means no serial signal); the engine's
    // update languages; whether the server got any request; and whether the flash must end as
    // expectedFlashAfterUpdate(before).
    QTest::addColumn<int>("edgeCase");
    QTest::addColumn<int>("error");
    QTest::addColumn<int>("step");
    QTest::addColumn<QStringList>("lines");
    QTest::addColumn<QString>("serial");
    QTest::addColumn<QList<quint16>>("languages");
    QTest::addColumn<bool>("serverContacted");
    QTest::addColumn<bool>("writes");

    // The default keyboard's three scanned languages plus 202 added from the repository.
    const QList<quint16> usual = {180, 200, 265, 202};
    const QString missing265 = QStringLiteral("File for {265} was missing!");

    // Without a keyboard the run stops at step 57 with error 1, before any serial, scan or server
    // request.
    QTest::newRow("no keyboard") << 0 << 1 << 57 << QStringList({ErrorText(1)}) << QString()
                                 << QList<quint16>() << false << false;
    // The old-software path still emits a serial, "unknown", and still finishes up to date with
    // every write.
    QTest::newRow("16-byte system information")
        << 1 << 0 << 56
        << QStringList(
               {OldSoftware, QStringLiteral("Searching for installed languages..."), UpToDate})
        << QStringLiteral("unknown") << usual << true << true;
    // Both rows finish up to date without contacting the server or writing, because no language
    // was found.
    QTest::newRow("slot 0 unreadable") << 2 << 0 << 56 << QStringList({NoLanguages, UpToDate})
                                       << Serial << QList<quint16>() << false << false;
    QTest::newRow("nothing installed") << 3 << 0 << 56 << QStringList({NoLanguages, UpToDate})
                                       << Serial << QList<quint16>() << false << false;
    QTest::newRow("slot without data")
        << 4 << 0 << 56
        << QStringList({QStringLiteral("Language ID: 180 (0)"),
                        QStringLiteral("Language ID: 200 (2)"),
                        QStringLiteral("Language ID: 265 (3)"), UpToDate})
        << Serial << usual << true << true;
    QTest::newRow("200 and 202 installed")
        << 5 << 0 << 56
        << QStringList({QStringLiteral("Language ID: 202 (2)"),
                        QStringLiteral("Updating language files..."), UpToDate})
        << Serial << QList<quint16>({180, 200, 202}) << true << true;
    // The missing file is reported and the other files are still uploaded. The run then ends not
    // up to date with error 4 at step 57, and the uploads it did make count as writes.
    QTest::newRow("language missing")
        << 6 << 4 << 57
        << QStringList({QStringLiteral("{180} uploaded."), missing265,
                        QStringLiteral("{202} uploaded."), QStringLiteral("u2kc table uploaded."),
                        NotUpToDate, ErrorText(4)})
        << Serial << usual << true << true;
    QTest::newRow("CRC-corrupted file")
        << 7 << 4 << 57 << QStringList({missing265, NotUpToDate, ErrorText(4)}) << Serial << usual
        << true << true;
    QTest::newRow("same id twice") << 8 << 0 << 56
                                   << QStringList({QStringLiteral("language-180x.ktf downloaded."),
                                                   QStringLiteral("{180} uploaded."), UpToDate})
                                   << Serial << usual << true << true;
    QTest::newRow("same id twice, first corrupted")
        << 9 << 0 << 56 << QStringList({QStringLiteral("{180} uploaded."), UpToDate}) << Serial
        << usual << true << true;
    QTest::newRow("single system image")
        << 10 << 4 << 57
        << QStringList({QStringLiteral("String table uploaded."),
                        QStringLiteral("u2kc table file was missing!"), NotUpToDate, ErrorText(4)})
        << Serial << usual << true << true;
    QTest::newRow("image type 7") << 11 << 4 << 57
                                  << QStringList({QStringLiteral("0-string-table.ktf downloaded."),
                                                  QStringLiteral("String table file was missing!"),
                                                  QStringLiteral("u2kc table uploaded."),
                                                  NotUpToDate, ErrorText(4)})
                                  << Serial << usual << true << true;
    // Download failures end at step 58 with error 3 and no writes. 202 never reaches the language
    // list in these rows. The index in "Download N failed!" is 0 for the root list and 2 for
    // language-200; rows 14 to 17 all report 6.
    QTest::newRow("root list fails")
        << 12 << 3 << 58
        << QStringList({QStringLiteral("Obtaining file list..."),
                        QStringLiteral("Download 0 failed!"), ErrorText(3)})
        << Serial << QList<quint16>({180, 200, 265}) << true << false;
    QTest::newRow("language download fails")
        << 13 << 3 << 58
        << QStringList({QStringLiteral("language-180.ktf downloaded."),
                        QStringLiteral("Download 2 failed!"), ErrorText(3)})
        << Serial << QList<quint16>({180, 200, 265}) << true << false;
    QTest::newRow("system image list fails")
        << 14 << 3 << 58 << QStringList({QStringLiteral("Download 6 failed!"), ErrorText(3)})
        << Serial << QList<quint16>({180, 200, 265}) << true << false;
    QTest::newRow("system image 0 fails")
        << 15 << 3 << 58
        << QStringList({QStringLiteral("2 files found."), QStringLiteral("Download 6 failed!"),
                        ErrorText(3)})
        << Serial << QList<quint16>({180, 200, 265}) << true << false;
    QTest::newRow("system image 1 fails")
        << 16 << 3 << 58
        << QStringList({QStringLiteral("0-string-table.ktf downloaded."),
                        QStringLiteral("Download 6 failed!"), ErrorText(3)})
        << Serial << QList<quint16>({180, 200, 265}) << true << false;
    QTest::newRow("firmware list fails")
        << 17 << 3 << 58
        << QStringList({QStringLiteral("1-u2kc-table.ktf downloaded."),
                        QStringLiteral("Download 6 failed!"), ErrorText(3)})
        << Serial << QList<quint16>({180, 200, 265}) << true << false;
    // Row 18 fails after the downloads, yet 202 is still absent and nothing is written.
    QTest::newRow("keyboard gone before the write phase")
        << 18 << 1 << 57
        << QStringList({QStringLiteral("Disconnecting from remote server."), ErrorText(1)})
        << Serial << QList<quint16>({180, 200, 265}) << true << false;
    // The scan ends where the keyboard refuses a slot, never where it is gone or silent.
    QTest::newRow("unplugged at the first header read")
        << 19 << 2 << 57
        << QStringList({QStringLiteral("Searching for installed languages..."), ErrorText(2)})
        << Serial << QList<quint16>() << false << false;
    QTest::newRow("silent at the second header read")
        << 20 << 2 << 57 << QStringList({QStringLiteral("Language ID: 180 (0)"), ErrorText(2)})
        << Serial << QList<quint16>({180}) << false << false;
    QTest::newRow("unplugged at the third header read, then Retry")
        << 21 << 2 << 57
        << QStringList({QStringLiteral("Language ID: 180 (0)"),
                        QStringLiteral("Language ID: 200 (1)"), ErrorText(2)})
        << Serial << QList<quint16>({180, 200}) << false << false;
    QTest::newRow("header read in short replies")
        << 22 << 0 << 56 << QStringList({QStringLiteral("Language ID: 265 (2)"), UpToDate})
        << Serial << usual << true << true;
}

void tst_UpdateRun::edgeCases()
{
    QFETCH(int, edgeCase);
    QFETCH(int, error);
    QFETCH(int, step);
    QFETCH(QStringList, lines);
    QFETCH(QString, serial);
    QFETCH(QList<quint16>, languages);
    QFETCH(bool, serverContacted);
    QFETCH(bool, writes);

    // Order matters: the options come before construction, arrange comes after isValid, and the
    // flash snapshot is taken after arrange, so arranged changes count as the starting state.
    const EdgeCase rig = edgeCaseTable().at(edgeCase);
    UpdateRunOptions options;
    rig.options(options);
    UpdateRunFixture fixture(options);
    QVERIFY(fixture.isValid());
    rig.arrange(fixture);
    const UpdateRunFixture::FlashContents_t before = fixture.flash();
    EngineRun run(fixture);
    run.start();
    QVERIFY(run.waitForVerdict());

    // Replaces each "{id}" placeholder with the engine's display name. For example, "{180}
    // uploaded." becomes the name of 180 followed by " uploaded.".
    for (QString& line : lines) {
        for (const quint16 id : {180, 200, 202, 265})
            line.replace(QStringLiteral("{%1}").arg(id), run.name(id));
    }
    // On failure, the whole log is printed so the missing or misordered line can be found.
    QVERIFY2(containsInOrder(run.window.lines, lines),
             qPrintable(run.window.lines.join(QLatin1Char('\n'))));
    QCOMPARE(run.engine.m_Step, step);
    QCOMPARE(run.updateLanguages(), languages);
    // One language-list signal per entry in the update list.
    QCOMPARE(run.languageLists.size(), languages.size());
    if (error == 0) {
        QCOMPARE(run.finished.size(), 1);
        QCOMPARE(run.errors.size(), 0);
        QCOMPARE(run.lastLine(), UpToDate);
    } else {
        QCOMPARE(run.finished.size(), 0);
        QCOMPARE(run.errors.size(), 1);
        QCOMPARE(run.label.text(), ErrorText(error));
        QCOMPARE(run.label.styleSheet(), QStringLiteral("color: red;"));
        // After an error, the last log line repeats the label's red error text.
        QCOMPARE(run.lastLine(), ErrorText(error));
    }
    if (serial.isEmpty()) {
        QCOMPARE(run.serials.size(), 0);
    } else {
        QCOMPARE(run.serials.size(), 1);
        QCOMPARE(run.serials.first().first().toString(), serial);
    }
    // Compares only whether any request reached the server, not which ones.
    QCOMPARE(!fixture.requestedPaths().isEmpty(), serverContacted);
    const UpdateRunFixture::FlashContents_t expected =
        writes ? fixture.expectedFlashAfterUpdate(before) : before;
    const UpdateRunFixture::FlashContents_t flash = fixture.flash();
    QVERIFY2(flash == expected,
             qPrintable(describe(UpdateRunFixture::differingFiles(flash, expected))));
    // keyboard() is tested because a row may build the fixture without a keyboard.
    if (fixture.keyboard()) {
        QCOMPARE(fixture.keyboard()->requestsWithCommand(0x26).size(), 0);
        if (!writes)
            QCOMPARE(fixture.keyboard()->requestsWithCommand(0x23).size(), 0);
    }

    // A stopped or finished run stays so.
    const int lineCount = int(run.window.lines.size());
    QTest::qWait(3 * CUpdateEngine::StepIntervalMs);
    QCOMPARE(int(run.window.lines.size()), lineCount);
    QCOMPARE(run.verdicts(), 1);

    if (rig.afterwards) {
        // Cleared so an afterwards check sees only the server requests of its own retry.
        fixture.clearRequestLog();
        rig.afterwards(fixture, run);
    }
}

void tst_UpdateRun::everySlotAnsweringEndsTheScanAt255()
{
    UpdateRunOptions options;
    options.keyboard.installedLanguages.clear();
    // 256 installed languages, ids 150 to 405, so every slot from 0 to 255 answers.
    for (int id = 150; id < 150 + 256; ++id)
        options.keyboard.installedLanguages.append(quint16(id));
    UpdateRunFixture fixture(options);
    // The scan is what is looked at; a failing list ends the run right after it.
    fixture.failRequest(QStringLiteral("filelist.php"));
    EngineRun run(fixture);
    run.start();
    // Longer wait because 256 header reads happen before the run fails.
    QVERIFY(run.waitForVerdict(60000));

    // Exactly 256 scan requests: the scan ends after slot 255 even though every slot answered.
    QCOMPARE(fixture.keyboard()->requestsWithCommand(0x21).size(), 256);
    QCOMPARE(run.engine.m_UpdateLanguages.size(), 256);
    QCOMPARE(run.languageLists.size(), 256);
    QCOMPARE(run.updateLanguages().first(), quint16(150));
    QCOMPARE(run.updateLanguages().last(), quint16(405));
    QVERIFY(run.window.lines.contains(QStringLiteral("Language ID: 405 (255)")));
    QVERIFY(
        containsInOrder(run.window.lines, {QStringLiteral("Connecting to remote server..."),
                                           QStringLiteral("Download 0 failed!"), ErrorText(3)}));
    QCOMPARE(run.engine.m_Step, 58);
}

void tst_UpdateRun::slotErrorWhileIdleDoesNothing()
{
    UpdateRunFixture fixture;
    EngineRun run(fixture);
    run.label.setText(QStringLiteral("Ready"));
    // At step 0 an error is ignored: no signal, no log line, and the label is left unchanged.
    run.engine.slot_Error(UPDATE_ERROR_DEVICE_LOST);
    QCOMPARE(run.engine.m_Step, 0);
    QCOMPARE(run.errors.size(), 0);
    QVERIFY(run.window.lines.isEmpty());
    QCOMPARE(run.label.text(), QStringLiteral("Ready"));

    // It still starts normally afterwards.
    run.start();
    QVERIFY(run.waitForVerdict());
    QCOMPARE(run.finished.size(), 1);
}

void tst_UpdateRun::slotErrorWithUnknownReasonStopsTheRun()
{
    UpdateRunFixture fixture;
    EngineRun run(fixture);
    run.label.setText(QStringLiteral("Working"));
    run.label.setStyleSheet(QStringLiteral("color: black;"));
    run.start();
    const QString lastScanLine = QStringLiteral("Language ID: 265 (2)");
    // Waits until the scan has listed the last slot, so the error arrives during the run and
    // before any server request.
    QTRY_VERIFY_WITH_TIMEOUT(run.window.lines.contains(lastScanLine), 10000);

    // 9 is outside ErrorText's cases. The run still stops at 57 and emits the error, but the label
    // and its style are left as they were.
    run.engine.slot_Error(static_cast<update_error_t>(9));
    QCOMPARE(run.engine.m_Step, 57);
    QCOMPARE(run.errors.size(), 1);
    QCOMPARE(run.label.text(), QStringLiteral("Working"));
    QCOMPARE(run.label.styleSheet(), QStringLiteral("color: black;"));
    // The log's last line repeats the label, which still holds the text the test set.
    QCOMPARE(run.lastLine(), QStringLiteral("Working"));

    const int lines = int(run.window.lines.size());
    QTest::qWait(4 * CUpdateEngine::StepIntervalMs);
    QCOMPARE(int(run.window.lines.size()), lines);
    QCOMPARE(run.engine.m_Step, 57);
    QCOMPARE(run.finished.size(), 0);
    QVERIFY(fixture.requestedPaths().isEmpty());
}

void tst_UpdateRun::retryAfterWritePhaseErrorDownloadsEverythingAgain()
{
    UpdateRunFixture fixture;
    // The keyboard refuses every attempt to start the upload of the u2kc table.
    fixture.keyboard()->addFault(
        KeyboardFault::replyWithStatus(0).onCommand(0x23).skipFirst(5).times(3));
    EngineRun run(fixture);
    run.start();
    QVERIFY(run.waitForVerdict());
    QCOMPARE(run.errors.size(), 1);
    QCOMPARE(run.label.text(), ErrorText(2));
    QCOMPARE(run.lastLine(), ErrorText(2));
    QCOMPARE(run.engine.m_Step, 58);
    QCOMPARE(run.engine.LanguageFiles().size(), 6);
    QCOMPARE(run.engine.SystemImages().size(), 2);
    // The u2kc table at (2,0) is still the starting file after the refused uploads.
    QCOMPARE(fixture.keyboard()->file(2, 0), fixture.initialFlash().value({2, 0}));
    const QStringList firstRun = fixture.requestedPaths();
    QCOMPARE(firstRun, fixtureRunPaths(fixture));

    fixture.clearRequestLog();
    run.window.lines.clear();
    run.start();
    QVERIFY(run.waitForVerdict());
    QCOMPARE(run.finished.size(), 1);
    // One restart signal per start.
    QCOMPARE(run.restarts.size(), 2);
    // The retry requests exactly the first run's paths again, so nothing downloaded in the failed
    // run is reused.
    QCOMPARE(fixture.requestedPaths(), firstRun);
    QCOMPARE(run.engine.LanguageFiles().size(), 6);
    QCOMPARE(run.engine.SystemImages().size(), 2);
    // The first run left 202 on the keyboard, so the scan finds it now.
    QCOMPARE(run.updateLanguages(), QList<quint16>({180, 200, 202, 265}));
    QVERIFY(run.window.lines.contains(QStringLiteral("Language ID: 202 (2)")));
    QVERIFY(containsInOrder(run.window.lines, {QStringLiteral("Updating language files..."),
                                               QStringLiteral("u2kc table uploaded."), UpToDate}));
    QVERIFY(fixture.flash() == fixture.expectedFlashAfterUpdate());
}

// The download index is set at the start of the downloads, not by a reset: a root list
// that fails in a later run reports where the previous run's downloads ended.
void tst_UpdateRun::failedRootListInALaterRunShowsTheLastIndex()
{
    UpdateRunFixture fixture;
    EngineRun run(fixture);
    run.start();
    QVERIFY(run.waitForVerdict());
    QCOMPARE(run.finished.size(), 1);

    // Set up after the first run, so only the second run's root list fails.
    fixture.failRequest(QStringLiteral("filelist.php"));
    run.window.lines.clear();
    run.start();
    QVERIFY(run.waitForVerdict());
    QCOMPARE(run.errors.size(), 1);
    QCOMPARE(run.engine.m_Step, 58);
    QVERIFY(
        containsInOrder(run.window.lines, {QStringLiteral("Download 6 failed!"), ErrorText(3)}));
    // The failed run holds no language files, even though the previous run had downloaded them.
    QVERIFY(run.engine.LanguageFiles().isEmpty());
}

void tst_UpdateRun::unplugDuringUploadThenRetryUploadsEveryFileWhole()
{
    UpdateRunOptions options;
    options.languageFileSize = 2000; // some 33 data chunks each
    UpdateRunFixture fixture(options);
    // The keyboard vanishes at the tenth data chunk of the second language (200).
    const int chunks = (2000 + 60) / 61 + 1;
    fixture.keyboard()->addFault(KeyboardFault::unplug().onCommand(0x25).skipFirst(chunks + 9));
    EngineRun run(fixture);
    run.start();
    QVERIFY(run.waitForVerdict());

    QCOMPARE(run.errors.size(), 1);
    QCOMPARE(run.engine.m_Step, 57);
    QCOMPARE(run.label.text(), ErrorText(2));
    QCOMPARE(run.label.styleSheet(), QStringLiteral("color: red;"));
    QCOMPARE(run.lastLine(), ErrorText(2));
    QVERIFY(containsInOrder(run.window.lines,
                            {run.name(180) + QStringLiteral(" uploaded."), ErrorText(2)}));
    QVERIFY(!run.window.lines.contains(run.name(200) + QStringLiteral(" uploaded.")));
    QVERIFY(!fixture.keyboard()->isPlugged());
    // The half-sent file did not replace 200's old file in flash.
    QCOMPARE(fixture.keyboard()->languageFile(200), fixture.initialFlash().value({5, 50}));

    fixture.keyboard()->clearFaults();
    fixture.keyboard()->replug();
    // Requests numbered up to this count belong to the failed run and are skipped below.
    const int requestsBefore = fixture.keyboard()->requestCount();
    run.start();
    QVERIFY(run.waitForVerdict());
    QCOMPARE(run.finished.size(), 1);
    QVERIFY(fixture.flash() == fixture.expectedFlashAfterUpdate());

    // Every file of the retry went over whole: its data chunks add up to the image.
    QByteArray sent;
    QList<QByteArray> uploads;
    // Rebuilds each upload: 0x23 starts a new buffer, 0x25 requests with payload append data, and
    // an empty 0x25 closes the file. A file the keyboard received only in part would show up as a
    // short buffer.
    for (const KeyboardReport& request : fixture.keyboard()->requests()) {
        if (request.number() <= requestsBefore)
            continue;
        if (request.command() == 0x23)
            sent.clear();
        if (request.command() == 0x25 && request.payloadLength() > 0)
            sent += request.payload();
        if (request.command() == 0x25 && request.payloadLength() == 0)
            uploads.append(sent);
    }
    // Six uploads in order: the four languages as uploaded (180, 200, 265, 202), then system
    // images 0 and 1.
    QCOMPARE(uploads.size(), 6);
    QList<QByteArray> expected;
    for (const quint16 id : {180, 200, 265, 202})
        expected.append(fixture.expectedLanguageImage(id));
    expected.append(fixture.systemImages().at(0).second);
    expected.append(fixture.systemImages().at(1).second);
    QCOMPARE(uploads, expected);
}

void tst_UpdateRun::serverClosingMidDownloadIsInternetLost()
{
    UpdateRunFixture fixture;
    fixture.closeDuringRequest(QStringLiteral("language-202.ktf"));
    EngineRun run(fixture);
    run.start();
    QVERIFY(run.waitForVerdict());

    QCOMPARE(run.errors.size(), 1);
    QCOMPARE(run.engine.m_Step, 58);
    QCOMPARE(run.label.text(), ErrorText(3));
    QVERIFY(
        containsInOrder(run.window.lines, {QStringLiteral("language-200.ktf downloaded."),
                                           QStringLiteral("Download 3 failed!"), ErrorText(3)}));
    // The run requests nothing after the closed download.
    QCOMPARE(fixture.requestedPaths().last(), QStringLiteral("language-202.ktf"));
    // Downloads come before any write, so a failed download leaves the flash untouched.
    QVERIFY(fixture.flash() == fixture.initialFlash());

    fixture.clearAnswers();
    run.start();
    QVERIFY(run.waitForVerdict());
    QCOMPARE(run.finished.size(), 1);
    QVERIFY(fixture.flash() == fixture.expectedFlashAfterUpdate());
}

void tst_UpdateRun::serverNeverAnsweringIsInternetLostAfterTimeOut()
{
    const int timeoutMs = 600;
    UpdateRunFixture fixture;
    fixture.stallRequest(QStringLiteral("SystemImages/") + UpdateRunFixture::U2kcTableName);
    EngineRun run(fixture);
    // The 15000 ms default is checked first, then lowered so the stalled request times out
    // quickly.
    QCOMPARE(run.engine.RequestTimeoutMs(), 15000);
    run.engine.SetRequestTimeoutMs(timeoutMs);
    run.start();
    const QString lastGood = UpdateRunFixture::StringTableName + QStringLiteral(" downloaded.");
    // The timer starts only after the string table's line is seen, shortly after the stalled
    // request may already have been sent. The elapsed check therefore allows 50 ms less than the
    // timeout.
    QTRY_VERIFY_WITH_TIMEOUT(run.window.lines.contains(lastGood), 20000);
    QElapsedTimer waited;
    waited.start();
    QVERIFY(run.waitForVerdict());
    QVERIFY2(waited.elapsed() >= timeoutMs - 50, qPrintable(QString::number(waited.elapsed())));

    QCOMPARE(run.errors.size(), 1);
    QCOMPARE(run.engine.m_Step, 58);
    QCOMPARE(run.label.text(), ErrorText(3));
    QVERIFY(containsInOrder(run.window.lines,
                            {lastGood, QStringLiteral("Download 6 failed!"), ErrorText(3)}));
    QVERIFY(fixture.flash() == fixture.initialFlash());
}

// QTEST_MAIN provides main() with the application object that QWidget and QLabel need. The moc
// include supplies the meta-object code for the Q_OBJECT classes defined in this file.
QTEST_MAIN(tst_UpdateRun)
#include "tst_updaterun.moc"
