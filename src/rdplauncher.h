#ifndef RDPLAUNCHER_H
#define RDPLAUNCHER_H

#include <QObject>
#include <QProcess>

// Writes one Remote Desktop configuration to a temporary file and runs the
// Remote Desktop client on it; removes the file when it goes.
class RdpLauncher : public QObject
{
    Q_OBJECT

public:
    RdpLauncher(const QByteArray &config, QObject *parent);
    ~RdpLauncher() override;

public slots:
    void start();

signals:
    void startResult(bool ok);

private slots:
    void processFinished(int exitCode, QProcess::ExitStatus exitStatus);
    void processErrorOccurred(QProcess::ProcessError error);

private:
    QString m_filePath;
    QProcess m_process;
};

#endif // RDPLAUNCHER_H
