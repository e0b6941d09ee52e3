#include "sessionidentity.h"

#include <QRegularExpression>

#include <unistd.h>

namespace SessionIdentity {

namespace {

// ":0" and ":0.0" (screen 0 of display 0) name the same session.
QString displayName()
{
    QString display = QString::fromLocal8Bit(qgetenv("DISPLAY"));
    if (!display.isEmpty()) {
        const int colon = display.lastIndexOf(QLatin1Char(':'));
        const int dot = display.indexOf(QLatin1Char('.'), colon + 1);
        if (colon >= 0 && dot > colon)
            display.truncate(dot);
        return display;
    }
    return QString::fromLocal8Bit(qgetenv("WAYLAND_DISPLAY"));
}

} // namespace

QString current()
{
    // The display is what a desktop session shares among all its programs;
    // XDG_SESSION_ID is missing for programs started by the user's service
    // manager (many terminals), so it only stands in when there is no display.
    QString session = displayName();
    if (session.isEmpty())
        session = QString::fromLocal8Bit(qgetenv("XDG_SESSION_ID"));
    // Keep the text usable in a file or socket name.
    session.replace(QRegularExpression(QStringLiteral("[^A-Za-z0-9._:-]")), QStringLiteral("_"));
    return QString::number(::getuid()) + QLatin1Char('-') + session;
}

} // namespace SessionIdentity
