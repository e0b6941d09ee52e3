#include "rdplauncher.h"

#include "settings.h"

#include <QDir>
#include <QTemporaryFile>
#include <QTimer>
#include <QtDebug>

// How long the file outlives a session that ended normally.
static const int LingerMs = 30000;

RdpLauncher::RdpLauncher(const QByteArray &config, QObject *parent)
    : QObject(parent)
{
    connect(&m_process, SIGNAL(finished(int,QProcess::ExitStatus)),
            this, SLOT(processFinished(int,QProcess::ExitStatus)));
    connect(&m_process, SIGNAL(errorOccurred(QProcess::ProcessError)),
            this, SLOT(processErrorOccurred(QProcess::ProcessError)));

    // QTemporaryFile creates the file readable by its owner only, which
    // matters here: it carries the protected password.
    QTemporaryFile file(QDir::tempPath() + QLatin1String("/ov_temp_XXXXXX.rdp"));
    file.setAutoRemove(false);
    if (!file.open())
        return;
    file.write(config);
    file.close();
    m_filePath = file.fileName();
    qDebug("%s", qPrintable(m_filePath));
}

RdpLauncher::~RdpLauncher()
{
    qDebug("bye!");
    if (!m_filePath.isEmpty())
        QDir().remove(m_filePath);

    // A client that still runs goes with us. Its end must not come back
    // into this half-destroyed object.
    m_process.disconnect(this);
    if (m_process.state() != QProcess::NotRunning) {
        m_process.kill();
        m_process.waitForFinished();
    }
}

void RdpLauncher::start()
{
    if (m_filePath.isEmpty() || !QDir().exists(m_filePath)) {
        emit startResult(false);
        deleteLater();
        return;
    }
    m_process.start(Settings::sessionClient(), QStringList() << m_filePath);
}

void RdpLauncher::processFinished(int exitCode, QProcess::ExitStatus exitStatus)
{
    if (exitCode == 0 && exitStatus == QProcess::NormalExit) {
        emit startResult(true);
        auto *linger = new QTimer(this);
        linger->setObjectName(QStringLiteral("linger"));
        linger->setSingleShot(true);
        linger->setTimerType(Qt::CoarseTimer);
        linger->setInterval(LingerMs);
        connect(linger, SIGNAL(timeout()), this, SLOT(deleteLater()));
        linger->start();
    } else {
        emit startResult(false);
        deleteLater();
    }
}

void RdpLauncher::processErrorOccurred(QProcess::ProcessError error)
{
    // A program that cannot be started sends no finished(): report it here,
    // or the file with the protected password would stay until we exit.
    if (error != QProcess::FailedToStart)
        return;
    emit startResult(false);
    deleteLater();
}
