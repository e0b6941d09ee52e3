/*
 * An HTTP test server on cpp-httplib that runs on its own thread. One catch-all GET handler copies
 * each request into a Request, records it, looks up a handler by exact path, then waits for the
 * latency and answers. All state that the server threads and test calls share (routes, recorded
 * requests and latency) is read and written under a single mutex. start binds and launches the
 * listening thread, and stop or the destructor ends it.
 */
#include "testhttpserver.h"

#include <httplib.h>

#include <algorithm>
#include <chrono>
#include <mutex>
#include <thread>

struct TestHttpServer::Private
{
    httplib::Server server;
    std::thread thread;
    int port = 0;
    mutable std::mutex mutex;
    QMap<QByteArray, Handler> routes;
    QList<Request> requests;
    int latencyMs = 0;
};

namespace {

QByteArray toBytes(const std::string &s)
{
    return QByteArray(s.data(), int(s.size()));
}

} // namespace

TestHttpServer::TestHttpServer()
    : d(new Private)
{
    // Runs on a server worker thread for every GET request.
    auto handle = [this](const httplib::Request &req, httplib::Response &res) {
        Request request;
        request.method = toBytes(req.method);
        request.path = toBytes(req.path);
        request.target = toBytes(req.target);
        // The raw query is everything after the first '?'. For the target "/c?a=1" the raw query
        // is "a=1", and it stays empty when there is no '?'.
        const int q = request.target.indexOf('?');
        if (q >= 0)
            request.rawQuery = request.target.mid(q + 1);
        for (const auto &header : req.headers)
            request.headers.insert(toBytes(header.first).toLower(), toBytes(header.second));

        Handler handler;
        int latency;
        {
            // The lock covers only the copying. The handler and the sleep run after it is
            // released, so slow routes don't block other requests or calls from the test.
            std::lock_guard<std::mutex> lock(d->mutex);
            d->requests.append(request);
            handler = d->routes.value(request.path);
            latency = d->latencyMs;
        }
        Response response;
        if (handler)
            response = handler(request);
        else
            response.status = 404, response.body = "not found", response.contentType = "text/plain";

        // Server latency and per-route delay add up. For example, 100 ms plus 50 ms gives a 150 ms
        // wait before the answer.
        const int delay = latency + response.delayMs;
        if (delay > 0)
            std::this_thread::sleep_for(std::chrono::milliseconds(delay));
        res.status = response.status;
        res.set_content(response.body.toStdString(), response.contentType.toStdString());
    };
    // The pattern ".*" sends every GET path to the one handler, and routing by path happens inside
    // it.
    d->server.Get(".*", handle);
}

TestHttpServer::~TestHttpServer()
{
    stop();
}

bool TestHttpServer::start()
{
    // A joinable thread means the server is already running, so a second start does nothing and
    // returns true.
    if (d->thread.joinable())
        return true;
    d->port = d->server.bind_to_any_port("127.0.0.1");
    // A port of 0 or less means binding failed, and no thread is started.
    if (d->port <= 0)
        return false;
    d->thread = std::thread([this] { d->server.listen_after_bind(); });
    // listen_after_bind() runs on its own thread; wait until it accepts.
    for (int i = 0; i < 5000 && !d->server.is_running(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    return true;
}

void TestHttpServer::stop()
{
    // Does nothing when the server was never started or has already been stopped.
    if (!d->thread.joinable())
        return;
    d->server.stop();
    d->thread.join();
}

quint16 TestHttpServer::port() const
{
    return quint16(d->port);
}

QString TestHttpServer::host() const
{
    return QStringLiteral("127.0.0.1:%1").arg(d->port);
}

QString TestHttpServer::url(const QString &path) const
{
    return QStringLiteral("http://") + host() + path;
}

void TestHttpServer::setRoute(const QString &path, const Response &response)
{
    setRoute(path, Handler([response](const Request &) { return response; }));
}

void TestHttpServer::setRoute(const QString &path, const Handler &handler)
{
    std::lock_guard<std::mutex> lock(d->mutex);
    d->routes.insert(path.toUtf8(), handler);
}

void TestHttpServer::removeRoute(const QString &path)
{
    std::lock_guard<std::mutex> lock(d->mutex);
    d->routes.remove(path.toUtf8());
}

void TestHttpServer::setLatency(int ms)
{
    std::lock_guard<std::mutex> lock(d->mutex);
    d->latencyMs = ms;
}

void TestHttpServer::setThreadCount(int threads)
{
    if (threads > 0)
        d->server.new_task_queue = [threads] { return new httplib::ThreadPool(size_t(threads)); };
}

void TestHttpServer::setKeepAliveRequests(int requests)
{
    // Clamped to at least 1, so 0 or a negative value allows one request per connection.
    d->server.set_keep_alive_max_count(size_t(std::max(1, requests)));
}

void TestHttpServer::setNoDelay(bool on)
{
    d->server.set_tcp_nodelay(on);
}

QList<TestHttpServer::Request> TestHttpServer::requests() const
{
    std::lock_guard<std::mutex> lock(d->mutex);
    return d->requests;
}

QList<TestHttpServer::Request> TestHttpServer::requests(const QString &path) const
{
    std::lock_guard<std::mutex> lock(d->mutex);
    QList<Request> matching;
    for (const Request &r : d->requests) {
        // Matches the decoded path exactly, so "/c" does not match "/c/" and a query never counts.
        if (r.path == path.toUtf8())
            matching.append(r);
    }
    return matching;
}

void TestHttpServer::clearRequests()
{
    std::lock_guard<std::mutex> lock(d->mutex);
    d->requests.clear();
}
