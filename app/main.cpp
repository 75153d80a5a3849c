#include "CFixDeadkeysOnLinux.h"
#include "MainWindow.h"

#include <QApplication>
#include <QCoreApplication>
#include <QPixmap>
#include <QSplashScreen>
#include <QString>
#include <QTimer>

namespace {

const char* const SplashPath = ":/images/res/splash.png";
// No style of this name exists off Windows; Qt then keeps its default (Fusion).
const char* const WidgetStyle = "WindowsXP";
const int SplashCloseMs = 3000;
const int WindowShowMs = 1500;

} // namespace

// The locals go in reverse order of construction: the splash screen, its
// pixmap, the window (its engine before its form), the application, and the
// dead-keys object last.
int main(int argc, char* argv[])
{
    CFixDeadkeysOnLinux fixDeadkeys;
    QApplication app(argc, argv);
    QApplication::setStyle(QString::fromLatin1(WidgetStyle));

    MainWindow window;
    QPixmap splashPixmap(QString::fromLatin1(SplashPath));
    QSplashScreen splash(splashPixmap, Qt::WindowStaysOnTopHint);
    splash.show();

    QTimer::singleShot(SplashCloseMs, &splash, SLOT(close()));
    QTimer::singleShot(WindowShowMs, &window, SLOT(show()));
    QCoreApplication::processEvents(QEventLoop::AllEvents);
    return app.exec();
}
