#ifndef FAULTSERVER_H
#define FAULTSERVER_H

#include <QTcpServer>

// An HTTP server on 127.0.0.1 that misbehaves on purpose: it answers every
// request with a status line, headers promising a long body and the first
// bytes of it, then resets the connection (RST). It runs on the thread that
// owns it, so the test must spin the event loop while waiting (QSignalSpy::wait
// or QTRY_ do).
class ResettingHttpServer : public QTcpServer
{
    Q_OBJECT

public:
    explicit ResettingHttpServer(QObject *parent = nullptr);
    bool start();
    QString url(const QString &path) const;
    QString host() const;
    int connectionsSeen() const { return m_connections; }

private slots:
    void answer();

private:
    int m_connections = 0;
};

// A port on 127.0.0.1 on which nothing listens: connections are refused.
quint16 refusingPort();

#endif // FAULTSERVER_H
