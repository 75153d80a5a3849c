// The demo: the updater's real window and engine against a simulated
// keyboard (three languages installed, German among them) and a repository
// served on 127.0.0.1 with matching files. With --auto it plays the user
// itself and saves screenshots; without, a person presses Next and Close.
// Exits 0 exactly when the run ends with the verdict that the keyboard is up
// to date.
#include "CDemoDriver.h"
#include "MainWindow.h"
#include "UpdateRunFixture.h"

#include <QApplication>
#include <QCommandLineParser>
#include <QDir>
#include <QPixmap>
#include <QPlainTextEdit>
#include <QSplashScreen>
#include <QTextStream>
#include <QTimer>

namespace {

// Compared with the last line of the window's log to decide the exit code.
const QString UpToDate = QStringLiteral("YOUR KORDALIS ZORBEL IS NOW UP-TO-DATE !!!");
// The window shows at 1.5 s and the splash closes at 3 s, so both are up together for 1.5 s; the
// driver waits for the splash to close before its second shot.
const int SplashCloseMs = 3000;
const int WindowShowMs = 1500;
const int HeartbeatIntervalMs = 500;
// The time limit of an --auto run, 120 s; the time-out message prints it in seconds.
const int AutoTimeoutMs = 120000;

// Three installed languages, a heartbeat every 500 ms and 1 ms latency; every other option keeps
// its UpdateRunOptions default.
UpdateRunOptions DemoKeyboardAndRepository()
{
    UpdateRunOptions options;
    options.keyboard.installedLanguages = {180, 200, 265};
    options.keyboard.heartbeatIntervalMs = HeartbeatIntervalMs;
    // A full-speed USB endpoint's pace.
    options.keyboard.latencyMs = 1;
    return options;
}

QString LogOf(MainWindow& window)
{
    // The window must hold a QPlainTextEdit of this name; its text is both printed and searched
    // for the verdict.
    return window.findChild<QPlainTextEdit*>(QStringLiteral("plainTextEditUpdateProgress"))
        ->toPlainText();
}

} // namespace

int main(int argc, char* argv[])
{
    QApplication app(argc, argv);
    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral("A whole update run of the Kordalis ZORBEL "
                                                    "updater against a simulated keyboard."));
    parser.addHelpOption();
    const QCommandLineOption autoOption(QStringLiteral("auto"),
                                        QStringLiteral("Press Next without a person, take "
                                                       "screenshots, quit when the run ends."));
    const QCommandLineOption shotsOption(QStringLiteral("screenshots"),
                                         QStringLiteral("Directory for the screenshots."),
                                         QStringLiteral("dir"), QStringLiteral("."));
    parser.addOption(autoOption);
    parser.addOption(shotsOption);
    // process handles --help and unknown options by itself and exits before anything else is set
    // up.
    parser.process(app);

    QTextStream out(stdout);
    UpdateRunFixture fixture(DemoKeyboardAndRepository());
    if (!fixture.isValid()) {
        out << "demo: the simulated keyboard or the local repository could not be set up"
            << Qt::endl;
        // Exit code 2 sets a failed setup apart from a failed run, which exits with 1.
        return 2;
    }
    out << "demo: simulated Kordalis ZORBEL with languages 180, 200, 265; repository at http://"
        << fixture.repositoryAddress() << Qt::endl;

    MainWindow window;
    // Set before the window shows, so any run the window starts talks to the local repository.
    window.GetUpdateEngine().SetRepositoryBaseAddress(fixture.repositoryAddress());

    QSplashScreen splash(QPixmap(QStringLiteral(":/images/res/splash.png")),
                         Qt::WindowStaysOnTopHint);
    splash.show();
    // Each single shot is tied to its object, so the call is dropped if that object is gone.
    QTimer::singleShot(SplashCloseMs, &splash, SLOT(close()));
    QTimer::singleShot(WindowShowMs, &window, SLOT(show()));

    const QDir shots(parser.value(shotsOption));
    // Made in both modes but started only with --auto; without it TimedOut stays false.
    CDemoDriver driver(&window, &splash, shots, AutoTimeoutMs);
    if (parser.isSet(autoOption)) {
        // mkpath creates the screenshot directory and any missing parents, and succeeds if it
        // already exists.
        QDir().mkpath(shots.path());
        QObject::connect(&driver, &CDemoDriver::sig_Done, &app, &QApplication::quit);
        driver.Start();
    } else {
        out << "demo: press Next in the window; Close ends the demo" << Qt::endl;
    }
    // Returns when sig_Done quits the app or, without --auto, when the last window closes.
    app.exec();

    const QString log = LogOf(window);
    out << "demo: the window's log:\n" << log << Qt::endl;
    if (driver.TimedOut()) {
        out << "demo: the run did not end within " << AutoTimeoutMs / 1000 << " s" << Qt::endl;
        return 1;
    }
    // Index -1 takes the text after the last newline, which is the log's last line; an empty log
    // gives an empty verdict, printed as "(no run)".
    const QString verdict = log.section(QLatin1Char('\n'), -1);
    // A log ending with the right words is not enough: the engine must also report that it has
    // finished.
    const bool upToDate = window.GetUpdateEngine().HasFinished() && verdict == UpToDate;
    out << "demo: verdict: " << (verdict.isEmpty() ? QStringLiteral("(no run)") : verdict)
        << Qt::endl;
    return upToDate ? 0 : 1;
}
