/*
 * Checks that the session identity depends only on the session variables it is given. The test
 * runs its own binary again as a child in a trimmed environment; the child prints
 * SessionIdentity::current() and exits, and the parent compares the two printed lines of each data
 * row. main picks between the two roles before any QCoreApplication exists, so the child only
 * prints.
 */
#include "platform/sessionidentity.h"

#include <QCoreApplication>
#include <QProcess>
#include <QRegularExpression>
#include <QtTest>

#include <cstdio>
#include <unistd.h>

namespace {

// The one argument that turns main into the child; main accepts it only as the sole argument (argc
// == 2).
const char childArgument[] = "--print-identity";

// Environment entries like "DISPLAY=:7"; everything the identity may look
// at is removed first.
QProcessEnvironment environmentWith(const QStringList &entries)
{
    // Starts from the parent's whole environment so the child still runs normally, then clears
    // only the three session variables, so a row's entries are the only session data the child
    // sees.
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    for (const char *name : {"DISPLAY", "WAYLAND_DISPLAY", "XDG_SESSION_ID"})
        environment.remove(QString::fromLatin1(name));
    for (const QString &entry : entries) {
        // An entry without '=' gives -1 here, so left(-1) and mid(0) both yield the whole entry,
        // as the name and as the value.
        const int equals = entry.indexOf(QLatin1Char('='));
        environment.insert(entry.left(equals), entry.mid(equals + 1));
    }
    return environment;
}

} // namespace

class TestSessionIdentity : public QObject
{
    Q_OBJECT

private slots:
    void sameSessionSameIdentity_data();
    void sameSessionSameIdentity();

private:
    QString identityIn(const QStringList &environment);
};

QString TestSessionIdentity::identityIn(const QStringList &environment)
{
    // The child's exit is checked in full: not finished within 30 s, a crash or a non-zero code
    // all return a marker text that fails the caller's user-id prefix check.
    QProcess child;
    child.setProcessEnvironment(environmentWith(environment));
    // The child's stderr goes straight to the test log while stdout stays captured for the
    // identity.
    child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    child.start(QCoreApplication::applicationFilePath(), {QString::fromLatin1(childArgument)});
    if (!child.waitForFinished(30000) || child.exitStatus() != QProcess::NormalExit
        || child.exitCode() != 0) {
        return QStringLiteral("<child failed>");
    }
    return QString::fromUtf8(child.readAllStandardOutput()).trimmed();
}

void TestSessionIdentity::sameSessionSameIdentity_data()
{
    QTest::addColumn<QStringList>("first");
    QTest::addColumn<QStringList>("second");
    QTest::addColumn<bool>("same");

    QTest::newRow("same display") << QStringList{"DISPLAY=:7"} << QStringList{"DISPLAY=:7"} << true;
    QTest::newRow("display with screen number")
        << QStringList{"DISPLAY=:7"} << QStringList{"DISPLAY=:7.0"} << true;
    QTest::newRow("other display") << QStringList{"DISPLAY=:7"} << QStringList{"DISPLAY=:8"} << false;
    QTest::newRow("remote display")
        << QStringList{"DISPLAY=localhost:10.0"} << QStringList{"DISPLAY=:10"} << false;
    QTest::newRow("other wayland display")
        << QStringList{"WAYLAND_DISPLAY=wayland-0"} << QStringList{"WAYLAND_DISPLAY=wayland-1"} << false;
    // Programs started by the user's service manager lack XDG_SESSION_ID
    // but share the display with the rest of the session.
    QTest::newRow("display, with and without a session id")
        << QStringList{"DISPLAY=:7", "XDG_SESSION_ID=3"} << QStringList{"DISPLAY=:7"} << true;
    QTest::newRow("no display, same session id")
        << QStringList{"XDG_SESSION_ID=3"} << QStringList{"XDG_SESSION_ID=3"} << true;
    QTest::newRow("no display, other session id")
        << QStringList{"XDG_SESSION_ID=3"} << QStringList{"XDG_SESSION_ID=4"} << false;
    QTest::newRow("session id or nothing")
        << QStringList{"XDG_SESSION_ID=3"} << QStringList{} << false;
}

void TestSessionIdentity::sameSessionSameIdentity()
{
    QFETCH(QStringList, first);
    QFETCH(QStringList, second);
    QFETCH(bool, same);

    const QString firstIdentity = identityIn(first);
    const QString secondIdentity = identityIn(second);
    // Each identity is checked on its own first, so a failed child's marker stops the test here
    // instead of counting as a match with the other child.
    for (const QString &identity : {firstIdentity, secondIdentity}) {
        // Part of a local socket name: the user first, no path separators.
        QVERIFY2(identity.startsWith(QString::number(::getuid()) + QLatin1Char('-')), qPrintable(identity));
        QVERIFY2(QRegularExpression(QStringLiteral("^[A-Za-z0-9._:-]+$")).match(identity).hasMatch(),
                 qPrintable(identity));
    }
    QCOMPARE(firstIdentity == secondIdentity, same);
}

int main(int argc, char *argv[])
{
    // Checked before QCoreApplication is made, so the child runs no tests; the newline printed
    // here is removed by trimmed() in identityIn.
    if (argc == 2 && qstrcmp(argv[1], childArgument) == 0) {
        std::printf("%s\n", SessionIdentity::current().toUtf8().constData());
        return 0;
    }
    QCoreApplication app(argc, argv);
    TestSessionIdentity test;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}

#include "tst_sessionidentity.moc"
