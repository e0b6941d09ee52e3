/*
 * Tests for starting a service from the main window. Each test remembers an account, waits for the
 * window to appear and fills its list with two items whose configurations the local server
 * delivers. The client program named by StandIn records every configuration it gets into a fresh
 * temporary directory. The tests then check the configuration, the request count and what the
 * window does once the client ends. Environment variables set in init or in a test pick how that
 * client exits and whether it waits for a release file.
 */
#include "configreceiver.h"
#include "rdplauncher.h"
#include "settings.h"
#include "testenvironment.h"
#include "testhttpserver.h"
#include "widget.h"

#include <QDir>
#include <QListView>
#include <QPointer>
#include <QSignalSpy>
#include <QStandardItemModel>
#include <QSystemTrayIcon>
#include <QTemporaryDir>
#include <QtTest>

// Activating a service in the main window: the configuration request, the
// session it starts with a stand-in client program, and what the window does
// with the result.
class TestActivation : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void activationStartsSession_data();
    void activationStartsSession();
    void startServiceNeedsCurrentItem_data();
    void startServiceNeedsCurrentItem();
    void twoActivationsTwoSessions();

private:
    Widget *makeWidget(const QString &login);
    QListView *showServices(Widget *widget);
    QStringList recordedConfigs() const;
    void releaseClients();

    TestHttpServer m_server;
    QScopedPointer<QTemporaryDir> m_record;
};

// The client script path is built at compile time from the test data directory.
static const char StandIn[] = NORVANE_TEST_DATA_DIR "/stand-in-client.sh";
static const QString Password = QStringLiteral("S3cret!x");

// Prefixes the bytes FF FE and copies the raw UTF-16 units of the text, so the body is
// little-endian only on little-endian hosts.
static QByteArray rdp(const QString &text)
{
    return QByteArray("\xff\xfe", 2)
        + QByteArray(reinterpret_cast<const char *>(text.utf16()), text.size() * 2);
}

void TestActivation::initTestCase()
{
    QVERIFY(m_server.start());
    TestHttpServer::Response one;
    one.body = rdp(QStringLiteral("full address:s:one.example\r\n"));
    m_server.setRoute(QStringLiteral("/config/one.rdp"), one);
    TestHttpServer::Response two;
    two.body = rdp(QStringLiteral("full address:s:two.example\r\n"));
    m_server.setRoute(QStringLiteral("/config/two.rdp"), two);
}

void TestActivation::init()
{
    // Each test gets a new record directory, so configurations from earlier tests are never
    // counted.
    m_record.reset(new QTemporaryDir);
    QVERIFY(m_record->isValid());
    qputenv("STANDIN_RECORD_DIR", QFile::encodeName(m_record->path()));
    qputenv("STANDIN_EXIT", "0");
    // Without STANDIN_HOLD the tests never write a release file, so only the tests that set it
    // rely on releaseClients.
    qunsetenv("STANDIN_HOLD");
    m_server.clearRequests();

    TestEnvironment::clearSettings();
    // Every request of the window goes to the local server; only the
    // configurations are served there.
    TestEnvironment::setSetting(QStringLiteral("portal/host"), m_server.host());
    TestEnvironment::setSetting(QStringLiteral("session/domain"), QStringLiteral("TESTDOM"));
    TestEnvironment::setSetting(QStringLiteral("session/client"), QString::fromUtf8(StandIn));
}

void TestActivation::cleanup()
{
    // Writes the release file even after a failed test, so a client that is still holding can end.
    releaseClients();
}

Widget *TestActivation::makeWidget(const QString &login)
{
    // Stores the account with storePassword left at true, which is what makes the window sign in
    // without a prompt.
    TestEnvironment::rememberAccount(login, Password);
    auto *widget = new Widget;
    // A remembered account signs in and shows the window at once.
    if (!QTest::qWaitForWindowExposed(widget)) {
        delete widget;
        return nullptr;
    }
    return widget;
}

QListView *TestActivation::showServices(Widget *widget)
{
    auto *model = new QStandardItemModel;
    auto *one = new QStandardItem(QStringLiteral("One"));
    // Qt::UserRole + 1 holds the configuration URL of the item, and every item points to a route
    // that initTestCase set up.
    one->setData(m_server.url(QStringLiteral("/config/one.rdp")), Qt::UserRole + 1);
    auto *two = new QStandardItem(QStringLiteral("Two"));
    two->setData(m_server.url(QStringLiteral("/config/two.rdp")), Qt::UserRole + 1);
    model->appendRow(one);
    model->appendRow(two);
    widget->showServices(model);
    // Returns the first QListView child of the window, or nullptr when there is none.
    return widget->findChild<QListView *>();
}

QStringList TestActivation::recordedConfigs() const
{
    QStringList configs;
    const QDir dir(m_record->path());
    for (const QString &name : dir.entryList(QStringList() << QStringLiteral("*.arg"), QDir::Files)) {
        // For every "X.arg" the client wrote, the matching "X.rdp" holds the configuration it
        // received.
        QFile file(dir.filePath(QString(name).replace(QLatin1String(".arg"), QLatin1String(".rdp"))));
        if (file.open(QIODevice::ReadOnly)) {
            // Skips the two-byte mark at the start. If the byte count is odd, the last byte is
            // left out by the division by 2.
            const QByteArray bytes = file.readAll().mid(2);
            configs << QString::fromUtf16(reinterpret_cast<const char16_t *>(bytes.constData()),
                                          bytes.size() / 2);
        }
    }
    // Sorting puts the one.example configuration before the two.example one, whatever the file
    // names are.
    configs.sort();
    return configs;
}

void TestActivation::releaseClients()
{
    QFile(m_record->path() + QLatin1String("/release")).open(QIODevice::WriteOnly);
}

void TestActivation::activationStartsSession_data()
{
    QTest::addColumn<QString>("login");
    QTest::addColumn<QByteArray>("exit");
    QTest::addColumn<QString>("userName");
    QTest::addColumn<bool>("ok");

    // The expected user name is "TESTDOM\\" followed by the login unchanged. For example,
    // "other\\petrov" becomes "TESTDOM\\other\\petrov", and surrounding spaces stay.
    QTest::newRow("session ends normally") << QStringLiteral("ivanov") << QByteArray("0")
                                           << QStringLiteral("TESTDOM\\ivanov") << true;
    QTest::newRow("login with a backslash") << QStringLiteral("other\\petrov") << QByteArray("0")
                                            << QStringLiteral("TESTDOM\\other\\petrov") << true;
    QTest::newRow("login kept as typed") << QStringLiteral(" Сидоров ") << QByteArray("0")
                                         << QStringLiteral("TESTDOM\\ Сидоров ") << true;
    QTest::newRow("client ends with 1") << QStringLiteral("ivanov") << QByteArray("1")
                                        << QStringLiteral("TESTDOM\\ivanov") << false;
    // With "1" or "crash", ok is false, which means the window must stay visible and not
    // minimised.
    QTest::newRow("client crashes") << QStringLiteral("ivanov") << QByteArray("crash")
                                    << QStringLiteral("TESTDOM\\ivanov") << false;
}

void TestActivation::activationStartsSession()
{
    QFETCH(QString, login);
    QFETCH(QByteArray, exit);
    QFETCH(QString, userName);
    QFETCH(bool, ok);
    qputenv("STANDIN_EXIT", exit);
    qputenv("STANDIN_HOLD", "1");

    QScopedPointer<Widget> widget(makeWidget(login));
    QVERIFY(widget);
    QListView *view = showServices(widget.data());
    QVERIFY(view);

    // Activated from the keyboard, as a double click would.
    view->setFocus();
    view->setCurrentIndex(view->model()->index(0, 0));
    // Return on the current index activates the first item, the same as a double click would.
    QTest::keyClick(view, Qt::Key_Return);

    QTRY_COMPARE_WITH_TIMEOUT(recordedConfigs().size(), 1, 20000);
    // Exactly one configuration request reaches the server for one activation.
    QCOMPARE(m_server.requests(QStringLiteral("/config/one.rdp")).size(), 1);
    const QStringList lines = recordedConfigs().first().split(QStringLiteral("\r\n"));
    QCOMPARE(lines.value(0), QStringLiteral("full address:s:one.example"));
    // The server's address line comes first, and the username line is added by the client code.
    QVERIFY(lines.contains(QStringLiteral("username:s:") + userName));

    QPointer<RdpLauncher> launcher = widget->findChild<RdpLauncher *>();
    QVERIFY(launcher);
    // The spy is attached before releaseClients, so the single startResult emission cannot be
    // missed. The window is still visible while the client holds.
    QSignalSpy result(launcher.data(), SIGNAL(startResult(bool)));
    QVERIFY(widget->isVisible());
    releaseClients();
    QTRY_COMPARE_WITH_TIMEOUT(result.size(), 1, 20000);
    QCOMPARE(result.first().first().toBool(), ok);

    if (ok) {
        // Minimised into the tray.
        QVERIFY(widget->windowState() & Qt::WindowMinimized);
        QTRY_VERIFY(widget->isHidden());
        auto *tray = widget->findChild<QSystemTrayIcon *>();
        QVERIFY(tray && tray->isVisible());
    } else {
        // After a failure the launcher is deleted. processEvents lets pending window changes run
        // before the state is checked.
        QTRY_VERIFY(launcher.isNull());
        QCoreApplication::processEvents();
        QVERIFY(widget->isVisible());
        QVERIFY(!(widget->windowState() & Qt::WindowMinimized));
    }
}

void TestActivation::startServiceNeedsCurrentItem_data()
{
    QTest::addColumn<bool>("current");
    QTest::newRow("no current item") << false;
    QTest::newRow("current item") << true;
}

void TestActivation::startServiceNeedsCurrentItem()
{
    QFETCH(bool, current);
    QScopedPointer<Widget> widget(makeWidget(QStringLiteral("ivanov")));
    QVERIFY(widget);
    QListView *view = showServices(widget.data());
    view->setCurrentIndex(current ? view->model()->index(1, 0) : QModelIndex());

    widget->startService();
    // Counted right after the call, before the event loop runs, so a ConfigReceiver must be
    // created synchronously, and only when there is a current item.
    QCOMPARE(widget->findChildren<ConfigReceiver *>().size(), current ? 1 : 0);
    if (current) {
        QTRY_COMPARE_WITH_TIMEOUT(recordedConfigs().size(), 1, 20000);
        // The current item is row 1, so the configuration comes from two.example.
        QVERIFY(recordedConfigs().first().startsWith(QStringLiteral("full address:s:two.example")));
    }
}

void TestActivation::twoActivationsTwoSessions()
{
    qputenv("STANDIN_HOLD", "1");
    QScopedPointer<Widget> widget(makeWidget(QStringLiteral("ivanov")));
    QVERIFY(widget);
    QListView *view = showServices(widget.data());
    // Two activations in a row with no wait between them. Because of STANDIN_HOLD both clients
    // stay alive, so two launchers must exist together.
    widget->startViewItem(view->model()->index(0, 0));
    widget->startViewItem(view->model()->index(1, 0));

    QTRY_COMPARE_WITH_TIMEOUT(recordedConfigs().size(), 2, 20000);
    const QStringList configs = recordedConfigs();
    QVERIFY(configs.at(0).startsWith(QStringLiteral("full address:s:one.example")));
    QVERIFY(configs.at(1).startsWith(QStringLiteral("full address:s:two.example")));
    const QList<RdpLauncher *> launchers = widget->findChildren<RdpLauncher *>();
    QCOMPARE(launchers.size(), 2);

    releaseClients();
    // The window hides only after the released clients have ended.
    QTRY_VERIFY_WITH_TIMEOUT(widget->isHidden(), 20000);
}

QTEST_MAIN(TestActivation)
#include "tst_activation.moc"
