// One sign-in and one activation through the real receivers and launcher,
// with the Qt log captured: no password, digest or protected password in any
// log line, the temporary .rdp file private and gone afterwards, no clear
// password in the settings file.
#include "passworddialog.h"
#include "settings.h"
#include "testenvironment.h"
#include "testhttpserver.h"
#include "widget.h"

#include <QAbstractItemModel>
#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QLineEdit>
#include <QListView>
#include <QPushButton>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTextCodec>
#include <QtTest>

namespace {

// The password mixes non-ASCII letters, a space and the characters &, = and +. Any place that
// writes it raw, re-encodes it or escapes it leaves a recognisable trace for the checks below.
const QString password = QStringLiteral("Сек рет&=+1");

QByteArray utf16le(const QString &text)
{
    // Copies the string's UTF-16 code units byte for byte, two bytes per character. A 3-character
    // string gives 6 bytes. The same form is used to build the .rdp body and to search the
    // settings file.
    return QByteArray(reinterpret_cast<const char *>(text.utf16()), text.size() * 2);
}

QByteArray rdpBody()
{
    // The FF FE byte-order mark comes first and the UTF-16 text follows. When reading back what
    // the client received, the test likewise skips the first two bytes.
    return QByteArray("\xff\xfe", 2)
        + utf16le(QStringLiteral("full address:s:127.0.0.1:3389\r\nremoteapplicationmode:i:1\r\n"));
}

// A stand-in Remote Desktop client: records the mode and the contents of the
// file it was given, then exits with the code in its name.
QString writeClient(const QString &directory, int exitCode)
{
    // Named after the exit code, e.g. client-1. An empty path is returned if the script cannot be
    // written.
    const QString path = directory + QStringLiteral("/client-%1").arg(exitCode);
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return QString();
    // QString::arg fills %1 and %2 only, so stat's %a stays literal. stat writes the file's octal
    // permissions (e.g. 600) to mode, and the copy and path are kept for the test to read after
    // the launcher has removed its file.
    file.write(QStringLiteral("#!/bin/sh\n"
                              "stat -c %a \"$1\" > \"%1/mode\"\n"
                              "cp \"$1\" \"%1/seen.rdp\"\n"
                              "echo \"$1\" > \"%1/path\"\n"
                              "exit %2\n")
                   .arg(directory)
                   .arg(exitCode)
                   .toUtf8());
    file.close();
    // Owner-only execute permission lets the launcher run the script directly.
    file.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    return path;
}

QString readText(const QString &path)
{
    QFile file(path);
    // If opening fails the result is an empty string, which then fails whatever comparison uses
    // it.
    file.open(QIODevice::ReadOnly);
    return QString::fromUtf8(file.readAll()).trimmed();
}

} // namespace

class Secrets : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void signInAndActivate_data();
    void signInAndActivate();

private:
    // Started once with its routes in initTestCase, and shared by every data row.
    TestHttpServer m_server;
};

void Secrets::initTestCase()
{
    // Fixes the locale codec, so conversions through the local 8-bit encoding do not depend on the
    // machine's locale.
    QTextCodec::setCodecForLocale(QTextCodec::codecForName("UTF-8"));
    QCoreApplication::setApplicationVersion(QStringLiteral("1.1.0"));
    // Registered so a QAbstractItemModel* can travel in signal arguments and QVariants between the
    // receiver and the window.
    qRegisterMetaType<QAbstractItemModel *>();
    QVERIFY(m_server.start());
    TestHttpServer::Response list;
    // One service whose icon and config addresses both point back at this server, so the whole
    // sign-in needs no outside host.
    list.body = QStringLiteral("<services><service>"
                               "<icon src=\"%1\"/><title value=\"Бухгалтерия\"/>"
                               "<file os=\"windows\" src=\"%2\"/>"
                               "</service></services>")
                    .arg(m_server.url(QStringLiteral("/icons/app.png")),
                         m_server.url(QStringLiteral("/configs/app.rdp")))
                    .toUtf8();
    m_server.setRoute(QStringLiteral("/saas/services.xml"), list);
    TestHttpServer::Response config;
    config.body = rdpBody();
    m_server.setRoute(QStringLiteral("/configs/app.rdp"), config);
}

void Secrets::signInAndActivate_data()
{
    QTest::addColumn<int>("exitCode"); // -1: the client program cannot start
    QTest::newRow("session ends normally") << 0;
    QTest::newRow("client fails") << 1;
    QTest::newRow("client cannot start") << -1;
}

void Secrets::signInAndActivate()
{
    QFETCH(int, exitCode);
    // Each row starts from empty settings, so the stored account checked at the end comes from
    // this row alone.
    TestEnvironment::clearSettings();
    QTemporaryDir clientDir;
    QVERIFY(clientDir.isValid());
    // A negative code gives a path inside the temporary directory that is never created, so the
    // program cannot start.
    const QString client = exitCode < 0 ? clientDir.filePath(QStringLiteral("missing"))
                                        : writeClient(clientDir.path(), exitCode);
    TestEnvironment::setSetting(QStringLiteral("portal/host"), m_server.host());
    TestEnvironment::setSetting(QStringLiteral("session/client"), client);
    TestEnvironment::setSetting(QStringLiteral("session/domain"), QStringLiteral("ORVELLE"));

    MessageLog log;
    QString protectedPassword;
    {
        Widget widget;
        auto *dialog = widget.findChild<PasswordDialog *>();
        QVERIFY(dialog);
        const auto edits = dialog->findChildren<QLineEdit *>();
        QCOMPARE(edits.size(), 2);
        edits.at(0)->setText(QStringLiteral("ivanov"));
        edits.at(1)->setText(password);
        dialog->findChild<QPushButton *>()->click();
        // The main window must be showing after sign-in, before the services list arrives.
        QVERIFY(widget.isVisible());

        auto *view = widget.findChild<QListView *>();
        // The model is handed over asynchronously, so this polls until the one service row is
        // present.
        QTRY_VERIFY(view->model() && view->model()->rowCount() == 1);
        view->setCurrentIndex(view->model()->index(0, 0));
        widget.startService();

        if (exitCode >= 0) {
            QTRY_VERIFY(QFile::exists(clientDir.filePath(QStringLiteral("seen.rdp"))));
            // Permissions 600 mean only the owner may read or write the file the client was given.
            QCOMPARE(readText(clientDir.filePath(QStringLiteral("mode"))), QStringLiteral("600"));
            QFile seen(clientDir.filePath(QStringLiteral("seen.rdp")));
            QVERIFY(seen.open(QIODevice::ReadOnly));
            const QByteArray bytes = seen.readAll();
            // Skips the 2-byte mark and reads the rest as UTF-16, two bytes per character.
            const QString text = QString::fromUtf16(
                reinterpret_cast<const char16_t *>(bytes.constData() + 2), (bytes.size() - 2) / 2);
            QVERIFY(!text.contains(password));
            const int at = text.indexOf(QStringLiteral("password 51:b:"));
            QVERIFY(at > 0);
            // 14 is the length of "password 51:b:". Everything after it, to the end of the file,
            // is taken as the protected password.
            protectedPassword = text.mid(at + 14);
            QVERIFY(protectedPassword.size() > 1024);
            const QString rdpPath = readText(clientDir.filePath(QStringLiteral("path")));
            if (exitCode == 0) {
                QTRY_VERIFY(widget.isHidden()); // in the tray after a normal end
                QVERIFY(QFile::exists(rdpPath)); // lingers for a while
            } else {
                // After a failed client the file goes as soon as the client has exited, with no
                // lingering.
                QTRY_VERIFY(!QFile::exists(rdpPath));
            }
        }
        // Closing writes the account; run it in the application's loop so
        // that its quit ends that loop.
        QTimer::singleShot(0, &widget, &QWidget::close);
        QCOMPARE(QCoreApplication::exec(), 0);
    }
    // The launcher went with the window, and its file with it.
    QVERIFY(QDir(QDir::tempPath()).entryList({QStringLiteral("ov_temp_*.rdp")}).isEmpty());

    // The lowercase hex MD5 of the UTF-8 password, the form the list request must carry.
    const QString digest = QString::fromLatin1(
        QCryptographicHash::hash(password.toUtf8(), QCryptographicHash::Md5).toHex());
    // The last list request carries the digest, so the checks below test a value that really was
    // sent.
    QVERIFY(m_server.requests(QStringLiteral("/saas/services.xml")).last().rawQuery.contains(digest.toLatin1()));
    QVERIFY(!log.messages().isEmpty());
    // Lines with context include file and function, so a secret cannot hide in either part.
    for (const QString &line : log.withContext()) {
        QVERIFY2(!line.contains(password), qPrintable(line));
        // Compared case-insensitively, so an uppercase rendering of the digest is caught too.
        QVERIFY2(!line.contains(digest, Qt::CaseInsensitive), qPrintable(line));
        // Empty when the client never started. Otherwise its first 32 characters are enough to
        // spot it in a log line.
        if (!protectedPassword.isEmpty())
            QVERIFY2(!line.contains(protectedPassword.left(32)), qPrintable(line));
    }

    QFile settingsFile(TestEnvironment::settingsFilePath());
    QVERIFY(settingsFile.open(QIODevice::ReadOnly));
    const QByteArray stored = settingsFile.readAll();
    QVERIFY(stored.contains("ivanov"));
    // A password entry exists, so the checks below test a stored value rather than a missing one.
    QVERIFY(stored.contains("password="));
    for (const QByteArray &form : {password.toUtf8(), password.toUtf8().toBase64(),
                                   digest.toLatin1(), utf16le(password)})
        QVERIFY(!stored.contains(form));
    // Reading back through Settings gives the original password, so the stored form is reversible
    // without being any of the forms checked above.
    QCOMPARE(Settings().passwordValue(QStringLiteral("account/password"), QString()), password);
}

QTEST_MAIN(Secrets)
#include "tst_secrets.moc"
