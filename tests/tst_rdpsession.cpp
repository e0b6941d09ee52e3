/*
 * Runs real FreeRDP tools end to end. initTestCase builds an account file with winpr-hash, starts
 * freerdp-shadow-cli with NLA on a free local port, and serves an .rdp configuration for that port
 * from a TestHttpServer portal. Each case stores the account through TestEnvironment, creates a
 * Widget, gives it a one-item model whose item holds the portal URL, and activates that item. The
 * widget then creates an RdpLauncher child whose startResult the case watches. init points the
 * settings at the portal, the test domain and the built norvane-rdp. All cases share one server,
 * except that changedCertificateRefused restarts it with another home, which cleanupTestCase
 * finally stops.
 */
#include "rdplauncher.h"
#include "settings.h"
#include "testenvironment.h"
#include "testhttpserver.h"
#include "widget.h"

#include <QDir>
#include <QListView>
#include <QProcess>
#include <QStandardItemModel>
#include <QStandardPaths>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QtTest>

#include <X11/Xlib.h>
#include <X11/Xutil.h>

// End to end: the main window activates a service whose configuration points
// at a local FreeRDP shadow server that checks passwords (NLA), and
// norvane-rdp opens the session with the real xfreerdp.
class TestRdpSession : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void init();

    void authenticates_data();
    void authenticates();
    void fullSessionClosedByUser();
    void changedCertificateRefused();

private:
    bool startServer(const QString &home);
    void stopServer();
    Widget *activateService(const QString &password);

    QTemporaryDir m_dir;
    QProcess m_server;
    quint16 m_port = 0;
    TestHttpServer m_portal;
};

static const QString Domain = QStringLiteral("TESTDOM");
static const QString User = QStringLiteral("testuser");
static const QString Password = QStringLiteral("S3cret!x");

static quint16 freePort()
{
    QTcpServer probe;
    // Port 0 asks the system for any free port. The probe closes when it goes out of scope, so the
    // port is left for the shadow server. If listen fails the result is 0, which initTestCase
    // rejects.
    probe.listen(QHostAddress::LocalHost, 0);
    return probe.serverPort();
}

static bool listening(quint16 port)
{
    QTcpSocket socket;
    socket.connectToHost(QHostAddress::LocalHost, port);
    // A connection within 200 ms counts as listening; startServer polls this repeatedly.
    return socket.waitForConnected(200);
}

// Asks every top-level window whose name starts with `prefix` to close, as a
// window manager's close button does (WM_DELETE_WINDOW). Returns how many.
static int closeWindows(const char *prefix)
{
    // A null name opens the display named by DISPLAY; without one, nothing is closed and 0 is
    // returned.
    Display *display = XOpenDisplay(nullptr);
    if (!display)
        return 0;
    Window root, parent, *children = nullptr;
    unsigned int count = 0;
    int closed = 0;
    // Walks only the direct children of the root window, the top-level windows.
    XQueryTree(display, DefaultRootWindow(display), &root, &parent, &children, &count);
    for (unsigned int i = 0; i < count; ++i) {
        char *name = nullptr;
        // Windows without a name are skipped; XFetchName allocates the name, which is freed below.
        if (!XFetchName(display, children[i], &name) || !name)
            continue;
        if (qstrncmp(name, prefix, qstrlen(prefix)) == 0) {
            XEvent event = {};
            event.xclient.type = ClientMessage;
            event.xclient.window = children[i];
            event.xclient.message_type = XInternAtom(display, "WM_PROTOCOLS", False);
            event.xclient.format = 32;
            // With format 32 the message data is read as longs: the WM_DELETE_WINDOW atom first,
            // then the timestamp.
            event.xclient.data.l[0] = long(XInternAtom(display, "WM_DELETE_WINDOW", False));
            event.xclient.data.l[1] = CurrentTime;
            // Sent straight to the window with no event mask, so only the client that owns the
            // window receives it.
            XSendEvent(display, children[i], False, NoEventMask, &event);
            ++closed;
        }
        XFree(name);
    }
    if (children)
        XFree(children);
    XCloseDisplay(display);
    return closed;
}

void TestRdpSession::initTestCase()
{
    // The whole test case is skipped, not failed, when any of the three tools is missing.
    for (const char *program : {"xfreerdp", "freerdp-shadow-cli", "winpr-hash"}) {
        if (QStandardPaths::findExecutable(QString::fromLatin1(program)).isEmpty())
            QSKIP(qPrintable(QStringLiteral("%1 is not installed (Debian packages freerdp2-x11, "
                                            "freerdp2-shadow-x11, winpr-utils)")
                                 .arg(QString::fromLatin1(program))));
    }
    QVERIFY(m_dir.isValid());
    QVERIFY(QFile::exists(QStringLiteral(NORVANE_BINARY_DIR "/src/norvane-rdp")));

    // The server's account database: one user of the test domain.
    QProcess hash;
    // "-f sam" makes winpr-hash print an account line in SAM format on standard output, which is
    // saved as the server's sam-file.
    hash.start(QStringLiteral("winpr-hash"), QStringList() << "-u" << User << "-p" << Password
                                                          << "-d" << Domain << "-f" << "sam");
    QVERIFY(hash.waitForFinished(30000));
    QCOMPARE(hash.exitCode(), 0);
    const QString sam = m_dir.filePath(QStringLiteral("sam.txt"));
    QFile samFile(sam);
    QVERIFY(samFile.open(QIODevice::WriteOnly));
    samFile.write(hash.readAllStandardOutput());
    samFile.close();

    m_port = freePort();
    QVERIFY(m_port);
    QVERIFY(startServer(QStringLiteral("server-home")));

    QVERIFY(m_portal.start());
    TestHttpServer::Response config;
    // A small desktop size keeps the session window in fullSessionClosedByUser small on the shared
    // display.
    const QString text = QStringLiteral("screen mode id:i:1\r\ndesktopwidth:i:640\r\n"
                                        "desktopheight:i:480\r\nfull address:s:127.0.0.1:%1\r\n")
                             .arg(m_port);
    // The portal serves the configuration as a byte-order mark followed by UTF-16 text.
    config.body = QByteArray("\xff\xfe", 2)
        + QByteArray(reinterpret_cast<const char *>(text.utf16()), text.size() * 2);
    m_portal.setRoute(QStringLiteral("/config/desktop.rdp"), config);
}

// Starts the shadow server on m_port. It shares this test's display; its own
// configuration directory holds its certificate, so a new one means a new
// certificate.
bool TestRdpSession::startServer(const QString &home)
{
    const QString homePath = m_dir.filePath(home);
    if (!QDir().mkpath(homePath))
        return false;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // The server keeps its configuration, and so its certificate, under HOME and XDG_CONFIG_HOME,
    // so a different home gives a different certificate.
    env.insert(QStringLiteral("HOME"), homePath);
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), homePath + QLatin1String("/.config"));
    m_server.setProcessEnvironment(env);
    m_server.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    // Server errors go to the test's output; its standard output is discarded.
    m_server.setStandardOutputFile(QProcess::nullDevice());
    m_server.start(QStringLiteral("freerdp-shadow-cli"),
                   QStringList() << QStringLiteral("/port:%1").arg(m_port)
                                 << QStringLiteral("/bind-address:127.0.0.1")
                                 << QStringLiteral("/sec:nla")
                                 << QStringLiteral("/sam-file:%1").arg(m_dir.filePath(QStringLiteral("sam.txt"))));
    if (!m_server.waitForStarted(30000))
        return false;
    (void)QTest::qWaitFor([this] { return listening(m_port) || m_server.state() == QProcess::NotRunning; },
                    30000);
    return m_server.state() == QProcess::Running && listening(m_port);
}

void TestRdpSession::stopServer()
{
    if (m_server.state() != QProcess::NotRunning) {
        // SIGTERM first, and SIGKILL only if the server has not ended within 10 s.
        m_server.terminate();
        if (!m_server.waitForFinished(10000)) {
            m_server.kill();
            m_server.waitForFinished();
        }
    }
}

void TestRdpSession::cleanupTestCase()
{
    stopServer();
}

void TestRdpSession::init()
{
    TestEnvironment::clearSettings();
    TestEnvironment::setSetting(QStringLiteral("portal/host"), m_portal.host());
    TestEnvironment::setSetting(QStringLiteral("session/domain"), Domain);
    TestEnvironment::setSetting(QStringLiteral("session/client"),
                                QStringLiteral(NORVANE_BINARY_DIR "/src/norvane-rdp"));
}

Widget *TestRdpSession::activateService(const QString &password)
{
    // Stores the account the widget will use, with the password under test.
    TestEnvironment::rememberAccount(User, password);
    auto *widget = new Widget;
    // The widget must be shown on screen before it is driven; callers treat nullptr as a failure.
    if (!QTest::qWaitForWindowExposed(widget)) {
        delete widget;
        return nullptr;
    }
    auto *model = new QStandardItemModel;
    auto *item = new QStandardItem(QStringLiteral("Desktop"));
    // The configuration URL goes in Qt::UserRole + 1 of the only item, which startViewItem then
    // activates.
    item->setData(m_portal.url(QStringLiteral("/config/desktop.rdp")), Qt::UserRole + 1);
    model->appendRow(item);
    widget->showServices(model);
    widget->startViewItem(model->index(0, 0));
    return widget;
}

void TestRdpSession::authenticates_data()
{
    QTest::addColumn<QString>("password");
    QTest::addColumn<bool>("ok");
    QTest::newRow("right password") << Password << true;
    QTest::newRow("wrong password") << QStringLiteral("wrong!") << false;
}

void TestRdpSession::authenticates()
{
    QFETCH(QString, password);
    QFETCH(bool, ok);
    // With +auth-only xfreerdp only authenticates and exits, so no session window opens.
    TestEnvironment::setSetting(QStringLiteral("session/freerdp_args"),
                                QStringLiteral("+auth-only /sec:nla"));

    MessageLog log;
    QScopedPointer<Widget> widget(activateService(password));
    QVERIFY(widget);
    // The launcher appears only after the widget has fetched the configuration from the portal.
    QTRY_VERIFY_WITH_TIMEOUT(widget->findChild<RdpLauncher *>(), 30000);
    QPointer<RdpLauncher> launcher = widget->findChild<RdpLauncher *>();
    QSignalSpy result(launcher.data(), SIGNAL(startResult(bool)));

    QTRY_COMPARE_WITH_TIMEOUT(result.size(), 1, 60000);
    QCOMPARE(result.first().first().toBool(), ok);
    if (ok) {
        QTRY_VERIFY(widget->isHidden());
        // On success the window is hidden and minimized, and the launcher stays alive.
        QVERIFY(widget->windowState() & Qt::WindowMinimized);
        QVERIFY(launcher);
    } else {
        // On failure the launcher deletes itself, and after events are processed the window is
        // shown again and not minimized.
        QTRY_VERIFY(launcher.isNull());
        QCoreApplication::processEvents();
        QVERIFY(widget->isVisible());
        QVERIFY(!(widget->windowState() & Qt::WindowMinimized));
    }
    // No log message may contain the password, the wrong one included.
    for (const QString &message : log.messages())
        QVERIFY2(!message.contains(password), qPrintable(message));
}

void TestRdpSession::fullSessionClosedByUser()
{
    // Without +auth-only a real session window opens and stays until it is closed.
    TestEnvironment::setSetting(QStringLiteral("session/freerdp_args"), QStringLiteral("/sec:nla"));
    QScopedPointer<Widget> widget(activateService(Password));
    QVERIFY(widget);
    QTRY_VERIFY_WITH_TIMEOUT(widget->findChild<RdpLauncher *>(), 30000);
    QPointer<RdpLauncher> launcher = widget->findChild<RdpLauncher *>();
    QSignalSpy result(launcher.data(), SIGNAL(startResult(bool)));

    // The session window appears once the connection stands; the user closes it.
    // (QTRY evaluates its expression more than once: close only once.)
    int closed = 0;
    // The assignment records the count, so later evaluations stop at "closed" instead of sending
    // another close request.
    QTRY_VERIFY_WITH_TIMEOUT(closed || (closed = closeWindows("FreeRDP:")), 60000);
    QTRY_COMPARE_WITH_TIMEOUT(result.size(), 1, 60000);
    QCOMPARE(result.first().first().toBool(), true);
    // Closing the session normally still counts as a successful start.
    QTRY_VERIFY(widget->isHidden());
}

void TestRdpSession::changedCertificateRefused()
{
    TestEnvironment::setSetting(QStringLiteral("session/freerdp_args"),
                                QStringLiteral("+auth-only /sec:nla"));
    // The first pass uses the server the client has already met and expects success; the second
    // uses a new certificate at the same address and expects refusal under the /cert:tofu option
    // the client passes.
    for (const bool sameServer : {true, false}) {
        if (!sameServer) {
            // Same address, another certificate.
            stopServer();
            QVERIFY(startServer(QStringLiteral("other-server-home")));
        }
        QScopedPointer<Widget> widget(activateService(Password));
        QVERIFY(widget);
        QTRY_VERIFY_WITH_TIMEOUT(widget->findChild<RdpLauncher *>(), 30000);
        QSignalSpy result(widget->findChild<RdpLauncher *>(), SIGNAL(startResult(bool)));
        QTRY_COMPARE_WITH_TIMEOUT(result.size(), 1, 60000);
        QCOMPARE(result.first().first().toBool(), sameServer);
    }
}

QTEST_MAIN(TestRdpSession)
#include "tst_rdpsession.moc"
