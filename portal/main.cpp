// norvane-portal-demo: answers the client's portal requests from a data folder.
#include "catalogue.h"
#include "replies.h"
#include "requestlog.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QRegularExpression>

#include <httplib.h>

#include <csignal>
#include <cstdio>
#include <thread>

namespace {

// Holds the command-line settings. The defaults here also appear in the help text, except
// dataFolder, which main() fills from NORVANE_DEMO_DATA_DIR before parsing.
struct Options
{
    QString listen = QStringLiteral("127.0.0.1");
    int port = 0;
    QString dataFolder;
    QString rdpAddress = QStringLiteral("127.0.0.1:3389");
    bool databaseError = false;
    bool offerUpdate = false;
};

// Parses argv into options; Qt's process() itself exits on --help or an unknown option. Returns
// false only for a port that is not an integer from 0 to 65535, such as '70000' or 'abc', after
// printing why.
bool parseOptions(const QCoreApplication &app, Options *options)
{
    QCommandLineParser parser;
    parser.setApplicationDescription(
        QStringLiteral("Demo portal for the Norvane client: serves accounts, services, icons,\n"
                       "Remote Desktop configurations and the update descriptor from a data folder."));
    parser.addHelpOption();
    const QCommandLineOption listen(QStringLiteral("listen"),
                                    QStringLiteral("Address to listen on (default 127.0.0.1)."),
                                    QStringLiteral("address"), options->listen);
    const QCommandLineOption port(QStringLiteral("port"),
                                  QStringLiteral("Port to listen on; 0 picks a free one (default)."),
                                  QStringLiteral("port"), QStringLiteral("0"));
    const QCommandLineOption data(QStringLiteral("data"),
                                  QStringLiteral("Data folder (default %1).").arg(options->dataFolder),
                                  QStringLiteral("folder"), options->dataFolder);
    const QCommandLineOption rdp(QStringLiteral("rdp-address"),
                                 QStringLiteral("host:port written into the Remote Desktop "
                                                "configurations (default 127.0.0.1:3389)."),
                                 QStringLiteral("host:port"), options->rdpAddress);
    const QCommandLineOption databaseError(
        QStringLiteral("database-error"),
        QStringLiteral("Answer every services list with the database error (id 2)."));
    const QCommandLineOption offerUpdate(QStringLiteral("offer-update"),
                                         QStringLiteral("Offer the newer version of update.txt."));
    parser.addOptions({listen, port, data, rdp, databaseError, offerUpdate});
    parser.process(app);

    bool ok = false;
    options->port = parser.value(port).toInt(&ok);
    if (!ok || options->port < 0 || options->port > 65535) {
        std::fprintf(stderr, "norvane-portal-demo: bad port \"%s\"\n", qPrintable(parser.value(port)));
        return false;
    }
    options->listen = parser.value(listen);
    options->dataFolder = parser.value(data);
    options->rdpAddress = parser.value(rdp);
    options->databaseError = parser.isSet(databaseError);
    options->offerUpdate = parser.isSet(offerUpdate);
    return true;
}

// "http://" + the Host header when it is a plain host[:port], else the
// address we listen on: the header must not smuggle markup into the replies.
QString baseUrl(const httplib::Request &request, const QString &fallbackHost)
{
    // Accepts a host name of letters, digits, dots and dashes, or a bracketed IPv6 literal, each
    // with an optional port. 'localhost:8080' and '[::1]:8080' pass; a header containing quotes,
    // spaces or '<' falls back to fallbackHost.
    static const QRegularExpression plainHost(
        QStringLiteral("^([A-Za-z0-9.-]{1,253}|\\[[0-9A-Fa-f:.]{2,45}\\])(:[0-9]{1,5})?$"));
    // A missing Host header gives an empty string, which fails the pattern and so also uses the
    // fallback.
    const QString host = QString::fromStdString(request.get_header_value("Host"));
    return QStringLiteral("http://")
        + (plainHost.match(host).hasMatch() ? host : fallbackHost);
}

QString queryValue(const httplib::Request &request, const char *key)
{
    // A missing key gives an empty string, which checkAccount() refuses like any wrong login or
    // digest.
    return QString::fromStdString(request.get_param_value(key));
}

void setXml(httplib::Response &response, const QByteArray &xml)
{
    // The Replies functions produce UTF-8 XML, hence the charset.
    response.set_content(xml.toStdString(), "text/xml; charset=utf-8");
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    app.setApplicationName(QStringLiteral("norvane-portal-demo"));

    Options options;
    // Set before parsing so that the data option's help text and default show this folder.
    options.dataFolder = QStringLiteral(NORVANE_DEMO_DATA_DIR);
    if (!parseOptions(app, &options))
        return 2;

    Catalogue catalogue;
    QString errorText;
    // All data is read before any socket is opened. A bad file ends the program with exit code 1
    // and the loader's message; bad options give 2.
    if (!catalogue.load(options.dataFolder, options.rdpAddress, &errorText)) {
        std::fprintf(stderr, "norvane-portal-demo: %s\n", qPrintable(errorText));
        return 1;
    }

    // SIGINT and SIGTERM are taken by one thread that stops the server, so
    // they must be blocked before the server starts its own threads.
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGINT);
    sigaddset(&stopSignals, SIGTERM);
    // Threads created after this call inherit the mask, so the signals stay pending until
    // sigwait() in the stopper thread takes them.
    pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);

    httplib::Server server;
    // Stopping waits for open keep-alive connections; keep that wait short.
    server.set_keep_alive_timeout(1);
    RequestLog log(stdout);
    QString listenHost;

    // The password parameter carries the digest as sent, and it must match the stored lower-case
    // hex byte for byte. Credentials are checked before --database-error, so a wrong password
    // still gets error 1 with that option set.
    server.Get("/saas/services.xml", [&](const httplib::Request &request, httplib::Response &response) {
        const QString login = queryValue(request, "login");
        const QByteArray digest = request.get_param_value("password").c_str();
        if (catalogue.checkAccount(login, digest) != Catalogue::Check::Granted)
            setXml(response, Replies::error(1));
        else if (options.databaseError)
            setXml(response, Replies::error(2));
        else
            setXml(response, Replies::servicesList(catalogue.servicesOf(login),
                                                   baseUrl(request, listenHost)));
    });

    server.Get("/saas/check.xml", [&](const httplib::Request &request, httplib::Response &response) {
        // With --offer-update the reply names the offered version and a download address under
        // /download; the route below serves that address only for versions made of digits and
        // dots. Otherwise the reply names the current version and has no download element.
        if (options.offerUpdate) {
            const QString version = catalogue.offeredVersion();
            setXml(response, Replies::updateDescriptor(
                                 version, baseUrl(request, listenHost)
                                              + QStringLiteral("/download/norvane-desk-%1").arg(version)));
        } else {
            setXml(response, Replies::updateDescriptor(catalogue.currentVersion(), QString()));
        }
    });

    // The pattern admits the same characters as isValidServiceId(), so any valid id can be
    // fetched. A known service without icon.png answers 404, just like an unknown id.
    server.Get(R"(/saas/icons/([A-Za-z0-9_-]+)\.png)",
               [&](const httplib::Request &request, httplib::Response &response) {
                   const Catalogue::Service *service =
                       catalogue.service(QString::fromStdString(request.matches[1]));
                   if (!service || service->icon.isEmpty()) {
                       response.status = 404;
                       return;
                   }
                   response.set_content(service->icon.toStdString(), "image/png");
               });

    server.Get(R"(/saas/rdp/([A-Za-z0-9_-]+)\.rdp)",
               [&](const httplib::Request &request, httplib::Response &response) {
                   const Catalogue::Service *service =
                       catalogue.service(QString::fromStdString(request.matches[1]));
                   if (!service) {
                       response.status = 404;
                       return;
                   }
                   // The configuration is sent exactly as prepared at load time: UTF-16LE with its
                   // order mark, with {rdp_address} already replaced.
                   response.set_content(service->config.toStdString(), "application/x-rdp");
               });

    server.Get(R"(/download/norvane-desk-([0-9.]+))",
               [&](const httplib::Request &request, httplib::Response &response) {
                   // matches[1] holds only digits and dots because of the route pattern, so it
                   // goes into the page unescaped without adding markup.
                   response.set_content("<!DOCTYPE html><html><head><meta charset=\"utf-8\">"
                                        "<title>Norvane " + request.matches[1].str() + "</title>"
                                        "</head><body><p>Norvane " + request.matches[1].str()
                                            + ": this demo portal offers no real download.</p>"
                                              "</body></html>",
                                        "text/html; charset=utf-8");
               });

    // Called once for each handled request after its reply is built. RequestLog masks the password
    // parameter and serialises writes coming from the server's threads.
    server.set_logger([&](const httplib::Request &request, const httplib::Response &response) {
        log.write(request.remote_addr, request.method, request.target, response.status,
                  response.body.size());
    });

    int port = options.port;
    // Port 0 lets the system choose; bind_to_any_port() returns the chosen port, or a negative
    // value on failure. A failed fixed bind is mapped to -1, so the one test below covers both
    // cases.
    if (port == 0)
        port = server.bind_to_any_port(options.listen.toStdString());
    else if (!server.bind_to_port(options.listen.toStdString(), port))
        port = -1;
    if (port <= 0) {
        std::fprintf(stderr, "norvane-portal-demo: cannot listen on %s:%d\n",
                     qPrintable(options.listen), options.port);
        return 1;
    }
    // Filled only after binding, because the baseUrl fallback needs the real port. The handlers
    // capture it by reference and run only after listen_after_bind(). An IPv6 listen address is
    // bracketed, so ::1 with port 8080 gives [::1]:8080.
    listenHost = (options.listen.contains(QLatin1Char(':')) ? QStringLiteral("[%1]:%2")
                                                             : QStringLiteral("%1:%2"))
                     .arg(options.listen)
                     .arg(port);

    // Printed after binding so the line shows the port actually chosen. The flush lets a process
    // reading stdout through a pipe see the line at once.
    std::printf("norvane-portal-demo: listening on http://%s (data %s, accounts: %s)\n",
                qPrintable(listenHost), qPrintable(options.dataFolder),
                qPrintable(catalogue.logins().join(QLatin1Char(' '))));
    std::fflush(stdout);

    // stopSignals is copied into the thread. sigwait() blocks until SIGINT or SIGTERM arrives,
    // then stop() makes listen_after_bind() return.
    std::thread stopper([&server, stopSignals] {
        int signal = 0;
        sigwait(&stopSignals, &signal);
        server.stop();
    });
    // Detached because the process exits when listening ends, without joining the thread.
    stopper.detach();

    // Exit code is 0 after a normal stop and 1 if listening failed.
    return server.listen_after_bind() ? 0 : 1;
}
