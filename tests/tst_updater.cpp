/*
 * Tests the Updater's update check in two ways: the static version comparison, driven by a table
 * of cases, and the whole check against a local TestHttpServer that serves a descriptor at one
 * path. initTestCase sets the running version to 1.1.0, makes the locale codec UTF-8, starts the
 * server and points the "portal/host" setting at it. Before each test, init clears the recorded
 * requests and the route. runCheck starts one check, waits for the Updater to delete itself and
 * reports the checkCompleted arguments. The descriptor and error tests compare that result, the
 * server's requests and the MessageLog lines with each row's expectations.
 */
#include "testenvironment.h"
#include "testhttpserver.h"
#include "updater.h"

#include <QCoreApplication>
#include <QPointer>
#include <QSignalSpy>
#include <QTextCodec>
#include <QtTest>

// The update check against a real HTTP server on 127.0.0.1.
class TestUpdater : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();

    void isNewerVersion_data();
    void isNewerVersion();

    void descriptor_data();
    void descriptor();
    void logsBothVersionsWithContext();
    void httpError_data();
    void httpError();
    void noServer();
    void requestAddress();

private:
    // What runCheck saw: completed is true only if the Updater was destroyed within the wait;
    // haveNewer and url come from the first checkCompleted emission.
    struct Result
    {
        bool completed = false;
        int signalCount = 0;
        bool haveNewer = false;
        QString url;
    };
    Result runCheck();

    // Shared by every test; init() resets its routes and recorded requests, so each test serves
    // only its own body.
    TestHttpServer m_server;
};

// The descriptor path the Updater requests; requestAddress shows it is sent with a ?ver= query.
static const char CheckPath[] = "/saas/check.xml";

void TestUpdater::initTestCase()
{
    // The identity and text conversion that the program sets up at start.
    QCoreApplication::setApplicationVersion(QStringLiteral("%1.%2.%3").arg(1).arg(1).arg(0));
    QTextCodec::setCodecForLocale(QTextCodec::codecForName("UTF-8"));

    QVERIFY(m_server.start());
    // Settings are emptied first so that only the host below is present when checks run.
    TestEnvironment::clearSettings();
    TestEnvironment::setSetting(QStringLiteral("portal/host"), m_server.host());
}

void TestUpdater::init()
{
    m_server.clearRequests();
    // Without this, a route set by one data row could answer a later test that sets none.
    m_server.removeRoute(QLatin1String(CheckPath));
}

// Runs one check to its end: the signal, then the object's own deletion.
TestUpdater::Result TestUpdater::runCheck()
{
    Result result;
    // Owns the Updater, so one that never deletes itself is still freed when this returns.
    QObject parent;
    QPointer<Updater> updater = new Updater(&parent);
    // Both spies exist before checkForUpdate, so an emission made during the call is still caught.
    QSignalSpy completed(updater.data(), SIGNAL(checkCompleted(bool,QString)));
    QSignalSpy destroyed(updater.data(), SIGNAL(destroyed(QObject*)));
    updater->checkForUpdate();
    // The wait is for the Updater's self-deletion, not the signal. On a timeout, completed stays
    // false and the caller's QVERIFY fails.
    if (!destroyed.wait(10000))
        return result;
    result.completed = true;
    // Counted so that tests can demand exactly one emission per check.
    result.signalCount = completed.count();
    if (!completed.isEmpty()) {
        // Argument 0 is the bool and argument 1 the QString, in the order of
        // checkCompleted(bool,QString).
        result.haveNewer = completed.first().at(0).toBool();
        result.url = completed.first().at(1).toString();
    }
    return result;
}

void TestUpdater::isNewerVersion_data()
{
    QTest::addColumn<QString>("current");
    QTest::addColumn<QString>("offered");
    QTest::addColumn<bool>("newer");

    // Matches the application version set in initTestCase.
    const QString running = QStringLiteral("%1.%2.%3").arg(1).arg(1).arg(0);
    QTest::newRow("1.2") << running << "1.2" << true;
    QTest::newRow("1.1.0.1") << running << "1.1.0.1" << true;
    QTest::newRow("2") << running << "2" << true;
    // Parts compare as numbers, not text: minor 10 against 1 makes 1.10 newer than 1.1.0.
    QTest::newRow("1.10") << running << "1.10" << true;
    QTest::newRow("1.1") << running << "1.1" << false;
    QTest::newRow("identical") << running << "1.1.0" << false;
    QTest::newRow("1.0.9") << running << "1.0.9" << false;
    QTest::newRow("1.1.0.0") << running << "1.1.0.0" << false;
    QTest::newRow("letter counts as 0") << running << "1.1.a" << false;
    // The letter reads as 0: 1.0.5 is below 1.1.0 even though the last part is larger.
    QTest::newRow("letter in a deciding part") << running << "1.a.5" << false;
    QTest::newRow("empty offered") << running << "" << false;
    QTest::newRow("offered 0") << running << "0" << false;
    QTest::newRow("older major, newer minor") << running << "0.9.9" << false;

    QTest::newRow("1.10 over 1.9") << "1.9" << "1.10" << true;
    QTest::newRow("1.9 under 1.10") << "1.10" << "1.9" << false;
    // The empty part between dots counts as 0: 1.0.2 is below 1.1.0, equal to 1.0.2, below 1.0.3.
    QTest::newRow("1..2 under 1.1.0") << running << "1..2" << false;
    QTest::newRow("1..2 over 1.0.1") << "1.0.1" << "1..2" << true;
    QTest::newRow("1..2 equals 1.0.2") << "1.0.2" << "1..2" << false;
    QTest::newRow("1.0.3 over 1..2") << "1..2" << "1.0.3" << true;
    QTest::newRow("trailing dot") << running << "1.1." << false;
    QTest::newRow("leading zeros equal") << running << "01.01.00" << false;
    QTest::newRow("leading zeros newer") << running << "1.01.01" << true;
    // "010" reads as decimal 10, not octal 8, so it beats 7.
    QTest::newRow("leading zero not octal") << "1.7" << "1.010" << true;
    QTest::newRow("int max") << running << "2147483647" << true;
    // 2147483648 does not fit an int and reads as 0, so the version is 0 against 1.
    QTest::newRow("past int range is 0") << running << "2147483648" << false;
    QTest::newRow("past int range in minor") << running << "1.99999999999" << false;
    // The current major part is past int range and reads as 0, so the offered 1 is newer.
    QTest::newRow("current past int range") << "99999999999.5" << "1" << true;
    QTest::newRow("negative part") << running << "1.1.-1" << false;
    // Empty versions behave as all zeros: nothing beats 0.0, but 0.0.1 does.
    QTest::newRow("both empty") << "" << "" << false;
    QTest::newRow("empty current") << "" << "0.0.1" << true;
    QTest::newRow("empty current, zero offered") << "" << "0.0" << false;
    QTest::newRow("same text, not numeric") << "x" << "x" << false;
}

void TestUpdater::isNewerVersion()
{
    QFETCH(QString, current);
    QFETCH(QString, offered);
    QFETCH(bool, newer);
    QCOMPARE(Updater::isNewerVersion(current, offered), newer);
}

void TestUpdater::descriptor_data()
{
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<bool>("newer");
    QTest::addColumn<QString>("url");
    QTest::addColumn<QStringList>("offeredLogged"); // one entry per "version" element

    QTest::newRow("newer with download")
        << QByteArray("<?xml version=\"1.0\"?><update><version value=\"1.2\"/>"
                      "<download url=\"http://dl.example/setup-1.2.exe\"/></update>")
        << true << "http://dl.example/setup-1.2.exe" << QStringList{"1.2"};
    QTest::newRow("same version")
        << QByteArray("<update><version value=\"1.1.0\"/><download url=\"http://dl.example/a\"/></update>")
        << false << "http://dl.example/a" << QStringList{"1.1.0"};
    // Each version element is compared and logged in turn. The last one decides the result.
    QTest::newRow("second version decides, older")
        << QByteArray("<update><version value=\"2.0\"/><version value=\"1.0.9\"/></update>")
        << false << "" << QStringList{"2.0", "1.0.9"};
    QTest::newRow("second version decides, newer")
        << QByteArray("<update><version value=\"1.0\"/><version value=\"1.2\"/></update>")
        << true << "" << QStringList{"1.0", "1.2"};
    QTest::newRow("download before version")
        << QByteArray("<update><download url=\"https://dl.example/x.msi\"/><version value=\"1.1.1\"/></update>")
        << true << "https://dl.example/x.msi" << QStringList{"1.1.1"};
    QTest::newRow("no download")
        << QByteArray("<update><version value=\"3\"/></update>")
        << true << "" << QStringList{"3"};
    QTest::newRow("last download wins")
        << QByteArray("<update><download url=\"http://a/\"/><version value=\"1.2\"/>"
                      "<download url=\"http://b/\"/></update>")
        << true << "http://b/" << QStringList{"1.2"};
    // A later download element without a url leaves the url empty.
    QTest::newRow("last download without url")
        << QByteArray("<update><download url=\"http://a/\"/><version value=\"1.2\"/><download/></update>")
        << true << "" << QStringList{"1.2"};
    // Elements are matched by local name at any depth under any root, and their text and other
    // attributes are ignored.
    QTest::newRow("any depth, any root")
        << QByteArray("<portal><client name=\"x\"><release><version value=\"1.3\">text</version>"
                      "</release><links><p><download url=\"http://deep/\" kind=\"full\"/></p>"
                      "</links></client></portal>")
        << true << "http://deep/" << QStringList{"1.3"};
    QTest::newRow("namespaced local name")
        << QByteArray("<u:update xmlns:u=\"urn:x\"><u:version value=\"1.2\"/>"
                      "<u:download url=\"http://ns/\"/></u:update>")
        << true << "http://ns/" << QStringList{"1.2"};
    QTest::newRow("names are case-sensitive")
        << QByteArray("<update><Version value=\"9\"/><DOWNLOAD url=\"http://x/\"/></update>")
        << false << "" << QStringList{};
    // A version without a value is logged as empty and is not newer. The download url is still
    // read.
    QTest::newRow("version without value")
        << QByteArray("<update><version/><download url=\"http://x/\"/></update>")
        << false << "http://x/" << QStringList{""};
    // A document cut off early still yields what was read before the end.
    QTest::newRow("cut off after version start tag")
        << QByteArray("<update><download url=\"http://cut/\"/><version value=\"1.2\">")
        << true << "http://cut/" << QStringList{"1.2"};
    // </update> does not match the open <broken>. Reading stops there, so the later download and
    // version are never seen.
    QTest::newRow("parse error keeps what was read")
        << QByteArray("<update><version value=\"1.5\"/><download url=\"http://before/\"/>"
                      "<broken></update><download url=\"http://after/\"/><version value=\"1.0\"/>")
        << true << "http://before/" << QStringList{"1.5"};
    QTest::newRow("not xml")
        << QByteArray("<html><body>version 9</body>")
        << false << "" << QStringList{};
    QTest::newRow("empty body") << QByteArray() << false << "" << QStringList{};
    // The value is logged decoded as UTF-8; its leading part 2 already exceeds 1.
    QTest::newRow("non-ASCII version text")
        << QByteArray("<update><version value=\"2.0-\xd0\xb1\xd0\xb5\xd1\x82\xd0\xb0\"/></update>")
        << true << "" << QStringList{QString::fromUtf8("2.0-\xd0\xb1\xd0\xb5\xd1\x82\xd0\xb0")};
}

void TestUpdater::descriptor()
{
    QFETCH(QByteArray, body);
    QFETCH(bool, newer);
    QFETCH(QString, url);
    QFETCH(QStringList, offeredLogged);

    TestHttpServer::Response response;
    response.body = body;
    response.contentType = "text/xml";
    m_server.setRoute(QLatin1String(CheckPath), response);

    // Created before the check so that it captures every message the Updater writes during it.
    MessageLog log;
    const Result result = runCheck();
    QVERIFY(result.completed);
    QCOMPARE(result.signalCount, 1);
    QCOMPARE(result.haveNewer, newer);
    QCOMPARE(result.url, url);

    QStringList expectedLog;
    for (const QString &offered : offeredLogged)
        expectedLog << QStringLiteral("version: 1.1.0") << QStringLiteral("new version: ") + offered;
    QCOMPARE(log.messages(), expectedLog);
}

void TestUpdater::logsBothVersionsWithContext()
{
    TestHttpServer::Response response;
    response.body = "<update><version value=\"1.2\"/></update>";
    m_server.setRoute(QLatin1String(CheckPath), response);

    MessageLog log;
    QVERIFY(runCheck().completed);
    // Each captured line must name the updater's source file and the function that logged it.
    const QStringList lines = log.withContext();
    QCOMPARE(lines.size(), 2);
    for (const QString &line : lines) {
        QVERIFY2(line.contains(QLatin1String("updater.cpp:")), qPrintable(line));
        QVERIFY2(line.contains(QLatin1String("handleNetworkData")), qPrintable(line));
    }
}

void TestUpdater::httpError_data()
{
    QTest::addColumn<int>("status");
    QTest::newRow("500") << 500;
    QTest::newRow("404") << 404;
    QTest::newRow("403") << 403;
}

void TestUpdater::httpError()
{
    QFETCH(int, status);
    // A body that would announce a newer version if it were read.
    TestHttpServer::Response response;
    response.status = status;
    response.body = "<update><version value=\"9\"/><download url=\"http://x/\"/></update>";
    m_server.setRoute(QLatin1String(CheckPath), response);

    MessageLog log;
    const Result result = runCheck();
    QVERIFY(result.completed);
    QCOMPARE(result.signalCount, 1);
    // With an error status the body is not read: no newer version, an empty url and no log lines.
    QCOMPARE(result.haveNewer, false);
    QCOMPARE(result.url, QString());
    QCOMPARE(log.messages(), QStringList());
    // One request only: the failed status does not cause a retry.
    QCOMPARE(m_server.requests(QLatin1String(CheckPath)).size(), 1);
}

void TestUpdater::noServer()
{
    // A port that was just free: the connection is refused.
    QString host;
    {
        TestHttpServer gone;
        QVERIFY(gone.start());
        host = gone.host();
    }
    TestEnvironment::setSetting(QStringLiteral("portal/host"), host);

    MessageLog log;
    const Result result = runCheck();
    // Restored before any QVERIFY can return early; init does not reset settings, so a dead host
    // left here would break the tests that follow.
    TestEnvironment::setSetting(QStringLiteral("portal/host"), m_server.host());
    QVERIFY(result.completed);
    QCOMPARE(result.signalCount, 1);
    QCOMPARE(result.haveNewer, false);
    QCOMPARE(result.url, QString());
    QCOMPARE(log.messages(), QStringList());
}

void TestUpdater::requestAddress()
{
    TestHttpServer::Response response;
    response.body = "<update/>";
    m_server.setRoute(QLatin1String(CheckPath), response);

    QVERIFY(runCheck().completed);
    const QList<TestHttpServer::Request> requests = m_server.requests();
    QCOMPARE(requests.size(), 1);
    const TestHttpServer::Request &request = requests.first();
    QCOMPARE(request.method, QByteArray("GET"));
    // The query carries the application version set in initTestCase.
    QCOMPARE(request.target, QByteArray("/saas/check.xml?ver=1.1.0"));
    // Header names are looked up in lower case; the Host header must be the server's own address.
    QCOMPARE(request.headers.value("host"), m_server.host().toUtf8());
    // The check sends no cookies and no credentials.
    QVERIFY(!request.headers.contains("cookie"));
    QVERIFY(!request.headers.contains("authorization"));
}

// A QCoreApplication is enough: these tests need no widgets.
QTEST_GUILESS_MAIN(TestUpdater)
#include "tst_updater.moc"
