// trayprobe [SECONDS]
// Ends with 0 as soon as Qt sees a system tray on the display (the same test
// QSystemTrayIcon makes: an owner of the tray selection), 1 if none appears
// within SECONDS (default 20).

#include <QApplication>
#include <QDeadlineTimer>
#include <QSystemTrayIcon>
#include <QThread>

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    const int seconds = argc > 1 ? QByteArray(argv[1]).toInt() : 20;
    QDeadlineTimer deadline(qint64(seconds) * 1000);
    while (!QSystemTrayIcon::isSystemTrayAvailable()) {
        if (deadline.hasExpired())
            return 1;
        QThread::msleep(50);
        QCoreApplication::processEvents();
    }
    return 0;
}
