// A small program on QtSingleApplication for the single-start tests.
//
//   singleapplicationhelper [HEX [COUNT]]
//
// A copy that finds another one running prints "secondary", sends it the
// UTF-8 text given in hex, repeated COUNT times (empty when absent), prints "sent 1" or "sent 0"
// and ends with 0. The first copy prints "primary", keeps a minimised window
// as its activation window and, for every message, prints
// "received HEX minimized=N" from the messageReceived handler and
// "activated minimized=N" on the next turn of the event loop. The message
// "quit" ends it.

#include "qtsingleapplication.h"

#include <QTimer>
#include <QWidget>

#include <cstdio>

static void say(const QByteArray &line)
{
    std::fputs(line.constData(), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

int main(int argc, char *argv[])
{
    QtSingleApplication app(argc, argv);
    app.setQuitOnLastWindowClosed(false);

    if (app.isRunning()) {
        say("secondary");
        QByteArray text = argc > 1 ? QByteArray::fromHex(argv[1]) : QByteArray();
        if (argc > 2)
            text = text.repeated(QByteArray(argv[2]).toInt());
        const bool sent = app.sendMessage(QString::fromUtf8(text), 5000);
        say(sent ? "sent 1" : "sent 0");
        return 0;
    }

    QWidget window;
    window.showMinimized();
    app.setActivationWindow(&window, true);
    QObject::connect(&app, &QtSingleApplication::messageReceived, &app,
                     [&](const QString &message) {
        const bool minimized = window.windowState() & Qt::WindowMinimized;
        say("received " + message.toUtf8().toHex() + " minimized=" + QByteArray::number(minimized));
        QTimer::singleShot(0, &app, [&window, message] {
            const bool stillMinimized = window.windowState() & Qt::WindowMinimized;
            say("activated minimized=" + QByteArray::number(stillMinimized));
            if (message == QLatin1String("quit"))
                QCoreApplication::quit();
            else
                window.showMinimized();
        });
    });
    say("primary");
    return app.exec();
}
