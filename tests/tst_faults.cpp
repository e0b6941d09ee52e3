// The client under bad input and faults: a portal that refuses, resets, fails,
// dawdles or sends garbage; a Remote Desktop client that crashes; a settings
// file or key file that is broken. Each case: the expected outcome, no crash,
// nothing lost.
#include "configreceiver.h"
#include "faultserver.h"
#include "passworddialog.h"
#include "rdplauncher.h"
#include "servicesreceiver.h"
#include "settings.h"
#include "testenvironment.h"
#include "testhttpserver.h"
#include "updater.h"
#include "widget.h"

#include <QAbstractItemModel>
#include <QDir>
#include <QFile>
#include <QIcon>
#include <QLineEdit>
#include <QNetworkProxy>
#include <QScopeGuard>
#include <QPointer>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTimer>
#include <QtTest>

#include <memory>

namespace {

enum class Fault { Refused, Reset, ServerError, Garbage };

const int garbageSize = 50 * 1024 * 1024;

QByteArray garbage()
{
    static QByteArray bytes;
    if (bytes.isEmpty()) {
        bytes.resize(garbageSize);
        quint32 x = 2463534242u;
        for (int i = 0; i < bytes.size(); ++i) {
            x ^= x << 13;
            x ^= x >> 17;
            x ^= x << 5;
            bytes[i] = char(x);
        }
    }
    return bytes;
}

// One portal for a test row: the healthy TestHttpServer, plus the faulty
// address the row asks for.
struct Portal
{
    TestHttpServer http;
    ResettingHttpServer resetting;
    quint16 refused = 0;

    bool start()
    {
        refused = refusingPort();
        return http.start() && resetting.start();
    }

    // Base address ("http://host:port") that shows the fault.
    QString base(Fault fault, const QString &path)
    {
        switch (fault) {
        case Fault::Refused:
            return QStringLiteral("http://127.0.0.1:%1").arg(refused);
        case Fault::Reset:
            return QStringLiteral("http://") + resetting.host();
        case Fault::ServerError: {
            TestHttpServer::Response response;
            response.status = 500;
            response.body = "<error id=\"2\"/>";
            http.setRoute(path, response);
            return QStringLiteral("http://") + http.host();
        }
        case Fault::Garbage: {
            TestHttpServer::Response response;
            response.body = garbage();
            http.setRoute(path, response);
            return QStringLiteral("http://") + http.host();
        }
        }
        return QString();
    }
};

void addFaultRows()
{
    QTest::addColumn<int>("fault");
    QTest::newRow("refused") << int(Fault::Refused);
    QTest::newRow("reset mid-reply") << int(Fault::Reset);
    QTest::newRow("status 500") << int(Fault::ServerError);
    QTest::newRow("50 MB of garbage") << int(Fault::Garbage);
}

} // namespace

class Faults : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();

    void servicesListFault_data();
    void servicesListFault();
    void iconFault_data();
    void iconFault();
    void configFault_data();
    void configFault();
    void updateFault_data();
    void updateFault();
    void slowPortalIsWaitedFor();

    void clientProgramFails_data();
    void clientProgramFails();

    void brokenSettingsFile_data();
    void brokenSettingsFile();
    void brokenKeyFile_data();
    void brokenKeyFile();
};

void Faults::initTestCase()
{
    QCoreApplication::setApplicationVersion(QStringLiteral("1.1.0"));
    qRegisterMetaType<QAbstractItemModel *>();
}

void Faults::init()
{
    TestEnvironment::clearSettings();
}

void Faults::servicesListFault_data()
{
    addFaultRows();
}

// A list request that fails or brings no list shows nothing; the receiver
// waits for its parent.
void Faults::servicesListFault()
{
    QFETCH(int, fault);
    Portal portal;
    QVERIFY(portal.start());
    const QString base = portal.base(Fault(fault), QStringLiteral("/saas/services.xml"));
    TestEnvironment::setSetting(QStringLiteral("portal/host"), QUrl(base).authority());

    QObject parent;
    QPointer<ServicesReceiver> receiver = new ServicesReceiver(&parent);
    QSignalSpy received(receiver.data(), SIGNAL(servicesReceived(QAbstractItemModel*)));
    receiver->receiveServices(QStringLiteral("ivanov"), QStringLiteral("secret"));

    if (Fault(fault) == Fault::Reset)
        QTRY_VERIFY(portal.resetting.connectionsSeen() > 0);
    else if (Fault(fault) != Fault::Refused)
        QTRY_VERIFY(!portal.http.requests(QStringLiteral("/saas/services.xml")).isEmpty());
    QVERIFY(!received.wait(Fault(fault) == Fault::Garbage ? 5000 : 1500));
    QVERIFY(receiver);
}

void Faults::iconFault_data()
{
    addFaultRows();
}

// Whatever happens to an icon, the list is handed over with every row, the
// failed icon replaced by the default one (or an empty one for garbage).
void Faults::iconFault()
{
    QFETCH(int, fault);
    Portal portal;
    QVERIFY(portal.start());
    TestHttpServer::Response icon;
    icon.body = TestEnvironment::pngImage(16, 16, Qt::red);
    portal.http.setRoute(QStringLiteral("/icons/good.png"), icon);
    const QString badIcon = portal.base(Fault(fault), QStringLiteral("/icons/bad.png"))
        + QStringLiteral("/icons/bad.png");
    TestHttpServer::Response list;
    list.body = QStringLiteral("<services>"
                               "<service><icon src=\"%1\"/><title value=\"A\"/></service>"
                               "<service><icon src=\"%2\"/><title value=\"B\"/></service>"
                               "</services>")
                    .arg(portal.http.url(QStringLiteral("/icons/good.png")), badIcon)
                    .toUtf8();
    portal.http.setRoute(QStringLiteral("/saas/services.xml"), list);
    TestEnvironment::setSetting(QStringLiteral("portal/host"), portal.http.host());

    QObject parent;
    auto *receiver = new ServicesReceiver(&parent);
    QSignalSpy received(receiver, SIGNAL(servicesReceived(QAbstractItemModel*)));
    receiver->receiveServices(QStringLiteral("ivanov"), QStringLiteral("secret"));
    QVERIFY(received.wait(20000));
    std::unique_ptr<QAbstractItemModel> model(received.first().first().value<QAbstractItemModel *>());
    QCOMPARE(model->rowCount(), 2);
    QVERIFY(!model->index(0, 0).data(Qt::DecorationRole).value<QIcon>().isNull());
    const QIcon bad = model->index(1, 0).data(Qt::DecorationRole).value<QIcon>();
    if (Fault(fault) == Fault::Garbage) {
        QVERIFY(bad.isNull());
    } else {
        QVERIFY(!bad.isNull());
        QCOMPARE(bad.pixmap(96, 96).toImage(),
                 QIcon(QStringLiteral(":/images/service.png")).pixmap(96, 96).toImage());
    }
}

void Faults::configFault_data()
{
    addFaultRows();
}

// A failed configuration request leads to no session; garbage without an
// error is completed like any body. Either way the receiver goes.
void Faults::configFault()
{
    QFETCH(int, fault);
    Portal portal;
    QVERIFY(portal.start());
    const QString url = portal.base(Fault(fault), QStringLiteral("/configs/app.rdp"))
        + QStringLiteral("/configs/app.rdp");

    QObject parent;
    QPointer<ConfigReceiver> receiver = new ConfigReceiver(&parent);
    QSignalSpy received(receiver.data(), SIGNAL(configReceived(QByteArray)));
    receiver->receiveConfig(url, QStringLiteral("ORVELLE\\ivanov"), QStringLiteral("secret"));
    QTRY_VERIFY_WITH_TIMEOUT(receiver.isNull(), 20000);
    if (Fault(fault) == Fault::Garbage) {
        QCOMPARE(received.count(), 1);
        const QByteArray config = received.first().first().toByteArray();
        QVERIFY(config.startsWith("\xff\xfe"));
        QVERIFY(config.size() > garbageSize);
    } else {
        QCOMPARE(received.count(), 0);
    }
}

void Faults::updateFault_data()
{
    addFaultRows();
}

void Faults::updateFault()
{
    QFETCH(int, fault);
    Portal portal;
    QVERIFY(portal.start());
    const QString base = portal.base(Fault(fault), QStringLiteral("/saas/check.xml"));
    TestEnvironment::setSetting(QStringLiteral("portal/host"), QUrl(base).authority());

    QObject parent;
    QPointer<Updater> updater = new Updater(&parent);
    QSignalSpy completed(updater.data(), SIGNAL(checkCompleted(bool,QString)));
    updater->checkForUpdate();
    QVERIFY(completed.wait(20000));
    QCOMPARE(completed.count(), 1);
    QCOMPARE(completed.first().at(0).toBool(), false);
    QCOMPARE(completed.first().at(1).toString(), QString());
    QTRY_VERIFY(updater.isNull());
}

// No time limit anywhere: an answer that takes 10 s is still taken.
void Faults::slowPortalIsWaitedFor()
{
    TestHttpServer server;
    QVERIFY(server.start());
    TestHttpServer::Response list;
    list.body = "<services><service><title value=\"Slow\"/></service></services>";
    list.delayMs = 10000;
    server.setRoute(QStringLiteral("/saas/services.xml"), list);
    TestHttpServer::Response update;
    update.body = "<update><version value=\"2.0\"/><download url=\"http://x/y\"/></update>";
    update.delayMs = 10000;
    server.setRoute(QStringLiteral("/saas/check.xml"), update);
    TestHttpServer::Response config;
    config.body = QByteArray("\xff\xfe", 2) + QStringLiteral("a:s:b").toUtf8(); // any body will do
    config.delayMs = 10000;
    server.setRoute(QStringLiteral("/configs/app.rdp"), config);
    TestEnvironment::setSetting(QStringLiteral("portal/host"), server.host());

    QObject parent;
    auto *services = new ServicesReceiver(&parent);
    QSignalSpy servicesReceived(services, SIGNAL(servicesReceived(QAbstractItemModel*)));
    auto *updater = new Updater(&parent);
    QSignalSpy checkCompleted(updater, SIGNAL(checkCompleted(bool,QString)));
    auto *configs = new ConfigReceiver(&parent);
    QSignalSpy configReceived(configs, SIGNAL(configReceived(QByteArray)));
    services->receiveServices(QStringLiteral("ivanov"), QStringLiteral("secret"));
    updater->checkForUpdate();
    configs->receiveConfig(server.url(QStringLiteral("/configs/app.rdp")),
                           QStringLiteral("ORVELLE\\ivanov"), QStringLiteral("secret"));

    QTRY_VERIFY_WITH_TIMEOUT(servicesReceived.count() == 1 && checkCompleted.count() == 1
                                 && configReceived.count() == 1,
                             30000);
    std::unique_ptr<QAbstractItemModel> model(
        servicesReceived.first().first().value<QAbstractItemModel *>());
    QCOMPARE(model->index(0, 0).data().toString(), QStringLiteral("Slow"));
    QCOMPARE(checkCompleted.first().at(0).toBool(), true);
}

void Faults::clientProgramFails_data()
{
    QTest::addColumn<QString>("script");
    QTest::newRow("crashes") << QStringLiteral("#!/bin/sh\nkill -SEGV $$\n");
    QTest::newRow("exits 2") << QStringLiteral("#!/bin/sh\nexit 2\n");
    QTest::newRow("killed") << QStringLiteral("#!/bin/sh\nkill -KILL $$\n");
    QTest::newRow("not a program") << QString();
}

// A Remote Desktop client that fails leaves no file behind and reports false.
void Faults::clientProgramFails()
{
    QFETCH(QString, script);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString program = dir.filePath(QStringLiteral("client"));
    if (!script.isNull()) {
        QFile file(program);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(script.toUtf8());
        file.close();
        QVERIFY(file.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
    }
    TestEnvironment::setSetting(QStringLiteral("session/client"), program);

    QObject parent;
    QPointer<RdpLauncher> launcher = new RdpLauncher(QByteArray("\xff\xfe" "a\0", 4), &parent);
    QSignalSpy result(launcher.data(), SIGNAL(startResult(bool)));
    const QStringList before = QDir(QDir::tempPath()).entryList({QStringLiteral("ov_temp_*.rdp")});
    QCOMPARE(before.size(), 1);
    launcher->start();
    QTRY_VERIFY_WITH_TIMEOUT(launcher.isNull(), 10000);
    QCOMPARE(result.count(), 1);
    QCOMPARE(result.first().first().toBool(), false);
    QVERIFY(QDir(QDir::tempPath()).entryList({QStringLiteral("ov_temp_*.rdp")}).isEmpty());
}

void Faults::brokenSettingsFile_data()
{
    QTest::addColumn<QString>("breakage");
    QTest::newRow("binary garbage") << QStringLiteral("garbage");
    QTest::newRow("a folder in its place") << QStringLiteral("folder");
    QTest::newRow("cut-off line") << QStringLiteral("cut");
}

// A settings file that cannot be read or makes no sense gives the defaults:
// the sign-in dialog opens, the client works, and closing does not crash.
void Faults::brokenSettingsFile()
{
    QFETCH(QString, breakage);
    const QString path = TestEnvironment::settingsFilePath();
    QFile::remove(path);
    QDir().rmpath(path);
    QDir().mkpath(QFileInfo(path).absolutePath());
    if (breakage == QLatin1String("folder")) {
        QVERIFY(QDir().mkpath(path));
    } else {
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        if (breakage == QLatin1String("garbage"))
            file.write(garbage().left(4096));
        else
            file.write("[account]\nlogin=ivanov\nstore_password=true\npassword=\"AQID");
    }

    const bool unreadable = breakage != QLatin1String("cut");
    // The portal host falls back to the built-in one here; keep every request
    // on this machine by sending it to a proxy that refuses.
    QNetworkProxy::setApplicationProxy(
        QNetworkProxy(QNetworkProxy::HttpProxy, QStringLiteral("127.0.0.1"), refusingPort()));
    const auto noProxy = qScopeGuard([] { QNetworkProxy::setApplicationProxy(QNetworkProxy::NoProxy); });
    {
        Widget widget;
        if (unreadable) {
            // Nothing to go on: the defaults, so the sign-in dialog.
            QVERIFY(widget.findChild<PasswordDialog *>());
            QVERIFY(widget.isHidden());
        }
        // Closing writes the account and quits; run it inside the
        // application's loop so that the quit ends that loop and no other.
        QTimer::singleShot(0, &widget, &QWidget::close);
        QCOMPARE(QCoreApplication::exec(), 0);
    }
    if (breakage != QLatin1String("folder")) {
        Settings settings;
        QCOMPARE(settings.status(), QSettings::NoError);
        QCOMPARE(settings.value(QStringLiteral("account/store_password")).toBool(), true);
        // What could be read of a damaged file is kept.
        if (!unreadable)
            QCOMPARE(settings.stringValue(QStringLiteral("account/login"), QString()),
                     QStringLiteral("ivanov"));
    }
    QDir(path).removeRecursively();
    QFile::remove(path);
}

void Faults::brokenKeyFile_data()
{
    QTest::addColumn<QString>("breakage");
    QTest::newRow("missing") << QStringLiteral("missing");
    QTest::newRow("truncated") << QStringLiteral("truncated");
    QTest::newRow("open to others") << QStringLiteral("mode");
}

// A broken key file never leads to a password stored in the clear, and never
// costs the login.
void Faults::brokenKeyFile()
{
    QFETCH(QString, breakage);
    const QString keyPath = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation)
        + QStringLiteral("/norvane/protection.key");
    TestEnvironment::rememberAccount(QStringLiteral("ivanov"), QStringLiteral("Пароль-1"));
    QVERIFY(QFile::exists(keyPath));

    if (breakage == QLatin1String("missing")) {
        QVERIFY(QFile::remove(keyPath));
    } else if (breakage == QLatin1String("truncated")) {
        QVERIFY(QFile::resize(keyPath, 16));
    } else {
        QVERIFY(QFile::setPermissions(keyPath, QFile::ReadOwner | QFile::WriteOwner
                                                   | QFile::ReadGroup | QFile::ReadOther));
    }

    {
        Settings settings;
        // The old protected value cannot be opened any more; whatever comes
        // back, it is not the password.
        QVERIFY(settings.passwordValue(QStringLiteral("account/password"), QString())
                != QStringLiteral("Пароль-1"));
        settings.setPasswordValue(QStringLiteral("account/password"), QStringLiteral("Пароль-2"));
        QCOMPARE(settings.stringValue(QStringLiteral("account/login"), QString()),
                 QStringLiteral("ivanov"));
    }
    QFile file(TestEnvironment::settingsFilePath());
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QByteArray stored = file.readAll();
    QVERIFY(!stored.contains("Пароль-2"));
    QVERIFY(!stored.contains(QByteArray("Пароль-2").toBase64()));

    Settings settings;
    if (breakage == QLatin1String("missing")) {
        // A new key was made; the new password is stored and reads back.
        QCOMPARE(settings.passwordValue(QStringLiteral("account/password"), QString()),
                 QStringLiteral("Пароль-2"));
    } else {
        // A refused key is neither used nor replaced: nothing is stored.
        QVERIFY(!settings.contains(QStringLiteral("account/password")));
        QVERIFY(QFile::exists(keyPath));
    }
    QFile::remove(keyPath);
}

QTEST_MAIN(Faults)
#include "tst_faults.moc"
