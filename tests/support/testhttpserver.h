#ifndef TESTHTTPSERVER_H
#define TESTHTTPSERVER_H

#include <QByteArray>
#include <QList>
#include <QMap>
#include <QString>

#include <functional>
#include <memory>

// A real HTTP server for tests, in-process on 127.0.0.1 and a free port.
// Routes are matched by path (without the query); unknown paths answer 404.
// Every request is recorded. Handlers run on the server's own threads.
class TestHttpServer
{
public:
    struct Request
    {
        QByteArray method;
        QByteArray path;    // decoded path, without the query
        QByteArray target;  // the request target exactly as sent: path and raw query
        QByteArray rawQuery; // the part after '?', not decoded
        QMap<QByteArray, QByteArray> headers; // names in lower case
    };

    struct Response
    {
        int status = 200;
        QByteArray body;
        QByteArray contentType = "application/octet-stream";
        int delayMs = 0; // added to the server's latency for this route
    };

    using Handler = std::function<Response(const Request &)>;

    TestHttpServer();
    ~TestHttpServer();
    TestHttpServer(const TestHttpServer &) = delete;
    TestHttpServer &operator=(const TestHttpServer &) = delete;

    bool start();
    void stop();

    quint16 port() const;
    QString host() const;                   // "127.0.0.1:PORT"
    QString url(const QString &path) const; // "http://127.0.0.1:PORT" + path

    void setRoute(const QString &path, const Response &response);
    void setRoute(const QString &path, const Handler &handler);
    void removeRoute(const QString &path);
    void setLatency(int ms); // waited before every answer

    // For load: call before start(). Every open connection holds one worker
    // thread; the library's default pool has 8.
    void setThreadCount(int threads);
    // Requests served on one kept-alive connection before the server closes it.
    void setKeepAliveRequests(int requests);
    // Sends every answer at once instead of waiting on Nagle's algorithm, as
    // production web servers do.
    void setNoDelay(bool on);

    QList<Request> requests() const;
    QList<Request> requests(const QString &path) const;
    void clearRequests();

private:
    struct Private;
    std::unique_ptr<Private> d;
};

#endif // TESTHTTPSERVER_H
