#include "settings.h"

#include "platform/dataprotection.h"

#include <QCoreApplication>

// TODO: being written.
Settings::Settings()
    : QSettings(QSettings::NativeFormat, QSettings::UserScope, QStringLiteral("OV"),
                QStringLiteral("SaaS"))
{
}
Settings::~Settings() = default;
QString Settings::stringValue(const QString &key, const QString &defaultValue)
{
    return value(key, defaultValue).toString();
}
QString Settings::passwordValue(const QString &key, const QString &defaultValue)
{
    const QString password = decodePassword(stringValue(key, QString()));
    return password.isEmpty() ? defaultValue : password;
}
void Settings::setPasswordValue(const QString &key, const QString &password)
{
    const QString text = encodePassword(password);
    if (text.isEmpty())
        remove(key);
    else
        setValue(key, text);
}
QString Settings::portalHost() { return Settings().stringValue(QStringLiteral("portal/host"), QStringLiteral("saas.orvelle.ru")); }
QString Settings::sessionDomain() { return Settings().stringValue(QStringLiteral("session/domain"), QStringLiteral("ORVELLE")); }
QString Settings::sessionClient() { return Settings().stringValue(QStringLiteral("session/client"), QStringLiteral("mstsc.exe")); }
QStringList Settings::freerdpArguments() { return {}; }
QString Settings::encodePassword(const QString &) { return {}; }
QString Settings::decodePassword(const QString &) { return {}; }
