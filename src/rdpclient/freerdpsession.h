#ifndef FREERDPSESSION_H
#define FREERDPSESSION_H

#include <QString>
#include <QStringList>

// One run of FreeRDP's X11 client on a connection file. The password goes
// through its standard input, never on a command line or in the environment.
namespace FreeRdpSession {

// Runs xfreerdp and waits for it to end; returns its exit code, 1 when it
// crashed, 127 when it could not be started. Wipes the password.
int run(const QString &filePath, QString *password, const QStringList &extraArguments);

} // namespace FreeRdpSession

#endif // FREERDPSESSION_H
