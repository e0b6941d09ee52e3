#include "freerdpsession.h"

#include <QProcess>

#include <cstdio>
#include <signal.h>
#include <sodium.h>
#include <sys/prctl.h>
#include <unistd.h>

namespace {

// xfreerdp ends with us, even when we are killed: norvane-desk kills its
// client when it quits and must not leave a session behind.
class ChildProcess : public QProcess
{
protected:
    void setupChildProcess() override
    {
        ::prctl(PR_SET_PDEATHSIG, SIGTERM);
        if (::getppid() != m_parent)
            ::_exit(1);
    }

private:
    const pid_t m_parent = ::getpid();
};

} // namespace

int FreeRdpSession::run(const QString &filePath, QString *password,
                        const QStringList &extraArguments)
{
    ChildProcess process;
    process.setProcessChannelMode(QProcess::ForwardedChannels);
    // The file must come first and end in ".rdp". /from-stdin:force reads the
    // password before connecting, so nothing is left to ask interactively;
    // hence a fixed certificate policy: trust on first use, refuse a change.
    process.start(QStringLiteral("xfreerdp"),
                  QStringList() << filePath << QStringLiteral("/from-stdin:force")
                                << QStringLiteral("/cert:tofu") << extraArguments);
    const bool started = process.waitForStarted(-1);
    if (started) {
        QByteArray line = password->toUtf8();
        line.append('\n');
        process.write(line);
        sodium_memzero(line.data(), size_t(line.size()));
        process.closeWriteChannel();
    }
    sodium_memzero(password->data(), size_t(password->size()) * sizeof(QChar));

    if (!started) {
        std::fprintf(stderr, "norvane-rdp: cannot start xfreerdp: %s\n",
                     qPrintable(process.errorString()));
        return 127;
    }
    process.waitForFinished(-1);
    if (process.exitStatus() == QProcess::CrashExit) {
        std::fprintf(stderr, "norvane-rdp: xfreerdp crashed\n");
        return 1;
    }
    return process.exitCode();
}
