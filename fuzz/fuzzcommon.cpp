/*
 * Drives handlers without an event loop: fuzzInitialize builds one offscreen application with
 * logging silenced, feedReply calls a handler's slot directly with a finished in-memory reply, and
 * flushDeletions destroys whatever was queued with deleteLater.
 */
#include "fuzzcommon.h"

#include "bufferreply.h"

#include <QCoreApplication>
#include <QEvent>
#include <QMetaObject>

#include <cstdlib>

namespace {

void discardMessage(QtMsgType, const QMessageLogContext &, const QString &) {}

} // namespace

void fuzzInitialize(int *argc, char ***argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    // Static because QApplication keeps references to argc and argv for its whole lifetime.
    static int appArgc = 1;
    static char *appArgv[] = {(*argv)[0], nullptr};
    Q_UNUSED(argc);
    new QApplication(appArgc, appArgv);
    QCoreApplication::setApplicationVersion(QStringLiteral("1.1.0"));
    if (!qEnvironmentVariableIsSet("FUZZ_VERBOSE"))
        qInstallMessageHandler(discardMessage);
}

void feedReply(QObject *handler, const QByteArray &url, const QByteArray &body)
{
    auto *reply = new BufferReply(QUrl::fromEncoded(url), body);
    QMetaObject::invokeMethod(handler, "handleNetworkData", Qt::DirectConnection,
                              Q_ARG(QNetworkReply *, reply));
    flushDeletions();
}

void flushDeletions()
{
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}
