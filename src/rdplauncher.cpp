#include "rdplauncher.h"

// TODO: being written.
RdpLauncher::RdpLauncher(const QByteArray &, QObject *parent) : QObject(parent) {}
RdpLauncher::~RdpLauncher() = default;
void RdpLauncher::start() { emit startResult(false); deleteLater(); }
void RdpLauncher::processFinished(int, QProcess::ExitStatus) {}
void RdpLauncher::processErrorOccurred(QProcess::ProcessError) {}
