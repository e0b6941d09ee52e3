/*
 * Tests for ConfigReceiver against the local HTTP server. Each row serves a body, asks for a
 * configuration with a login and password, and waits until the receiver destroys itself. For
 * status 200 the output must be one BOM, then the received lines in UTF-16LE, then a username line
 * and a protected password line. The password value must unprotect to a fixed 512-byte block, and
 * the log must never show it. sendsPlainGet checks that protection gives a different value each
 * time and that the request is a bare GET.
 */
#include "configreceiver.h"
#include "platform/dataprotection.h"
#include "testenvironment.h"
#include "testhttpserver.h"

#include <QPointer>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QtTest>

// ConfigReceiver against a real HTTP server: the completed configuration,
// the protected password and the end of the object.
class TestConfigReceiver : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void completesConfiguration_data();
    void completesConfiguration();
    void sendsPlainGet();

private:
    TestHttpServer m_server;
    // The receivers are children of this object, so any that are not yet deleted go with the test
    // object.
    QObject m_parent;
};

static QByteArray utf16le(const QString &text)
{
    // Copies the raw UTF-16 units of the text with no BOM. They are little-endian on little-endian
    // hosts.
    return QByteArray(reinterpret_cast<const char *>(text.utf16()), text.size() * 2);
}

static const QByteArray Bom("\xff\xfe", 2);

void TestConfigReceiver::initTestCase()
{
    QVERIFY(m_server.start());
}

void TestConfigReceiver::completesConfiguration_data()
{
    QTest::addColumn<int>("status");
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<QString>("login");
    QTest::addColumn<QString>("password");
    // These are the lines expected before the two added lines. A final CR LF in the body leaves an
    // empty last entry, so "a\r\nb\r\n" gives a, b and an empty string.
    QTest::addColumn<QStringList>("lines");    // received lines as they must come out
    QTest::addColumn<bool>("protectedEmpty");  // password value left empty

    const QString a = QStringLiteral("full address:s:rdp.example:3389");
    const QString b = QStringLiteral("remoteapplicationname:s:Бухгалтерия");
    const QString login = QStringLiteral("ORVELLE\\ivanov");
    const QString password = QStringLiteral("S3cret!x Пароль");

    QTest::newRow("BOM, final CR LF") << 200 << Bom + utf16le(a + "\r\n" + b + "\r\n") << login
                                      << password << QStringList{a, b, QString()} << false;
    QTest::newRow("no BOM, final CR LF") << 200 << utf16le(a + "\r\n" + b + "\r\n") << login
                                         << password << QStringList{a, b, QString()} << false;
    QTest::newRow("BOM, no final CR LF") << 200 << Bom + utf16le(a + "\r\n" + b) << login
                                         << password << QStringList{a, b} << false;
    QTest::newRow("no BOM, no final CR LF") << 200 << utf16le(a + "\r\n" + b) << login
                                            << password << QStringList{a, b} << false;
    QTest::newRow("empty line kept") << 200 << utf16le(a + "\r\n\r\n" + b) << login << password
                                     << QStringList{a, QString(), b} << false;
    // Only CR LF splits lines, so a text with a lone LF in it comes out as one line.
    QTest::newRow("lone LF is no line end") << 200 << utf16le(a + "\n" + b) << login << password
                                            << QStringList{a + "\n" + b} << false;
    QTest::newRow("odd last byte dropped") << 200 << utf16le(a + "\r\n" + b) + "X" << login
                                           << password << QStringList{a, b} << false;
    // An empty body still gives one empty line ahead of the added lines.
    QTest::newRow("empty body") << 200 << QByteArray() << login << password
                                << QStringList{QString()} << false;
    QTest::newRow("own user name line kept")
        << 200 << utf16le("username:s:other\r\n" + a) << login << password
        << QStringList{QStringLiteral("username:s:other"), a} << false;
    QTest::newRow("login verbatim") << 200 << utf16le(a) << QStringLiteral(" ORVELLE\\dom\\user %1 ")
                                    << password << QStringList{a} << false;
    QTest::newRow("empty password") << 200 << utf16le(a) << login << QString()
                                    << QStringList{a} << false;
    // 256 UTF-16 units make exactly 512 bytes, which fits the block. 257 units do not fit, and the
    // password value is left empty.
    QTest::newRow("password of 256 units") << 200 << utf16le(a) << login
                                           << QString(256, QChar(0x416)) << QStringList{a}
                                           << false;
    QTest::newRow("password of 257 units") << 200 << utf16le(a) << login
                                           << QString(257, QLatin1Char('p')) << QStringList{a}
                                           << true;
    // For a status other than 200, no configuration is emitted and nothing is logged as "reply".
    QTest::newRow("HTTP 404") << 404 << Bom + utf16le(a) << login << password << QStringList()
                              << false;
    QTest::newRow("HTTP 500") << 500 << Bom + utf16le(a) << login << password << QStringList()
                              << false;
}

void TestConfigReceiver::completesConfiguration()
{
    QFETCH(int, status);
    QFETCH(QByteArray, body);
    QFETCH(QString, login);
    QFETCH(QString, password);
    QFETCH(QStringList, lines);
    QFETCH(bool, protectedEmpty);

    TestHttpServer::Response response;
    response.status = status;
    response.body = body;
    m_server.setRoute(QStringLiteral("/config/app.rdp"), response);

    MessageLog log;
    QPointer<ConfigReceiver> receiver = new ConfigReceiver(&m_parent);
    QSignalSpy received(receiver.data(), SIGNAL(configReceived(QByteArray)));
    QSignalSpy destroyed(receiver.data(), SIGNAL(destroyed(QObject*)));
    receiver->receiveConfig(m_server.url(QStringLiteral("/config/app.rdp")), login, password);
    // The receiver always deletes itself, whether or not it succeeded. The QPointer then becomes
    // null.
    QTRY_COMPARE_WITH_TIMEOUT(destroyed.size(), 1, 20000);
    QVERIFY(receiver.isNull());

    if (status != 200) {
        QCOMPARE(received.size(), 0);
        QVERIFY(!log.messages().contains(QStringLiteral("reply")));
        return;
    }
    QCOMPARE(received.size(), 1);
    const QByteArray config = received.first().first().toByteArray();

    // Exactly one byte-order mark, then UTF-16LE with CR LF between lines and
    // nothing after the password value.
    QVERIFY(config.startsWith(Bom));
    QVERIFY(!config.mid(2).startsWith(Bom));
    QCOMPARE(config.size() % 2, 0);
    const QString text = QString::fromUtf16(reinterpret_cast<const char16_t *>(config.constData() + 2),
                                            (config.size() - 2) / 2);
    const QStringList out = text.split(QStringLiteral("\r\n"));
    // The output is the received lines followed by two more lines, so all but the last two must
    // equal the expected lines.
    QCOMPARE(out.mid(0, out.size() - 2), lines);
    QCOMPARE(out.value(out.size() - 2), QStringLiteral("username:s:") + login);

    const QString passwordLine = out.last();
    QVERIFY(passwordLine.startsWith(QStringLiteral("password 51:b:")));
    // The prefix "password 51:b:" is 14 characters long, so the value starts at index 14.
    const QString value = passwordLine.mid(14);
    if (protectedEmpty) {
        QCOMPARE(value, QString());
    } else {
        // The value must be one or more pairs of lowercase hex digits.
        QVERIFY2(QRegularExpression(QStringLiteral("^(?:[0-9a-f]{2})+$")).match(value).hasMatch(),
                 qPrintable(value));
        // It turns back into the password followed by zeros, 512 bytes in all.
        QByteArray block;
        QVERIFY(DataProtection::unprotect(QByteArray::fromHex(value.toLatin1()),
                                          DataProtection::UiForbidden, &block));
        QByteArray expected(512, '\0');
        // For example, "pw" becomes 4 bytes of UTF-16LE followed by 508 zero bytes.
        expected.replace(0, password.size() * 2, utf16le(password));
        QCOMPARE(block.size(), 512);
        QCOMPARE(block, expected);
    }

    // The log shows the configuration and the user name, never the password line.
    QVERIFY(log.messages().contains(QStringLiteral("reply")));
    // One log message holds the received lines and the username line joined by LF.
    QVERIFY(log.messages().contains((lines + QStringList(out.value(out.size() - 2))).join('\n')));
    for (const QString &message : log.messages()) {
        QVERIFY2(!message.contains(QStringLiteral("password 51")), qPrintable(message));
        if (!value.isEmpty())
            QVERIFY(!message.contains(value.left(32)));
    }
}

void TestConfigReceiver::sendsPlainGet()
{
    // Protection of the same password twice gives different values.
    TestHttpServer::Response response;
    response.body = utf16le(QStringLiteral("full address:s:h"));
    m_server.setRoute(QStringLiteral("/c"), response);
    m_server.clearRequests();

    QStringList values;
    for (int i = 0; i < 2; ++i) {
        auto *receiver = new ConfigReceiver(&m_parent);
        QSignalSpy received(receiver, SIGNAL(configReceived(QByteArray)));
        receiver->receiveConfig(m_server.url(QStringLiteral("/c")), QStringLiteral("D\\u"),
                                QStringLiteral("pw"));
        QTRY_COMPARE_WITH_TIMEOUT(received.size(), 1, 20000);
        const QByteArray config = received.first().first().toByteArray();
        // section takes everything after the prefix, which is the hex value of the password.
        values << QString::fromUtf16(reinterpret_cast<const char16_t *>(config.constData() + 2),
                                     (config.size() - 2) / 2)
                      .section(QStringLiteral("password 51:b:"), 1);
    }
    QVERIFY(!values.first().isEmpty());
    // The same password "pw" protected twice must give two different values.
    QVERIFY(values.first() != values.last());

    // Nothing added to the address: no query, no credentials.
    const auto requests = m_server.requests(QStringLiteral("/c"));
    QCOMPARE(requests.size(), 2);
    for (const auto &request : requests) {
        QCOMPARE(request.method, QByteArray("GET"));
        // The target must be exactly "/c", with nothing added to the request.
        QCOMPARE(request.target, QByteArray("/c"));
        QVERIFY(!request.headers.contains("authorization"));
        QVERIFY(!request.headers.contains("cookie"));
    }
}

QTEST_MAIN(TestConfigReceiver)
#include "tst_configreceiver.moc"
