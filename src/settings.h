#ifndef SETTINGS_H
#define SETTINGS_H

#include <QSettings>

// Per-user store of the signed-in account ("OV"/"SaaS", user scope).
// The same store carries a few read-only values that an administrator may
// set machine-wide; the client never writes those.
class Settings : public QSettings
{
    Q_OBJECT

public:
    Settings();
    ~Settings() override;

    QString stringValue(const QString &key, const QString &defaultValue);
    QString passwordValue(const QString &key, const QString &defaultValue);
    void setPasswordValue(const QString &key, const QString &password);

    // Read-only values with built-in defaults; an absent or empty value
    // gives the default.
    static QString portalHost();               // "portal/host", host[:port]
    static QString sessionDomain();            // "session/domain"
    static QString sessionClient();            // "session/client"
    static QStringList freerdpArguments();     // "session/freerdp_args", split at spaces

private:
    static QString encodePassword(const QString &password);
    static QString decodePassword(const QString &text);
};

#endif // SETTINGS_H
