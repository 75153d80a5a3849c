// What a user sees, taken from a real X server (the test runs under Xvfb):
// the splash screen and the introduction page of the real updater program,
// and the update page after a successful run and after an error. Every shot
// is saved as PNG under SCREENSHOT_DIR and checked: not blank, the window's
// size, red or green flags where they belong, the status text's colour.
#include "MainWindow.h"

#include "UpdateRunFixture.h"

#include <QDir>
#include <QGuiApplication>
#include <QImage>
#include <QLabel>
#include <QPixmap>
#include <QProcess>
#include <QPushButton>
#include <QScreen>
#include <QSet>
#include <QTableWidget>
#include <QWindow>
#include <QtTest>

#include <functional>
#include <memory>

namespace {

const QSize WindowSize(600, 550);
const QSize SplashSize(640, 421);
const int RunTimeoutMs = 60000;
const int ProgramTimeoutMs = 30000;

bool IsRed(QRgb p) { return qRed(p) > 150 && qGreen(p) < 90 && qBlue(p) < 90; }
bool IsGreen(QRgb p) { return qGreen(p) > 110 && qRed(p) < 100 && qBlue(p) < 100; }
bool IsDark(QRgb p) { return qRed(p) < 80 && qGreen(p) < 80 && qBlue(p) < 80; }

int CountIn(const QImage& image, const QRect& area, const std::function<bool(QRgb)>& test)
{
    int count = 0;
    const QRect clipped = area & image.rect();
    for (int y = clipped.top(); y <= clipped.bottom(); ++y) {
        for (int x = clipped.left(); x <= clipped.right(); ++x) {
            count += test(image.pixel(x, y)) ? 1 : 0;
        }
    }
    return count;
}

// A blank shot (never painted, or all one colour) has next to no colours.
int ColourCount(const QImage& image)
{
    QSet<QRgb> colours;
    for (int y = 0; y < image.height(); y += 2) {
        for (int x = 0; x < image.width(); x += 2) {
            colours.insert(image.pixel(x, y) | 0xFF000000u);
        }
    }
    return colours.size();
}

QString ShotPath(const QString& name)
{
    QDir().mkpath(QStringLiteral(SCREENSHOT_DIR));
    return QDir(QStringLiteral(SCREENSHOT_DIR)).filePath(name);
}

QImage Save(const QPixmap& shot, const QString& name)
{
    const QString path = ShotPath(name);
    if (!shot.save(path, "PNG")) {
        qWarning("cannot save %s", qPrintable(path));
    }
    // What is checked is what was saved.
    return QImage(path).convertToFormat(QImage::Format_RGB32);
}

// The top-level windows of the X server that a process has mapped, through xdotool.
struct XWindow
{
    WId id = 0;
    QString name;
    QRect geometry;
};

QString Run(const QStringList& arguments)
{
    QProcess tool;
    tool.start(QStringLiteral("xdotool"), arguments);
    if (!tool.waitForFinished(10000)) {
        return QString();
    }
    return QString::fromLocal8Bit(tool.readAllStandardOutput());
}

QList<XWindow> VisibleWindowsOf(qint64 pid)
{
    QList<XWindow> windows;
    const QStringList ids =
        Run({QStringLiteral("search"), QStringLiteral("--onlyvisible"), QStringLiteral("--pid"),
             QString::number(pid)})
            .split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    for (const QString& id : ids) {
        XWindow window;
        window.id = id.toULong();
        window.name = Run({QStringLiteral("getwindowname"), id}).trimmed();
        QMap<QString, int> values;
        const QStringList lines = Run({QStringLiteral("getwindowgeometry"), QStringLiteral("--shell"), id})
                                      .split(QLatin1Char('\n'), Qt::SkipEmptyParts);
        for (const QString& line : lines) {
            values.insert(line.section(QLatin1Char('='), 0, 0), line.section(QLatin1Char('='), 1).toInt());
        }
        window.geometry = QRect(values.value(QStringLiteral("X")), values.value(QStringLiteral("Y")),
                                values.value(QStringLiteral("WIDTH")),
                                values.value(QStringLiteral("HEIGHT")));
        windows << window;
    }
    return windows;
}

// What the program shows at one moment: "splash", "window" or both.
QString Scene(const QList<XWindow>& windows)
{
    QStringList parts;
    for (const XWindow& window : windows) {
        parts << (window.name == QStringLiteral("Kordalis Update") ? QStringLiteral("window")
                                                                    : QStringLiteral("splash"));
    }
    parts.sort();
    return parts.join(QLatin1Char('+'));
}

// The area of a widget inside its top-level window.
QRect AreaIn(const QWidget* widget)
{
    return QRect(widget->mapTo(widget->window(), QPoint(0, 0)), widget->size());
}

// The window with its engine against the simulated keyboard and the local
// repository, shown on the X server.
struct Rig
{
    explicit Rig(const UpdateRunOptions& options = UpdateRunOptions()) : fixture(options)
    {
        window = std::make_unique<MainWindow>();
        window->GetUpdateEngine().SetRepositoryBaseAddress(fixture.repositoryAddress());
        window->move(0, 0);
        window->show();
    }

    bool runToEnd()
    {
        QPushButton* button = window->findChild<QPushButton*>(QStringLiteral("pushButtonNext"));
        if (!QTest::qWaitForWindowExposed(window.get())) {
            return false;
        }
        QTest::mouseClick(button, Qt::LeftButton);
        return QTest::qWaitFor([button] { return button->isEnabled(); }, RunTimeoutMs);
    }

    // The window as the X server holds it, once everything is painted.
    QImage shoot(const QString& name)
    {
        window->repaint();
        QCoreApplication::processEvents();
        return Save(window->screen()->grabWindow(window->winId()), name);
    }

    QTableWidget* table() const
    {
        return window->findChild<QTableWidget*>(QStringLiteral("tableWidgetUpdateItems"));
    }
    QRect flagArea(int row) const { return AreaIn(table()->cellWidget(row, 0)); }
    QRect statusArea() { return AreaIn(window->GetUpdateEngine().m_pStatusLabel); }

    UpdateRunFixture fixture;
    std::unique_ptr<MainWindow> window;
};

} // namespace

class tst_Screenshots : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void splashThenIntroductionOfTheProgram();
    void updatePageAfterSuccess();
    void updatePageAfterError();
};

void tst_Screenshots::initTestCase()
{
    if (QGuiApplication::platformName() != QStringLiteral("xcb")) {
        QSKIP("needs an X server (run under xvfb-run with QT_QPA_PLATFORM=xcb)");
    }
}

void tst_Screenshots::splashThenIntroductionOfTheProgram()
{
    QProcess program;
    program.setProcessChannelMode(QProcess::ForwardedChannels);
    program.start(QStringLiteral(UPDATER_PROGRAM), QStringList());
    QVERIFY(program.waitForStarted());

    // The scenes the program goes through: the splash alone, then the window under it
    // (shown 1.5 s before the splash closes), then the window alone.
    QStringList scenes;
    QList<XWindow> windows;
    QImage splashShot;
    QSize splashGeometry;
    const auto poll = [&]() -> bool {
        windows = VisibleWindowsOf(program.processId());
        const QString scene = Scene(windows);
        if (!scene.isEmpty() && (scenes.isEmpty() || scenes.last() != scene)) {
            scenes << scene;
        }
        if (scene == QStringLiteral("splash") && splashShot.isNull()) {
            const QImage shot =
                QGuiApplication::primaryScreen()->grabWindow(windows.first().id).toImage();
            if (ColourCount(shot) > 10) {
                splashShot = Save(QPixmap::fromImage(shot), QStringLiteral("splash.png"));
                splashGeometry = windows.first().geometry.size();
            }
        }
        return scene == QStringLiteral("window");
    };
    QTRY_VERIFY_WITH_TIMEOUT(poll(), ProgramTimeoutMs);
    QCOMPARE(scenes, (QStringList{QStringLiteral("splash"), QStringLiteral("splash+window"),
                                  QStringLiteral("window")}));
    QCOMPARE(splashGeometry, SplashSize);

    QVERIFY2(!splashShot.isNull(), "the splash screen was never painted");
    QCOMPARE(splashShot.size(), SplashSize);
    // The splash shows the compiled-in picture.
    const QImage picture = QImage(QStringLiteral(":/images/res/splash.png"))
                               .convertToFormat(QImage::Format_ARGB32);
    int opaque = 0;
    int matching = 0;
    for (int y = 0; y < picture.height(); y += 3) {
        for (int x = 0; x < picture.width(); x += 3) {
            const QRgb expected = picture.pixel(x, y);
            if (qAlpha(expected) < 255) {
                continue;
            }
            ++opaque;
            const QRgb shown = splashShot.pixel(x, y);
            matching += qAbs(qRed(shown) - qRed(expected)) + qAbs(qGreen(shown) - qGreen(expected))
                                + qAbs(qBlue(shown) - qBlue(expected))
                            < 24
                        ? 1
                        : 0;
        }
    }
    QVERIFY(opaque > 0);
    QVERIFY2(matching > opaque * 95 / 100, qPrintable(QStringLiteral("%1 of %2").arg(matching).arg(opaque)));

    QCOMPARE(windows.size(), 1);
    QCOMPARE(windows.first().geometry.size(), WindowSize);
    QImage introduction;
    QTRY_VERIFY_WITH_TIMEOUT(
        ColourCount(introduction =
                        QGuiApplication::primaryScreen()->grabWindow(windows.first().id).toImage())
            > 10,
        ProgramTimeoutMs);
    introduction = Save(QPixmap::fromImage(introduction), QStringLiteral("introduction.png"));
    QCOMPARE(introduction.size(), WindowSize);
    // The LED sits at the left of the status bar, unlit: dark red.
    const QRect ledArea(0, WindowSize.height() - 30, 40, 30);
    QVERIFY(CountIn(introduction, ledArea, [](QRgb p) {
                return qRed(p) > 80 && qGreen(p) < 60 && qBlue(p) < 60;
            }) > 20);

    program.terminate();
    QVERIFY(program.waitForFinished(10000));
}

void tst_Screenshots::updatePageAfterSuccess()
{
    Rig rig;
    QVERIFY(rig.runToEnd());
    const QImage shot = rig.shoot(QStringLiteral("update-success.png"));
    QCOMPARE(shot.size(), WindowSize);
    QVERIFY(ColourCount(shot) > 10);

    // Four rows, each with its red flag (the run reports no per-language progress).
    QCOMPARE(rig.table()->rowCount(), 4);
    for (int row = 0; row < 4; ++row) {
        const QRect flag = rig.flagArea(row);
        QVERIFY2(CountIn(shot, flag, IsRed) > 20, qPrintable(QString::number(row)));
        QCOMPARE(CountIn(shot, flag, IsGreen), 0);
    }
    // The last result text is black.
    QVERIFY(CountIn(shot, rig.statusArea(), IsDark) > 20);
    QCOMPARE(CountIn(shot, rig.statusArea(), IsRed), 0);

    // A language whose upload the engine reports complete turns green.
    QVERIFY(QMetaObject::invokeMethod(rig.window.get(), "slot_UpdateUploadProgressLanguageFile",
                                      Q_ARG(int, 0), Q_ARG(quint64, 10), Q_ARG(quint64, 10)));
    const QImage progressed = rig.shoot(QStringLiteral("update-success-first-row-done.png"));
    QVERIFY(CountIn(progressed, rig.flagArea(0), IsGreen) > 20);
    QCOMPARE(CountIn(progressed, rig.flagArea(0), IsRed), 0);
    for (int row = 1; row < 4; ++row) {
        QVERIFY(CountIn(progressed, rig.flagArea(row), IsRed) > 20);
    }
}

void tst_Screenshots::updatePageAfterError()
{
    Rig rig;
    rig.fixture.failRequest(QStringLiteral("filelist.php"), 500);
    QVERIFY(rig.runToEnd());
    const QImage shot = rig.shoot(QStringLiteral("update-error.png"));
    QCOMPARE(shot.size(), WindowSize);
    QVERIFY(ColourCount(shot) > 10);

    QCOMPARE(rig.table()->rowCount(), 3);
    for (int row = 0; row < 3; ++row) {
        QVERIFY(CountIn(shot, rig.flagArea(row), IsRed) > 20);
    }
    // The error text is red, and no black text stands beside it.
    QVERIFY(CountIn(shot, rig.statusArea(), IsRed) > 20);
    QCOMPARE(CountIn(shot, rig.statusArea(), IsDark), 0);
}

QTEST_MAIN(tst_Screenshots)
#include "tst_screenshots.moc"
