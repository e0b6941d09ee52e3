// Time from the list request to the hand-over of a list of N services with N
// distinct PNG icons, served locally with a fixed latency per request.
//
// usage: bench_servicesreceiver [N=200] [latency ms=20] [runs=3]
// BENCH_PLAIN_SERVER=1 keeps the test server's defaults (Nagle, five requests
// per connection, eight workers) for comparison.
//
// Qt opens at most six connections per host, so no client can do better than
// one round for the list plus ceil(N / 6) rounds for the icons; the ratio to
// that bound shows what the client itself adds.

#include "servicesreceiver.h"
#include "testenvironment.h"
#include "testhttpserver.h"

#include <QAbstractItemModel>
#include <QApplication>
#include <QBuffer>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QImage>
#include <QTemporaryDir>
#include <QTimer>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <vector>

namespace {

QByteArray pngIcon(int seed)
{
    QImage image(48, 48, QImage::Format_ARGB32);
    image.fill(QColor::fromHsv(seed * 37 % 360, 200, 60 + seed % 190));
    for (int i = 0; i < 48; ++i)
        image.setPixel(i, (i * 7 + seed) % 48, qRgba(seed % 256, i * 5, 255 - i, 255));
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

// One receiver from request to hand-over; returns milliseconds, or -1.
double runOnce(int expectedRows)
{
    QObject parent;
    auto *receiver = new ServicesReceiver(&parent);
    QEventLoop loop;
    QAbstractItemModel *model = nullptr;
    QObject::connect(receiver, &ServicesReceiver::servicesReceived,
                     [&](QAbstractItemModel *services) {
                         model = services;
                         loop.quit();
                     });
    QTimer::singleShot(600000, &loop, &QEventLoop::quit);

    QElapsedTimer timer;
    timer.start();
    receiver->receiveServices(QStringLiteral("bench"), QStringLiteral("bench"));
    loop.exec();
    const double elapsed = timer.nsecsElapsed() / 1e6;

    const bool complete = model && model->rowCount() == expectedRows;
    delete model;
    return complete ? elapsed : -1;
}

} // namespace

int main(int argc, char *argv[])
{
    // Keep the bench away from the user's own settings and display.
    QTemporaryDir home;
    qputenv("XDG_CONFIG_HOME", home.path().toUtf8());
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);

    const QStringList args = app.arguments();
    const int count = args.size() > 1 ? args.at(1).toInt() : 200;
    const int latency = args.size() > 2 ? args.at(2).toInt() : 20;
    const int runs = args.size() > 3 ? args.at(3).toInt() : 3;
    if (count <= 0 || latency < 0 || runs <= 0) {
        std::fprintf(stderr, "usage: bench_servicesreceiver [N] [latency ms] [runs]\n");
        return 2;
    }

    // Serve like a production web server: answers sent without Nagle's delay,
    // connections kept alive, and a worker for every connection Qt opens
    // (six per host and manager), so that only the latency limits the run.
    TestHttpServer server;
    if (qEnvironmentVariableIsEmpty("BENCH_PLAIN_SERVER")) {
        server.setNoDelay(true);
        server.setKeepAliveRequests(100000);
        server.setThreadCount(16);
    }
    if (!server.start()) {
        std::fprintf(stderr, "cannot start the local server\n");
        return 1;
    }
    TestEnvironment::setSetting(QStringLiteral("portal/host"), server.host());

    QByteArray list = "<services>\n";
    for (int i = 0; i < count; ++i) {
        const QString icon = QStringLiteral("/icons/%1.png").arg(i);
        TestHttpServer::Response response;
        response.body = pngIcon(i);
        response.contentType = "image/png";
        server.setRoute(icon, response);
        list += QStringLiteral("  <service><icon src=\"%1\"/><title value=\"Service %2\"/>"
                               "<file os=\"windows\" src=\"%3\"/></service>\n")
                    .arg(server.url(icon))
                    .arg(i)
                    .arg(server.url(QStringLiteral("/rdp/%1.rdp").arg(i)))
                    .toUtf8();
    }
    list += "</services>\n";
    TestHttpServer::Response response;
    response.body = list;
    response.contentType = "text/xml";
    server.setRoute(QStringLiteral("/saas/services.xml"), response);
    server.setLatency(latency);

    const double bound = latency * (1.0 + std::ceil(count / 6.0));
    std::vector<double> times;
    for (int run = 0; run < runs; ++run) {
        const double elapsed = runOnce(count);
        if (elapsed < 0) {
            std::fprintf(stderr, "run %d: no complete hand-over\n", run + 1);
            return 1;
        }
        times.push_back(elapsed);
        std::printf("run %d: %.1f ms\n", run + 1, elapsed);
    }
    std::sort(times.begin(), times.end());
    const double median = times[times.size() / 2];

    std::printf("N=%d latency=%d ms hand-over=%.1f ms (median of %d) bound=%.1f ms ratio=%.3f\n",
                count, latency, median, runs, bound, bound > 0 ? median / bound : 0.0);
    return 0;
}
