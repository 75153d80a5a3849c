#pragma once

#include <QDir>
#include <QElapsedTimer>
#include <QObject>
#include <QString>
#include <QTimer>

class MainWindow;
class QSplashScreen;
class QWidget;

// Plays the user of the demo when nobody sits at the screen: waits for the
// splash screen, then for the window, presses "&Next", waits until the run
// has ended, and takes a screenshot at each stage from the display server.
// Emits sig_Done when the run has ended or the time is up.
class CDemoDriver : public QObject
{
    Q_OBJECT

public:
    CDemoDriver(MainWindow* window, QSplashScreen* splash, const QDir& screenshotDir,
                int timeoutMs, QObject* parent = nullptr);

    void Start();
    bool TimedOut() const { return m_TimedOut; }

signals:
    void sig_Done();

private slots:
    void slot_Poll();

private:
    enum class Stage
    {
        WaitForSplash,
        WaitForWindow,
        WaitForEnd,
        Done
    };

    void Finish(bool timedOut);
    bool Shoot(QWidget* widget, const QString& fileName);
    static bool IsOnScreen(QWidget* widget);

    MainWindow* m_pWindow;
    QSplashScreen* m_pSplash;
    QDir m_ScreenshotDir;
    int m_TimeoutMs;
    Stage m_Stage = Stage::WaitForSplash;
    bool m_TimedOut = false;
    QTimer m_PollTimer;
    QElapsedTimer m_Clock;
};
