/*
 * Tests the Settings wrapper against a real file store the way the main window uses it:
 * readAccount and writeAccount repeat the window's reads and writes in their order. The tests
 * cover defaults on an empty store, the flag kept as text, protected and legacy passwords, the
 * default when a stored password can't be read, what is written when protection fails, and the
 * read-only values taken from user, machine-wide and built-in sources. init empties the store
 * through TestEnvironment before each test, and the machine-wide scope is pointed into the
 * temporary directory, so no result depends on the computer or on an earlier test.
 */
#include "settings.h"

#include "platform/dataprotection.h"
#include "testenvironment.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

#include <sys/stat.h>

namespace {

const QString loginKey = QStringLiteral("account/login");
const QString passwordKey = QStringLiteral("account/password");
const QString storeKey = QStringLiteral("account/store_password");

// Holds the three values the window keeps; storePassword starts true, the same default readAccount
// passes for the flag.
struct Account
{
    QString login;
    QString password;
    bool storePassword = true;
};

// The reads of the main window's constructor, in its order.
Account readAccount()
{
    Settings settings;
    Account account;
    // The flag is read first with default true, so an empty store gives a remembered-password
    // choice that is on.
    account.storePassword = settings.value(storeKey, true).toBool();
    account.login = settings.stringValue(loginKey, QString());
    account.password = settings.passwordValue(passwordKey, QString());
    return account;
}

// The writes of the main window's closeEvent, in its order.
void writeAccount(const Account &account)
{
    Settings settings;
    settings.setValue(loginKey, account.login);
    // With the choice off the earlier password is removed, not left in the store;
    // closeWritesAccount checks this after first writing a remembered account.
    if (account.storePassword)
        settings.setPasswordValue(passwordKey, account.password);
    else
        settings.remove(passwordKey);
    settings.setValue(storeKey, account.storePassword);
}

QString storedText(const QString &key)
{
    // Reads the raw stored text with a plain value() call, bypassing passwordValue, so tests can
    // inspect exactly what lands on disk.
    return Settings().value(key).toString();
}

QString keyFilePath()
{
    // The key file under the test's XDG_DATA_HOME whose mode protectionFailureStoresNoPassword
    // changes.
    return QString::fromLocal8Bit(qgetenv("XDG_DATA_HOME")) + QStringLiteral("/norvane/protection.key");
}

// Maps a key to the static getter that reads it, so readOnlyValues can be driven by data rows;
// argument lists are joined with '|' so a row shows where each argument ends, e.g.
// "/cert:tofu|/sec:nla". An unknown key stops the run through qFatal.
QString readOnlyValue(const QString &key)
{
    if (key == QLatin1String("portal/host"))
        return Settings::portalHost();
    if (key == QLatin1String("session/domain"))
        return Settings::sessionDomain();
    if (key == QLatin1String("session/client"))
        return Settings::sessionClient();
    if (key == QLatin1String("session/freerdp_args"))
        return Settings::freerdpArguments().join(QLatin1Char('|'));
    qFatal("unknown key %s", qPrintable(key));
    return QString();
}

} // namespace

class TestSettings : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();

    void emptyStoreGivesDefaults();
    void storePasswordFlag_data();
    void storePasswordFlag();
    void closeWritesAccount_data();
    void closeWritesAccount();
    void legacyScrambledPassword_data();
    void legacyScrambledPassword();
    void unreadablePasswordGivesDefault_data();
    void unreadablePasswordGivesDefault();
    void protectionFailureStoresNoPassword();
    void readOnlyValues_data();
    void readOnlyValues();
    void readOnlyValuesAreNeverWritten();

private:
    QTemporaryDir m_dir;
};

void TestSettings::initTestCase()
{
    // Points machine-wide NativeFormat files into a directory that doesn't exist, so any fallback
    // lookup finds nothing.
    QVERIFY(m_dir.isValid());
    // Keep a machine-wide store of this computer out of the tests.
    QSettings::setPath(QSettings::NativeFormat, QSettings::SystemScope,
                       m_dir.path() + QStringLiteral("/no-machine"));
    // The user settings file must lie under the XDG_CONFIG_HOME the tests run with, so no test
    // writes into the real user's configuration.
    QVERIFY(QDir::cleanPath(TestEnvironment::settingsFilePath())
                .startsWith(QDir::cleanPath(QString::fromLocal8Bit(qgetenv("XDG_CONFIG_HOME")))));
}

void TestSettings::init()
{
    TestEnvironment::clearSettings();
}

void TestSettings::emptyStoreGivesDefaults()
{
    // Confirms init really left the store empty before the defaults are checked.
    QVERIFY(Settings().allKeys().isEmpty());
    const Account account = readAccount();
    QCOMPARE(account.storePassword, true);
    QCOMPARE(account.login, QString());
    QCOMPARE(account.password, QString());
}

void TestSettings::storePasswordFlag_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("expected");
    QTest::newRow("false") << "false" << false;
    QTest::newRow("true") << "true" << true;
}

void TestSettings::storePasswordFlag()
{
    QFETCH(QString, text);
    QFETCH(bool, expected);
    // The flag is stored as text, the way writeAccount leaves it, to check that readAccount turns
    // it back into a bool.
    TestEnvironment::setSetting(storeKey, text);
    QCOMPARE(readAccount().storePassword, expected);
}

void TestSettings::closeWritesAccount_data()
{
    QTest::addColumn<QString>("login");
    QTest::addColumn<QString>("password");
    QTest::addColumn<bool>("storePassword");
    QTest::newRow("remembered") << "ivanov" << "S3cret!x" << true;
    QTest::newRow("remembered, Cyrillic")
        << QString::fromUtf8("Иванов") << QString::fromUtf8("Пароль ё-Ж №7") << true;
    QTest::newRow("remembered, characters outside the BMP")
        << "user" << QString::fromUtf8("ключ\xF0\x9F\x94\x91") << true;
    QTest::newRow("not remembered") << "ivanov" << "S3cret!x" << false;
    QTest::newRow("not remembered, Cyrillic")
        << QString::fromUtf8("Иванов") << QString::fromUtf8("Пароль") << false;
}

void TestSettings::closeWritesAccount()
{
    QFETCH(QString, login);
    QFETCH(QString, password);
    QFETCH(bool, storePassword);

    // An account remembered earlier, so that a removal shows.
    writeAccount({QStringLiteral("someone"), QStringLiteral("old password"), true});
    QVERIFY(Settings().contains(passwordKey));

    writeAccount({login, password, storePassword});

    Settings settings;
    QVERIFY(settings.contains(loginKey));
    QVERIFY(settings.contains(storeKey));
    QCOMPARE(settings.contains(passwordKey), storePassword);
    if (storePassword) {
        // The stored password is neither empty nor the plain Base64 of its UTF-8 bytes, yet is
        // valid Base64: AbortOnBase64DecodingErrors makes the result false on any bad character.
        const QString text = storedText(passwordKey);
        QVERIFY(!text.isEmpty());
        QVERIFY(text != QString::fromLatin1(password.toUtf8().toBase64()));
        QVERIFY(QByteArray::fromBase64Encoding(text.toLatin1(), QByteArray::AbortOnBase64DecodingErrors));
    }
    // The flag is kept as the text "true"/"false".
    QFile file(TestEnvironment::settingsFilePath());
    QVERIFY(file.open(QIODevice::ReadOnly));
    QVERIFY(file.readAll().contains(storePassword ? "store_password=true" : "store_password=false"));

    // Reading back must restore the exact text, characters outside the BMP included, and give an
    // empty password when it was not kept.
    const Account account = readAccount();
    QCOMPARE(account.login, login);
    QCOMPARE(account.storePassword, storePassword);
    QCOMPARE(account.password, storePassword ? password : QString());
}

void TestSettings::legacyScrambledPassword_data()
{
    // Values as earlier releases wrote them: Base64 of the UTF-8 bytes, each
    // XOR-ed with 0x5A.
    QTest::addColumn<QString>("stored");
    QTest::addColumn<QString>("password");
    QTest::newRow("latin") << "KT85KD8u" << "secret";
    QTest::newRow("Cyrillic") << "isWK6ovaiuSK4YvWd2hqaG4=" << QString::fromUtf8("Пароль-2024");
    QTest::newRow("umlaut and space") << "KhopKXotmewoPg==" << QString::fromUtf8("p@ss wörd");
}

void TestSettings::legacyScrambledPassword()
{
    QFETCH(QString, stored);
    QFETCH(QString, password);
    TestEnvironment::setSetting(loginKey, QStringLiteral("ivanov"));
    TestEnvironment::setSetting(passwordKey, stored);

    const Account account = readAccount();
    QCOMPARE(account.password, password);

    // The next close with the choice on stores it protected.
    writeAccount(account);
    const QString rewritten = storedText(passwordKey);
    // The rewritten value differs from the legacy text and unprotects, with user interaction
    // forbidden, to the original UTF-8 bytes; a second readAccount then gives the same password.
    QVERIFY(rewritten != stored);
    QByteArray data;
    QVERIFY(DataProtection::unprotect(QByteArray::fromBase64(rewritten.toLatin1()),
                                      DataProtection::UiForbidden, &data));
    QCOMPARE(QString::fromUtf8(data), password);
    QCOMPARE(readAccount().password, password);
}

void TestSettings::unreadablePasswordGivesDefault_data()
{
    QTest::addColumn<QString>("stored");

    // Rows are built from a real protected value: one account written under the test's own key
    // gives a good value over 40 characters, which is then altered or cut.
    writeAccount({QStringLiteral("ivanov"), QStringLiteral("S3cret!x-long-enough"), true});
    const QString good = storedText(passwordKey);
    QVERIFY(good.size() > 40);

    QString flipped = good;
    const int middle = flipped.size() / 2;
    // The middle character swaps between 'A' and 'B', and any other character becomes 'A', so the
    // text stays Base64 while its bytes change.
    flipped[middle] = flipped.at(middle) == QLatin1Char('A') ? QLatin1Char('B') : QLatin1Char('A');

    const QByteArray dataHome = qgetenv("XDG_DATA_HOME");
    // Another XDG_DATA_HOME makes the next write protect with a different key, as another user's
    // would; the variable is restored at once so the rows themselves use the normal key.
    qputenv("XDG_DATA_HOME", QFile::encodeName(m_dir.path() + QStringLiteral("/other-user")));
    writeAccount({QStringLiteral("ivanov"), QStringLiteral("S3cret!x-long-enough"), true});
    const QString otherKey = storedText(passwordKey);
    qputenv("XDG_DATA_HOME", dataHome);
    QVERIFY(otherKey != good);

    QTest::newRow("one character changed") << flipped;
    QTest::newRow("cut short") << good.left(good.size() - 8);
    QTest::newRow("another user's key") << otherKey;
    QTest::newRow("not Base64") << QStringLiteral("%%not base64%%");
    QTest::newRow("empty string") << QString(QLatin1String(""));
}

void TestSettings::unreadablePasswordGivesDefault()
{
    QFETCH(QString, stored);
    TestEnvironment::setSetting(passwordKey, stored);
    // contains() proves the bad value is really stored, so the default comes from rejecting it and
    // not from a missing key.
    QVERIFY(Settings().contains(passwordKey));
    QCOMPARE(Settings().passwordValue(passwordKey, QStringLiteral("default")),
             QStringLiteral("default"));
}

void TestSettings::protectionFailureStoresNoPassword()
{
    // A password remembered first, so the later check shows it removed rather than simply never
    // written.
    writeAccount({QStringLiteral("ivanov"), QStringLiteral("S3cret!x"), true});
    QVERIFY(Settings().contains(passwordKey));

    // A key file others can read is refused, so nothing can be protected.
    const QByteArray keyFile = QFile::encodeName(keyFilePath());
    // chmod returns 0 on success; the mode goes back to 0600 right after the failing write so
    // later tests can protect again.
    QCOMPARE(::chmod(keyFile.constData(), 0644), 0);
    writeAccount({QStringLiteral("petrov"), QStringLiteral("S3cret!y"), true});
    QCOMPARE(::chmod(keyFile.constData(), 0600), 0);

    // The new login and the flag text "true" are still written, but no password at all, not even
    // the earlier one.
    Settings settings;
    QVERIFY(!settings.contains(passwordKey));
    QCOMPARE(settings.stringValue(loginKey, QString()), QStringLiteral("petrov"));
    QCOMPARE(settings.value(storeKey).toString(), QStringLiteral("true"));
}

void TestSettings::readOnlyValues_data()
{
    // The built-in client is expected in the directory of the running binary.
    const QString client = QCoreApplication::applicationDirPath() + QStringLiteral("/norvane-rdp");

    QTest::addColumn<QString>("key");
    QTest::addColumn<QString>("userValue");      // null: not set
    QTest::addColumn<QByteArray>("machineFile"); // as an administrator writes it
    QTest::addColumn<QString>("expected");

    QTest::newRow("host: built in") << "portal/host" << QString() << QByteArray() << "saas.orvelle.ru";
    QTest::newRow("host: user") << "portal/host" << "127.0.0.1:8080" << QByteArray() << "127.0.0.1:8080";
    QTest::newRow("host: machine-wide")
        << "portal/host" << QString() << QByteArray("[portal]\nhost=portal.example:81\n") << "portal.example:81";
    QTest::newRow("host: user over machine-wide")
        << "portal/host" << "127.0.0.1:8080" << QByteArray("[portal]\nhost=portal.example:81\n") << "127.0.0.1:8080";
    // An empty user value counts as not set and falls back to the built-in host.
    QTest::newRow("host: empty") << "portal/host" << "" << QByteArray() << "saas.orvelle.ru";

    QTest::newRow("domain: built in") << "session/domain" << QString() << QByteArray() << "ORVELLE";
    QTest::newRow("domain: machine-wide")
        << "session/domain" << QString() << QByteArray("[session]\ndomain=TESTDOM\n") << "TESTDOM";

    QTest::newRow("client: built in") << "session/client" << QString() << QByteArray() << client;
    QTest::newRow("client: user") << "session/client" << "/usr/bin/xfreerdp" << QByteArray() << "/usr/bin/xfreerdp";

    // No arguments join to an empty string.
    QTest::newRow("freerdp arguments: none") << "session/freerdp_args" << QString() << QByteArray() << "";
    QTest::newRow("freerdp arguments: extra spaces")
        << "session/freerdp_args" << "  /cert:tofu   /sec:nla " << QByteArray() << "/cert:tofu|/sec:nla";
    // QSettings reads an unquoted comma in an INI value as a list separator; this row checks the
    // argument still comes back whole.
    QTest::newRow("freerdp arguments: unquoted comma")
        << "session/freerdp_args" << QString()
        << QByteArray("[session]\nfreerdp_args=/cert:tofu /drive:home,/home/user\n")
        << "/cert:tofu|/drive:home,/home/user";
}

void TestSettings::readOnlyValues()
{
    QFETCH(QString, key);
    QFETCH(QString, userValue);
    QFETCH(QByteArray, machineFile);
    QFETCH(QString, expected);

    // A machine-wide store of its own for every row.
    const QString machineDir = m_dir.path() + QStringLiteral("/machine/") + QString::fromLatin1(QTest::currentDataTag());
    // The directory is named after the row's data tag, so a file written for one row is never seen
    // by another; setPath takes effect before the row creates any Settings.
    QVERIFY(QDir().mkpath(machineDir + QStringLiteral("/OV")));
    QSettings::setPath(QSettings::NativeFormat, QSettings::SystemScope, machineDir);
    if (!machineFile.isEmpty()) {
        QFile file(machineDir + QStringLiteral("/OV/SaaS.conf"));
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(machineFile);
    }
    // A null QString means no user value, while the empty row "" is still written.
    if (!userValue.isNull())
        TestEnvironment::setSetting(key, userValue);

    QCOMPARE(readOnlyValue(key), expected);
}

void TestSettings::readOnlyValuesAreNeverWritten()
{
    // Every getter is called first, so any value one of them stored would show; only the account
    // group from writeAccount may then exist.
    Settings::portalHost();
    Settings::sessionDomain();
    Settings::sessionClient();
    Settings::freerdpArguments();
    writeAccount({QStringLiteral("ivanov"), QStringLiteral("S3cret!x"), true});
    Settings settings;
    settings.setFallbacksEnabled(false); // only what the client itself wrote
    QCOMPARE(settings.childGroups(), QStringList{QStringLiteral("account")});
}

QTEST_GUILESS_MAIN(TestSettings)

#include "tst_settings.moc"
