/*
 * Runs the built norvane-rdp binary as a child process whose PATH starts with StandInDir, so the
 * xfreerdp it launches is a recording program, then reads back what that program wrote into a
 * per-case record directory. Each case writes a UTF-16LE .rdp file whose last line carries a
 * DataProtection-protected password block in hex, starts the client through startClient, waits for
 * it, and checks the recorded arguments, file copy, standard input, command line, environment and
 * pid. init gives every case fresh directories and a freerdp_args setting, and cleanup writes a
 * release file into the record directory. Variables set with qputenv before startClient reach the
 * child because startClient copies the system environment at that moment.
 */
#include "platform/dataprotection.h"
#include "testenvironment.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

#include <csignal>

// norvane-rdp, the Linux client, run for real against a stand-in xfreerdp
// that records how it was called.
class TestRdpClient : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void handsPasswordOnStandardInput_data();
    void handsPasswordOnStandardInput();
    void passesExitCodeThrough_data();
    void passesExitCodeThrough();
    void refusesUnusableInput_data();
    void refusesUnusableInput();
    void missingFreeRdpFails();
    void freeRdpEndsWhenClientIsKilled();

private:
    QByteArray record(const QString &name) const;
    QString writeRdp(const QString &name, const QByteArray &bytes) const;
    void startClient(QProcess *process, const QStringList &arguments, const QString &path = {});

    QScopedPointer<QTemporaryDir> m_dir;
    QScopedPointer<QTemporaryDir> m_record;
};

static const char Client[] = NORVANE_BINARY_DIR "/src/norvane-rdp";
static const char StandInDir[] = NORVANE_TEST_DATA_DIR "/stand-in-freerdp";

static QByteArray utf16le(const QString &text)
{
    // The bytes are the QString code units in the host's byte order, two per unit, so "ab" gives 4
    // bytes and a 256-unit string gives 512.
    return QByteArray(reinterpret_cast<const char *>(text.utf16()), text.size() * 2);
}

// The password value as norvane-desk writes it: a 512-byte block of UTF-16LE
// units and zeros, protected, in hexadecimal.
static QString protectedPassword(const QString &password)
{
    // A password of n units overwrites the first 2n bytes and the rest stay zero; the "256 units"
    // row fills the block exactly.
    QByteArray block(512, '\0');
    block.replace(0, password.size() * 2, utf16le(password));
    QByteArray blob;
    // On failure this returns a null string, which callers catch with isEmpty.
    if (!DataProtection::protect(block, QStringLiteral("PWD"), DataProtection::UiForbidden, &blob))
        return QString();
    // Hex doubles the length: a protected blob of N bytes becomes 2N characters.
    return QString::fromLatin1(blob.toHex());
}

// The blank line and the Cyrillic value check that the copy handed to xfreerdp keeps every line
// and non-ASCII text byte for byte.
static const QStringList ConfigLines = {
    QStringLiteral("full address:s:127.0.0.1:3389"),
    QStringLiteral("remoteapplicationname:s:Склад"),
    QString(),
    QStringLiteral("username:s:ORVELLE\\ivanov"),
};

static QByteArray rdpBytes(const QStringList &lines)
{
    // Starts with the UTF-16LE byte-order mark and joins lines with CR LF, with no line ending
    // after the last one. Tests add the password line last, so the expected copy without it is
    // rdpBytes(ConfigLines).
    return QByteArray("\xff\xfe", 2) + utf16le(lines.join(QStringLiteral("\r\n")));
}

void TestRdpClient::init()
{
    m_dir.reset(new QTemporaryDir);
    m_record.reset(new QTemporaryDir);
    QVERIFY(m_dir->isValid() && m_record->isValid());
    TestEnvironment::clearSettings();
    // The double space is deliberate: the test expects "+auth-only" and "/sec:nla" as two separate
    // arguments, so the setting must be split on whitespace with empty parts dropped.
    TestEnvironment::setSetting(QStringLiteral("session/freerdp_args"),
                                QStringLiteral("+auth-only  /sec:nla"));
}

void TestRdpClient::cleanup()
{
    // The empty release file lets a recording program that is being held end, so nothing from a
    // finished case keeps running.
    QFile(m_record->path() + QLatin1String("/release")).open(QIODevice::WriteOnly);
}

QByteArray TestRdpClient::record(const QString &name) const
{
    QFile file(m_record->path() + QLatin1Char('/') + name);
    // A record that was never written reads as an empty array; callers treat that as "did not
    // happen".
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

QString TestRdpClient::writeRdp(const QString &name, const QByteArray &bytes) const
{
    const QString path = m_dir->path() + QLatin1Char('/') + name;
    QFile file(path);
    if (file.open(QIODevice::WriteOnly))
        file.write(bytes);
    return path;
}

void TestRdpClient::startClient(QProcess *process, const QStringList &arguments,
                                const QString &path)
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // A null path, the default, puts StandInDir ahead of the inherited PATH so "xfreerdp" resolves
    // there. A non-null path replaces PATH entirely, which missingFreeRdpFails uses to hide every
    // xfreerdp.
    env.insert(QStringLiteral("PATH"), path.isNull() ? QString::fromUtf8(StandInDir) + QLatin1Char(':')
                                                           + env.value(QStringLiteral("PATH"))
                                                     : path);
    env.insert(QStringLiteral("STANDIN_RECORD_DIR"), m_record->path());
    process->setProcessEnvironment(env);
    // start is asynchronous; every caller waits with waitForFinished or polls the record
    // directory.
    process->start(QString::fromUtf8(Client), arguments);
}

void TestRdpClient::handsPasswordOnStandardInput_data()
{
    QTest::addColumn<QString>("password");
    QTest::newRow("ascii") << QStringLiteral("S3cret!x");
    QTest::newRow("cyrillic with space") << QStringLiteral("Пароль с пробелом");
    // A null QString: the client must still succeed and send only a line feed.
    QTest::newRow("empty") << QString();
    QTest::newRow("256 units") << QString(256, QLatin1Char('z'));
}

void TestRdpClient::handsPasswordOnStandardInput()
{
    QFETCH(QString, password);
    const QString value = protectedPassword(password);
    // Guards against protect failing, which would otherwise turn into a misleading "tampered"
    // style failure.
    QVERIFY(!value.isEmpty());
    const QString path = writeRdp(QStringLiteral("ov_temp_abc123.rdp"),
                                  rdpBytes(ConfigLines + QStringList(QStringLiteral("password 51:b:") + value)));

    QProcess client;
    startClient(&client, QStringList() << path);
    QVERIFY(client.waitForFinished(30000));
    const QByteArray output = client.readAll();
    QCOMPARE(client.exitStatus(), QProcess::NormalExit);
    QCOMPARE(client.exitCode(), 0);

    // The file first, then the fixed options, then the configured ones.
    const QStringList args = QString::fromUtf8(record(QStringLiteral("args"))).split('\n', Qt::SkipEmptyParts);
    // The first argument is the path of the client's copy, whose name is not known in advance, so
    // only its suffix is checked and the fixed and configured options are compared after it.
    QCOMPARE(args.mid(1), QStringList() << QStringLiteral("/from-stdin:force")
                                        << QStringLiteral("/cert:tofu")
                                        << QStringLiteral("+auth-only") << QStringLiteral("/sec:nla"));
    QVERIFY(args.first().endsWith(QLatin1String(".rdp")));

    // xfreerdp gets the configuration without the password line, and the
    // password on stdin, ended by a line feed.
    QCOMPARE(record(QStringLiteral("file.rdp")), rdpBytes(ConfigLines));
    // Standard input carries the password in UTF-8 followed by '\n'; for the empty row that is
    // just "\n".
    QCOMPARE(record(QStringLiteral("stdin")), password.toUtf8() + '\n');
    // The copy must already be removed by the time the client has exited.
    QVERIFY2(!QFile::exists(args.first()), "the copy for xfreerdp is left behind");

    // Nowhere else: not in its command line, its environment or our output.
    const QList<QByteArray> places = {record(QStringLiteral("cmdline")),
                                      record(QStringLiteral("env")), output};
    for (const QByteArray &place : places) {
        // An empty password would match any text, so in that row only the hex prefix is searched
        // for.
        if (!password.isEmpty())
            QVERIFY(!place.contains(password.toUtf8()));
        // The first 32 hex characters of the protected value are enough to spot the blob leaking
        // anywhere.
        QVERIFY(!place.contains(value.left(32).toLatin1()));
    }
}

void TestRdpClient::passesExitCodeThrough_data()
{
    QTest::addColumn<QByteArray>("exit");
    QTest::addColumn<int>("expected"); // -1: any nonzero code
    QTest::newRow("0") << QByteArray("0") << 0;
    QTest::newRow("147 wrong password") << QByteArray("147") << 147;
    QTest::newRow("131 server gone") << QByteArray("131") << 131;
    // Whatever the recorder does for "crash", the client itself must exit normally with a nonzero
    // code, which the NormalExit check below enforces.
    QTest::newRow("crash") << QByteArray("crash") << -1;
}

void TestRdpClient::passesExitCodeThrough()
{
    QFETCH(QByteArray, exit);
    QFETCH(int, expected);
    qputenv("STANDIN_EXIT", exit);
    const QString path = writeRdp(QStringLiteral("a.rdp"),
                                  rdpBytes(ConfigLines + QStringList(QStringLiteral("password 51:b:")
                                                                     + protectedPassword(QStringLiteral("pw")))));
    QProcess client;
    startClient(&client, QStringList() << path);
    QVERIFY(client.waitForFinished(30000));
    // Unset right after the start so later cases do not inherit the code; the child already holds
    // its copy of the environment.
    qunsetenv("STANDIN_EXIT");
    QCOMPARE(client.exitStatus(), QProcess::NormalExit);
    if (expected >= 0)
        QCOMPARE(client.exitCode(), expected);
    else
        QVERIFY(client.exitCode() != 0);
}

void TestRdpClient::refusesUnusableInput_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QByteArray>("content");

    const QByteArray good = rdpBytes(ConfigLines + QStringList(QStringLiteral("password 51:b:")
                                                               + protectedPassword(QStringLiteral("pw"))));
    QString tampered = protectedPassword(QStringLiteral("pw"));
    // Flips the hex digit at index 10 between '0' and '1' (anything not '0' becomes '0'), so the
    // blob no longer matches and unprotecting it must fail.
    tampered[10] = tampered.at(10) == QLatin1Char('0') ? QLatin1Char('1') : QLatin1Char('0');

    QTest::newRow("no argument") << QStringList() << good;
    // "@file" marks where refusesUnusableInput puts the real path of the written .rdp file.
    QTest::newRow("two arguments") << QStringList{QStringLiteral("@file"), QStringLiteral("x.rdp")} << good;
    QTest::newRow("missing file") << QStringList{QStringLiteral("/nonexistent/x.rdp")} << good;
    QTest::newRow("no password line") << QStringList{QStringLiteral("@file")} << rdpBytes(ConfigLines);
    QTest::newRow("empty password value")
        << QStringList{QStringLiteral("@file")}
        << rdpBytes(ConfigLines + QStringList(QStringLiteral("password 51:b:")));
    QTest::newRow("tampered password value")
        << QStringList{QStringLiteral("@file")}
        << rdpBytes(ConfigLines + QStringList(QStringLiteral("password 51:b:") + tampered));
}

void TestRdpClient::refusesUnusableInput()
{
    QFETCH(QStringList, arguments);
    QFETCH(QByteArray, content);
    const QString path = writeRdp(QStringLiteral("b.rdp"), content);
    // Substitutes the path for "@file"; rows without the marker keep their arguments unchanged.
    arguments.replaceInStrings(QStringLiteral("@file"), path);

    QProcess client;
    startClient(&client, arguments);
    QVERIFY(client.waitForFinished(30000));
    QCOMPARE(client.exitStatus(), QProcess::NormalExit);
    QVERIFY(client.exitCode() != 0);
    // The args record is written only when xfreerdp runs, so its absence proves the client refused
    // before launching it.
    QVERIFY2(!QFile::exists(m_record->path() + QLatin1String("/args")), "xfreerdp was started");
}

void TestRdpClient::missingFreeRdpFails()
{
    const QString path = writeRdp(QStringLiteral("c.rdp"),
                                  rdpBytes(ConfigLines + QStringList(QStringLiteral("password 51:b:")
                                                                     + protectedPassword(QStringLiteral("pw")))));
    QProcess client;
    // PATH is now only m_dir, which holds nothing but c.rdp, so xfreerdp cannot be found and the
    // client must report 127, the shell's "command not found" code.
    startClient(&client, QStringList() << path, m_dir->path());
    QVERIFY(client.waitForFinished(30000));
    QCOMPARE(client.exitStatus(), QProcess::NormalExit);
    QCOMPARE(client.exitCode(), 127);
}

static bool processGone(qint64 pid)
{
    // A process that ended but was not reaped yet counts as gone.
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    // No stat file means no process with that pid exists.
    if (!stat.open(QIODevice::ReadOnly))
        return true;
    const QByteArray line = stat.readAll();
    // The stat line looks like "pid (comm) state ...", and comm may itself contain ')' and spaces,
    // so the state is taken two characters after the last ')'. For "123 (x) Z 1" that index is 6,
    // plus 2 gives 8, which holds 'Z'.
    return line.mid(line.lastIndexOf(')') + 2, 1) == "Z";
}

void TestRdpClient::freeRdpEndsWhenClientIsKilled()
{
    // Holding keeps the recording xfreerdp alive until the release file appears, so the client is
    // still running when it is killed.
    qputenv("STANDIN_HOLD", "1");
    const QString path = writeRdp(QStringLiteral("d.rdp"),
                                  rdpBytes(ConfigLines + QStringList(QStringLiteral("password 51:b:")
                                                                     + protectedPassword(QStringLiteral("pw")))));
    QProcess client;
    startClient(&client, QStringList() << path);
    qunsetenv("STANDIN_HOLD");
    // The pid record is written once the recorder is running, which also means the client has
    // started it.
    QTRY_VERIFY_WITH_TIMEOUT(!record(QStringLiteral("pid")).isEmpty(), 30000);
    const qint64 freerdp = record(QStringLiteral("pid")).trimmed().toLongLong();
    QVERIFY(freerdp > 0);
    QVERIFY(!processGone(freerdp));

    // kill() sends SIGKILL, which the client cannot catch, so xfreerdp has to end without the
    // client running any code of its own.
    client.kill();
    QVERIFY(client.waitForFinished(30000));
    // The client's death leaves xfreerdp without its parent, and processGone also counts it as
    // gone while it waits unreaped as a zombie.
    QTRY_VERIFY_WITH_TIMEOUT(processGone(freerdp), 30000);
}

QTEST_MAIN(TestRdpClient)
#include "tst_rdpclient.moc"
