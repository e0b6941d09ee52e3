/*
 * Drives RdpLauncher against a shell script named in the session/client setting. The tests check
 * that the constructor writes the configuration to an owner-only ov_temp_XXXXXX.rdp file in the
 * temp directory, that start() runs the client on that path, and that startResult(bool) is emitted
 * once with how it ended. Launchers are parented to m_parent. cleanup releases held scripts,
 * deletes any launcher still alive and restores TMPDIR. The script is controlled through
 * environment variables set with qputenv, which the launcher's child inherits. Tests flush
 * DeferredDelete events to see whether a launcher deleted itself after reporting.
 */
#include "rdplauncher.h"
#include "testenvironment.h"

#include <QDir>
#include <QFile>
#include <QPointer>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTimer>
#include <QtTest>

#include <csignal>
#include <cerrno>
#include <sys/stat.h>
#include <sys/types.h>

// The launcher against a real stand-in client program (a shell script that
// records its call and ends with a chosen code).
class TestRdpLauncher : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void writesFileBeforeStart_data();
    void writesFileBeforeStart();
    void reportsHowTheClientEnded_data();
    void reportsHowTheClientEnded();
    void keepsFileAfterSuccess();
    void unwritableTempDirStartsNoClient();
    void missingProgramReportsFailure();
    void twoLaunchesAreIndependent();
    void destroyingEndsRunningClient();

private:
    QStringList recordedArguments() const;
    QStringList temporaryFiles() const;
    void releaseClients();

    QScopedPointer<QTemporaryDir> m_record;
    // The TMPDIR saved at init, so cases that redirect the temp directory can restore it in
    // cleanup.
    QByteArray m_tmpDir;
    // Owns the launchers made in each case; cleanup deletes what is left of them.
    QObject m_parent;
};

static const char StandIn[] = NORVANE_TEST_DATA_DIR "/stand-in-client.sh";

static QByteArray sampleConfig()
{
    // BOM, UTF-16LE text with CR LF, and bytes that no text conversion keeps.
    QByteArray config("\xff\xfe", 2);
    const QString text = QStringLiteral("full address:s:host.example\r\nusername:s:D\\Юзер\r\n");
    config.append(reinterpret_cast<const char *>(text.utf16()), text.size() * 2);
    // These bytes follow the text, so the file must be written and passed on as raw bytes with no
    // text conversion.
    config.append(QByteArray("\x00\x0a\x0d\x80\xff", 5));
    return config;
}

void TestRdpLauncher::init()
{
    m_tmpDir = qgetenv("TMPDIR");
    m_record.reset(new QTemporaryDir);
    QVERIFY(m_record->isValid());
    // The script is told through the environment where to write its records; a fresh directory per
    // case keeps their records apart.
    qputenv("STANDIN_RECORD_DIR", QFile::encodeName(m_record->path()));
    qputenv("STANDIN_EXIT", "0");
    qunsetenv("STANDIN_HOLD");
    TestEnvironment::clearSettings();
    // Points the launcher at the script instead of a real client.
    TestEnvironment::setSetting(QStringLiteral("session/client"), QString::fromUtf8(StandIn));
    // Leftovers of an earlier case would hide files that were not removed.
    for (const QString &name : temporaryFiles())
        QFile::remove(QDir::temp().filePath(name));
}

void TestRdpLauncher::cleanup()
{
    // Releasing first lets held scripts exit on their own before the remaining launchers are
    // deleted.
    releaseClients();
    qDeleteAll(m_parent.children());
    qputenv("TMPDIR", m_tmpDir);
    m_record.reset();
}

QStringList TestRdpLauncher::recordedArguments() const
{
    QStringList arguments;
    const QDir dir(m_record->path());
    // Each client call leaves one *.arg record whose content is its argument;
    // destroyingEndsRunningClient reads the pid from the start of the record's name.
    for (const QString &name : dir.entryList(QStringList() << QStringLiteral("*.arg"), QDir::Files)) {
        QFile file(dir.filePath(name));
        if (file.open(QIODevice::ReadOnly))
            arguments << QFile::decodeName(file.readAll());
    }
    return arguments;
}

QStringList TestRdpLauncher::temporaryFiles() const
{
    // QDir::temp follows TMPDIR as it is at the time of the call, so this also sees redirected
    // temp directories.
    return QDir::temp().entryList(QStringList() << QStringLiteral("ov_temp_*"), QDir::Files);
}

void TestRdpLauncher::releaseClients()
{
    QFile release(m_record->path() + QLatin1String("/release"));
    release.open(QIODevice::WriteOnly);
}

void TestRdpLauncher::writesFileBeforeStart_data()
{
    QTest::addColumn<QString>("tempSubdir");
    QTest::newRow("plain") << QString();
    // A space in the directory checks that the path reaches the client as one argument.
    QTest::newRow("space in the path") << QStringLiteral("dir with space");
}

void TestRdpLauncher::writesFileBeforeStart()
{
    QFETCH(QString, tempSubdir);
    if (!tempSubdir.isEmpty()) {
        const QString dir = QDir::temp().filePath(tempSubdir);
        QVERIFY(QDir().mkpath(dir));
        // Must be set before the launcher is constructed, because the constructor already writes
        // the file.
        qputenv("TMPDIR", QFile::encodeName(dir));
    }

    MessageLog log;
    // Only the constructor has run here; the file checks below happen before start().
    auto *launcher = new RdpLauncher(sampleConfig(), &m_parent);
    QSignalSpy result(launcher, SIGNAL(startResult(bool)));

    const QStringList files = temporaryFiles();
    // Exactly one, because init removed leftovers from earlier cases.
    QCOMPARE(files.size(), 1);
    QVERIFY2(QRegularExpression(QStringLiteral("^ov_temp_[A-Za-z0-9]{6}\\.rdp$"))
                 .match(files.first()).hasMatch(), qPrintable(files.first()));
    const QString path = QDir::tempPath() + QLatin1Char('/') + files.first();
    // The log must contain the full path of the written file.
    QVERIFY(log.messages().contains(path));

    QFile file(path);
    QVERIFY(file.open(QIODevice::ReadOnly));
    QCOMPARE(file.readAll(), sampleConfig());
    // The file holds the protected password: owner only.
    struct stat status;
    QCOMPARE(::stat(QFile::encodeName(path).constData(), &status), 0);
    // 07777 keeps the permission, setuid, setgid and sticky bits and drops the file type, so the
    // mode must be exactly rw for the owner.
    QCOMPARE(status.st_mode & 07777, mode_t(0600));

    launcher->start();
    // The result arrives asynchronously after the script exits with STANDIN_EXIT, which init set
    // to 0.
    QTRY_COMPARE_WITH_TIMEOUT(result.size(), 1, 20000);
    QCOMPARE(result.first().first().toBool(), true);
    QCOMPARE(recordedArguments(), QStringList() << path);
    QFile seen(m_record->path() + QLatin1Char('/')
               + QDir(m_record->path()).entryList(QStringList() << QStringLiteral("*.rdp")).value(0));
    QVERIFY(seen.open(QIODevice::ReadOnly));
    QCOMPARE(seen.readAll(), sampleConfig());
}

void TestRdpLauncher::reportsHowTheClientEnded_data()
{
    QTest::addColumn<QByteArray>("exit");
    QTest::addColumn<bool>("ok");
    QTest::newRow("exit 0") << QByteArray("0") << true;
    QTest::newRow("exit 1") << QByteArray("1") << false;
    QTest::newRow("exit 147") << QByteArray("147") << false;
    QTest::newRow("crash") << QByteArray("crash") << false;
}

void TestRdpLauncher::reportsHowTheClientEnded()
{
    QFETCH(QByteArray, exit);
    QFETCH(bool, ok);
    qputenv("STANDIN_EXIT", exit);
    // Holds the script until releaseClients, so the running state can be observed.
    qputenv("STANDIN_HOLD", "1");

    QPointer<RdpLauncher> launcher = new RdpLauncher(sampleConfig(), &m_parent);
    QSignalSpy result(launcher.data(), SIGNAL(startResult(bool)));
    launcher->start();

    // Running: the client has the file, nothing is reported yet.
    QTRY_COMPARE_WITH_TIMEOUT(recordedArguments().size(), 1, 20000);
    const QString path = recordedArguments().first();
    // Nothing is reported while the client still runs.
    QCOMPARE(result.size(), 0);
    QVERIFY(QFile::exists(path));

    releaseClients();
    QTRY_COMPARE_WITH_TIMEOUT(result.size(), 1, 20000);
    QCOMPARE(result.first().first().toBool(), ok);

    // Runs pending deleteLater calls: a failed launch deletes the launcher and its file, while a
    // successful one keeps both.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QCOMPARE(launcher.isNull(), !ok);
    QCOMPARE(QFile::exists(path), ok);
    // Still one: ending produced no second signal.
    QCOMPARE(result.size(), 1);
}

void TestRdpLauncher::keepsFileAfterSuccess()
{
    MessageLog log;
    QPointer<RdpLauncher> launcher = new RdpLauncher(sampleConfig(), &m_parent);
    QSignalSpy result(launcher.data(), SIGNAL(startResult(bool)));
    launcher->start();
    QTRY_COMPARE_WITH_TIMEOUT(result.size(), 1, 20000);
    QVERIFY(result.first().first().toBool());
    const QString path = recordedArguments().value(0);

    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QVERIFY(!launcher.isNull());
    QVERIFY(QFile::exists(path));

    // The linger: one coarse single shot of 30 s that ends the launcher.
    auto *linger = launcher->findChild<QTimer *>();
    QVERIFY(linger);
    QVERIFY(linger->isActive());
    QVERIFY(linger->isSingleShot());
    QCOMPARE(linger->interval(), 30000);
    QCOMPARE(linger->timerType(), Qt::CoarseTimer);
    // More than 20 s left shows the timer was started at about the time of the result.
    QVERIFY(linger->remainingTime() > 20000);

    // Let it fire now instead of 30 s later.
    linger->start(0);
    QTRY_VERIFY(launcher.isNull());
    QVERIFY(!QFile::exists(path));
    // The launcher logs "bye!" when the linger ends it.
    QVERIFY(log.messages().contains(QStringLiteral("bye!")));
    QCOMPARE(result.size(), 1);
}

void TestRdpLauncher::unwritableTempDirStartsNoClient()
{
    // A directory that cannot exist: its parent is a regular file. (Mode bits
    // would not stop root.)
    QFile blocker(m_record->path() + QLatin1String("/not-a-dir"));
    QVERIFY(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    // With TMPDIR pointing at a regular file, the constructor cannot create its file.
    qputenv("TMPDIR", QFile::encodeName(blocker.fileName()));

    QPointer<RdpLauncher> launcher = new RdpLauncher(sampleConfig(), &m_parent);
    QSignalSpy result(launcher.data(), SIGNAL(startResult(bool)));
    launcher->start();
    // No QTRY here: the failure is reported synchronously inside start().
    QCOMPARE(result.size(), 1);
    QCOMPARE(result.first().first().toBool(), false);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QVERIFY(launcher.isNull());
    // No client was run.
    QVERIFY(recordedArguments().isEmpty());
}

void TestRdpLauncher::missingProgramReportsFailure()
{
    TestEnvironment::setSetting(QStringLiteral("session/client"),
                                m_record->path() + QLatin1String("/no-such-client"));
    QPointer<RdpLauncher> launcher = new RdpLauncher(sampleConfig(), &m_parent);
    QSignalSpy result(launcher.data(), SIGNAL(startResult(bool)));
    // The file is still written in the constructor even though the client program does not exist.
    QCOMPARE(temporaryFiles().size(), 1);
    launcher->start();
    QTRY_COMPARE_WITH_TIMEOUT(result.size(), 1, 20000);
    QCOMPARE(result.first().first().toBool(), false);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QVERIFY(launcher.isNull());
    // The failed start removes the file along with the launcher.
    QVERIFY(temporaryFiles().isEmpty());
    QCOMPARE(result.size(), 1);
}

void TestRdpLauncher::twoLaunchesAreIndependent()
{
    qputenv("STANDIN_HOLD", "1");
    auto *first = new RdpLauncher(sampleConfig(), &m_parent);
    // Appending "2" makes the contents differ, so the two launchers get two distinct files.
    auto *second = new RdpLauncher(sampleConfig() + "2", &m_parent);
    QSignalSpy firstResult(first, SIGNAL(startResult(bool)));
    QSignalSpy secondResult(second, SIGNAL(startResult(bool)));
    QCOMPARE(temporaryFiles().size(), 2);
    first->start();
    second->start();

    QTRY_COMPARE_WITH_TIMEOUT(recordedArguments().size(), 2, 20000);
    QStringList seen = recordedArguments();
    seen.sort();
    QStringList expected;
    // The expected paths come from the temp directory listing; both lists are sorted because the
    // order in which the clients record is not fixed.
    for (const QString &name : temporaryFiles())
        expected << QDir::tempPath() + QLatin1Char('/') + name;
    expected.sort();
    QCOMPARE(seen, expected);

    releaseClients();
    QTRY_COMPARE_WITH_TIMEOUT(firstResult.size(), 1, 20000);
    QTRY_COMPARE_WITH_TIMEOUT(secondResult.size(), 1, 20000);
    QVERIFY(firstResult.first().first().toBool());
    QVERIFY(secondResult.first().first().toBool());
}

void TestRdpLauncher::destroyingEndsRunningClient()
{
    qputenv("STANDIN_HOLD", "1");
    auto *launcher = new RdpLauncher(sampleConfig(), &m_parent);
    QSignalSpy result(launcher, SIGNAL(startResult(bool)));
    launcher->start();
    QTRY_COMPARE_WITH_TIMEOUT(recordedArguments().size(), 1, 20000);
    const QString path = recordedArguments().first();
    // The record's name starts with the pid before the first '.', which section(0, 0) extracts.
    const QString record = QDir(m_record->path()).entryList(QStringList() << QStringLiteral("*.arg")).first();
    const pid_t pid = record.section(QLatin1Char('.'), 0, 0).toInt();
    QVERIFY(pid > 0);
    // Signal 0 only checks that the process exists.
    QCOMPARE(::kill(pid, 0), 0);

    // Deleted directly, not with deleteLater: the destructor itself must remove the file and end
    // the client before it returns, since the checks follow with no wait.
    delete launcher;
    QVERIFY(!QFile::exists(path));
    // kill(pid, 0) still succeeds on an unreaped zombie, so ESRCH right after delete shows the
    // client was both ended and reaped inside the destructor.
    QCOMPARE(::kill(pid, 0), -1);
    QCOMPARE(errno, ESRCH);
    // Destroying a launcher emits no startResult.
    QCOMPARE(result.size(), 0);
}

QTEST_MAIN(TestRdpLauncher)
#include "tst_rdplauncher.moc"
