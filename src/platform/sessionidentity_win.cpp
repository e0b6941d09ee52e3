/*
 * Builds the session text from the user name and the Windows session number, using "unknown" when
 * the number is unavailable.
 */
#include "sessionidentity.h"

#include "win32/session.h"

namespace SessionIdentity {

QString current()
{
    unsigned long sessionId = 0;
    const QString session = Session::currentSessionId(sessionId)
        ? QString::number(sessionId)
        : QStringLiteral("unknown");
    return QString::fromStdWString(Session::currentUserName()) + QLatin1Char('-') + session;
}

} // namespace SessionIdentity
