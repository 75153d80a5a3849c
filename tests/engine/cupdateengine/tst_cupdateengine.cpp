// The update engine against the simulated keyboard on a fixture sysfs tree
// and the test repository server on 127.0.0.1, through the real transport,
// protocol, HTTP and catalogue code: the step chain over whole runs, the
// slots, the transfers and the engine's destruction in the middle of a run.
#include "CUpdateEngine.h"
#include "CUpdateStepTracer.h"

#include "CLanguageNames.h"
#include "CTestRepositoryServer.h"
#include "CTestRepositoryTree.h"
#include "FakeSysfs.h"
#include "KeyboardFault.h"
#include "KeyboardFlash.h"
#include "KtfImageBuilder.h"
#include "SimulatedKeyboard.h"

#include <QAbstractButton>
#include <QApplication>
#include <QFile>
#include <QLabel>
#include <QMessageBox>
#include <QProgressBar>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTimer>
#include <QTranslator>
#include <QWidget>
#include <QtTest>

#include <functional>
#include <memory>

namespace {

// These are the label style sheets the engine sets, compared verbatim; an empty style sheet means
// the engine never styled the label.
const QString Black = QStringLiteral("color: black;");
const QString Red = QStringLiteral("color: red;");
// Rig puts this text on the label before the engine exists, so finding it afterwards proves the
// engine wrote nothing there.
const QString Untouched = QStringLiteral("untouched");

// These are the status texts as the engine shows them. Every comparison is exact, so each must
// match the engine's string character for character.
const QString NotFoundText =
    QStringLiteral("Kordalis not found. Make sure it is connected and hit the Retry-button.");
const QString DeviceLostText =
    QStringLiteral("Kordalis connection lost. Please hit the Retry-button.");
const QString InternetLostText =
    QStringLiteral("Internet connection lost. Please hit the Retry-button.");
const QString FileMissingText =
    QStringLiteral("A file was missing or corrupted. Please hit the Retry-button.");
const QString UpToDateText = QStringLiteral("YOUR KORDALIS ZORBEL IS NOW UP-TO-DATE !!!");
const QString NotUpToDateText = QStringLiteral("YOUR KORDALIS ZORBEL IS NOT UP-TO-DATE !!!");

const QString LanguageUploadedText =
    QStringLiteral("Language has been installed/updated sucessfully.");
const QString LanguageUploadFailedText = QStringLiteral("Problem uploading language file.");
const QString ImageUploadedText =
    QStringLiteral("System image has been installed/updated sucessfully.");
const QString ImageUploadFailedText = QStringLiteral("Problem uploading system image.");
const QString RemovedText = QStringLiteral("Language has been removed sucessfully.");
const QString RemoveFailedText = QStringLiteral("Problem removing language file.");
const QString CannotOpenText = QStringLiteral("Unable to open the specified file.");
const QString UploadProblemTitle = QStringLiteral("Problem uploading file");

// Command codes and file types as the simulated keyboard records them in its requests; tests count
// and filter requests by these values.
constexpr quint8 UploadStart = 0x23;
constexpr quint8 DeleteCommand = 0x26;
constexpr quint8 SystemInfoCommand = 0x00;
constexpr quint8 StringTableFileType = 3;
constexpr quint8 U2kcTableFileType = 2;

// Names under SystemImages. UploadSystemImage takes index 0 for the string table and index 1 for
// the u2kc table, in this order.
const QString StringTableName = QStringLiteral("0_strings.ktf");
const QString U2kcTableName = QStringLiteral("1_u2kc.ktf");

QString LanguageFileName(quint16 id)
{
    return QStringLiteral("lang_%1.ktf").arg(id);
}

// The seed shapes the 150-byte body, so two images for one id differ and a test can tell which of
// them was uploaded.
QByteArray LanguageImage(quint16 id, quint32 seed = 1)
{
    return KtfImageBuilder::languageFile(id).withBodySize(150, seed).build();
}

QByteArray StringTableImage()
{
    return KtfImageBuilder::systemImage(KtfImageBuilder::StringTableImageType).build();
}

QByteArray U2kcTableImage()
{
    return KtfImageBuilder::systemImage(KtfImageBuilder::U2kcTableImageType)
        .withBodySize(200, 7)
        .build();
}

// A valid image of the given size below the language id's place (bytes 20-21).
QByteArray ShortValidImage(int size)
{
    // Only the length field and the CRC are filled in; every other byte, the marker included, is
    // zero.
    QByteArray image(size, '\0');
    KtfImageBuilder::putLe32(image, KtfImageBuilder::LengthOffset, quint32(size));
    KtfImageBuilder::stampCrc(image);
    return image;
}

RepositoryFile_t RepositoryFile(const QString& name, const QByteArray& base64)
{
    // size is the length of the base64 text, not of the decoded image, and data keeps the text
    // undecoded, the form the engine's list entries hold.
    RepositoryFile_t file;
    file.name = name;
    file.size = int(base64.size());
    file.data = base64;
    return file;
}

// The repository of a run: the given language files in the root, the two
// system images below "SystemImages", a firmware directory beside it.
CTestRepositoryTree RunTree(const QList<quint16>& languages = {180, 200, 202},
                            const QString& root = QString())
{
    // An empty root puts the languages at the top of the server;
    // runWalksTheRepositoryBelowItsBaseAddress nests the whole tree under a path instead.
    CTestRepositoryTree tree;
    TestRepositoryFiles_t files;
    for (const quint16 id : languages) {
        files.append({LanguageFileName(id), LanguageImage(id)});
    }
    tree.AddDirectory(root, files);
    tree.AddDirectory(CTestRepositoryTree::Join(root, QStringLiteral("SystemImages")),
                      {{StringTableName, StringTableImage()}, {U2kcTableName, U2kcTableImage()}});
    // The firmware directory holds one entry, and a run asks only for its list, as the eight
    // requests in runWalksTheRepositoryBelowItsBaseAddress show.
    tree.AddDirectory(CTestRepositoryTree::Join(root, QStringLiteral("Firmware")),
                      {{QStringLiteral("zorbel.fw"), "firmware"}});
    return tree;
}

SimulatedKeyboardOptions FastKeyboard()
{
    // Only prepareBusyPolls differs from the defaults; Rig uses these options unless a test passes
    // its own.
    SimulatedKeyboardOptions options;
    options.prepareBusyPolls = 0;
    return options;
}

// Stands in for the window: one log of the engine's lines and the
// repository client's status texts, in the order they come.
class LogWindow : public QWidget
{
    Q_OBJECT

public:
    // Every engine line in arrival order; wholeRunKeepsOneChain compares the last entry with the
    // label.
    QStringList lines;
    // Rig sets this to spot the list request line while a run is under way.
    std::function<void(const QString&)> onLine;

public slots:
    void slot_UpdateStateInfo(const QString& text)
    {
        lines.append(text);
        if (onLine) {
            onLine(text);
        }
    }
};

// Proves that one chain of single shots runs: never a second shot pending,
// never slot_ExecStep entered inside itself or without a pending shot.
class ChainChecker : public CUpdateStepTracer
{
public:
    void StepScheduled(int step) override
    {
        // pending is a flag, not a count: a shot scheduled while one is already pending is
        // recorded, and the flag then stays at 1.
        ++scheduled;
        if (pending > 0) {
            faults.append(QStringLiteral("second single shot started at step %1").arg(step));
        }
        pending = 1;
    }
    void StepEntered(int step) override
    {
        // These checks run before depth is raised, so a depth above 0 here means the step slot was
        // entered from inside another call of itself.
        if (depth > 0) {
            faults.append(QStringLiteral("slot_ExecStep entered again at step %1").arg(step));
        }
        // directCall lets a test invoke slot_ExecStep once by hand. It is cleared on that entry,
        // and the pending flag is left as it was.
        if (directCall) {
            directCall = false;
        } else if (pending == 0) {
            faults.append(QStringLiteral("slot_ExecStep entered at step %1 without a pending "
                                         "single shot")
                              .arg(step));
        } else {
            pending = 0;
        }
        ++depth;
        entered.append(step);
    }
    // Rig's hooks call this while the engine works inside a step; a pending shot at that point
    // would mean a second chain running beside the first.
    void ExpectNonePending(const QString& during)
    {
        if (pending > 0) {
            faults.append(QStringLiteral("single shot pending during %1").arg(during));
        }
    }
    void StepLeft(int step) override
    {
        --depth;
        left.append(step);
        // onLeft runs after the step slot has done its work, which is where
        // destroyedMidRunStaysSilent arranges the engine's deletion.
        if (onLeft) {
            onLeft(step);
        }
    }

    // Either 0 or 1, and back at 0 after a whole run.
    int pending = 0;
    int depth = 0;
    // Total shots scheduled, used to show that a call scheduled none or exactly one.
    int scheduled = 0;
    bool directCall = false;
    // Steps in order of entry, compared with a row's expected list.
    QList<int> entered;
    QList<int> left;
    QStringList faults;
    std::function<void(int)> onLeft;
};

// Marks every text translated in the engine's context.
class MarkingTranslator : public QTranslator
{
public:
    QString translate(const char* context, const char* sourceText, const char* disambiguation,
                      int n) const override
    {
        Q_UNUSED(disambiguation);
        Q_UNUSED(n);
        // Only the engine's context gets a leading ~, so the log shows which lines went through
        // its translation.
        if (qstrcmp(context, "CUpdateEngine") == 0) {
            return QStringLiteral("~") + QString::fromUtf8(sourceText);
        }
        // An empty result leaves Qt to fall back on the source text, so texts from other contexts
        // stay as written.
        return QString();
    }
    // The translator reports itself as non-empty even though no catalogue was ever loaded into it.
    bool isEmpty() const override { return false; }
};

// Answers every message box that comes up, noting what it said.
class MessageBoxCloser : public QObject
{
public:
    struct Box
    {
        QString title;
        QString text;
        QMessageBox::Icon icon;
    };

    MessageBoxCloser()
    {
        // A modal box runs its own event loop, so this 10 ms timer keeps firing while the engine
        // waits inside the box.
        connect(&m_Timer, &QTimer::timeout, this, [this] { CloseOpenBox(); });
        m_Timer.start(10);
    }

    QList<Box> boxes;

private:
    void CloseOpenBox()
    {
        // Only a visible QMessageBox that is the active modal widget is handled; every other tick
        // returns at once.
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (!box || !box->isVisible()) {
            return;
        }
        // Title, text and icon are recorded before the click closes the box, which gives one entry
        // per box.
        boxes.append({box->windowTitle(), box->text(), box->icon()});
        box->button(QMessageBox::Ok)->click();
    }

    QTimer m_Timer;
};

// One keyboard, one repository, one engine lent a label, a bar and a window.
struct Rig
{
    explicit Rig(bool withKeyboard = true, const SimulatedKeyboardOptions& options = FastKeyboard())
    {
        // With withKeyboard false, keyboard stays null and nothing is plugged into sysfs; this is
        // the no keyboard scenario.
        if (withKeyboard) {
            keyboard = SimulatedKeyboard::plugInto(sysfs, options);
        }
        // The result is stored rather than checked here; each test that talks to the server
        // verifies it itself.
        serverStarted = server.Start();
        server.SetTree(RunTree());
        label.setText(Untouched);
        // The bar moves, and the list request is announced, only while a
        // device command or a repository request runs: no shot may be pending.
        QObject::connect(&bar, &QProgressBar::valueChanged, &window,
                         [this] { chain.ExpectNonePending(QStringLiteral("a transfer")); });
        window.onLine = [this](const QString& text) {
            if (text == QLatin1String("Obtaining file list...")) {
                chain.ExpectNonePending(QStringLiteral("a list request"));
            }
        };
        // The engine is made last, after the keyboard is plugged into the fixture sysfs and the
        // server has its tree.
        MakeEngine();
    }
    // The engine goes first, so the label, bar, window, tracer, server and sysfs it was handed all
    // still exist while it is destroyed.
    ~Rig() { engine.reset(); }

    void MakeEngine()
    {
        // Each engine gets its own spies, since a QSignalSpy is tied to the object it was made on.
        // The label, bar and window are lent to the engine, not owned by it.
        engine = std::make_unique<CUpdateEngine>();
        engine->m_pStatusLabel = &label;
        engine->m_pProgressBar = &bar;
        engine->SetParentWidget(&window);
        engine->SetRepositoryBaseAddress(server.Address());
        engine->SetStepTracer(&chain);
        QObject::connect(engine.get(), &CUpdateEngine::sig_UpdateStateInfo, &window,
                         &LogWindow::slot_UpdateStateInfo);
        finished = std::make_unique<QSignalSpy>(engine.get(), &CUpdateEngine::sig_UpdateFinish);
        errors = std::make_unique<QSignalSpy>(engine.get(), &CUpdateEngine::sig_UpdateError);
        languageLists =
            std::make_unique<QSignalSpy>(engine.get(), &CUpdateEngine::sig_UpdateLanguageFileList);
        serials = std::make_unique<QSignalSpy>(engine.get(), &CUpdateEngine::sig_UpdateStateSerial);
    }

    void Start()
    {
        // slot_Start acts only at a step of 0 or below, so a second run needs the reset to leave
        // the finished or stopped step first.
        engine->slot_Reset();
        engine->slot_Start();
    }

    // FinishedStep is 56, the end of a successful run. The rows also end at 57 and 58 when a run
    // stops, and all three count as ended.
    bool Ended() const { return engine->m_Step >= CUpdateEngine::FinishedStep; }
    QStringList& Log() { return window.lines; }

    FakeSysfs sysfs;
    SimulatedKeyboard* keyboard = nullptr;
    CTestRepositoryServer server;
    bool serverStarted = false;
    LogWindow window;
    QLabel label;
    QProgressBar bar;
    ChainChecker chain;
    std::unique_ptr<CUpdateEngine> engine;
    std::unique_ptr<QSignalSpy> finished;
    std::unique_ptr<QSignalSpy> errors;
    std::unique_ptr<QSignalSpy> languageLists;
    std::unique_ptr<QSignalSpy> serials;
};

// An upper bound for a whole run; QTRY returns as soon as the run ends.
constexpr int RunTimeoutMs = 60000;

// Lets the event loop run past the moment a stray single shot would fire.
void SettlePastOneStep()
{
    // The guard is the shot's context, so the lambda is dropped along with it when the function
    // returns.
    QObject guard;
    bool passed = false;
    // Three step intervals outlast any single shot the engine might still have pending, so a stray
    // step runs before the checks that follow.
    QTimer::singleShot(3 * CUpdateEngine::StepIntervalMs, &guard, [&passed] { passed = true; });
    QTRY_VERIFY(passed);
}

} // namespace

class tst_CUpdateEngine : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();

    // The step chain over whole runs.
    void wholeRunKeepsOneChain_data();
    void wholeRunKeepsOneChain();
    void retryAfterWriteErrorDownloadsAgain();
    void resetStartsTheLanguageListsAfresh();
    void runWalksTheRepositoryBelowItsBaseAddress();
    void translatedTextsUseTheEngineContext();

    // Slots.
    void startActsOnlyWhenIdle_data();
    void startActsOnlyWhenIdle();
    void errorWhileIdleDoesNothing();
    void errorShowsItsText_data();
    void errorShowsItsText();
    void finishedEngineAnswersDirectStepCall();
    void disconnectStopsOnlyTheServerPhase_data();
    void disconnectStopsOnlyTheServerPhase();
    void imageProgressSlotsReportTheRow();
    void settings();

    // Transfers.
    void uploadLanguageFile_data();
    void uploadLanguageFile();
    void failedLanguageUploadTriesNoLaterEntry();
    void transfersDecodeAfreshAndKeepTheStoredText();
    void uploadSystemImage_data();
    void uploadSystemImage();
    void failedSystemImageUpload();
    void removeLanguageFile_data();
    void removeLanguageFile();
    void uploadLanguageFileFromDisk_data();
    void uploadLanguageFileFromDisk();
    void languageNameMap_data();
    void languageNameMap();

    // Destruction in the middle of a run.
    void destroyedMidRunStaysSilent_data();
    void destroyedMidRunStaysSilent();

private:
    static void ConfigureScenario(Rig& rig, const QString& scenario);
    void ConnectKeyboard(Rig& rig);
};

void tst_CUpdateEngine::initTestCase()
{
    // The keyboard's language table names languages in the user-interface
    // language; fix it so that the names do not depend on the machine.
    g_LanguageNames.SetLanguage(QStringLiteral("en"));
}

// ---------------------------------------------------------------------------
// The step chain over whole runs

void tst_CUpdateEngine::ConfigureScenario(Rig& rig, const QString& scenario)
{
    // Each scenario adds one disturbance to the rig before the run. success and no keyboard need
    // none; Rig itself sets up the latter.
    if (scenario == QLatin1String("system information refused")) {
        // With times(1), only the first system information request is refused.
        rig.keyboard->addFault(
            KeyboardFault::replyWithStatus(0).onCommand(SystemInfoCommand).times(1));
    } else if (scenario == QLatin1String("root list fails")) {
        rig.server.SetAnswer(QStringLiteral("filelist.php"),
                             TestRepositoryAnswer_t::WithStatus(404));
    } else if (scenario == QLatin1String("root list never answers")) {
        // 300 ms instead of the 15 s default, so a silent server ends the run quickly.
        rig.engine->SetRequestTimeoutMs(300);
        rig.server.SetAnswer(QStringLiteral("filelist.php"), TestRepositoryAnswer_t::Silence());
    } else if (scenario == QLatin1String("language download fails")) {
        // Only language 200's download fails; 180 is fetched before it.
        rig.server.SetAnswer(LanguageFileName(200), TestRepositoryAnswer_t::WithStatus(500));
    } else if (scenario == QLatin1String("system image list fails")) {
        rig.server.SetAnswer(QStringLiteral("SystemImages/filelist.php"),
                             TestRepositoryAnswer_t::WithStatus(404));
    } else if (scenario == QLatin1String("u2kc table download breaks off")) {
        rig.server.SetAnswer(QStringLiteral("SystemImages/") + U2kcTableName,
                             TestRepositoryAnswer_t::BrokenBody());
    } else if (scenario == QLatin1String("firmware list fails")) {
        rig.server.SetAnswer(QStringLiteral("Firmware/filelist.php"),
                             TestRepositoryAnswer_t::WithStatus(404));
    } else if (scenario == QLatin1String("keyboard silent before the write phase")) {
        // skipFirst(1) lets the first system information request through and refuses every later
        // one, so the keyboard answers at the start but not when asked again.
        rig.keyboard->addFault(
            KeyboardFault::replyWithStatus(0).onCommand(SystemInfoCommand).skipFirst(1));
    } else if (scenario == QLatin1String("removal refused")) {
        // 200 is installed and is now marked obsolete, so the run tries to delete it, and the
        // keyboard refuses the delete with status 3.
        rig.engine->m_ObsoleteLanguages = {200};
        rig.keyboard->addFault(KeyboardFault::replyWithStatus(3).onCommand(DeleteCommand));
    } else if (scenario == QLatin1String("language upload refused")) {
        rig.keyboard->addFault(KeyboardFault::refuseUploadStart());
    } else if (scenario == QLatin1String("string table upload refused")) {
        // The three language uploads start once each; then every start is refused.
        rig.keyboard->addFault(KeyboardFault::refuseUploadStart().skipFirst(3));
    } else if (scenario == QLatin1String("file missing")) {
        // The tree lacks 202, which the run adds, so its file is missing when the uploads begin.
        rig.server.SetTree(RunTree({180, 200}));
    } else if (scenario == QLatin1String("no languages installed")) {
        // Both installed languages are removed from the simulated flash before the run starts.
        rig.keyboard->firmware().removeFile(KeyboardFlash::LanguageFileType,
                                            KeyboardFlash::languageFileIndex(180));
        rig.keyboard->firmware().removeFile(KeyboardFlash::LanguageFileType,
                                            KeyboardFlash::languageFileIndex(200));
    } else {
        // Any other row name fails here, so a misspelt scenario cannot pass as a plain success.
        QVERIFY2(scenario == QLatin1String("success") || scenario == QLatin1String("no keyboard"),
                 qPrintable(scenario));
    }
}

void tst_CUpdateEngine::wholeRunKeepsOneChain_data()
{
    // In the rows, endStep 56 is success, and 57 and 58 are the stopped steps a failing run ends
    // in.
    QTest::addColumn<QString>("scenario");
    QTest::addColumn<int>("endStep");
    QTest::addColumn<QString>("statusText");
    // The steps at which slot_ExecStep was entered, when the row fixes them.
    QTest::addColumn<QList<int>>("entered");

    // Keyboard with 180 and 200; 202 is added; three files, two images.
    QTest::newRow("success") << "success" << 56 << ImageUploadedText
                             << QList<int>{1,  10, 10, 11, 16, 19, 18, 19, 18, 19, 18, 20, 22, 23,
                                           24, 25, 26, 27, 29, 30, 46, 49, 50, 50, 51, 54, 55};
    QTest::newRow("no keyboard") << "no keyboard" << 57 << NotFoundText << QList<int>{1};
    QTest::newRow("system information refused")
        << "system information refused" << 57 << DeviceLostText << QList<int>{1};
    QTest::newRow("root list fails")
        << "root list fails" << 58 << InternetLostText << QList<int>{1, 10, 10, 11};
    QTest::newRow("root list never answers")
        << "root list never answers" << 58 << InternetLostText << QList<int>{1, 10, 10, 11};
    QTest::newRow("language download fails") << "language download fails" << 58 << InternetLostText
                                             << QList<int>{1, 10, 10, 11, 16, 19, 18};
    // A row with an empty list checks only the end step, label, log and signals, not the steps
    // entered.
    QTest::newRow("system image list fails")
        << "system image list fails" << 58 << InternetLostText << QList<int>();
    QTest::newRow("u2kc table download breaks off")
        << "u2kc table download breaks off" << 58 << InternetLostText << QList<int>();
    QTest::newRow("firmware list fails")
        << "firmware list fails" << 58 << InternetLostText << QList<int>();
    QTest::newRow("keyboard silent before the write phase")
        << "keyboard silent before the write phase" << 57 << NotFoundText << QList<int>();
    // A removal the keyboard refuses is a lost connection, not a missing keyboard.
    QTest::newRow("removal refused") << "removal refused" << 57 << DeviceLostText
                                     << QList<int>{1,  10, 10, 11, 16, 19, 18, 19, 18, 19, 18,
                                                   20, 22, 23, 24, 25, 26, 27, 29, 30, 46};
    QTest::newRow("language upload refused")
        << "language upload refused" << 57 << DeviceLostText << QList<int>();
    QTest::newRow("string table upload refused")
        << "string table upload refused" << 58 << DeviceLostText << QList<int>();
    QTest::newRow("file missing") << "file missing" << 57 << FileMissingText << QList<int>();
    // With no languages installed, the run enters only steps 1, 11 and 55, leaves the label alone
    // and asks the server for nothing.
    QTest::newRow("no languages installed")
        << "no languages installed" << 56 << Untouched << QList<int>{1, 11, 55};
}

void tst_CUpdateEngine::wholeRunKeepsOneChain()
{
    QFETCH(QString, scenario);
    QFETCH(int, endStep);
    QFETCH(QString, statusText);
    QFETCH(QList<int>, entered);

    // no keyboard is the only row that builds the rig without a simulated keyboard.
    Rig rig(scenario != QLatin1String("no keyboard"));
    QVERIFY(rig.serverStarted);
    ConfigureScenario(rig, scenario);

    rig.Start();
    QTRY_VERIFY_WITH_TIMEOUT(rig.Ended(), RunTimeoutMs);
    // Waiting one step interval more lets a stray second shot run, so it shows up in faults or
    // pending.
    SettlePastOneStep();

    QCOMPARE(rig.chain.faults, QStringList());
    QCOMPARE(rig.chain.pending, 0);
    QCOMPARE(rig.chain.depth, 0);
    QCOMPARE(rig.engine->m_Step, endStep);
    if (!entered.isEmpty()) {
        QCOMPARE(rig.chain.entered, entered);
    }
    QCOMPARE(rig.label.text(), statusText);
    // Exactly one outcome signal fires: finish on success, error otherwise.
    const bool succeeded = endStep == CUpdateEngine::FinishedStep;
    QCOMPARE(rig.engine->HasFinished(), succeeded);
    QCOMPARE(rig.finished->size(), succeeded ? 1 : 0);
    QCOMPARE(rig.errors->size(), succeeded ? 0 : 1);
    if (scenario == QLatin1String("no languages installed")) {
        // This row must end before any network phase begins.
        QCOMPARE(rig.server.RequestedPaths(), QStringList());
    }
    if (succeeded) {
        QCOMPARE(rig.Log().last(), UpToDateText);
    } else {
        // On failure the label turns red, and the last log line repeats the label text.
        QCOMPARE(rig.label.styleSheet(), Red);
        QCOMPARE(rig.Log().last(), statusText);
    }
}

void tst_CUpdateEngine::retryAfterWriteErrorDownloadsAgain()
{
    Rig rig;
    QVERIFY(rig.serverStarted);
    // times(3) covers the three start attempts of a single upload, so the first run stops at 57
    // and the second finds the keyboard willing.
    rig.keyboard->addFault(KeyboardFault::refuseUploadStart().times(3));
    rig.Start();
    QTRY_VERIFY_WITH_TIMEOUT(rig.Ended(), RunTimeoutMs);
    QCOMPARE(rig.engine->m_Step, 57);
    QCOMPARE(rig.engine->LanguageFiles().size(), 3);
    // Counted after the first run ends, so the point where the path list splits between the two
    // runs is known.
    const int firstRunRequests = rig.server.RequestedPaths().size();

    rig.Start();
    QTRY_VERIFY_WITH_TIMEOUT(rig.Ended(), RunTimeoutMs);
    SettlePastOneStep();

    QCOMPARE(rig.chain.faults, QStringList());
    QCOMPARE(rig.chain.pending, 0);
    QCOMPARE(rig.engine->m_Step, 56);
    QCOMPARE(rig.finished->size(), 1);
    // The spies count across both runs: the error comes from the first run, the finish from the
    // second.
    QCOMPARE(rig.errors->size(), 1);
    // Everything was fetched again, and only the new run's files are kept.
    QCOMPARE(rig.server.RequestedPaths().mid(firstRunRequests),
             rig.server.RequestedPaths().mid(0, firstRunRequests));
    // Still three entries, not six, so the old run's downloads were replaced rather than added to.
    // With eight requests per run, paths 8 to 15 must repeat paths 0 to 7.
    QCOMPARE(rig.engine->LanguageFiles().size(), 3);
    QCOMPARE(rig.engine->SystemImages().size(), 2);
    for (const quint16 id : {180, 200, 202}) {
        QCOMPARE(rig.keyboard->languageFile(id), LanguageImage(id));
    }
    QCOMPARE(rig.keyboard->file(StringTableFileType, 0), StringTableImage());
    QCOMPARE(rig.keyboard->file(U2kcTableFileType, 0), U2kcTableImage());
}

void tst_CUpdateEngine::resetStartsTheLanguageListsAfresh()
{
    Rig rig;
    QVERIFY(rig.serverStarted);
    // 180 is installed, so marking it obsolete puts it on the removal list.
    rig.engine->m_ObsoleteLanguages = {180};
    // The root list fails, so the first run stops after the language scan has filled
    // m_RemoveLanguages but before anything is removed.
    rig.server.SetAnswer(QStringLiteral("filelist.php"), TestRepositoryAnswer_t::WithStatus(404));
    rig.Start();
    QTRY_VERIFY_WITH_TIMEOUT(rig.Ended(), RunTimeoutMs);
    QCOMPARE(rig.engine->m_RemoveLanguages, QList<language_id_t>{180});

    // ClearAnswers drops the 404, so the second run succeeds.
    rig.server.ClearAnswers();
    rig.Start();
    QTRY_VERIFY_WITH_TIMEOUT(rig.Ended(), RunTimeoutMs);
    QCOMPARE(rig.engine->m_Step, 56);
    // Exactly one delete request: a removal list carried over from the first run would have held
    // 180 twice.
    QCOMPARE(rig.keyboard->requestsWithCommand(DeleteCommand).size(), 1);
    // 180 is removed, so only 200 is left to update and 202 is added.
    QCOMPARE(rig.engine->m_UpdateLanguages, (QList<language_id_t>{200, 202}));
}

void tst_CUpdateEngine::runWalksTheRepositoryBelowItsBaseAddress()
{
    Rig rig;
    QVERIFY(rig.serverStarted);
    const QString root = QStringLiteral("mirror/zorbel");
    rig.server.SetTree(RunTree({180, 200, 202}, root));
    // The base address carries the path, and every request must start with it.
    rig.engine->SetRepositoryBaseAddress(rig.server.Address() + QLatin1Char('/') + root);

    rig.Start();
    QTRY_VERIFY_WITH_TIMEOUT(rig.Ended(), RunTimeoutMs);
    QCOMPARE(rig.engine->m_Step, 56);

    const QString prefix = root + QLatin1Char('/');
    QCOMPARE(rig.server.RequestedPaths(),
             (QStringList{prefix + QStringLiteral("filelist.php"), prefix + LanguageFileName(180),
                          prefix + LanguageFileName(200), prefix + LanguageFileName(202),
                          prefix + QStringLiteral("SystemImages/filelist.php"),
                          prefix + QStringLiteral("SystemImages/") + StringTableName,
                          prefix + QStringLiteral("SystemImages/") + U2kcTableName,
                          prefix + QStringLiteral("Firmware/filelist.php")}));
    // One serial announcement per run, carrying the serial number the simulated keyboard reports.
    QCOMPARE(rig.serials->size(), 1);
    QCOMPARE(rig.serials->first().first().toString(), QStringLiteral("2013-05-00123"));
    // Two languages found, 202 added.
    QCOMPARE(rig.languageLists->size(), 3);
}

// The engine's per-file lines are translated in the context "CUpdateEngine";
// every other line is fixed.
void tst_CUpdateEngine::translatedTextsUseTheEngineContext()
{
    MarkingTranslator translator;
    QVERIFY(QCoreApplication::installTranslator(&translator));
    // The scope guard removes the translator on every exit, including an early return from a
    // failed QCOMPARE, so later tests see untranslated texts.
    const auto removeTranslator =
        qScopeGuard([&translator] { QCoreApplication::removeTranslator(&translator); });

    Rig rig;
    QVERIFY(rig.serverStarted);
    // 180 is found and removed; 200 is uploaded; 202 is added but missing.
    rig.engine->m_ObsoleteLanguages = {180};
    // Only 200 is in the tree: 180 is removed without any download, and 202 is added but has no
    // file.
    rig.server.SetTree(RunTree({200}));
    rig.Start();
    QTRY_VERIFY_WITH_TIMEOUT(rig.Ended(), RunTimeoutMs);

    // The names come from the engine's own map, so the expected lines do not depend on the
    // catalogue's wording.
    const QString german = rig.engine->m_LanguageNames.value(200);
    const QString german2 = rig.engine->m_LanguageNames.value(202);
    const QString english = rig.engine->m_LanguageNames.value(180);
    QVERIFY(!german.isEmpty() && !english.isEmpty());
    // Only the per-file lines carry the ~ prefix; the phase lines and the two closing texts come
    // through untranslated.
    const QStringList expected{
        QStringLiteral("Preparing update process."),
        QStringLiteral("Searching for Kordalis ZORBEL..."),
        QStringLiteral("Kordalis ZORBEL found with serial number: 2013-05-00123"),
        QStringLiteral("Searching for installed languages..."),
        QStringLiteral("~Language ID (will be removed): 180 (0)"),
        QStringLiteral("~Language ID: 200 (1)"),
        QStringLiteral("Connecting to remote server..."),
        QStringLiteral("Obtaining file list..."),
        QStringLiteral("1 files found."),
        QStringLiteral("~%1 downloaded.").arg(LanguageFileName(200)),
        QStringLiteral("Obtaining file list..."),
        QStringLiteral("2 files found."),
        QStringLiteral("~%1 downloaded.").arg(StringTableName),
        QStringLiteral("~%1 downloaded.").arg(U2kcTableName),
        QStringLiteral("Obtaining file list..."),
        QStringLiteral("1 files found."),
        QStringLiteral("Disconnecting from remote server."),
        QStringLiteral("Removing language files..."),
        QStringLiteral("~%1 removed.").arg(english),
        QStringLiteral("~Adding language %1.").arg(german2),
        QStringLiteral("Updating language files..."),
        QStringLiteral("~%1 uploaded.").arg(german),
        QStringLiteral("~File for %1 was missing!").arg(german2),
        QStringLiteral("~String table uploaded."),
        QStringLiteral("~u2kc table uploaded."),
        NotUpToDateText,
        FileMissingText,
    };
    QCOMPARE(rig.Log(), expected);
    QVERIFY(!rig.keyboard->firmware().hasFile(KeyboardFlash::LanguageFileType,
                                              KeyboardFlash::languageFileIndex(180)));

    // The failed download names the index of the next language file, which a
    // reset leaves as the last run left it.
    rig.server.SetAnswer(QStringLiteral("filelist.php"), TestRepositoryAnswer_t::WithStatus(404));
    // The log is cleared so that the last two lines checked below belong to the second run.
    rig.Log().clear();
    rig.Start();
    QTRY_VERIFY_WITH_TIMEOUT(rig.Ended(), RunTimeoutMs);
    QCOMPARE(rig.Log().mid(rig.Log().size() - 2),
             (QStringList{QStringLiteral("~Download 1 failed!"), InternetLostText}));
}

// ---------------------------------------------------------------------------
// Slots

void tst_CUpdateEngine::startActsOnlyWhenIdle_data()
{
    QTest::addColumn<int>("step");
    QTest::addColumn<bool>("starts");
    // Any step of 0 or below counts as idle, so start acts at -3 as well.
    QTest::newRow("idle") << 0 << true;
    QTest::newRow("negative") << -3 << true;
    QTest::newRow("running") << 1 << false;
    QTest::newRow("server phase") << 18 << false;
    QTest::newRow("finished") << 56 << false;
    QTest::newRow("stopped") << 57 << false;
    QTest::newRow("stopped after the call") << 58 << false;
}

void tst_CUpdateEngine::startActsOnlyWhenIdle()
{
    QFETCH(int, step);
    QFETCH(bool, starts);
    Rig rig;
    rig.engine->m_Step = step;

    // slot_Start is called twice: in the idle rows the second call finds step 1 and must do
    // nothing, so exactly one shot is scheduled.
    rig.engine->slot_Start();
    rig.engine->slot_Start();

    QCOMPARE(rig.engine->m_Step, starts ? 1 : step);
    QCOMPARE(rig.chain.scheduled, starts ? 1 : 0);
    QCOMPARE(rig.chain.faults, QStringList());
    // The rig goes with the single shot still pending: it must call nothing.
}

void tst_CUpdateEngine::errorWhileIdleDoesNothing()
{
    Rig rig;
    // At 0 and -1 the engine is idle, and an error must leave its step, signals, log and label
    // untouched.
    for (const int step : {0, -1}) {
        rig.engine->m_Step = step;
        rig.engine->slot_Error(UPDATE_ERROR_DEVICE_LOST);
        QCOMPARE(rig.engine->m_Step, step);
    }
    QCOMPARE(rig.errors->size(), 0);
    QCOMPARE(rig.Log(), QStringList());
    QCOMPARE(rig.label.text(), Untouched);
}

void tst_CUpdateEngine::errorShowsItsText_data()
{
    QTest::addColumn<int>("reason");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("styleSheet");
    QTest::newRow("device not found") << 1 << NotFoundText << Red;
    QTest::newRow("device lost") << 2 << DeviceLostText << Red;
    QTest::newRow("internet lost") << 3 << InternetLostText << Red;
    QTest::newRow("file missing") << 4 << FileMissingText << Red;
    // Other reasons leave the label as it is, and its text is logged.
    QTest::newRow("none") << 0 << Untouched << Black;
    QTest::newRow("unknown") << 5 << Untouched << Black;
    QTest::newRow("negative") << -1 << Untouched << Black;
}

void tst_CUpdateEngine::errorShowsItsText()
{
    QFETCH(int, reason);
    QFETCH(QString, text);
    QFETCH(QString, styleSheet);
    Rig rig;
    rig.label.setStyleSheet(Black);
    // Step 10 lies inside a run, so the error applies.
    rig.engine->m_Step = 10;

    rig.engine->slot_Error(update_error_t(reason));

    QCOMPARE(rig.engine->m_Step, 57);
    QCOMPARE(rig.label.text(), text);
    QCOMPARE(rig.label.styleSheet(), styleSheet);
    QCOMPARE(rig.Log(), QStringList{text});
    QCOMPARE(rig.errors->size(), 1);
    // An error stops the chain without scheduling a further step.
    QCOMPARE(rig.chain.scheduled, 0);
}

void tst_CUpdateEngine::finishedEngineAnswersDirectStepCall()
{
    Rig rig;
    QVERIFY(rig.serverStarted);
    rig.Start();
    QTRY_VERIFY_WITH_TIMEOUT(rig.Ended(), RunTimeoutMs);
    QVERIFY(rig.engine->HasFinished());
    QCOMPARE(rig.finished->size(), 1);
    const int scheduled = rig.chain.scheduled;

    // The call by hand has no pending shot behind it; directCall tells the tracer so.
    rig.chain.directCall = true;
    rig.engine->slot_ExecStep();
    // A finished engine answers a direct call by emitting finish again, without scheduling
    // anything.
    QCOMPARE(rig.finished->size(), 2);
    QCOMPARE(rig.chain.scheduled, scheduled);
    QVERIFY(rig.engine->HasFinished());

    // Idle: nothing at all; stopped: no verdict, nothing scheduled.
    for (const int step : {0, 57, 58}) {
        // At 0 the engine is idle, and at 57 and 58 it is stopped; at none of these does it emit
        // finish or schedule a step, and HasFinished is false at each.
        rig.engine->m_Step = step;
        rig.chain.directCall = true;
        rig.engine->slot_ExecStep();
        QCOMPARE(rig.engine->m_Step, step);
        QVERIFY(!rig.engine->HasFinished());
    }
    QCOMPARE(rig.finished->size(), 2);
    QCOMPARE(rig.chain.scheduled, scheduled);
    QCOMPARE(rig.chain.faults, QStringList());
}

void tst_CUpdateEngine::disconnectStopsOnlyTheServerPhase_data()
{
    QTest::addColumn<int>("step");
    QTest::addColumn<bool>("stops");
    // Only steps 15 to 29 make up the server phase; at 14 and 30 a disconnect just lets the chain
    // go on with one scheduled step.
    QTest::newRow("before the server phase") << 14 << false;
    QTest::newRow("first server step") << 15 << true;
    QTest::newRow("last server step") << 29 << true;
    QTest::newRow("disconnect step") << 30 << false;
}

void tst_CUpdateEngine::disconnectStopsOnlyTheServerPhase()
{
    QFETCH(int, step);
    QFETCH(bool, stops);
    Rig rig;
    rig.engine->m_Step = step;

    rig.engine->slot_FtpDisconnected();

    QCOMPARE(rig.engine->m_Step, stops ? 57 : step);
    QCOMPARE(rig.errors->size(), stops ? 1 : 0);
    QCOMPARE(rig.chain.scheduled, stops ? 0 : 1);
}

void tst_CUpdateEngine::imageProgressSlotsReportTheRow()
{
    Rig rig;
    QSignalSpy progress(rig.engine.get(), &CUpdateEngine::sig_UpdateUploadProgressLanguageFile);
    // The row index is attached to every progress signal.
    rig.engine->m_UploadRow = 2;

    // Worked trace: maximum 7 reports 0 of 7, value 3 reports 3 of 7, and a step adds one to
    // report 4 of 7, each for row 2 with the numbers as quint64.
    rig.engine->slot_ImageProgressSetMaximum(7);
    rig.engine->slot_ImageProgressSetValue(3);
    rig.engine->slot_ImageProgressStep();

    QCOMPARE(progress.size(), 3);
    const QList<QVariantList> expected{
        {2, quint64(0), quint64(7)}, {2, quint64(3), quint64(7)}, {2, quint64(4), quint64(7)}};
    for (int i = 0; i < 3; ++i) {
        QCOMPARE(progress.at(i), expected.at(i));
    }
}

void tst_CUpdateEngine::settings()
{
    // The engine is built while a fixture sysfs exists, without a rig.
    FakeSysfs sysfs;
    CUpdateEngine engine;
    // The default repository comes from a build-time macro, and the default request timeout is
    // 15000 ms.
    QCOMPARE(engine.RepositoryBaseAddress(), QStringLiteral(ZORBEL_REPOSITORY));
    QCOMPARE(engine.RequestTimeoutMs(), 15000);
    QCOMPARE(engine.m_Step, 0);
    QCOMPARE(engine.m_pStatusLabel, nullptr);
    QCOMPARE(engine.m_pProgressBar, nullptr);

    engine.SetRepositoryBaseAddress(QStringLiteral("mirror.example.org/zorbel"));
    engine.SetRequestTimeoutMs(250);
    QCOMPARE(engine.RepositoryBaseAddress(), QStringLiteral("mirror.example.org/zorbel"));
    QCOMPARE(engine.RequestTimeoutMs(), 250);

    // The step machine's error reason travels by its own type name.
#if QT_VERSION >= QT_VERSION_CHECK(6, 0, 0)
    QVERIFY(QMetaType::fromName("update_error_t").isValid());
#else
    QVERIFY(QMetaType::type("update_error_t") != QMetaType::UnknownType);
#endif
    // Beyond the type name being registered, the slot must exist under exactly this signature;
    // indexOfSlot returns -1 for an unknown one.
    const int slot = engine.metaObject()->indexOfSlot("slot_Error(update_error_t)");
    QVERIFY(slot >= 0);
}

// ---------------------------------------------------------------------------
// Transfers

void tst_CUpdateEngine::ConnectKeyboard(Rig& rig)
{
    // A failed QVERIFY in this helper returns from the helper only; the failure is still recorded
    // against the calling test.
    QVERIFY(rig.engine->m_Comm.Connect(1, 0));
}

void tst_CUpdateEngine::uploadLanguageFile_data()
{
    QTest::addColumn<QList<QByteArray>>("files"); // base64, in list order
    QTest::addColumn<int>("languageId");
    // result is 1 when the image was uploaded, 0 when the upload itself failed, and -1 when no
    // usable file exists for the id.
    QTest::addColumn<int>("result");
    QTest::addColumn<QByteArray>("uploaded"); // what the keyboard then holds for the id

    const QByteArray first = LanguageImage(200, 11);
    const QByteArray second = LanguageImage(200, 22);
    QTest::newRow("no files") << QList<QByteArray>() << 200 << -1 << QByteArray();
    QTest::newRow("match among others")
        << QList<QByteArray>{KtfImageBuilder::toBase64(LanguageImage(180)),
                             KtfImageBuilder::toBase64(first)}
        << 200 << 1 << first;
    // The first matching entry in list order wins, even when a later one has the same id.
    QTest::newRow("first of two with the same id")
        << QList<QByteArray>{KtfImageBuilder::toBase64(first), KtfImageBuilder::toBase64(second)}
        << 200 << 1 << first;
    // An entry with a bad CRC is passed over, and the next valid one for the id is used.
    QTest::newRow("bad CRC skipped")
        << QList<QByteArray>{KtfImageBuilder::toBase64(
                                 KtfImageBuilder::languageFile(200).buildWithBadCrc()),
                             KtfImageBuilder::toBase64(second)}
        << 200 << 1 << second;
    QTest::newRow("only a bad CRC") << QList<QByteArray>{KtfImageBuilder::toBase64(
                                           KtfImageBuilder::languageFile(200).buildWithBadCrc())}
                                    << 200 << -1 << QByteArray();
    // A length field that points past the decoded buffer makes the entry unusable.
    QTest::newRow("length past the buffer")
        << QList<QByteArray>{KtfImageBuilder::toBase64(
               KtfImageBuilder::languageFile(200).buildWithLengthPastBuffer())}
        << 200 << -1 << QByteArray();
    // A 21-byte image passes the CRC check but ends before byte 21 of the id, so it matches no id,
    // not even 0.
    QTest::newRow("valid but too short for an id")
        << QList<QByteArray>{KtfImageBuilder::toBase64(ShortValidImage(21))} << 0 << -1
        << QByteArray();
    QTest::newRow("no file for the id")
        << QList<QByteArray>{KtfImageBuilder::toBase64(LanguageImage(180))} << 200 << -1
        << QByteArray();
    // With the base64 split into 76-character lines, the decoder must skip the line breaks.
    QTest::newRow("base64 in lines")
        << QList<QByteArray>{KtfImageBuilder::toBase64(first, 76)} << 200 << 1 << first;
    // By the slot rule below, 150 lands in slot 0 and 282 in slot 132.
    QTest::newRow("first id of the table")
        << QList<QByteArray>{KtfImageBuilder::toBase64(LanguageImage(150))} << 150 << 1
        << LanguageImage(150);
    QTest::newRow("last id of the table")
        << QList<QByteArray>{KtfImageBuilder::toBase64(LanguageImage(282))} << 282 << 1
        << LanguageImage(282);
}

void tst_CUpdateEngine::uploadLanguageFile()
{
    QFETCH(QList<QByteArray>, files);
    QFETCH(int, languageId);
    QFETCH(int, result);
    QFETCH(QByteArray, uploaded);
    SimulatedKeyboardOptions options = FastKeyboard();
    // No installed languages, so every slot starts empty and any file found in one was written by
    // this call.
    options.installedLanguages = {};
    Rig rig(true, options);
    ConnectKeyboard(rig);
    for (int i = 0; i < files.size(); ++i) {
        rig.engine->m_LanguageFiles.append(RepositoryFile(QString::number(i), files.at(i)));
    }

    QCOMPARE(rig.engine->UploadLanguageFile(language_id_t(quint16(languageId)), &rig.bar), result);

    // The slot for id 200 is 50; for id 0 the quint8 wraps to 106, whose slot must stay empty.
    const quint8 index = quint8(languageId - 150);
    QCOMPARE(rig.keyboard->file(KeyboardFlash::LanguageFileType, index), uploaded);
    QCOMPARE(rig.keyboard->requestsWithCommand(UploadStart).size(), result == 1 ? 1 : 0);
    QCOMPARE(rig.label.text(), result == 1 ? LanguageUploadedText : Untouched);
    // An untouched label was never styled, so its style sheet is still empty.
    QCOMPARE(rig.label.styleSheet(), result == 1 ? Black : QString());
    if (result == 1) {
        // Payload byte 1 of the upload start carries the slot index.
        QCOMPARE(rig.keyboard->requestsWithCommand(UploadStart).first().payloadByte(1), index);
    }
}

void tst_CUpdateEngine::failedLanguageUploadTriesNoLaterEntry()
{
    Rig rig;
    ConnectKeyboard(rig);
    const QByteArray installed = rig.keyboard->languageFile(200);
    rig.engine->m_LanguageFiles = {
        RepositoryFile(QStringLiteral("a"), KtfImageBuilder::toBase64(LanguageImage(200, 11))),
        RepositoryFile(QStringLiteral("b"), KtfImageBuilder::toBase64(LanguageImage(200, 22)))};
    // No count is set, so every upload start in this test is refused.
    rig.keyboard->addFault(KeyboardFault::refuseUploadStart());

    // nullptr as the progress bar: the call must work without one.
    QCOMPARE(rig.engine->UploadLanguageFile(200, nullptr), 0);

    QCOMPARE(rig.label.text(), LanguageUploadFailedText);
    QCOMPARE(rig.label.styleSheet(), Red);
    // One upload's three start attempts, none for the second entry.
    QCOMPARE(rig.keyboard->requestsWithCommand(UploadStart).size(), 3);
    // The installed file survives the failed upload.
    QCOMPARE(rig.keyboard->languageFile(200), installed);
}

void tst_CUpdateEngine::transfersDecodeAfreshAndKeepTheStoredText()
{
    Rig rig;
    ConnectKeyboard(rig);
    const QByteArray first = KtfImageBuilder::toBase64(LanguageImage(200, 11));
    const QByteArray second = KtfImageBuilder::toBase64(LanguageImage(200, 22));
    const QByteArray strings = KtfImageBuilder::toBase64(StringTableImage());
    rig.engine->m_LanguageFiles = {RepositoryFile(QStringLiteral("a"), first)};
    rig.engine->m_SystemImages = {RepositoryFile(StringTableName, strings)};

    // Two rounds with the same entries: decoding for an upload must leave the stored base64
    // unchanged, so the second round finds it intact.
    for (int round = 0; round < 2; ++round) {
        QCOMPARE(rig.engine->UploadLanguageFile(200, &rig.bar), 1);
        QCOMPARE(rig.engine->UploadSystemImage(0, &rig.bar), 1);
        QCOMPARE(rig.keyboard->languageFile(200), LanguageImage(200, 11));
        QCOMPARE(rig.keyboard->file(StringTableFileType, 0), StringTableImage());
        QCOMPARE(rig.engine->LanguageFiles().first().data, first);
        QCOMPARE(rig.engine->SystemImages().first().data, strings);
    }

    // A changed text is what the next operation decodes.
    rig.engine->m_LanguageFiles.first().data = second;
    // This upload writes the image behind the new text, so nothing decoded earlier is reused.
    QCOMPARE(rig.engine->UploadLanguageFile(200, &rig.bar), 1);
    QCOMPARE(rig.keyboard->languageFile(200), LanguageImage(200, 22));
    QCOMPARE(rig.engine->LanguageFiles().first().data, second);
}

void tst_CUpdateEngine::uploadSystemImage_data()
{
    QTest::addColumn<QList<QByteArray>>("images"); // decoded images, stored as base64
    QTest::addColumn<int>("index");
    QTest::addColumn<int>("result");
    QTest::addColumn<int>("fileType"); // where the keyboard then holds it at index 0

    // Index 0 goes to file type 3 and index 1 to type 2, each at slot 0.
    const QList<QByteArray> both{StringTableImage(), U2kcTableImage()};
    QTest::newRow("string table") << both << 0 << 1 << int(StringTableFileType);
    QTest::newRow("u2kc table") << both << 1 << 1 << int(U2kcTableFileType);
    // An image of type 7 gives -1, and no upload start is sent.
    QTest::newRow("image type 7") << QList<QByteArray>{KtfImageBuilder::systemImage(7).build()} << 0
                                  << -1 << -1;
    // An index outside the list, whether negative or past the end, gives -1.
    QTest::newRow("second of one image") << QList<QByteArray>{StringTableImage()} << 1 << -1 << -1;
    QTest::newRow("negative index") << both << -1 << -1 << -1;
    QTest::newRow("none downloaded") << QList<QByteArray>() << 0 << -1 << -1;
    // A bad CRC gives -1, and no upload start is sent.
    QTest::newRow("bad CRC") << QList<QByteArray>{KtfImageBuilder::systemImage(5).buildWithBadCrc()}
                             << 0 << -1 << -1;
}

void tst_CUpdateEngine::uploadSystemImage()
{
    QFETCH(QList<QByteArray>, images);
    QFETCH(int, index);
    QFETCH(int, result);
    QFETCH(int, fileType);
    Rig rig;
    ConnectKeyboard(rig);
    for (const QByteArray& image : images) {
        rig.engine->m_SystemImages.append(
            RepositoryFile(QStringLiteral("image"), KtfImageBuilder::toBase64(image)));
    }

    QCOMPARE(rig.engine->UploadSystemImage(index, &rig.bar), result);

    QCOMPARE(rig.keyboard->requestsWithCommand(UploadStart).size(), result == 1 ? 1 : 0);
    QCOMPARE(rig.label.text(), result == 1 ? ImageUploadedText : Untouched);
    if (result == 1) {
        QCOMPARE(rig.label.styleSheet(), Black);
        // The keyboard holds the decoded image exactly as it was built, at slot 0 of its file
        // type.
        QCOMPARE(rig.keyboard->file(quint8(fileType), 0), images.at(index));
        const KeyboardReport start = rig.keyboard->requestsWithCommand(UploadStart).first();
        QCOMPARE(int(start.payloadByte(0)), fileType);
        QCOMPARE(int(start.payloadByte(1)), 0);
    }
}

void tst_CUpdateEngine::failedSystemImageUpload()
{
    Rig rig;
    ConnectKeyboard(rig);
    rig.engine->m_SystemImages = {
        RepositoryFile(U2kcTableName, KtfImageBuilder::toBase64(U2kcTableImage()))};
    rig.keyboard->addFault(KeyboardFault::refuseUploadStart());

    // A refused start makes the call return 0, turns the label red and leaves the keyboard's u2kc
    // slot empty.
    QCOMPARE(rig.engine->UploadSystemImage(0, &rig.bar), 0);
    QCOMPARE(rig.label.text(), ImageUploadFailedText);
    QCOMPARE(rig.label.styleSheet(), Red);
    QVERIFY(rig.keyboard->file(U2kcTableFileType, 0).isEmpty());
}

void tst_CUpdateEngine::removeLanguageFile_data()
{
    QTest::addColumn<QString>("answer");
    QTest::addColumn<int>("languageId");
    QTest::addColumn<int>("result");
    QTest::addColumn<bool>("fileStays");
    QTest::newRow("removed") << "confirms" << 200 << 1 << false;
    // A refusing status leaves the file: counted as a failure.
    QTest::newRow("refused") << "status 3" << 200 << 0 << true;
    // For an id with no installed file, the call returns 0 even though the reply confirms.
    QTest::newRow("no such file") << "confirms" << 265 << 0 << false;
    // A reply carrying another command's code counts as a failure, even though the file is gone
    // afterwards.
    QTest::newRow("reply to another command") << "code 0x25" << 200 << 0 << false;
    // With no reply the call gives up and returns 0, and the file stays.
    QTest::newRow("no reply") << "silent" << 200 << 0 << true;
}

void tst_CUpdateEngine::removeLanguageFile()
{
    QFETCH(QString, answer);
    QFETCH(int, languageId);
    QFETCH(int, result);
    QFETCH(bool, fileStays);
    Rig rig;
    ConnectKeyboard(rig);
    if (answer == QLatin1String("status 3")) {
        rig.keyboard->addFault(KeyboardFault::replyWithStatus(3).onCommand(DeleteCommand));
    } else if (answer == QLatin1String("code 0x25")) {
        rig.keyboard->addFault(KeyboardFault::replyWithCode(0x25).onCommand(DeleteCommand));
    } else if (answer == QLatin1String("silent")) {
        rig.keyboard->addFault(KeyboardFault::ignoreRequest().onCommand(DeleteCommand));
    }
    // languageFileIndex gives the flash slot that the delete request must name.
    const quint8 index = KeyboardFlash::languageFileIndex(quint16(languageId));

    QCOMPARE(rig.engine->RemoveLanguageFile(quint16(languageId)), result);

    QCOMPARE(rig.label.text(), result == 1 ? RemovedText : RemoveFailedText);
    QCOMPARE(rig.label.styleSheet(), result == 1 ? Black : Red);
    QCOMPARE(rig.keyboard->firmware().hasFile(KeyboardFlash::LanguageFileType, index), fileStays);
    const QList<KeyboardReport> requests = rig.keyboard->requestsWithCommand(DeleteCommand);
    // Every row sends one delete request; a failure is not retried.
    QCOMPARE(requests.size(), 1);
    QCOMPARE(requests.first().payloadByte(0), quint8(KeyboardFlash::LanguageFileType));
    QCOMPARE(requests.first().payloadByte(1), index);
    // The payload is the file type, the slot, then a zero byte.
    QCOMPARE(requests.first().payloadByte(2), quint8(0));
}

void tst_CUpdateEngine::uploadLanguageFileFromDisk_data()
{
    // content picks what the test writes: a base64 language image, a short image, nothing, no file
    // at all, or a sysfs attribute.
    QTest::addColumn<QString>("content"); // what the file holds
    QTest::addColumn<QString>("fileName");
    QTest::addColumn<int>("result");
    QTest::addColumn<QString>("statusText");
    QTest::addColumn<QString>("boxTitle");
    QTest::addColumn<QString>("boxText");

    QTest::newRow("uploaded") << "language 200"
                              << "lang.ktf" << 1 << LanguageUploadedText << "Succes!"
                              << "UPLOAD OK";
    // A file name outside Latin-1 checks that the path reaches the file system unchanged.
    QTest::newRow("path outside Latin-1")
        << "language 200" << QString::fromUtf8("\xd1\x8f\xd0\xb7\xd1\x8b\xd0\xba.ktf") << 1
        << LanguageUploadedText << "Succes!"
        << "UPLOAD OK";
    // A refused upload costs three start attempts and returns 0.
    QTest::newRow("upload refused")
        << "language 200, refused"
        << "lang.ktf" << 0 << LanguageUploadFailedText << UploadProblemTitle
        << "Somehow the upload failed. Please try again.";
    // -1 covers every case in which no image is read: no file, a short image, an empty file or a
    // partial read.
    QTest::newRow("cannot be opened")
        << "no file"
        << "missing.ktf" << -1 << CannotOpenText << UploadProblemTitle << CannotOpenText;
    QTest::newRow("image without a language id") << "21 bytes"
                                                 << "short.ktf" << -1 << LanguageUploadFailedText
                                                 << UploadProblemTitle << LanguageUploadFailedText;
    QTest::newRow("empty file") << "empty"
                                << "empty.ktf" << -1 << LanguageUploadFailedText
                                << UploadProblemTitle << LanguageUploadFailedText;
    QTest::newRow("cannot be read in full")
        << "sysfs attribute" << QString() << -1 << LanguageUploadFailedText << UploadProblemTitle
        << LanguageUploadFailedText;
}

void tst_CUpdateEngine::uploadLanguageFileFromDisk()
{
    QFETCH(QString, content);
    QFETCH(QString, fileName);
    QFETCH(int, result);
    QFETCH(QString, statusText);
    QFETCH(QString, boxTitle);
    QFETCH(QString, boxText);

    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    // For the sysfs row the path is replaced below; for the missing-file row nothing is written,
    // so the path does not exist.
    QString path = dir.filePath(fileName);
    const QByteArray image = LanguageImage(200, 33);
    if (content.startsWith(QLatin1String("language 200"))) {
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        // Written as base64 in 76-character lines, for the refused row as well.
        file.write(KtfImageBuilder::toBase64(image, 76));
    } else if (content == QLatin1String("21 bytes") || content == QLatin1String("empty")) {
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        if (content == QLatin1String("21 bytes")) {
            file.write(KtfImageBuilder::toBase64(ShortValidImage(21)));
        }
    } else if (content == QLatin1String("sysfs attribute")) {
        // A sysfs attribute claims a page but delivers a few bytes.
        path = QStringLiteral("/sys/kernel/uevent_seqnum");
        QFile file(path);
        // The attribute reports a page as its size but yields fewer bytes; on a machine where that
        // does not hold, the row is skipped.
        if (!file.open(QIODevice::ReadOnly) || file.size() <= file.readAll().size()) {
            QSKIP("needs a sysfs attribute whose size exceeds its contents");
        }
    }

    Rig rig;
    ConnectKeyboard(rig);
    if (content.endsWith(QLatin1String("refused"))) {
        rig.keyboard->addFault(KeyboardFault::refuseUploadStart());
    }
    QStringList labelDuringUpload;
    // Records the label text on every progress change, to see what the label shows while bytes are
    // sent.
    QObject::connect(&rig.bar, &QProgressBar::valueChanged, &rig.label,
                     [&] { labelDuringUpload.append(rig.label.text()); });
    // A baseline, so that only starts made by the call under test are counted.
    const int startsBefore = rig.keyboard->requestsWithCommand(UploadStart).size();

    // Created before the call, because the engine shows its message box inside the call and waits
    // for an answer.
    MessageBoxCloser closer;
    QCOMPARE(rig.engine->UploadLanguageFileFromDisk(path, &rig.bar), result);

    QCOMPARE(closer.boxes.size(), 1);
    QCOMPARE(closer.boxes.first().title, boxTitle);
    QCOMPARE(closer.boxes.first().text, boxText);
    QCOMPARE(closer.boxes.first().icon,
             result == 1 ? QMessageBox::Information : QMessageBox::Critical);
    QCOMPARE(rig.label.text(), statusText);
    QCOMPARE(rig.label.styleSheet(), result == 1 ? Black : Red);
    const int starts = rig.keyboard->requestsWithCommand(UploadStart).size() - startsBefore;
    // Worked: 1 start on success, 3 on a refusal, and none when no image was read.
    QCOMPARE(starts, result == 1 ? 1 : (result == 0 ? 3 : 0));
    if (result == 1) {
        QCOMPARE(rig.keyboard->languageFile(200), image);
        QVERIFY(!labelDuringUpload.isEmpty());
        // The label must announce the upload before the first progress step.
        QCOMPARE(labelDuringUpload.first(), QStringLiteral("Uploading in progress..."));
    }
}

void tst_CUpdateEngine::languageNameMap_data()
{
    QTest::addColumn<QString>("uiLanguage");
    QTest::newRow("English") << "en";
    QTest::newRow("German") << "de";
    QTest::newRow("not in the catalogue") << "xx";
}

void tst_CUpdateEngine::languageNameMap()
{
    QFETCH(QString, uiLanguage);
    FakeSysfs sysfs;
    g_LanguageNames.SetLanguage(uiLanguage);
    // SetLanguage changes a global, so the guard restores en for the tests after this one.
    const auto restore = qScopeGuard([] { g_LanguageNames.SetLanguage(QStringLiteral("en")); });
    // xx has no three-letter form and maps to an empty string.
    const QString nameLanguage = g_LanguageNames.Iso6391ToIso6392(uiLanguage);
    QCOMPARE(nameLanguage.isEmpty(), uiLanguage == QLatin1String("xx"));

    // The engine is built after SetLanguage, so its name map uses the chosen language.
    CUpdateEngine engine;

    const QList<language_id_t> ids = engine.m_Comm.GetLanguageIds();
    // The keyboard's id list has 64 entries, and the map must have a key for each of them, in the
    // same order.
    QCOMPARE(ids.size(), 64);
    QCOMPARE(engine.m_LanguageNames.keys(), ids);
    for (const language_id_t id : ids) {
        // Each name is the catalogue's display name for the id's code, in the three-letter form of
        // the user-interface language.
        QCOMPARE(engine.m_LanguageNames.value(id),
                 g_LanguageNames.GetDisplayName(engine.m_Comm.GetLanguageCode(id), nameLanguage));
    }
    if (uiLanguage == QLatin1String("de")) {
        // Named in the three-letter form of the user-interface language.
        QVERIFY(engine.m_LanguageNames.value(180) !=
                g_LanguageNames.GetDisplayName(QStringLiteral("eng"), uiLanguage));
    }
}

// ---------------------------------------------------------------------------
// Destruction in the middle of a run

void tst_CUpdateEngine::destroyedMidRunStaysSilent_data()
{
    QTest::addColumn<int>("restingAt"); // the step a single shot is pending for
    QTest::addColumn<int>("leftCount"); // how many times it must have been left there
    QTest::newRow("during the language scan") << 10 << 1;
    QTest::newRow("between two server steps") << 16 << 1;
    QTest::newRow("between two downloads") << 18 << 2;
    QTest::newRow("between two uploads") << 50 << 1;
}

void tst_CUpdateEngine::destroyedMidRunStaysSilent()
{
    QFETCH(int, restingAt);
    QFETCH(int, leftCount);
    Rig rig;
    QVERIFY(rig.serverStarted);
    bool destroyed = false;
    int seen = 0;
    QObject guard;
    // The engine is deleted from a zero-time shot posted once the step slot has returned, not from
    // inside it, so the engine's next step shot is still pending at that moment.
    rig.chain.onLeft = [&](int step) {
        if (step == restingAt && ++seen == leftCount) {
            // With guard as the context, this shot is dropped if the test ends first.
            QTimer::singleShot(0, &guard, [&] {
                rig.engine.reset();
                destroyed = true;
            });
        }
    };
    rig.Start();
    QTRY_VERIFY_WITH_TIMEOUT(destroyed, RunTimeoutMs);
    // The deletion must find the next step's shot still pending, so the test covers an engine
    // destroyed with a live single shot.
    QCOMPARE(rig.chain.pending, 1);
    const QStringList logAtDestruction = rig.Log();
    const int requests = rig.keyboard->requestCount();
    const int serverRequests = rig.server.RequestedPaths().size();
    const int entries = rig.chain.entered.size();

    // This waits past the point where the pending shot would have fired.
    SettlePastOneStep();

    // Nothing happens after the deletion: no log line, signal, step entry, keyboard request or
    // server request.
    QCOMPARE(rig.Log(), logAtDestruction);
    QCOMPARE(rig.errors->size(), 0);
    QCOMPARE(rig.finished->size(), 0);
    QCOMPARE(rig.chain.entered.size(), entries);
    QCOMPARE(rig.chain.faults, QStringList());
    QCOMPARE(rig.keyboard->requestCount(), requests);
    QCOMPARE(rig.server.RequestedPaths().size(), serverRequests);
    // By step 50 a language upload has already finished, so its text is on the label; the earlier
    // resting steps leave the label as Rig set it.
    QCOMPARE(rig.label.text(), restingAt == 50 ? LanguageUploadedText : Untouched);
}

// QTEST_MAIN makes the QApplication that the labels, bars and message boxes need.
QTEST_MAIN(tst_CUpdateEngine)
#include "tst_cupdateengine.moc"
