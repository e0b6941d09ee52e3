#include "qtsingleapplication.h"

#include "platform/sessionidentity.h"

#include <QCryptographicHash>
#include <QDataStream>
#include <QDeadlineTimer>
#include <QDir>
#include <QFileInfo>
#include <QLocalServer>
#include <QLocalSocket>
#include <QLockFile>
#include <QThread>
#include <QTimer>
#include <QtDebug>

namespace {

// The message travels as a QDataStream QByteArray (32-bit length, then the
// UTF-8 bytes); the receiver answers with one byte once it has the whole of it.
const QDataStream::Version StreamVersion = QDataStream::Qt_5_15;
const char AckByte = '\x06';
// A message is a short command; anything larger is not from one of our copies.
const int MaxMessageSize = 64 * 1024;
// A connection that never completes its message is dropped after this long.
const int ConnectionTimeout = 10000;
// Unix socket paths are limited to about 100 bytes (sun_path); QLocalServer
// sets permissions on a shorter temporary name next to it.
const int MaxSocketPathLength = 100;

QString identityKey()
{
    QString path = QFileInfo(QCoreApplication::applicationFilePath()).canonicalFilePath();
    if (path.isEmpty())
        path = QCoreApplication::applicationFilePath();
    // The home directory tells OS users apart even where the session text is
    // not available; the session text separates the sessions of one user.
    const QByteArray key = path.toUtf8() + '\n' + QDir::homePath().toUtf8() + '\n'
        + SessionIdentity::current().toUtf8();
    return QString::fromLatin1(
        QCryptographicHash::hash(key, QCryptographicHash::Sha256).toHex().left(24));
}

// A directory of the current user's own for the socket and the lock: the
// session's runtime directory where there is one (Linux), the temporary
// directory otherwise (per user on Windows).
QString runtimeDirectory(const QString &name)
{
    QStringList candidates;
    const QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
    if (!runtime.isEmpty() && QDir::isAbsolutePath(runtime) && QFileInfo(runtime).isDir())
        candidates << runtime;
    candidates << QDir::tempPath() << QStringLiteral("/tmp");
    for (const QString &dir : qAsConst(candidates)) {
        if (QDir(dir).filePath(name).toUtf8().size() <= MaxSocketPathLength)
            return dir;
    }
    return candidates.constFirst();
}

} // namespace

QtSingleApplication::QtSingleApplication(int &argc, char **argv)
    : QApplication(argc, argv)
{
    m_id = QStringLiteral("norvane-") + identityKey();
    becomePrimary();
}

QtSingleApplication::~QtSingleApplication()
{
    // The socket goes before the lock so that a later copy holding the lock
    // never sees our socket.
    delete m_server;
    m_server = nullptr;
    delete m_lock;
    m_lock = nullptr;
}

QString QtSingleApplication::serverName() const
{
    const QString directory = runtimeDirectory(m_id);
#ifdef Q_OS_WIN
    // Named pipes have a namespace of their own; the id already tells
    // sessions and users apart.
    Q_UNUSED(directory)
    return m_id;
#else
    return QDir(directory).filePath(m_id);
#endif
}

QString QtSingleApplication::lockFileName() const
{
    return QDir(runtimeDirectory(m_id)).filePath(m_id + QStringLiteral(".lock"));
}

// Decides once, at construction, whether this copy is the first one. The lock
// decides: whoever holds it is the first copy, so copies started at the same
// moment agree. A lock left by a copy that died is taken over (QLockFile
// checks the owner's PID), and only then is its stale socket removed.
bool QtSingleApplication::becomePrimary()
{
    m_lock = new QLockFile(lockFileName());
    // Never treat a living owner's lock as stale because of its age.
    m_lock->setStaleLockTime(0);
    if (!m_lock->tryLock(0)) {
        if (m_lock->error() == QLockFile::LockFailedError) {
            m_running = true;
            delete m_lock;
            m_lock = nullptr;
            return false;
        }
        // Cannot use the lock at all (no writable directory): run alone
        // rather than refuse to start.
        qDebug("single start: lock file %s unusable (%d)", qPrintable(lockFileName()),
               int(m_lock->error()));
        delete m_lock;
        m_lock = nullptr;
    }

    const QString name = serverName();
    if (m_lock)
        QLocalServer::removeServer(name);
    m_server = new QLocalServer(this);
    m_server->setSocketOptions(QLocalServer::UserAccessOption);
    connect(m_server, SIGNAL(newConnection()), this, SLOT(receiveConnection()));
    if (!m_server->listen(name)) {
        qDebug("single start: cannot listen on %s: %s", qPrintable(name),
               qPrintable(m_server->errorString()));
    }
    return true;
}

bool QtSingleApplication::isRunning()
{
    return m_running;
}

// Delivers the message to the first copy and waits for its receipt. The first
// copy may hold the lock but not listen yet, so connecting is retried until
// the time is up.
bool QtSingleApplication::sendMessage(const QString &message, int timeout)
{
    if (!m_running)
        return false;

    QDeadlineTimer deadline(qMax(timeout, 0));
    QLocalSocket socket;
    for (;;) {
        socket.connectToServer(serverName());
        if (socket.waitForConnected(int(qMax<qint64>(deadline.remainingTime(), 0))))
            break;
        socket.abort();
        if (deadline.hasExpired())
            return false;
        QThread::msleep(quint64(qMin<qint64>(50, deadline.remainingTime())));
    }

    QByteArray frame;
    {
        QDataStream out(&frame, QIODevice::WriteOnly);
        out.setVersion(StreamVersion);
        out << message.toUtf8();
    }
    socket.write(frame);
    while (socket.bytesToWrite() > 0) {
        if (!socket.waitForBytesWritten(int(qMax<qint64>(deadline.remainingTime(), 0))))
            return false;
    }
    while (socket.bytesAvailable() < 1) {
        if (!socket.waitForReadyRead(int(qMax<qint64>(deadline.remainingTime(), 0))))
            return false;
    }
    char ack = 0;
    return socket.getChar(&ack) && ack == AckByte;
}

void QtSingleApplication::setActivationWindow(QWidget *aw, bool activateOnMessage)
{
    m_activationWindow = aw;
    m_activateOnMessage = activateOnMessage;
}

QWidget *QtSingleApplication::activationWindow() const
{
    return m_activationWindow;
}

QString QtSingleApplication::id() const
{
    return m_id;
}

void QtSingleApplication::activateWindow()
{
    QWidget *window = m_activationWindow;
    if (!window)
        return;
    window->setWindowState(window->windowState() & ~Qt::WindowMinimized);
    window->raise();
    window->activateWindow();
}

void QtSingleApplication::receiveConnection()
{
    while (QLocalSocket *socket = m_server->nextPendingConnection()) {
        connect(socket, SIGNAL(readyRead()), this, SLOT(readMessage()));
        connect(socket, SIGNAL(disconnected()), socket, SLOT(deleteLater()));
        // A peer that never completes its message does not stay forever.
        QTimer::singleShot(ConnectionTimeout, socket, SLOT(deleteLater()));
    }
}

void QtSingleApplication::readMessage()
{
    readFrom(qobject_cast<QLocalSocket *>(sender()));
}

void QtSingleApplication::readFrom(QLocalSocket *socket)
{
    if (!socket || socket->property("messageRead").toBool())
        return;

    QDataStream in(socket);
    in.setVersion(StreamVersion);
    in.startTransaction();
    quint32 size = 0;
    in >> size;
    if (in.status() != QDataStream::Ok) {
        in.rollbackTransaction();
        return; // the length is still on its way
    }
    if (size != 0xffffffffu && size > quint32(MaxMessageSize)) {
        in.abortTransaction();
        socket->setProperty("messageRead", true);
        socket->abort();
        return;
    }
    in.rollbackTransaction();

    in.startTransaction();
    QByteArray bytes;
    in >> bytes;
    if (!in.commitTransaction())
        return; // the rest is still on its way

    socket->setProperty("messageRead", true);
    socket->putChar(AckByte);
    // The receipt goes out now, not after the handlers below have run.
    socket->flush();
    socket->disconnectFromServer();

    // Listeners first, then the window comes forward.
    emit messageReceived(QString::fromUtf8(bytes));
    if (m_activateOnMessage)
        activateWindow();
}
