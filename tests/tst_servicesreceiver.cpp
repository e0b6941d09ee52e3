/*
 * Tests ServicesReceiver against a local TestHttpServer. Each test routes a services list to
 * /saas/services.xml, builds a Run (a receiver owned by a parent QObject), calls receiveServices
 * and waits for servicesReceived to hand over a model. The test then reads each row's display
 * text, config address role and decoration. init starts a fresh server for every test, with fixed
 * icon routes plus held.png, whose handler blocks on a shared Gate until the test or cleanup
 * releases it. Other checks cover what the receiver does once it has handed over or lost its
 * parent, the exact request it sends, and the messages it writes, as captured by MessageLog.
 */
#include "servicesreceiver.h"
#include "testenvironment.h"
#include "testhttpserver.h"

#include <QBuffer>
#include <QIcon>
#include <QImage>
#include <QPointer>
#include <QSignalSpy>
#include <QStandardItemModel>
#include <QUrl>
#include <QtTest>

#include <condition_variable>
#include <memory>
#include <mutex>

namespace {

// The role that the tests read a row's configuration address from, alongside Qt::DisplayRole for
// the title and Qt::DecorationRole for the icon.
const int ConfigUrlRole = Qt::UserRole + 1;

QByteArray readFixture(const QString &name)
{
    // The directory macro is a string literal, so it joins the literal at compile time. A file
    // that cannot be opened gives an empty array, and each caller rejects that with QVERIFY before
    // using it.
    QFile file(QStringLiteral(NORVANE_TEST_DATA_DIR "/services/") + name);
    if (!file.open(QIODevice::ReadOnly))
        return QByteArray();
    return file.readAll();
}

QImage normalised(const QImage &image)
{
    // Both images go through one pixel format before comparing, so two icons whose pixels match
    // but whose formats differ still compare equal.
    return image.convertToFormat(QImage::Format_ARGB32_Premultiplied);
}

// "none" (no decoration), "empty" (a null icon), "default" (the built-in
// service icon) or "WxH", the size of a downloaded image.
QString describeIcon(const QVariant &decoration)
{
    // An invalid QVariant means the row has no decoration role at all. This is kept apart from a
    // QIcon that is present but null.
    if (!decoration.isValid())
        return QStringLiteral("none");
    if (decoration.userType() != qMetaTypeId<QIcon>())
        return QStringLiteral("not an icon");
    const QIcon icon = decoration.value<QIcon>();
    if (icon.isNull())
        return QStringLiteral("empty");
    // Every image the tests serve yields an icon with exactly one size, so any other count is
    // reported as a count rather than a size.
    const QList<QSize> sizes = icon.availableSizes();
    if (sizes.size() != 1)
        return QStringLiteral("%1 sizes").arg(sizes.size());
    const QSize size = sizes.first();
    const QImage defaultImage(QStringLiteral(":/images/service.png"));
    // The single size is rendered and compared pixel for pixel with the built-in image, which
    // initTestCase requires to be 96x96. A downloaded 96x96 copy of that same image would also
    // read as "default".
    if (normalised(icon.pixmap(size).toImage()) == normalised(defaultImage))
        return QStringLiteral("default");
    return QStringLiteral("%1x%2").arg(size.width()).arg(size.height());
}

// Holds an answer back until the test releases it.
struct Gate
{
    std::mutex mutex;
    std::condition_variable opened;
    // Guarded by mutex. Once open is set it stays set, so a release that comes before the handler
    // reaches wait still lets it through, and a second release does no harm.
    bool open = false;

    void wait()
    {
        std::unique_lock<std::mutex> lock(mutex);
        // The predicate form re-checks open after every wake-up, so a spurious wake cannot let the
        // held answer out early.
        opened.wait(lock, [this] { return open; });
    }
    void release()
    {
        std::lock_guard<std::mutex> lock(mutex);
        open = true;
        // Every waiter is woken, because more than one request for held.png may be blocked at
        // once.
        opened.notify_all();
    }
};

// One receiver, as the main window uses it: a child of a parent object.
struct Run
{
    // Declared first, so it is built before the receiver and destroyed after the spy and pointer.
    // Destroying it deletes the receiver, the way the main window's destruction would.
    QObject parent;
    // QPointer lets tests see the receiver delete itself: it turns null without touching freed
    // memory.
    QPointer<ServicesReceiver> receiver = new ServicesReceiver(&parent);
    // Built after receiver because of declaration order, so receiver.data() already points at the
    // live object when the spy connects.
    QSignalSpy received{receiver.data(), SIGNAL(servicesReceived(QAbstractItemModel*))};

    void start(const QString &login = QStringLiteral("user"),
               const QString &password = QStringLiteral("secret"))
    {
        receiver->receiveServices(login, password);
    }

    // The handed-over model, owned by the caller; null if nothing came.
    std::unique_ptr<QAbstractItemModel> waitForModel()
    {
        // A signal that already fired is used as is. Otherwise this waits up to 10 seconds, and a
        // timeout returns null for the caller's QVERIFY to reject.
        if (received.isEmpty() && !received.wait(10000))
            return nullptr;
        // Takes the model from the first emission's only argument and owns it. buildsRowsFromList
        // checks that the model has no parent, so no other owner deletes it too.
        return std::unique_ptr<QAbstractItemModel>(
            qvariant_cast<QAbstractItemModel *>(received.first().first()));
    }
};

// The receiver's own messages, without anything Qt itself wrote.
QStringList ownMessages(const MessageLog &log)
{
    QStringList own;
    const QStringList lines = log.withContext();
    const QStringList texts = log.messages();
    // The two log views are paired by index, bounded by the shorter one. A message counts as the
    // receiver's when its context line names servicesreceiver.cpp.
    for (int i = 0; i < lines.size() && i < texts.size(); ++i) {
        if (lines.at(i).contains(QLatin1String("servicesreceiver.cpp:")))
            own << texts.at(i);
    }
    return own;
}

} // namespace

class TestServicesReceiver : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void buildsRowsFromList_data();
    void buildsRowsFromList();
    void decodesIconFormats_data();
    void decodesIconFormats();
    void readsDeclaredEncodings_data();
    void readsDeclaredEncodings();
    void handsOverErrorModel_data();
    void handsOverErrorModel();
    void handsOverAfterLastIconReply();
    void emitsNothingWithoutList_data();
    void emitsNothingWithoutList();
    void parentGoneWhileIconsPending();
    void sendsLoginAndDigestUnchanged_data();
    void sendsLoginAndDigestUnchanged();
    void writesDebugMessages_data();
    void writesDebugMessages();

private:
    std::unique_ptr<TestHttpServer> m_server;
    std::shared_ptr<Gate> m_gate;
};

void TestServicesReceiver::initTestCase()
{
    // Registered so QSignalSpy can record the QAbstractItemModel* argument of servicesReceived and
    // qvariant_cast can read it back.
    qRegisterMetaType<QAbstractItemModel *>();
    // The default icon must be there, or "default" could never be told apart.
    QCOMPARE(QImage(QStringLiteral(":/images/service.png")).size(), QSize(96, 96));
}

void TestServicesReceiver::init()
{
    // A new server per test, so routes and recorded requests never carry over from the previous
    // test.
    m_server.reset(new TestHttpServer);
    QVERIFY(m_server->start());
    // Settings are cleared first, so portal/host is the only setting present and points the
    // receiver at this server.
    TestEnvironment::clearSettings();
    TestEnvironment::setSetting(QStringLiteral("portal/host"), m_server->host());

    auto png = [](int width, int height) {
        TestHttpServer::Response response;
        response.body = TestEnvironment::pngImage(width, height);
        response.contentType = "image/png";
        return response;
    };
    // Each icon has its own size, so describeIcon's "WxH" result shows which address a row's icon
    // came from, e.g. 16x8 means a.png.
    m_server->setRoute(QStringLiteral("/icons/a.png"), png(16, 8));
    m_server->setRoute(QStringLiteral("/icons/b.png"), png(24, 12));
    m_server->setRoute(QStringLiteral("/icons/c.png"), png(40, 20));
    m_server->setRoute(QStringLiteral("/icons/big.png"), png(300, 170));
    // The list addresses this file as %7ed.png. Reaching this route shows the receiver fetches the
    // address as URL parsing normalises it.
    m_server->setRoute(QStringLiteral("/icons/~d.png"), png(12, 34));
    TestHttpServer::Response text;
    text.body = "this is not an image";
    text.contentType = "text/plain";
    // A 200 answer that is not an image, served to tell a body that fails to decode from a missing
    // one.
    m_server->setRoute(QStringLiteral("/icons/text"), text);
    m_gate = std::make_shared<Gate>();
    // The handler captures its own shared_ptr, so the Gate stays alive for as long as the server
    // can still call it, even after m_gate is replaced.
    std::shared_ptr<Gate> gate = m_gate;
    m_server->setRoute(QStringLiteral("/icons/held.png"),
                       TestHttpServer::Handler([gate](const TestHttpServer::Request &) {
                           gate->wait();
                           TestHttpServer::Response response;
                           response.body = TestEnvironment::pngImage(20, 20);
                           return response;
                       }));
}

void TestServicesReceiver::cleanup()
{
    // Released before the server is destroyed, so a handler still blocked on held.png returns
    // instead of hanging the shutdown.
    m_gate->release();
    m_server.reset();
}

void TestServicesReceiver::buildsRowsFromList_data()
{
    // In every list, ICONS is a placeholder that is replaced with the server's /icons address
    // before the list is served.
    QTest::addColumn<QByteArray>("list");
    QTest::addColumn<QStringList>("titles");
    QTest::addColumn<QStringList>("configUrls");
    QTest::addColumn<QStringList>("icons");
    // The number of requests the server saw under /icons/. This shows which icons were fetched,
    // not just which ones ended up displayed.
    QTest::addColumn<int>("iconRequests");

    QTest::newRow("three services in document order")
        << QByteArray("<services>"
                      "<service><icon src='ICONS/c.png'/><title value='Gamma'/>"
                      "<file os='windows' src='http://cfg/3'/></service>"
                      "<service><title value='Alpha'/><file os='windows' src='http://cfg/1'/>"
                      "<icon src='ICONS/a.png'/></service>"
                      "<service><file os='windows' src='http://cfg/2'/><icon src='ICONS/b.png'/>"
                      "<title value='Beta'/></service>"
                      "</services>")
        << QStringList{"Gamma", "Alpha", "Beta"}
        << QStringList{"http://cfg/3", "http://cfg/1", "http://cfg/2"}
        << QStringList{"40x20", "16x8", "24x12"} << 3;
    // The second service has no file and still becomes a row with an empty address. Only two icon
    // requests are made, because the third service names no icon.
    QTest::newRow("missing title, file and icon")
        << QByteArray("<r><service><icon src='ICONS/a.png'/><file os='windows' src='http://cfg/1'/></service>"
                      "<service><title value='No file'/><icon src='ICONS/b.png'/></service>"
                      "<service><title value='No icon'/><file os='windows' src='http://cfg/3'/></service></r>")
        << QStringList{"", "No file", "No icon"}
        << QStringList{"http://cfg/1", "", "http://cfg/3"}
        << QStringList{"16x8", "24x12", "default"} << 2;
    // Only a file whose os attribute is exactly lowercase windows counts. Here it is the fourth
    // file element, after Windows, linux and one with no os.
    QTest::newRow("os is compared exactly")
        << QByteArray("<r><service><title value='x'/><file os='Windows' src='http://cfg/W'/>"
                      "<file os='linux' src='http://cfg/l'/><file src='http://cfg/none'/>"
                      "<file os='windows' src='http://cfg/w'/></service></r>")
        << QStringList{"x"} << QStringList{"http://cfg/w"} << QStringList{"default"} << 0;
    // The rows show that title, icon and file only count inside a service. 0 requests means the
    // stray icons were not even fetched.
    QTest::newRow("elements outside a service are ignored")
        << QByteArray("<r><title value='stray'/><icon src='ICONS/a.png'/>"
                      "<file os='windows' src='http://cfg/stray'/>"
                      "<service><title value='Only'/></service>"
                      "<icon src='ICONS/b.png'/><title value='after'/></r>")
        << QStringList{"Only"} << QStringList{""} << QStringList{"default"} << 0;
    QTest::newRow("names are case-sensitive")
        << QByteArray("<r><Service><title value='upper'/></Service>"
                      "<service><Title value='no'/><ICON src='ICONS/a.png'/><title value='lower'/></service></r>")
        << QStringList{"lower"} << QStringList{""} << QStringList{"default"} << 0;
    // Services are found at any nesting depth, and prefixed names match by local name. A title
    // wrapped in another element inside the service still counts.
    QTest::newRow("services at any depth, local names")
        << QByteArray("<p:r xmlns:p='urn:portal'><group><deeper><p:service><p:title value='Deep'/>"
                      "<p:icon src='ICONS/a.png'/></p:service></deeper></group>"
                      "<service><wrap><title value='Wrapped'/></wrap></service></p:r>")
        << QStringList{"Deep", "Wrapped"} << QStringList{"", ""} << QStringList{"16x8", "default"} << 1;
    QTest::newRow("error inside a service is ignored")
        << QByteArray("<r><service><title value='Kept'/><error id='1'/></service></r>")
        << QStringList{"Kept"} << QStringList{""} << QStringList{"default"} << 0;
    QTest::newRow("no icons at all hands over at once")
        << QByteArray("<r><service><title value='a'/></service><service><title value='b'/></service></r>")
        << QStringList{"a", "b"} << QStringList{"", ""} << QStringList{"default", "default"} << 0;
    // An empty src makes no request, so only b.png is fetched (1 request), and row a keeps the
    // default icon.
    QTest::newRow("empty icon src gets the default icon")
        << QByteArray("<r><service><title value='a'/><icon src=''/></service>"
                      "<service><title value='b'/><icon src='ICONS/b.png'/></service></r>")
        << QStringList{"a", "b"} << QStringList{"", ""} << QStringList{"default", "24x12"} << 1;
    // Two requests in total: a.png and b.png. The second icon inside the first service is never
    // fetched.
    QTest::newRow("two icons in one service, first counts")
        << QByteArray("<r><service><title value='a'/><icon src='ICONS/a.png'/><icon src='ICONS/c.png'/></service>"
                      "<service><title value='b'/><icon src='ICONS/b.png'/></service></r>")
        << QStringList{"a", "b"} << QStringList{"", ""} << QStringList{"16x8", "24x12"} << 2;
    // Only the first title and first windows file of a service count, and each service still maps
    // to its own row.
    QTest::newRow("repeated title and file do not shift later rows")
        << QByteArray("<r><service><title value='a'/><title value='a2'/>"
                      "<file os='windows' src='http://cfg/a'/><file os='windows' src='http://cfg/a2'/></service>"
                      "<service><title value='b'/><file os='windows' src='http://cfg/b'/></service></r>")
        << QStringList{"a", "b"} << QStringList{"http://cfg/a", "http://cfg/b"}
        << QStringList{"default", "default"} << 0;
    // Three requests for three rows: an address shared by two services is fetched once per row,
    // not once overall.
    QTest::newRow("rows sharing one icon address each get it")
        << QByteArray("<r><service><title value='a'/><icon src='ICONS/a.png'/></service>"
                      "<service><title value='b'/><icon src='ICONS/a.png'/></service>"
                      "<service><title value='c'/><icon src='ICONS/b.png'/></service></r>")
        << QStringList{"a", "b", "c"} << QStringList{"", "", ""}
        << QStringList{"16x8", "16x8", "24x12"} << 3;
    QTest::newRow("icon address that URL parsing normalises")
        << QByteArray("<r><service><title value='a'/><icon src='ICONS/%7ed.png'/></service></r>")
        << QStringList{"a"} << QStringList{""} << QStringList{"12x34"} << 1;
    // missing.png has no route, so that request fails and the row keeps the default icon. The text
    // body yields a null icon instead. big.png shows that large images are not rejected for their
    // size.
    QTest::newRow("404 icon gets the default icon, text body an empty one")
        << QByteArray("<r><service><title value='gone'/><icon src='ICONS/missing.png'/></service>"
                      "<service><title value='text'/><icon src='ICONS/text'/></service>"
                      "<service><title value='big'/><icon src='ICONS/big.png'/></service></r>")
        << QStringList{"gone", "text", "big"} << QStringList{"", "", ""}
        << QStringList{"default", "empty", "300x170"} << 3;
    // Neither address reaches this server, so 0 requests are seen and both rows keep the default
    // icon.
    QTest::newRow("unreachable icon host gets the default icon")
        << QByteArray("<r><service><title value='a'/><icon src='http://127.0.0.1:1/a.png'/></service>"
                      "<service><title value='b'/><icon src='not a url at all'/></service></r>")
        << QStringList{"a", "b"} << QStringList{"", ""} << QStringList{"default", "default"} << 0;
    // The unclosed oops element makes the document malformed. The two services completed before it
    // survive, and the half-read one is dropped.
    QTest::newRow("malformed reply keeps the services read before")
        << QByteArray("<r><service><title value='a'/></service><service><title value='b'/></service>"
                      "<service><title value='half'/><oops></service></r>")
        << QStringList{"a", "b"} << QStringList{"", ""} << QStringList{"default", "default"} << 0;
    // The reply ends inside the second service. Only the first is kept, and its icon is still
    // fetched (1 request).
    QTest::newRow("reply that ends inside a service drops it")
        << QByteArray("<r><service><title value='a'/><icon src='ICONS/a.png'/></service>"
                      "<service><title value='cut'/><icon src='ICONS/b.png'/>")
        << QStringList{"a"} << QStringList{""} << QStringList{"16x8"} << 1;
}

void TestServicesReceiver::buildsRowsFromList()
{
    QFETCH(QByteArray, list);
    QFETCH(QStringList, titles);
    QFETCH(QStringList, configUrls);
    QFETCH(QStringList, icons);
    QFETCH(int, iconRequests);

    TestHttpServer::Response response;
    // QByteArray::replace edits list in place, so the served body holds real icon addresses under
    // this server's /icons path.
    response.body = list.replace("ICONS", m_server->url(QStringLiteral("/icons")).toUtf8());
    response.contentType = "text/xml";
    // Served as text/xml here, while other tests set no content type, so the type is not what
    // decides how the body is read.
    m_server->setRoute(QStringLiteral("/saas/services.xml"), response);

    Run run;
    run.start();
    std::unique_ptr<QAbstractItemModel> model = run.waitForModel();
    QVERIFY(model);

    QCOMPARE(model->columnCount(), 1);
    QStringList gotTitles, gotConfigUrls, gotIcons;
    for (int row = 0; row < model->rowCount(); ++row) {
        const QModelIndex index = model->index(row, 0);
        gotTitles << index.data(Qt::DisplayRole).toString();
        gotConfigUrls << index.data(ConfigUrlRole).toString();
        gotIcons << describeIcon(index.data(Qt::DecorationRole));
    }
    QCOMPARE(gotTitles, titles);
    QCOMPARE(gotConfigUrls, configUrls);
    QCOMPARE(gotIcons, icons);

    int iconRequestsSeen = 0;
    // All requests are counted, across the whole run, whose path starts with /icons/.
    for (const TestHttpServer::Request &request : m_server->requests()) {
        if (request.path.startsWith("/icons/"))
            ++iconRequestsSeen;
    }
    QCOMPARE(iconRequestsSeen, iconRequests);

    // Handed over once, then gone.
    QTRY_VERIFY(run.receiver.isNull());
    QCOMPARE(run.received.count(), 1);
    // No parent, so the unique_ptr in this test is the model's only owner.
    QVERIFY(!model->parent());
}

void TestServicesReceiver::decodesIconFormats_data()
{
    QTest::addColumn<QString>("fixture");
    // The same small image is kept in seven file formats. Each row checks that the receiver's icon
    // decoding reads one of them.
    for (const char *format : {"png", "bmp", "pbm", "pgm", "ppm", "xbm", "xpm"})
        QTest::newRow(format) << QStringLiteral("icon.%1").arg(QLatin1String(format));
}

void TestServicesReceiver::decodesIconFormats()
{
    QFETCH(QString, fixture);
    TestHttpServer::Response icon;
    icon.body = readFixture(fixture);
    QVERIFY(!icon.body.isEmpty());
    m_server->setRoute(QStringLiteral("/icons/") + fixture, icon);

    TestHttpServer::Response list;
    // The service has no title, which buildsRowsFromList shows still yields a row.
    list.body = QStringLiteral("<r><service><icon src='%1'/></service></r>")
                    .arg(m_server->url(QStringLiteral("/icons/") + fixture)).toUtf8();
    m_server->setRoute(QStringLiteral("/saas/services.xml"), list);

    Run run;
    run.start();
    std::unique_ptr<QAbstractItemModel> model = run.waitForModel();
    QVERIFY(model);
    // Every fixture is expected to decode to a 13x7 image.
    QCOMPARE(describeIcon(model->index(0, 0).data(Qt::DecorationRole)), QStringLiteral("13x7"));
}

void TestServicesReceiver::readsDeclaredEncodings_data()
{
    QTest::addColumn<QByteArray>("list");
    // Both fixtures are expected to yield the same two rows as the UTF-8 row below. This shows
    // that a byte-order mark or a declared encoding is honoured when the body is read.
    QTest::newRow("UTF-16LE with byte-order mark") << readFixture(QStringLiteral("list-utf16le-bom.xml"));
    QTest::newRow("windows-1251 declared") << readFixture(QStringLiteral("list-windows-1251.xml"));
    // No encoding declaration and no mark: the bytes are UTF-8, and the receiver is expected to
    // read them as UTF-8.
    QTest::newRow("UTF-8 by default")
        << QStringLiteral("<services><service><title value='Бухгалтерия'/>"
                          "<file os='windows' src='http://portal.test/rdp/бух.rdp'/></service>"
                          "<service><title value='Склад № 2'/></service></services>")
               .toUtf8();
}

void TestServicesReceiver::readsDeclaredEncodings()
{
    QFETCH(QByteArray, list);
    QVERIFY(!list.isEmpty());
    TestHttpServer::Response response;
    response.body = list;
    m_server->setRoute(QStringLiteral("/saas/services.xml"), response);

    Run run;
    run.start();
    std::unique_ptr<QAbstractItemModel> model = run.waitForModel();
    QVERIFY(model);
    QCOMPARE(model->rowCount(), 2);
    QCOMPARE(model->index(0, 0).data().toString(), QStringLiteral("Бухгалтерия"));
    // The non-ASCII path in the file address must come back unchanged, not percent-encoded.
    QCOMPARE(model->index(0, 0).data(ConfigUrlRole).toString(),
             QStringLiteral("http://portal.test/rdp/бух.rdp"));
    QCOMPARE(model->index(1, 0).data().toString(), QStringLiteral("Склад № 2"));
}

void TestServicesReceiver::handsOverErrorModel_data()
{
    QTest::addColumn<QByteArray>("list");
    QTest::addColumn<QString>("text");

    const QString auth = QStringLiteral("Ошибка авторизации");
    const QString database = QStringLiteral("Ошибка базы данных");
    const QString other = QStringLiteral("Другая ошибка");
    // Only id 1 and id 2 have their own text. Every other case falls back to the third text.
    QTest::newRow("id 1") << QByteArray("<r><error id='1'/></r>") << auth;
    QTest::newRow("id 2") << QByteArray("<r><error id=\"2\">text</error></r>") << database;
    QTest::newRow("id 3") << QByteArray("<r><error id='3'/></r>") << other;
    // 01 gets the fallback text, so the id is compared as text and not read as a number.
    QTest::newRow("id 01") << QByteArray("<r><error id='01'/></r>") << other;
    QTest::newRow("empty id") << QByteArray("<r><error id=''/></r>") << other;
    QTest::newRow("no id") << QByteArray("<r><error/></r>") << other;
    QTest::newRow("error as root") << QByteArray("<error id='2'/>") << database;
    QTest::newRow("deeper") << QByteArray("<r><x><error id='1'/></x></r>") << auth;
    // The error wins even after a complete service: no service row is handed over.
    QTest::newRow("error after services")
        << QByteArray("<r><service><title value='a'/><icon src='ICONS/a.png'/></service><error id='2'/></r>")
        << database;
    QTest::newRow("error before services")
        << QByteArray("<r><error id='1'/><service><title value='a'/><icon src='ICONS/a.png'/></service></r>")
        << auth;
    // The first error in document order decides the text.
    QTest::newRow("two errors, the first counts")
        << QByteArray("<r><error id='2'/><error id='1'/></r>") << database;
}

void TestServicesReceiver::handsOverErrorModel()
{
    QFETCH(QByteArray, list);
    QFETCH(QString, text);

    TestHttpServer::Response response;
    response.body = list.replace("ICONS", m_server->url(QStringLiteral("/icons")).toUtf8());
    m_server->setRoute(QStringLiteral("/saas/services.xml"), response);

    Run run;
    run.start();
    std::unique_ptr<QAbstractItemModel> model = run.waitForModel();
    QVERIFY(model);
    // The error model has exactly one cell carrying only Qt::DisplayRole: no config address and no
    // decoration.
    QCOMPARE(model->rowCount(), 1);
    QCOMPARE(model->columnCount(), 1);
    const QMap<int, QVariant> roles = model->itemData(model->index(0, 0));
    QCOMPARE(roles.keys(), QList<int>{Qt::DisplayRole});
    QCOMPARE(roles.value(Qt::DisplayRole).toString(), text);

    QTRY_VERIFY(run.receiver.isNull());
    QCOMPARE(run.received.count(), 1);
    // Nothing else follows the error: no icon fetched, the model untouched.
    QCOMPARE(m_server->requests().size(), 1);
    // Compared again after the receiver is gone, to show nothing wrote to the model after
    // hand-over.
    QCOMPARE(model->itemData(model->index(0, 0)), roles);
}

void TestServicesReceiver::handsOverAfterLastIconReply()
{
    TestHttpServer::Response list;
    // The held icon sits in the middle row, so hand-over cannot depend on which reply arrives last
    // in row order.
    list.body = QStringLiteral("<r><service><title value='a'/><icon src='%1'/></service>"
                               "<service><title value='held'/><icon src='%2'/></service>"
                               "<service><title value='b'/><icon src='%3'/></service></r>")
                    .arg(m_server->url(QStringLiteral("/icons/a.png")),
                         m_server->url(QStringLiteral("/icons/held.png")),
                         m_server->url(QStringLiteral("/icons/missing.png")))
                    .toUtf8();
    m_server->setRoute(QStringLiteral("/saas/services.xml"), list);

    MessageLog log;
    Run run;
    run.start();
    // Two of the three replies are handled, the third is held by the server.
    auto handled = [&log] {
        // Each handled icon reply writes a message starting with "icon! ", so counting those gives
        // the number of replies processed.
        int count = 0;
        for (const QString &message : log.messages()) {
            if (message.startsWith(QLatin1String("icon! ")))
                ++count;
        }
        return count;
    };
    // a.png and missing.png are handled; held.png waits at the gate. No hand-over may happen yet,
    // and the receiver must still exist.
    QTRY_COMPARE(handled(), 2);
    QCOMPARE(run.received.count(), 0);
    QVERIFY(!run.receiver.isNull());

    // Opening the gate lets the last reply through, and only then does the model arrive.
    m_gate->release();
    std::unique_ptr<QAbstractItemModel> model = run.waitForModel();
    QVERIFY(model);
    QCOMPARE(handled(), 3);
    QCOMPARE(describeIcon(model->index(0, 0).data(Qt::DecorationRole)), QStringLiteral("16x8"));
    QCOMPARE(describeIcon(model->index(1, 0).data(Qt::DecorationRole)), QStringLiteral("20x20"));
    // missing.png failed, so its row keeps the default icon, while the held reply still filled its
    // row with 20x20.
    QCOMPARE(describeIcon(model->index(2, 0).data(Qt::DecorationRole)), QStringLiteral("default"));
    QTRY_VERIFY(run.receiver.isNull());
    QCOMPARE(run.received.count(), 1);
}

void TestServicesReceiver::emitsNothingWithoutList_data()
{
    QTest::addColumn<int>("status");
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<bool>("serverDown");

    // The body would parse as a service, but the 404 status is expected to stop it from being
    // read.
    QTest::newRow("not found") << 404 << QByteArray("<r><service/></r>") << false;
    // The error body comes with a 500 status, so not even an error model is handed over.
    QTest::newRow("server error") << 500 << QByteArray("<r><error id='1'/></r>") << false;
    // The server is stopped before the request, so the connection is refused and no body exists.
    QTest::newRow("no server") << 200 << QByteArray() << true;
    QTest::newRow("not XML") << 200 << QByteArray("services: none") << false;
    // Well-formed XML with neither a service nor an error hands over nothing, not an empty model.
    QTest::newRow("no service and no error") << 200 << QByteArray("<services><title value='x'/></services>") << false;
    // A lone service cut off before its end tag is dropped, which leaves nothing to hand over.
    QTest::newRow("only a service cut short") << 200 << QByteArray("<r><service><title value='x'/>") << false;
}

void TestServicesReceiver::emitsNothingWithoutList()
{
    QFETCH(int, status);
    QFETCH(QByteArray, body);
    QFETCH(bool, serverDown);

    TestHttpServer::Response response;
    response.status = status;
    response.body = body;
    m_server->setRoute(QStringLiteral("/saas/services.xml"), response);
    if (serverDown)
        m_server->stop(); // its port now refuses connections

    MessageLog log;
    auto run = std::make_unique<Run>();
    run->start();
    // With the server up, this waits until the request has really arrived, so the wait below
    // starts after the reply is under way.
    if (!serverDown)
        QTRY_COMPARE(m_server->requests(QStringLiteral("/saas/services.xml")).size(), 1);
    // Give the reply time to arrive and be read; nothing may follow it.
    QTest::qWait(300);
    QCOMPARE(run->received.count(), 0);
    // With no list the receiver does not delete itself. It stays alive until its parent goes.
    QVERIFY(!run->receiver.isNull());
    QCOMPARE(ownMessages(log).size(), 1); // the request address only

    // It waits for nothing more and goes with its parent.
    QPointer<ServicesReceiver> receiver = run->receiver;
    // Destroying Run deletes the parent and with it the receiver, which the saved QPointer then
    // shows as null.
    run.reset();
    QVERIFY(receiver.isNull());
}

void TestServicesReceiver::parentGoneWhileIconsPending()
{
    TestHttpServer::Response list;
    list.body = QStringLiteral("<r><service><icon src='%1'/></service></r>")
                    .arg(m_server->url(QStringLiteral("/icons/held.png")))
                    .toUtf8();
    m_server->setRoute(QStringLiteral("/saas/services.xml"), list);

    MessageLog log;
    auto run = std::make_unique<Run>();
    run->start();
    // Waits until the held icon request has reached the server, so the reply is truly pending when
    // the parent is deleted.
    QTRY_COMPARE(m_server->requests(QStringLiteral("/icons/held.png")).size(), 1);
    QPointer<ServicesReceiver> receiver = run->receiver;
    run.reset();
    QVERIFY(receiver.isNull());
    // The held reply is only let through after the receiver has been deleted.
    m_gate->release();
    QTest::qWait(100);
    // No "icon! " message appears, so a reply that arrives after the receiver is gone is not
    // handled.
    QVERIFY(!log.contains(QStringLiteral("icon! ")));
}

void TestServicesReceiver::sendsLoginAndDigestUnchanged_data()
{
    QTest::addColumn<QString>("login");
    QTest::addColumn<QString>("password");
    QTest::addColumn<QByteArray>("query");

    // The password appears only as a fixed-length hex digest, while the login is percent-encoded.
    // Each row's query is the exact bytes the server must receive.
    QTest::newRow("plain") << "ivanov" << "secret"
                           << QByteArray("login=ivanov&password=5eb65d433a752f20d1da4eb86c784c8a");
    // A login that looks like a second password parameter is escaped, so it cannot add a parameter
    // of its own.
    QTest::newRow("ampersand") << "a&password=x" << "secret"
                               << QByteArray("login=a%26password%3Dx&password=5eb65d433a752f20d1da4eb86c784c8a");
    QTest::newRow("plus and space") << "a+b c" << "secret"
                                    << QByteArray("login=a%2Bb%20c&password=5eb65d433a752f20d1da4eb86c784c8a");
    QTest::newRow("percent and hash") << "100%#x" << "secret"
                                      << QByteArray("login=100%25%23x&password=5eb65d433a752f20d1da4eb86c784c8a");
    QTest::newRow("cyrillic") << QStringLiteral("Иван") << QStringLiteral("пароль")
                              << QByteArray("login=%D0%98%D0%B2%D0%B0%D0%BD&password=e2786bec8b3d2388727df8c9bf5be62e");
    // The special characters in this password never reach the query, because only its digest is
    // sent.
    QTest::newRow("tricky password") << "u" << "p&ss=+ word"
                                     << QByteArray("login=u&password=a4e1278c6cfb40c0bc00e968c053750e");
    QTest::newRow("empty password") << "u" << ""
                                    << QByteArray("login=u&password=d47674ac2c7e54972b55dccb0338e717");
}

void TestServicesReceiver::sendsLoginAndDigestUnchanged()
{
    QFETCH(QString, login);
    QFETCH(QString, password);
    QFETCH(QByteArray, query);

    Run run;
    run.start(login, password);
    QTRY_COMPARE(m_server->requests().size(), 1);
    const TestHttpServer::Request request = m_server->requests().first();
    QCOMPARE(request.method, QByteArray("GET"));
    QCOMPARE(request.path, QByteArray("/saas/services.xml"));
    QCOMPARE(request.rawQuery, query);
    // The target is the path plus exactly this query, so no other parameters are added.
    QCOMPARE(request.target, "/saas/services.xml?" + query);

    // What a server decodes from the query is the login as typed.
    const QByteArray value = request.rawQuery.mid(6, request.rawQuery.indexOf("&password=") - 6);
    QCOMPARE(QUrl::fromPercentEncoding(value), login);

    // The client adds no credentials or cookies of its own.
    QVERIFY(!request.headers.contains("authorization"));
    QVERIFY(!request.headers.contains("cookie"));
}

void TestServicesReceiver::writesDebugMessages_data()
{
    QTest::addColumn<QByteArray>("list");
    QTest::addColumn<QStringList>("messages");

    // The order shows that parsing logs each icon address and the end of its service. The model's
    // data is set next, and the icon reply is logged only afterwards.
    QTest::newRow("one service, icon missing")
        << QByteArray("<r><service><icon src='ICONS/missing.png'/><title value='a'/></service></r>")
        << QStringList{"service url: URL", "icon url - ICONS/missing.png", "end serv", "setData",
                       "icon! 1 - ICONS/missing.png", "error! 203"};
    // The first service has no icon and logs no address. The empty src in the second is still
    // logged, with nothing after the dash. One setData is logged per row.
    QTest::newRow("two services, no icons")
        << QByteArray("<r><service/><service><icon src=''/></service></r>")
        << QStringList{"service url: URL", "end serv", "icon url - ", "end serv", "setData", "setData"};
    // An error list logs only the request address and "error", with no service or setData lines.
    QTest::newRow("error")
        << QByteArray("<r><error id='1'/></r>") << QStringList{"service url: URL", "error"};
}

void TestServicesReceiver::writesDebugMessages()
{
    QFETCH(QByteArray, list);
    QFETCH(QStringList, messages);

    const QString icons = m_server->url(QStringLiteral("/icons"));
    TestHttpServer::Response response;
    response.body = list.replace("ICONS", icons.toUtf8());
    m_server->setRoute(QStringLiteral("/saas/services.xml"), response);
    // QString::arg fills only the lowest-numbered marker, %1, so %2B and %26 stay as literal
    // percent-encoding. The logged address shows the encoded login with an empty password value.
    const QString url = QStringLiteral("http://%1/saas/services.xml?login=a%2Bb%26c&password=")
                            .arg(m_server->host());
    // Placeholders in the expected messages are filled with the real icon base and request address
    // of this run.
    messages.replaceInStrings(QStringLiteral("ICONS"), icons);
    messages.replaceInStrings(QStringLiteral("URL"), url);

    MessageLog log;
    {
        Run run;
        run.start(QStringLiteral("a+b&c"), QStringLiteral("secret"));
        QVERIFY(run.waitForModel());
    }

    QStringList own;
    for (const QString &line : log.withContext()) {
        if (!line.contains(QLatin1String("servicesreceiver.cpp:")))
            continue;
        // "file:line function: message", with a real line and function.
        const QRegularExpression context(
            QStringLiteral("^\\S*servicesreceiver\\.cpp:([1-9]\\d*) [^:]*ServicesReceiver::\\w+\\(.*\\): (.*)$"));
        const QRegularExpressionMatch match = context.match(line);
        QVERIFY2(match.hasMatch(), qPrintable(line));
        own << match.captured(2);
    }
    QCOMPARE(own, messages);

    // Neither the password nor its digest is ever written.
    QVERIFY(!log.contains(QStringLiteral("5eb65d433a752f20d1da4eb86c784c8a")));
    QVERIFY(!log.contains(QStringLiteral("secret")));
    // The digest did go out in the request, so its absence from the log is not because it was
    // never computed.
    QCOMPARE(m_server->requests(QStringLiteral("/saas/services.xml")).first().rawQuery,
             QByteArray("login=a%2Bb%26c&password=5eb65d433a752f20d1da4eb86c784c8a"));
}

QTEST_MAIN(TestServicesReceiver)
#include "tst_servicesreceiver.moc"
