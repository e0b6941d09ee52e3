/*
 * Test servers that fail on purpose. ResettingHttpServer sends a truncated HTTP reply and then
 * resets the socket, and refusingPort finds a local port with no listener.
 */
#include "faultserver.h"

#include <QTcpSocket>

#ifdef Q_OS_WIN
#include <winsock2.h>
#else
#include <sys/socket.h>
#endif

ResettingHttpServer::ResettingHttpServer(QObject *parent)
    : QTcpServer(parent)
{
    connect(this, &QTcpServer::newConnection, this, [this] {
        // One newConnection signal can stand for several waiting sockets, so the loop drains them
        // all and counts each one.
        while (QTcpSocket *socket = nextPendingConnection()) {
            ++m_connections;
            connect(socket, &QTcpSocket::readyRead, this, &ResettingHttpServer::answer);
        }
    });
}

bool ResettingHttpServer::start()
{
    return listen(QHostAddress::LocalHost, 0);
}

QString ResettingHttpServer::host() const
{
    return QStringLiteral("127.0.0.1:%1").arg(serverPort());
}

QString ResettingHttpServer::url(const QString &path) const
{
    return QStringLiteral("http://") + host() + path;
}

void ResettingHttpServer::answer()
{
    auto *socket = qobject_cast<QTcpSocket *>(sender());
    // Nothing is sent until the blank line that ends the request headers shows up in the bytes
    // read.
    if (!socket || !socket->readAll().contains("\r\n\r\n"))
        return;
    // The header promises 100000 bytes but only a short XML fragment follows, so the client always
    // gets a body that breaks off partway.
    socket->write("HTTP/1.1 200 OK\r\nContent-Type: text/xml\r\nContent-Length: 100000\r\n\r\n"
                  "<?xml version=\"1.0\"?><services><service><title value=\"half");
    socket->flush();
    socket->waitForBytesWritten(1000);
    // Linger with a zero time-out turns the close into a reset.
    struct linger hardClose = {1, 0};
    setsockopt(socket->socketDescriptor(), SOL_SOCKET, SO_LINGER,
               reinterpret_cast<const char *>(&hardClose), sizeof hardClose);
    socket->abort();
    socket->deleteLater();
}

// Binds an ephemeral port and closes it again, so nothing is listening on the port it returns.
quint16 refusingPort()
{
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost, 0);
    const quint16 port = probe.serverPort();
    probe.close();
    return port;
}
