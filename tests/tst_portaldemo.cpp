/*
 * Runs the demo portal binary as a child process against the demo data folder and checks its
 * answers as a client would see them. It goes through ServicesReceiver into a model, through
 * QNetworkAccessManager, and through a raw socket for targets and Host headers that must arrive
 * unaltered. PortalProcess owns one server process: start() launches it and reads the port from
 * the first output line, requestLines() collects the request log after that line, stop() requires
 * a clean exit on terminate, and the destructor kills any survivor. One shared portal, started in
 * initTestCase and stopped in cleanupTestCase, serves the read-only requests. Tests that pass
 * flags or inspect the log start their own portal. They point the client at it through the
 * portal/host setting before asking ServicesReceiver.
 */
#include "servicesreceiver.h"
#include "testenvironment.h"

#include <QAbstractItemModel>
#include <QCryptographicHash>
#include <QIcon>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QProcess>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTcpSocket>
#include <QXmlStreamReader>
#include <QtTest>

// The demo portal as a real process, and the client's receivers against it.
namespace {

// Passed to every portal start and expected verbatim in the "full address:s:" line of each
// connection file.
const QString rdpAddress = QStringLiteral("127.0.0.1:4489");

QString demoFolder()
{
    // NORVANE_TEST_DATA_DIR is a string literal joined with the suffix at compile time. cleanPath
    // then collapses the two ".." steps.
    return QDir::cleanPath(QStringLiteral(NORVANE_TEST_DATA_DIR "/../../demo"));
}

QByteArray md5Hex(const QString &text)
{
    // Lower-case hex MD5 of the UTF-8 text. The raw requests send this digest as the password
    // parameter.
    return QCryptographicHash::hash(text.toUtf8(), QCryptographicHash::Md5).toHex();
}

class PortalProcess
{
public:
    ~PortalProcess()
    {
        // Only a process still running is killed, and waitForFinished reaps it so no zombie
        // outlives the test.
        if (m_process.state() != QProcess::NotRunning) {
            m_process.kill();
            m_process.waitForFinished(10000);
        }
    }

    // Starts the portal on a free port and reads the port from its first line.
    bool start(const QStringList &arguments = QStringList())
    {
        // NORVANE_BINARY_DIR is a compile-time literal. Any extra flags from the caller follow the
        // data folder and RDP address.
        m_process.setProgram(QStringLiteral(NORVANE_BINARY_DIR "/portal/norvane-portal-demo"));
        m_process.setArguments(QStringList{QStringLiteral("--data"), demoFolder(),
                                           QStringLiteral("--rdp-address"), rdpAddress}
                               + arguments);
        m_process.start();
        if (!m_process.waitForStarted(10000))
            return false;
        // Waits for a whole first line, giving up if 10 s pass with no output at all.
        while (!m_process.canReadLine()) {
            if (!m_process.waitForReadyRead(10000))
                return false;
        }
        const QByteArray line = m_process.readLine();
        m_output += line;
        // If the line does not match, captured(1) is empty and toUShort gives 0, so start() fails.
        // A reported port of 0 fails the same way.
        const QRegularExpressionMatch match =
            QRegularExpression(QStringLiteral("listening on http://127\\.0\\.0\\.1:(\\d+)"))
                .match(QString::fromUtf8(line));
        m_port = match.captured(1).toUShort();
        return m_port != 0;
    }

    // SIGTERM, as scripts/run sends it: the portal must end cleanly.
    bool stop()
    {
        // On Unix, terminate() sends SIGTERM. A death by signal counts as CrashExit, so passing
        // needs the portal to handle the signal and return 0.
        m_process.terminate();
        return m_process.waitForFinished(10000) && m_process.exitStatus() == QProcess::NormalExit
            && m_process.exitCode() == 0;
    }

    QString host() const { return QStringLiteral("127.0.0.1:%1").arg(m_port); }
    quint16 port() const { return m_port; }

    // Everything the portal has written to its standard output so far.
    QByteArray output()
    {
        // readAllStandardOutput drains the pipe, so the bytes are kept in m_output, starting with
        // the listening line read by start().
        m_output += m_process.readAllStandardOutput();
        return m_output;
    }

    // Lines logged so far; waits until at least `count` request lines are there.
    QList<QByteArray> requestLines(int count)
    {
        // Trimming and splitting on '\n' gives one entry per line, and mid(1) drops the listening
        // line. For "listening...\nGET a 200\n" the result is ["GET a 200"]. If the portal stays
        // silent for 10 s, fewer than count lines come back, so callers check the size.
        QList<QByteArray> lines = output().trimmed().split('\n').mid(1);
        while (lines.size() < count && m_process.waitForReadyRead(10000))
            lines = output().trimmed().split('\n').mid(1);
        return lines;
    }

private:
    QProcess m_process;
    QByteArray m_output;
    quint16 m_port = 0;
};

// Status 0 with an empty body means no connection or no complete header.
struct RawReply
{
    int status = 0;
    QByteArray body;
};

// One request with the target and headers exactly as given, which QUrl would
// otherwise normalise ("..", percent-encoding).
RawReply rawGet(quint16 port, const QByteArray &target, const QByteArray &host)
{
    QTcpSocket socket;
    socket.connectToHost(QHostAddress::LocalHost, port);
    RawReply reply;
    if (!socket.waitForConnected(10000))
        return reply;
    // Connection: close makes the portal close the socket after replying, which ends the read loop
    // below.
    socket.write("GET " + target + " HTTP/1.1\r\nHost: " + host + "\r\nConnection: close\r\n\r\n");
    QByteArray data;
    while (socket.state() == QAbstractSocket::ConnectedState && socket.waitForReadyRead(10000))
        data += socket.readAll();
    // Collects bytes that arrived together with the disconnect and were left after the last wait.
    data += socket.readAll();
    const int headerEnd = data.indexOf("\r\n\r\n");
    if (headerEnd < 0)
        return reply;
    // The status code sits at bytes 9 to 11 of a status line such as "HTTP/1.1 404 Not Found". The
    // body is everything after the blank line, taken raw with no chunked decoding.
    reply.status = data.mid(9, 3).toInt();
    reply.body = data.mid(headerEnd + 4);
    return reply;
}

QByteArray get(QNetworkAccessManager &manager, const QString &url, int *status = nullptr)
{
    // The scoped pointer deletes the reply on return. The spy is attached before isFinished() is
    // checked, so a finish that happens in between is not missed.
    QScopedPointer<QNetworkReply> reply(manager.get(QNetworkRequest(QUrl(url))));
    QSignalSpy finished(reply.data(), &QNetworkReply::finished);
    if (!reply->isFinished())
        finished.wait(10000);
    if (status)
        *status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    return reply->readAll();
}

QAbstractItemModel *receiveServices(const QString &login, const QString &password)
{
    // The receiver lives only as long as this stack parent. Callers take the returned model into a
    // QScopedPointer and delete it themselves.
    QObject parent;
    auto *receiver = new ServicesReceiver(&parent);
    QSignalSpy received(receiver, SIGNAL(servicesReceived(QAbstractItemModel*)));
    receiver->receiveServices(login, password);
    // The signal may already have fired during receiveServices(), so the wait happens only when
    // the spy is still empty. After 10 s without it, the function returns null.
    if (received.isEmpty() && !received.wait(10000))
        return nullptr;
    return received.first().first().value<QAbstractItemModel *>();
}

} // namespace

class PortalDemo : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void servicesList_data();
    void servicesList();
    void configurationsNameTheRdpAddress();
    void updateDescriptor_data();
    void updateDescriptor();
    void requestsStayInsideTheCatalogue_data();
    void requestsStayInsideTheCatalogue();
    void addressesFollowTheHostHeader_data();
    void addressesFollowTheHostHeader();
    void logNeverShowsTheDigest_data();
    void logNeverShowsTheDigest();
    void badDataFolderIsRefused();
    void cleanupTestCase();

private:
    // Shared by the tests whose requests leave nothing behind and whose log lines are not checked.
    PortalProcess m_sharedPortal; // for requests that leave nothing behind
};

void PortalDemo::initTestCase()
{
    // QSignalSpy can record a QAbstractItemModel* argument only once the type is registered.
    qRegisterMetaType<QAbstractItemModel *>();
    QVERIFY(m_sharedPortal.start());
}

void PortalDemo::cleanupTestCase()
{
    QVERIFY(m_sharedPortal.stop());
}

void PortalDemo::servicesList_data()
{
    QTest::addColumn<QStringList>("portalArguments");
    QTest::addColumn<QString>("login");
    QTest::addColumn<QString>("password");
    QTest::addColumn<QStringList>("titles");
    QTest::addColumn<bool>("listed");

    // Without the --database-error flag, a failure of any kind yields a single row titled with the
    // authorisation error. This covers a wrong or empty password, another account's password, an
    // unknown login, and a login in a different case.
    const QStringList demoTitles{QStringLiteral("Документы"), QStringLiteral("Таблицы"),
                                 QStringLiteral("Почта")};
    const QStringList authError{QStringLiteral("Ошибка авторизации")};
    QTest::newRow("demo, right password") << QStringList() << "demo" << "demo-2026" << demoTitles << true;
    QTest::newRow("buh, right password")
        << QStringList() << "buh" << "Balance-42"
        << QStringList{QStringLiteral("Бухгалтерия"), QStringLiteral("Таблицы"),
                       QStringLiteral("Склад"), QStringLiteral("Документы")}
        << true;
    QTest::newRow("wrong password") << QStringList() << "demo" << "Demo-2026" << authError << false;
    QTest::newRow("another account's password")
        << QStringList() << "demo" << "Balance-42" << authError << false;
    QTest::newRow("empty password") << QStringList() << "demo" << "" << authError << false;
    QTest::newRow("unknown login") << QStringList() << "nobody" << "demo-2026" << authError << false;
    QTest::newRow("login in other case") << QStringList() << "Demo" << "demo-2026" << authError << false;
    QTest::newRow("database error")
        << QStringList{"--database-error"} << "demo" << "demo-2026"
        << QStringList{QStringLiteral("Ошибка базы данных")} << false;
    // With the database failure switched on but a wrong password, the authorisation error is still
    // reported, so credentials are checked before the database failure surfaces.
    QTest::newRow("database error, wrong password")
        << QStringList{"--database-error"} << "demo" << "wrong" << authError << false;
}

void PortalDemo::servicesList()
{
    QFETCH(QStringList, portalArguments);
    QFETCH(QString, login);
    QFETCH(QString, password);
    QFETCH(QStringList, titles);
    QFETCH(bool, listed);

    PortalProcess portal;
    QVERIFY(portal.start(portalArguments));
    // Points ServicesReceiver at this process's own port.
    TestEnvironment::setSetting(QStringLiteral("portal/host"), portal.host());

    QScopedPointer<QAbstractItemModel> model(receiveServices(login, password));
    QVERIFY(model);
    QStringList shown;
    for (int row = 0; row < model->rowCount(); ++row)
        shown << model->index(row, 0).data().toString();
    QCOMPARE(shown, titles);

    // Listed rows carry the service's single 64×64 icon and, in UserRole + 1, a connection-file
    // URL under /saas/rdp/ on this host. Error rows carry neither.
    for (int row = 0; row < model->rowCount(); ++row) {
        const QModelIndex index = model->index(row, 0);
        const QVariant decoration = index.data(Qt::DecorationRole);
        const QString config = index.data(Qt::UserRole + 1).toString();
        if (listed) {
            // The service's own 64 px icon, not the built-in default one.
            const QIcon icon = decoration.value<QIcon>();
            QVERIFY(!icon.isNull());
            QCOMPARE(icon.availableSizes(), QList<QSize>{QSize(64, 64)});
            QVERIFY2(config.startsWith(QStringLiteral("http://%1/saas/rdp/").arg(portal.host())),
                     qPrintable(config));
        } else {
            QVERIFY(!decoration.isValid());
            QVERIFY(config.isEmpty());
        }
    }

    // One line per request: the list and, for a listed account, each icon
    // (in the order the server's threads finish them).
    const QList<QByteArray> lines = portal.requestLines(listed ? 1 + titles.size() : 1);
    QCOMPARE(lines.size(), listed ? 1 + titles.size() : 1);
    const QByteArray listLine = "GET /saas/services.xml?login=" + login.toUtf8() + "&password=*** 200";
    QCOMPARE(std::count_if(lines.cbegin(), lines.cend(),
                           [&](const QByteArray &line) { return line.contains(listLine); }),
             1);
    QVERIFY(portal.stop());
}

void PortalDemo::configurationsNameTheRdpAddress()
{
    PortalProcess portal;
    QVERIFY(portal.start());
    TestEnvironment::setSetting(QStringLiteral("portal/host"), portal.host());
    QScopedPointer<QAbstractItemModel> model(receiveServices(QStringLiteral("demo"),
                                                             QStringLiteral("demo-2026")));
    QVERIFY(model);
    // The demo account lists three services.
    QCOMPARE(model->rowCount(), 3);

    QScopedPointer<QNetworkAccessManager> manager(new QNetworkAccessManager);
    for (int row = 0; row < model->rowCount(); ++row) {
        int status = 0;
        const QByteArray bytes =
            get(*manager, model->index(row, 0).data(Qt::UserRole + 1).toString(), &status);
        QCOMPARE(status, 200);
        // The connection file starts with the FF FE byte-order mark and has an even length, so the
        // text after the two mark bytes decodes as UTF-16.
        QVERIFY(bytes.startsWith("\xff\xfe"));
        QCOMPARE(bytes.size() % 2, 0);
        const QString text = QString::fromUtf16(reinterpret_cast<const char16_t *>(bytes.constData() + 2),
                                                (bytes.size() - 2) / 2);
        // Every '\n' must be preceded by '\r', so lines end in CRLF.
        QVERIFY(!text.contains(QRegularExpression(QStringLiteral("[^\r]\n"))));
        const QStringList lines = text.split(QStringLiteral("\r\n"));
        // One line must equal the RDP address passed at start, and no brace may survive anywhere
        // in the text.
        QVERIFY2(lines.contains(QStringLiteral("full address:s:") + rdpAddress), qPrintable(text));
        QVERIFY(!text.contains(QLatin1Char('{')));
    }
    manager.reset(); // closes its connections, so the portal stops at once
    QVERIFY(portal.stop());
}

void PortalDemo::updateDescriptor_data()
{
    QTest::addColumn<QStringList>("portalArguments");
    QTest::addColumn<QString>("version");
    QTest::addColumn<bool>("download");

    // The query always announces version 1.1.0. By default the portal offers that same version and
    // no download element. With --offer-update it offers 1.2.0 and a download URL on this host.
    QTest::newRow("default: the client's own version") << QStringList() << "1.1.0" << false;
    QTest::newRow("--offer-update") << QStringList{"--offer-update"} << "1.2.0" << true;
}

void PortalDemo::updateDescriptor()
{
    QFETCH(QStringList, portalArguments);
    QFETCH(QString, version);
    QFETCH(bool, download);

    PortalProcess portal;
    QVERIFY(portal.start(portalArguments));
    QScopedPointer<QNetworkAccessManager> manager(new QNetworkAccessManager);
    QXmlStreamReader xml(get(*manager, QStringLiteral("http://%1/saas/check.xml?ver=1.1.0").arg(portal.host())));
    QString offered;
    QString url;
    while (!xml.atEnd()) {
        if (xml.readNext() != QXmlStreamReader::StartElement)
            continue;
        if (xml.name() == QLatin1String("version"))
            offered = xml.attributes().value(QStringLiteral("value")).toString();
        else if (xml.name() == QLatin1String("download"))
            url = xml.attributes().value(QStringLiteral("url")).toString();
    }
    QVERIFY2(!xml.hasError(), qPrintable(xml.errorString()));
    QCOMPARE(offered, version);
    if (download) {
        // The download itself must answer 200 with a body that contains the offered version
        // string.
        QCOMPARE(url, QStringLiteral("http://%1/download/norvane-desk-%2").arg(portal.host(), version));
        int status = 0;
        QVERIFY(get(*manager, url, &status).contains(version.toUtf8()));
        QCOMPARE(status, 200);
    } else {
        QVERIFY(url.isEmpty());
    }
    manager.reset();
    QVERIFY(portal.stop());
}

void PortalDemo::requestsStayInsideTheCatalogue_data()
{
    QTest::addColumn<QByteArray>("target");

    // Each target, whether a literal or percent-encoded "..", a data file requested by name, a
    // file inside a service folder or an unknown icon, must get 404 with an empty body.
    QTest::newRow("dot-dot in an icon path") << QByteArray("/saas/icons/../../accounts.txt");
    QTest::newRow("encoded dot-dot, icon") << QByteArray("/saas/icons/..%2F..%2Faccounts.txt.png");
    QTest::newRow("encoded dot-dot, config") << QByteArray("/saas/rdp/%2e%2e%2f%2e%2e%2faccounts.rdp");
    QTest::newRow("dot-dot as the service") << QByteArray("/saas/rdp/...rdp");
    QTest::newRow("data file by its name") << QByteArray("/accounts.txt");
    QTest::newRow("service folder file") << QByteArray("/saas/services/mail/title.txt");
    QTest::newRow("unknown service") << QByteArray("/saas/icons/nothing.png");
}

void PortalDemo::requestsStayInsideTheCatalogue()
{
    QFETCH(QByteArray, target);

    const RawReply reply = rawGet(m_sharedPortal.port(), target, m_sharedPortal.host().toUtf8());
    QCOMPARE(reply.status, 404);
    QVERIFY(reply.body.isEmpty());
}

void PortalDemo::addressesFollowTheHostHeader_data()
{
    QTest::addColumn<QByteArray>("hostHeader");
    QTest::addColumn<QString>("addressHost"); // empty: the portal's own address

    QTest::newRow("name and port") << QByteArray("localhost:8123") << "localhost:8123";
    QTest::newRow("markup") << QByteArray("x\"/><service><title value=\"fake") << "";
    QTest::newRow("path") << QByteArray("example.org/evil") << "";
    QTest::newRow("empty") << QByteArray() << "";
}

void PortalDemo::addressesFollowTheHostHeader()
{
    QFETCH(QByteArray, hostHeader);
    QFETCH(QString, addressHost);

    PortalProcess &portal = m_sharedPortal;
    if (addressHost.isEmpty())
        addressHost = portal.host();
    const RawReply reply = rawGet(portal.port(),
                                  "/saas/services.xml?login=demo&password=" + md5Hex("demo-2026"),
                                  hostHeader);
    QCOMPARE(reply.status, 200);

    QStringList addresses;
    QXmlStreamReader xml(reply.body);
    int services = 0;
    while (!xml.atEnd()) {
        if (xml.readNext() != QXmlStreamReader::StartElement)
            continue;
        if (xml.name() == QLatin1String("service"))
            ++services;
        // The src attribute is collected from every element, so the count also covers attributes
        // outside the service elements.
        const QString src = xml.attributes().value(QStringLiteral("src")).toString();
        if (!src.isEmpty())
            addresses << src;
    }
    QVERIFY(!xml.hasError());
    QCOMPARE(services, 3);
    // Three services with two src addresses each make six, and every address must start with the
    // expected host and /saas/.
    QCOMPARE(addresses.size(), 6);
    for (const QString &address : qAsConst(addresses))
        QVERIFY2(address.startsWith(QStringLiteral("http://%1/saas/").arg(addressHost)), qPrintable(address));
}

void PortalDemo::logNeverShowsTheDigest_data()
{
    QTest::addColumn<QByteArray>("query"); // "{d}" stands for the digest
    QTest::addColumn<bool>("granted");

    // Every spelling reaches the same account, including an encoded parameter name and a repeated
    // password. A CR LF inside the login still gets 200, but with no service element.
    QTest::newRow("login first") << QByteArray("login=demo&password={d}") << true;
    QTest::newRow("password first") << QByteArray("password={d}&login=demo") << true;
    QTest::newRow("encoded key") << QByteArray("login=demo&pass%77ord={d}") << true;
    QTest::newRow("twice") << QByteArray("login=demo&password={d}&password={d}") << true;
    QTest::newRow("line break in the login") << QByteArray("login=demo%0D%0Afake&password={d}") << false;
}

void PortalDemo::logNeverShowsTheDigest()
{
    QFETCH(QByteArray, query);
    QFETCH(bool, granted);

    const QByteArray digest = md5Hex(QStringLiteral("demo-2026"));
    PortalProcess portal;
    QVERIFY(portal.start());
    // replace() rewrites the fetched copy in place, substituting the digest for each {d}.
    const RawReply reply = rawGet(portal.port(), "/saas/services.xml?" + query.replace("{d}", digest),
                                  portal.host().toUtf8());
    QCOMPARE(reply.status, 200);
    QCOMPARE(reply.body.contains("<service>"), granted);

    const QList<QByteArray> lines = portal.requestLines(1);
    QCOMPARE(lines.size(), 1);
    // The single log line must mask a value as ***.
    QVERIFY(lines.first().contains("=***"));
    QVERIFY(!portal.output().contains(digest));
    // The digest is lower case already, so lower-casing the output also catches the digest written
    // in upper case.
    QVERIFY(!portal.output().toLower().contains(digest));
    QVERIFY(portal.stop());
}

void PortalDemo::badDataFolderIsRefused()
{
    QProcess process;
    // A data folder that does not exist makes the portal exit with code 1 and name accounts.txt on
    // standard error, instead of starting to serve.
    process.start(QStringLiteral(NORVANE_BINARY_DIR "/portal/norvane-portal-demo"),
                  {QStringLiteral("--data"), QDir::temp().filePath(QStringLiteral("no-such-folder"))});
    QVERIFY(process.waitForFinished(10000));
    QCOMPARE(process.exitCode(), 1);
    QVERIFY(process.readAllStandardError().contains("accounts.txt"));
}

QTEST_MAIN(PortalDemo)
#include "tst_portaldemo.moc"
