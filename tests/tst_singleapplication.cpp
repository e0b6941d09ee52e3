// Single start between real processes: the helper program built on
// QtSingleApplication shows what arrives and who is the first copy; the
// client itself, under a private X server, shows that a second start brings
// up the first copy's main window.

#include "testhttpserver.h"

#include <QtTest>

#include <algorithm>

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTcpServer>
#include <QTemporaryDir>

#include <memory>
#include <vector>

#include <signal.h>

namespace {

const QString ClientPath = QStringLiteral(NORVANE_BINARY_DIR "/src/norvane-desk");
const QString HelperPath = QStringLiteral(SINGLEAPP_HELPER);
const QString MainWindowTitle = QStringLiteral("Norvane - Orvelle");
const int StartTimeout = 20000;

quint16 closedPort()
{
    QTcpServer server;
    if (!server.listen(QHostAddress::LocalHost, 0))
        return 9;
    return server.serverPort(); // closed again when the server goes
}

} // namespace

class tst_SingleApplication : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void messageArrives_data();
    void messageArrives();
    void oversizedMessageIsRefused();
    void simultaneousStartsHaveOnePrimary_data();
    void simultaneousStartsHaveOnePrimary();
    void killedPrimaryIsReplaced();
    void sessionsAreSeparate();

    void secondStartShowsFirstCopysMainWindow();
    void killedClientDoesNotBlockNextStart();
    void startAloneEndsWithEventLoopResult();
    void clientNamesItsVersion();
    void copyAtAnotherPathRunsSideBySide();
    void twentyClientsAtOnce();

private:
    bool writePortalHost(const QByteArray &host);
    QProcess *start(const QString &program, const QStringList &arguments = {});
    QProcess *startHelper(const QString &text = QString(), int repeat = 1);
    static bool ended(QProcess *process);
    QByteArray output(QProcess *process);
    bool hasLine(QProcess *process, const QByteArray &line);
    QMap<QString, QString> visibleWindows(QProcess *process);
    bool showsMainWindow(QProcess *process);

    std::unique_ptr<QTemporaryDir> m_root;
    QString m_runtimeDir;
    QString m_settingsFile;
    QProcessEnvironment m_environment;
    std::vector<std::unique_ptr<QProcess>> m_processes;
    QHash<QProcess *, QByteArray> m_output;
};

// Every case gets its own user: home, settings pointing at a closed local
// port (no lookups, no answers) and a private runtime directory.
void tst_SingleApplication::init()
{
    m_root.reset(new QTemporaryDir(QDir::tempPath() + QStringLiteral("/saXXXXXX")));
    QVERIFY(m_root->isValid());
    const QString home = m_root->filePath(QStringLiteral("home"));
    m_runtimeDir = m_root->filePath(QStringLiteral("run"));
    QVERIFY(QDir().mkpath(home + QStringLiteral("/.config/OV")));
    QVERIFY(QDir().mkpath(m_runtimeDir));
    QVERIFY(QFile::setPermissions(m_runtimeDir, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));

    m_settingsFile = home + QStringLiteral("/.config/OV/SaaS.conf");
    QVERIFY(writePortalHost("127.0.0.1:" + QByteArray::number(closedPort())));

    m_environment = QProcessEnvironment::systemEnvironment();
    m_environment.insert(QStringLiteral("HOME"), home);
    m_environment.insert(QStringLiteral("XDG_CONFIG_HOME"), home + QStringLiteral("/.config"));
    m_environment.insert(QStringLiteral("XDG_DATA_HOME"), home + QStringLiteral("/.local/share"));
    m_environment.insert(QStringLiteral("XDG_CACHE_HOME"), home + QStringLiteral("/.cache"));
    m_environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), m_runtimeDir);
    m_environment.remove(QStringLiteral("QT_QPA_PLATFORM"));
}

void tst_SingleApplication::cleanup()
{
    for (auto &process : m_processes) {
        if (process->state() != QProcess::NotRunning) {
            process->kill();
            process->waitForFinished(StartTimeout);
        }
    }
    m_processes.clear();
    m_output.clear();
    m_root.reset();
}

bool tst_SingleApplication::writePortalHost(const QByteArray &host)
{
    QFile settings(m_settingsFile);
    return settings.open(QIODevice::WriteOnly)
        && settings.write("[portal]\nhost=" + host + "\n") > 0;
}

QProcess *tst_SingleApplication::start(const QString &program, const QStringList &arguments)
{
    auto process = std::make_unique<QProcess>();
    QProcessEnvironment environment = m_environment;
    if (program == HelperPath)
        environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    process->setProcessEnvironment(environment);
    process->setProcessChannelMode(QProcess::ForwardedErrorChannel);
    process->start(program, arguments);
    QProcess *raw = process.get();
    m_processes.push_back(std::move(process));
    return raw;
}

QProcess *tst_SingleApplication::startHelper(const QString &text, int repeat)
{
    QStringList arguments;
    if (!text.isEmpty())
        arguments << QString::fromLatin1(text.toUtf8().toHex()) << QString::number(repeat);
    return start(HelperPath, arguments);
}

// The process may have ended already while events were processed.
bool tst_SingleApplication::ended(QProcess *process)
{
    return process->state() == QProcess::NotRunning || process->waitForFinished(StartTimeout);
}

QByteArray tst_SingleApplication::output(QProcess *process)
{
    m_output[process] += process->readAllStandardOutput();
    return m_output.value(process);
}

bool tst_SingleApplication::hasLine(QProcess *process, const QByteArray &line)
{
    return output(process).split('\n').contains(line);
}

// The process's mapped windows: window id -> title (_NET_WM_NAME, which Qt
// always sets in UTF-8; WM_NAME depends on the locale).
QMap<QString, QString> tst_SingleApplication::visibleWindows(QProcess *process)
{
    QMap<QString, QString> windows;
    QProcess search;
    search.start(QStringLiteral("xdotool"),
                 {QStringLiteral("search"), QStringLiteral("--onlyvisible"), QStringLiteral("--pid"),
                  QString::number(process->processId())});
    if (!search.waitForFinished(StartTimeout))
        return windows;
    const QStringList ids = QString::fromUtf8(search.readAllStandardOutput())
                                .split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    for (const QString &id : ids) {
        QProcess xprop;
        xprop.start(QStringLiteral("xprop"),
                    {QStringLiteral("-id"), id, QStringLiteral("-notype"), QStringLiteral("_NET_WM_NAME")});
        if (!xprop.waitForFinished(StartTimeout))
            continue;
        // _NET_WM_NAME = "title"
        QString title = QString::fromUtf8(xprop.readAllStandardOutput()).trimmed();
        title = title.mid(title.indexOf(QLatin1Char('"')) + 1);
        title.chop(1);
        windows.insert(id, title);
    }
    return windows;
}

bool tst_SingleApplication::showsMainWindow(QProcess *process)
{
    return visibleWindows(process).values().contains(MainWindowTitle);
}

void tst_SingleApplication::messageArrives_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("repeat");

    QTest::newRow("empty, as the client sends it") << QString() << 1;
    QTest::newRow("latin") << QStringLiteral("show") << 1;
    QTest::newRow("cyrillic with line break") << QStringLiteral("Окно\r\nавторизации") << 1;
    QTest::newRow("several kilobytes") << QStringLiteral("Ж0123456789") << 3000;
}

// The whole text arrives, the sender learns it was delivered, and the handler
// runs before the window is brought back.
void tst_SingleApplication::messageArrives()
{
    QFETCH(QString, text);
    QFETCH(int, repeat);

    QProcess *primary = startHelper();
    QTRY_VERIFY_WITH_TIMEOUT(hasLine(primary, "primary"), StartTimeout);

    QProcess *second = startHelper(text, repeat);
    QVERIFY(ended(second));
    QCOMPARE(second->exitCode(), 0);
    QCOMPARE(output(second), QByteArray("secondary\nsent 1\n"));

    const QByteArray expected = "received " + text.repeated(repeat).toUtf8().toHex() + " minimized=1";
    QTRY_VERIFY_WITH_TIMEOUT(hasLine(primary, "activated minimized=0"), StartTimeout);
    const QList<QByteArray> lines = output(primary).split('\n');
    QCOMPARE(lines.size(), 4); // three lines and the empty rest
    QCOMPARE(lines.at(1), expected);
}

// A text beyond any command of ours is not taken; the first copy keeps
// serving the next one.
void tst_SingleApplication::oversizedMessageIsRefused()
{
    QProcess *primary = startHelper();
    QTRY_VERIFY_WITH_TIMEOUT(hasLine(primary, "primary"), StartTimeout);

    QProcess *big = startHelper(QStringLiteral("Ж"), 40000);
    QVERIFY(ended(big));
    QCOMPARE(output(big), QByteArray("secondary\nsent 0\n"));

    QProcess *small = startHelper(QStringLiteral("ok"));
    QVERIFY(ended(small));
    QCOMPARE(output(small), QByteArray("secondary\nsent 1\n"));
    QTRY_VERIFY_WITH_TIMEOUT(hasLine(primary, "activated minimized=0"), StartTimeout);
    QCOMPARE(output(primary).count("received "), 1);
    QVERIFY(hasLine(primary, "received " + QByteArray("ok").toHex() + " minimized=1"));
}

void tst_SingleApplication::simultaneousStartsHaveOnePrimary_data()
{
    QTest::addColumn<int>("copies");
    QTest::newRow("two") << 2;
    QTest::newRow("eight") << 8;
    QTest::newRow("twenty") << 20;
}

void tst_SingleApplication::simultaneousStartsHaveOnePrimary()
{
    QFETCH(int, copies);

    QList<QProcess *> processes;
    for (int i = 0; i < copies; ++i)
        processes << startHelper(QStringLiteral("copy %1").arg(i));

    QProcess *primary = nullptr;
    int secondaries = 0;
    for (QProcess *process : qAsConst(processes)) {
        QTRY_VERIFY_WITH_TIMEOUT(output(process).contains('\n'), StartTimeout);
        if (output(process).startsWith("primary\n")) {
            QVERIFY2(!primary, "two copies think they are the first");
            primary = process;
        } else {
            QVERIFY(ended(process));
            QCOMPARE(process->exitStatus(), QProcess::NormalExit);
            QCOMPARE(process->exitCode(), 0);
            QCOMPARE(output(process), QByteArray("secondary\nsent 1\n"));
            ++secondaries;
        }
    }
    QVERIFY(primary);
    QCOMPARE(secondaries, copies - 1);
    // Every copy's own message arrived. (Messages that come in the same turn
    // of the event loop may find the window not yet minimised again, so the
    // activation lines are counted, not their state.)
    QTRY_COMPARE_WITH_TIMEOUT(output(primary).count("\nactivated minimized="), copies - 1, StartTimeout);
    for (int i = 0; i < copies; ++i) {
        if (processes.at(i) != primary)
            QVERIFY(output(primary).contains("received " + QStringLiteral("copy %1").arg(i).toUtf8().toHex() + " "));
    }

    QProcess *quit = startHelper(QStringLiteral("quit"));
    QVERIFY(ended(quit));
    QVERIFY(ended(primary));
    QCOMPARE(primary->exitStatus(), QProcess::NormalExit);
    QCOMPARE(primary->exitCode(), 0);
}

// A first copy that dies without cleaning up leaves its lock and socket
// behind; the next start takes over and is reachable.
void tst_SingleApplication::killedPrimaryIsReplaced()
{
    QProcess *first = startHelper();
    QTRY_VERIFY_WITH_TIMEOUT(hasLine(first, "primary"), StartTimeout);
    ::kill(pid_t(first->processId()), SIGKILL);
    QVERIFY(ended(first));
    QCOMPARE(first->exitStatus(), QProcess::CrashExit);

    QProcess *next = startHelper();
    QTRY_VERIFY_WITH_TIMEOUT(hasLine(next, "primary"), StartTimeout);

    QProcess *third = startHelper(QStringLiteral("again"));
    QVERIFY(ended(third));
    QCOMPARE(output(third), QByteArray("secondary\nsent 1\n"));
    QTRY_VERIFY_WITH_TIMEOUT(hasLine(next, "activated minimized=0"), StartTimeout);
}

// Another user's copy (another home, another runtime directory) is no
// reason to step back.
void tst_SingleApplication::sessionsAreSeparate()
{
    QProcess *first = startHelper();
    QTRY_VERIFY_WITH_TIMEOUT(hasLine(first, "primary"), StartTimeout);

    const QString otherHome = m_root->filePath(QStringLiteral("other"));
    QVERIFY(QDir().mkpath(otherHome));
    m_environment.insert(QStringLiteral("HOME"), otherHome);
    m_environment.insert(QStringLiteral("XDG_CONFIG_HOME"), otherHome + QStringLiteral("/.config"));
    QProcess *other = startHelper();
    QTRY_VERIFY_WITH_TIMEOUT(hasLine(other, "primary"), StartTimeout);
    QCOMPARE(first->state(), QProcess::Running);
}

// Without a remembered account the first copy shows only the sign-in dialog;
// a second start brings up its main window and ends with 0.
void tst_SingleApplication::secondStartShowsFirstCopysMainWindow()
{
    QProcess *first = start(ClientPath);
    QTRY_VERIFY_WITH_TIMEOUT(!visibleWindows(first).isEmpty(), StartTimeout);
    QVERIFY(!showsMainWindow(first));

    QProcess *second = start(ClientPath);
    QVERIFY(ended(second));
    QCOMPARE(second->exitStatus(), QProcess::NormalExit);
    QCOMPARE(second->exitCode(), 0);

    QTRY_VERIFY_WITH_TIMEOUT(showsMainWindow(first), StartTimeout);
    QCOMPARE(first->state(), QProcess::Running);
}

// Twenty copies of the client started at the same moment: one stays, the
// others hand over and exit 0, and the one that stays has heard from them (it
// shows its main window, which only a message brings up before sign-in).
void tst_SingleApplication::twentyClientsAtOnce()
{
    QList<QProcess *> clients;
    for (int i = 0; i < 20; ++i)
        clients << start(ClientPath);

    const auto ended = [&clients] {
        return std::count_if(clients.cbegin(), clients.cend(), [](QProcess *client) {
            return client->state() == QProcess::NotRunning;
        });
    };
    QTRY_COMPARE_WITH_TIMEOUT(ended(), 19, 3 * StartTimeout);
    QList<QProcess *> running;
    for (QProcess *client : qAsConst(clients)) {
        if (client->state() == QProcess::NotRunning) {
            QCOMPARE(client->exitStatus(), QProcess::NormalExit);
            QCOMPARE(client->exitCode(), 0);
        } else {
            running << client;
        }
    }
    QCOMPARE(running.size(), 1);
    QTRY_VERIFY_WITH_TIMEOUT(showsMainWindow(running.first()), StartTimeout);
    QCOMPARE(running.first()->state(), QProcess::Running);
}

void tst_SingleApplication::killedClientDoesNotBlockNextStart()
{
    QProcess *first = start(ClientPath);
    QTRY_VERIFY_WITH_TIMEOUT(!visibleWindows(first).isEmpty(), StartTimeout);
    ::kill(pid_t(first->processId()), SIGKILL);
    QVERIFY(ended(first));

    // Only a first copy shows a window of its own.
    QProcess *next = start(ClientPath);
    QTRY_VERIFY_WITH_TIMEOUT(!visibleWindows(next).isEmpty(), StartTimeout);
    QVERIFY(!showsMainWindow(next));

    QProcess *third = start(ClientPath);
    QVERIFY(ended(third));
    QCOMPARE(third->exitCode(), 0);
    QTRY_VERIFY_WITH_TIMEOUT(showsMainWindow(next), StartTimeout);
}

// Cancelling the sign-in dialog while the main window is hidden quits the
// event loop; its result is the exit code.
void tst_SingleApplication::startAloneEndsWithEventLoopResult()
{
    QProcess *client = start(ClientPath);
    QTRY_VERIFY_WITH_TIMEOUT(!visibleWindows(client).isEmpty(), StartTimeout);
    const QString dialog = visibleWindows(client).firstKey();

    // A key sent while the dialog is still being mapped can be lost on a
    // loaded machine; press Escape again until the client has gone.
    for (int attempt = 0; attempt < 10 && client->state() != QProcess::NotRunning; ++attempt) {
        QProcess xdotool;
        xdotool.start(QStringLiteral("xdotool"),
                      {QStringLiteral("windowfocus"), QStringLiteral("--sync"), dialog,
                       QStringLiteral("key"), QStringLiteral("Escape")});
        // The window may be going away under it: do not wait for ever.
        if (!xdotool.waitForFinished(10000)) {
            xdotool.kill();
            xdotool.waitForFinished();
        }
        client->waitForFinished(2000);
    }

    QVERIFY(ended(client));
    QCOMPARE(client->exitStatus(), QProcess::NormalExit);
    QCOMPARE(client->exitCode(), 0);
}

// The version the application object carries is the one the update check
// sends to the portal.
void tst_SingleApplication::clientNamesItsVersion()
{
    TestHttpServer portal;
    QVERIFY(portal.start());
    QVERIFY(writePortalHost(portal.host().toUtf8()));

    QProcess *client = start(ClientPath);
    QTRY_VERIFY_WITH_TIMEOUT(!portal.requests(QStringLiteral("/saas/check.xml")).isEmpty(), StartTimeout);
    QCOMPARE(portal.requests(QStringLiteral("/saas/check.xml")).constFirst().rawQuery,
             QByteArray("ver=1.1.0"));
    QCOMPARE(client->state(), QProcess::Running);
}

void tst_SingleApplication::copyAtAnotherPathRunsSideBySide()
{
    const QString otherDir = m_root->filePath(QStringLiteral("elsewhere"));
    QVERIFY(QDir().mkpath(otherDir));
    const QString copy = otherDir + QStringLiteral("/norvane-desk");
    QVERIFY(QFile::copy(ClientPath, copy));
    QVERIFY(QFile::setPermissions(copy, QFile::permissions(ClientPath)));

    QProcess *installed = start(ClientPath);
    QTRY_VERIFY_WITH_TIMEOUT(!visibleWindows(installed).isEmpty(), StartTimeout);

    QProcess *other = start(copy);
    QTRY_VERIFY_WITH_TIMEOUT(!visibleWindows(other).isEmpty(), StartTimeout);
    QVERIFY(!showsMainWindow(installed));
    QCOMPARE(installed->state(), QProcess::Running);
    QCOMPARE(other->state(), QProcess::Running);
}

QTEST_GUILESS_MAIN(tst_SingleApplication)
#include "tst_singleapplication.moc"
