/*
 * Drives the demo with a timer that polls every 20 ms and a stage value. Each tick first checks
 * the overall time limit, then tests the current stage's condition, takes that stage's screenshot
 * and moves to the next stage. Nothing happens until Start is called. Finish stops the timer,
 * records whether time ran out and emits sig_Done, and the Done stage ignores any later tick.
 */
#include "CDemoDriver.h"

#include "MainWindow.h"

#include <QGuiApplication>
#include <QPixmap>
#include <QPushButton>
#include <QScreen>
#include <QSplashScreen>
#include <QTextStream>
#include <QWindow>

namespace {

const int PollIntervalMs = 20;

} // namespace

CDemoDriver::CDemoDriver(MainWindow* window, QSplashScreen* splash, const QDir& screenshotDir,
                         int timeoutMs, QObject* parent)
    : QObject(parent),
      m_pWindow(window),
      m_pSplash(splash),
      m_ScreenshotDir(screenshotDir),
      m_TimeoutMs(timeoutMs)
{
    m_PollTimer.setInterval(PollIntervalMs);
    connect(&m_PollTimer, &QTimer::timeout, this, &CDemoDriver::slot_Poll);
}

void CDemoDriver::Start()
{
    // The clock starts together with the timer, so the time limit counts from Start, not from
    // construction.
    m_Clock.start();
    m_PollTimer.start();
}

bool CDemoDriver::IsOnScreen(QWidget* widget)
{
    // Being visible is not enough: the widget must also have a native window, and that window must
    // be exposed before a shot is taken.
    return widget->isVisible() && widget->windowHandle() && widget->windowHandle()->isExposed();
}

void CDemoDriver::slot_Poll()
{
    // Checked before any stage, so a run stuck in any stage ends with TimedOut true.
    if (m_Clock.elapsed() > m_TimeoutMs) {
        Finish(true);
        return;
    }
    // Looked up by object name on every tick; the stages below use it without a null check, so the
    // window must hold a button of this name.
    QPushButton* button = m_pWindow->findChild<QPushButton*>(QStringLiteral("pushButtonNext"));
    switch (m_Stage) {
    case Stage::WaitForSplash:
        if (IsOnScreen(m_pSplash)) {
            Shoot(m_pSplash, QStringLiteral("1-splash.png"));
            m_Stage = Stage::WaitForWindow;
        }
        break;
    case Stage::WaitForWindow:
        // The splash screen closes 1.5 s after the window shows; the shot waits for it.
        if (IsOnScreen(m_pWindow) && !m_pSplash->isVisible()) {
            Shoot(m_pWindow, QStringLiteral("2-introduction.png"));
            QTextStream(stdout) << "demo: pressing " << button->text().remove(QLatin1Char('&'))
                                << Qt::endl;
            button->click();
            m_Stage = Stage::WaitForEnd;
        }
        break;
    case Stage::WaitForEnd:
        // The driver takes Next becoming enabled again as the end of the run.
        if (button->isEnabled()) {
            // Let the last texts reach the screen before the shot.
            m_pWindow->repaint();
            Shoot(m_pWindow, QStringLiteral("3-update.png"));
            Finish(false);
        }
        break;
    case Stage::Done:
        break;
    }
}

bool CDemoDriver::Shoot(QWidget* widget, const QString& fileName)
{
    QScreen* screen = widget->screen();
    // Grabs from the screen by native window id instead of rendering the widget, so the shot shows
    // what is on display.
    const QPixmap shot = screen->grabWindow(widget->winId());
    const QString path = m_ScreenshotDir.filePath(fileName);
    // A null grab counts as a failure without any attempt to save; stdout gets the result either
    // way.
    const bool saved = !shot.isNull() && shot.save(path, "PNG");
    QTextStream(stdout) << "demo: screenshot " << (saved ? path : QStringLiteral("failed: ") + path)
                        << Qt::endl;
    return saved;
}

void CDemoDriver::Finish(bool timedOut)
{
    // Setting Done makes any tick still queued do nothing.
    m_TimedOut = timedOut;
    m_Stage = Stage::Done;
    m_PollTimer.stop();
    emit sig_Done();
}
