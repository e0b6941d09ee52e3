/*
 * Tests DataProtection's protect/unprotect pair and the per-user key file it keeps at
 * norvane/protection.key under XDG_DATA_HOME. Before each test and each data row, init points
 * XDG_DATA_HOME at an unused directory, so the first protect call there has no key yet. The tests
 * cover round trips, blob layout and damage detection, separate keys per data home, key-file
 * permissions, refusal of unsafe key files, and a two-process race on first use. The same
 * executable serves as that race's child: main runs protectInDirectories instead of the suite when
 * given the child argument.
 */
#include "platform/dataprotection.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QtTest>

#include <iostream>
#include <string>
#include <sys/stat.h>
#include <sys/types.h>
#include <time.h>
#include <unistd.h>

namespace {

// Flag that makes main run protectInDirectories instead of the tests; the parent passes it
// together with the base directory.
const char childArgument[] = "--protect-in-directories";
// Parent and child both loop this many times, so the parent expects exactly one answer line per
// directory from each child.
const int raceDirectories = 40;

// CLOCK_MONOTONIC is system-wide, so an instant computed in the parent means the same moment in
// both children; e.g. 5 s and 250 ns gives 5000000250.
long long monotonicNanoseconds()
{
    struct timespec now;
    ::clock_gettime(CLOCK_MONOTONIC, &now);
    return now.tv_sec * 1000000000LL + now.tv_nsec;
}

// Each byte is drawn from bounded(256), i.e. 0..255.
QByteArray randomBytes(int size)
{
    QByteArray bytes(size, Qt::Uninitialized);
    for (char &byte : bytes)
        byte = static_cast<char>(QRandomGenerator::global()->bounded(256));
    return bytes;
}

QString keyPath(const QString &dataHome)
{
    return dataHome + QStringLiteral("/norvane/protection.key");
}

// lstat reports a symlink itself rather than its target; failure returns 0, which fails S_ISREG
// and any mode comparison.
mode_t modeOf(const QString &path)
{
    struct stat info;
    if (::lstat(QFile::encodeName(path).constData(), &info) != 0)
        return 0;
    return info.st_mode;
}

// A file that cannot be opened reads as empty, just like an empty file.
QByteArray readFile(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return QByteArray();
    return file.readAll();
}

// chmod after writing sets the exact mode regardless of umask: 0602 created under umask 022 would
// otherwise end up 0600.
bool writeFile(const QString &path, const QByteArray &bytes, mode_t mode)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(bytes) != bytes.size())
        return false;
    file.close();
    return ::chmod(QFile::encodeName(path).constData(), mode) == 0;
}

// Child process of the race test: for each numbered data directory below
// `base`, reads a start instant (CLOCK_MONOTONIC, ns) from stdin, waits for
// it, protects one text there and prints the blob as one Base64 line. Both
// children get the same instant, so their first uses really overlap.
int protectInDirectories(const QString &base)
{
    for (int i = 0; i < raceDirectories; ++i) {
        long long start = 0;
        if (!(std::cin >> start))
            return 2;
        // Spins instead of sleeping so both children leave the wait as close to the shared instant
        // as the scheduler allows.
        while (monotonicNanoseconds() < start) {
        }
        // Every directory is a new data home, so each round is a first use with no key present.
        qputenv("XDG_DATA_HOME", QFile::encodeName(base + QLatin1Char('/') + QString::number(i)));
        QByteArray blob;
        if (!DataProtection::protect(QByteArray("text ") + QByteArray::number(i), QString(),
                                     DataProtection::UiForbidden, &blob)) {
            // The "failed" line still completes the parent's readLine; the exit code 1 then fails
            // the parent's exit check.
            std::cout << "failed" << std::endl;
            return 1;
        }
        // Base64 keeps the binary blob on one line for the parent's readLine.
        std::cout << blob.toBase64().constData() << std::endl;
    }
    return 0;
}

} // namespace

class TestDataProtection : public QObject
{
    Q_OBJECT

private slots:
    void init();

    void roundTrip_data();
    void roundTrip();
    void blobIsFreshAndOpaque();
    void damagedBlobFails_data();
    void damagedBlobFails();
    void otherKeyFails();
    void keyFileIsPrivate();
    void keyFileIsKept();
    void unsafeKeyFileIsRefused_data();
    void unsafeKeyFileIsRefused();
    void concurrentFirstUseMakesOneKey();

private:
    void useDataHome(const QString &path);

    // One temporary tree for the whole run; every data home is a subdirectory, and all of it is
    // removed when the object is destroyed.
    QTemporaryDir m_dir;
    QString m_dataHome;
};

// m_dataHome lets the tests locate the key file with keyPath; the environment variable is what
// DataProtection reads.
void TestDataProtection::useDataHome(const QString &path)
{
    m_dataHome = path;
    qputenv("XDG_DATA_HOME", QFile::encodeName(path));
}

void TestDataProtection::init()
{
    QVERIFY(m_dir.isValid());
    // A fresh data directory (without a key) for every test.
    static int counter = 0;
    useDataHome(m_dir.path() + QStringLiteral("/home") + QString::number(++counter));
}

void TestDataProtection::roundTrip_data()
{
    QTest::addColumn<QByteArray>("data");
    QTest::newRow("empty") << QByteArray();
    QTest::newRow("text") << QByteArray("S3cret!x");
    QTest::newRow("utf-8") << QString::fromUtf8("Пароль №1").toUtf8();
    QByteArray everyByte(256, '\0');
    for (int i = 0; i < 256; ++i)
        everyByte[i] = static_cast<char>(i);
    QTest::newRow("every byte value") << everyByte;
    QTest::newRow("zero bytes") << QByteArray(17, '\0');
    // A large input, to check sizes well beyond the small rows.
    QTest::newRow("4 MiB") << randomBytes(4 * 1024 * 1024);
}

void TestDataProtection::roundTrip()
{
    QFETCH(QByteArray, data);
    QByteArray blob;
    QVERIFY(DataProtection::protect(data, QString(), DataProtection::UiForbidden, &blob));
    QVERIFY(!blob.isEmpty());

    // Preset to non-empty so the comparison proves unprotect replaced the output.
    QByteArray opened("left over");
    QVERIFY(DataProtection::unprotect(blob, DataProtection::UiForbidden, &opened));
    QCOMPARE(opened, data);
}

void TestDataProtection::blobIsFreshAndOpaque()
{
    const QByteArray data("the same password");
    QByteArray first;
    QByteArray second;
    QVERIFY(DataProtection::protect(data, QStringLiteral("description"), 0, &first));
    QVERIFY(DataProtection::protect(data, QStringLiteral("description"), 0, &second));
    QVERIFY(first != second); // a new nonce every time
    // For this 17-byte text the blob must be 1 + 24 + 16 + 17 = 58 bytes.
    QVERIFY(!first.contains(data));
    // Version byte, 24-byte nonce and 16-byte MAC in front of the ciphertext.
    QCOMPARE(first.size(), 1 + 24 + 16 + data.size());
}

void TestDataProtection::damagedBlobFails_data()
{
    QByteArray blob;
    QVERIFY(DataProtection::protect(QByteArray("S3cret!x"), QString(), 0, &blob));
    // Flips the lowest bit of one byte in a copy. Index 0 is the version, 5 lies in the nonce
    // (1..24), 28 in the MAC (25..40), and the last byte in the ciphertext.
    auto flipped = [&blob](int index) {
        QByteArray copy = blob;
        copy[index] = static_cast<char>(copy.at(index) ^ 0x01);
        return copy;
    };

    QTest::addColumn<QByteArray>("blob");
    QTest::newRow("version byte") << flipped(0);
    QTest::newRow("nonce") << flipped(5);
    QTest::newRow("mac") << flipped(1 + 24 + 3);
    QTest::newRow("ciphertext") << flipped(blob.size() - 1);
    QTest::newRow("truncated by one") << blob.left(blob.size() - 1);
    // 41 bytes is a complete header with empty ciphertext, the length a blob of empty data would
    // have, so only the MAC check can reject it.
    QTest::newRow("header only") << blob.left(1 + 24 + 16);
    QTest::newRow("shorter than a header") << blob.left(10);
    QTest::newRow("empty") << QByteArray();
    QTest::newRow("extra byte") << blob + QByteArray(1, 'x');
    // An 8-byte plaintext, shorter than the 41-byte header.
    QTest::newRow("plain text") << QByteArray("S3cret!x");
}

void TestDataProtection::damagedBlobFails()
{
    QFETCH(QByteArray, blob);
    // Preset so the check proves a failed unprotect clears the output.
    QByteArray data("left over");
    QVERIFY(!DataProtection::unprotect(blob, 0, &data));
    QVERIFY(data.isEmpty());
}

void TestDataProtection::otherKeyFails()
{
    const QString firstHome = m_dataHome;
    QByteArray blob;
    QVERIFY(DataProtection::protect(QByteArray("S3cret!x"), QString(), 0, &blob));

    // The new home has no key; the test expects unprotect to create one there anyway, and that
    // different key must not open the blob.
    useDataHome(m_dir.path() + QStringLiteral("/another-user"));
    QByteArray data;
    QVERIFY(!DataProtection::unprotect(blob, 0, &data));
    QVERIFY(data.isEmpty());
    QVERIFY(QFileInfo::exists(keyPath(m_dataHome)));
    QVERIFY(readFile(keyPath(m_dataHome)) != readFile(keyPath(firstHome)));

    // Switching back shows the failed attempt left the first home's key usable.
    useDataHome(firstHome);
    QVERIFY(DataProtection::unprotect(blob, 0, &data));
    QCOMPARE(data, QByteArray("S3cret!x"));
}

void TestDataProtection::keyFileIsPrivate()
{
    // Under umask 022 a plainly created file would be 0644, so expecting 0600 shows the mode is
    // set explicitly. The umask is restored before QVERIFY can return early.
    const mode_t oldMask = ::umask(022);
    QByteArray blob;
    const bool ok = DataProtection::protect(QByteArray("x"), QString(), 0, &blob);
    ::umask(oldMask);
    QVERIFY(ok);

    const QString path = keyPath(m_dataHome);
    QVERIFY(S_ISREG(modeOf(path)));
    QCOMPARE(modeOf(path) & 07777, mode_t(0600));
    QCOMPARE(modeOf(QFileInfo(path).path()) & 07777, mode_t(0700));
    // The key file holds exactly 32 bytes.
    QCOMPARE(QFileInfo(path).size(), qint64(32));
    // Nothing else is left behind in the directory.
    QCOMPARE(QDir(QFileInfo(path).path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
             QStringList{QStringLiteral("protection.key")});
}

void TestDataProtection::keyFileIsKept()
{
    QByteArray blob;
    QVERIFY(DataProtection::protect(QByteArray("x"), QString(), 0, &blob));
    // Compared again after a second protect and an unprotect, so neither call may rewrite an
    // existing key.
    const QByteArray key = readFile(keyPath(m_dataHome));
    QVERIFY(DataProtection::protect(QByteArray("y"), QString(), 0, &blob));
    QByteArray data;
    QVERIFY(DataProtection::unprotect(blob, 0, &data));
    QCOMPARE(readFile(keyPath(m_dataHome)), key);
}

void TestDataProtection::unsafeKeyFileIsRefused_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<int>("mode");
    QTest::addColumn<int>("size");
    // Each row gives the kind of object put at the key path, its mode and its content size.
    QTest::newRow("readable by all") << "file" << 0644 << 32;
    QTest::newRow("readable by group") << "file" << 0640 << 32;
    QTest::newRow("writable by others") << "file" << 0602 << 32;
    QTest::newRow("too short") << "file" << 0600 << 31;
    QTest::newRow("too long") << "file" << 0600 << 33;
    QTest::newRow("empty") << "file" << 0600 << 0;
    QTest::newRow("symlink to a private key") << "symlink" << 0600 << 32;
    QTest::newRow("dangling symlink") << "dangling" << 0600 << 0;
    QTest::newRow("directory") << "directory" << 0700 << 0;
    // Uid and gid 65534 stand for another user; this row needs root.
    QTest::newRow("owned by another user") << "foreign" << 0600 << 32;
}

void TestDataProtection::unsafeKeyFileIsRefused()
{
    QFETCH(QString, kind);
    QFETCH(int, mode);
    QFETCH(int, size);

    // A blob made with a good key, to see that unprotect refuses as well.
    QByteArray blob;
    QVERIFY(DataProtection::protect(QByteArray("S3cret!x"), QString(), 0, &blob));
    const QString path = keyPath(m_dataHome);
    const QByteArray goodKey = readFile(path);
    QVERIFY(QFile::remove(path));

    // Size 31 gives the first 31 key bytes, 33 gives all 32 plus one 'k', and 0 gives an empty
    // file.
    const QByteArray content = goodKey.left(qMin(size, 32)) + QByteArray(qMax(0, size - 32), 'k');
    // Random suffix so rows sharing m_dir never reuse a target name.
    const QString target = m_dir.path() + QStringLiteral("/elsewhere-")
        + QString::number(QRandomGenerator::global()->generate());
    if (kind == QLatin1String("file") || kind == QLatin1String("foreign")) {
        QVERIFY(writeFile(path, content, mode_t(mode)));
        if (kind == QLatin1String("foreign")) {
            if (::geteuid() != 0)
                QSKIP("changing a file's owner needs root");
            QCOMPARE(::chown(QFile::encodeName(path).constData(), 65534, 65534), 0);
        }
    } else if (kind == QLatin1String("symlink")) {
        QVERIFY(writeFile(target, content, mode_t(mode)));
        QVERIFY(QFile::link(target, path));
    } else if (kind == QLatin1String("dangling")) {
        // The target is never created, so the link dangles.
        QVERIFY(QFile::link(target, path));
    } else {
        QVERIFY(QDir().mkdir(path));
    }
    // Taken with lstat, so for symlinks this compares the link itself.
    const mode_t modeBefore = modeOf(path);

    QByteArray newBlob;
    // protect must fail rather than replace the refused key with a new one.
    QVERIFY(!DataProtection::protect(QByteArray("S3cret!x"), QString(), 0, &newBlob));
    QVERIFY(newBlob.isEmpty());
    QByteArray data;
    QVERIFY(!DataProtection::unprotect(blob, 0, &data));
    QVERIFY(data.isEmpty());

    // Left exactly as it was, not replaced by a fresh key.
    QCOMPARE(modeOf(path), modeBefore);
    if (kind == QLatin1String("file") || kind == QLatin1String("foreign"))
        QCOMPARE(readFile(path), content);
    // Shows the code did not create a key by writing through the dangling link.
    if (kind == QLatin1String("dangling"))
        QVERIFY(!QFileInfo::exists(target));
}

void TestDataProtection::concurrentFirstUseMakesOneKey()
{
    // Two real processes protect in the same fresh directories at once; each
    // directory must end with one key that opens both processes' blobs.
    const QString base = m_dir.path() + QStringLiteral("/race");
    QVERIFY(QDir().mkpath(base));

    // Each child re-runs this executable with the child argument.
    QProcess children[2];
    for (QProcess &child : children) {
        // stderr is forwarded to the test output; stdout stays free for blob lines.
        child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        child.start(QCoreApplication::applicationFilePath(),
                    {QString::fromLatin1(childArgument), base});
        QVERIFY2(child.waitForStarted(), qPrintable(child.errorString()));
    }
    QList<QByteArray> blobs[2];
    for (int i = 0; i < raceDirectories; ++i) {
        // The start instant is 20 ms (20000000 ns) ahead, so both children receive it before it
        // arrives.
        const QByteArray start = QByteArray::number(monotonicNanoseconds() + 20000000LL) + '\n';
        for (QProcess &child : children) {
            child.write(start);
            QVERIFY(child.waitForBytesWritten(30000));
        }
        // Reading both answers before the next round keeps the children in lockstep, so
        // blobs[c][i] is child c's blob for directory i.
        for (int c = 0; c < 2; ++c) {
            while (!children[c].canReadLine())
                QVERIFY2(children[c].waitForReadyRead(30000), "no answer from a child");
            blobs[c].append(children[c].readLine().trimmed());
        }
    }
    for (QProcess &child : children) {
        // Each child exits after answering all its directories.
        QVERIFY(child.waitForFinished(30000));
        QCOMPARE(child.exitStatus(), QProcess::NormalExit);
        QCOMPARE(child.exitCode(), 0);
    }

    for (int i = 0; i < raceDirectories; ++i) {
        // One file per directory, with no temporary left over, that opens both children's blobs
        // shows both used the same key.
        useDataHome(base + QLatin1Char('/') + QString::number(i));
        const QString keyDirectory = QFileInfo(keyPath(m_dataHome)).path();
        QCOMPARE(QDir(keyDirectory).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
                 QStringList{QStringLiteral("protection.key")});
        for (int c = 0; c < 2; ++c) {
            QByteArray data;
            QVERIFY2(DataProtection::unprotect(QByteArray::fromBase64(blobs[c].at(i)), 0, &data),
                     qPrintable(QStringLiteral("directory %1, process %2").arg(i).arg(c)));
            QCOMPARE(data, QByteArray("text ") + QByteArray::number(i));
        }
    }
}

int main(int argc, char *argv[])
{
    // Exactly the program name, the flag and the base directory select child mode; this happens
    // before QCoreApplication exists.
    if (argc == 3 && qstrcmp(argv[1], childArgument) == 0)
        return protectInDirectories(QFile::decodeName(argv[2]));

    QCoreApplication app(argc, argv);
    TestDataProtection test;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}

#include "tst_dataprotection.moc"
