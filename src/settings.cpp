#include "settings.h"

#include "platform/dataprotection.h"

#include <QCoreApplication>
#include <QTextCodec>

namespace {

// Earlier releases stored the password as Base64 of its UTF-8 bytes, each
// byte XOR-ed with this key. Still read, never written.
const char legacyScrambleKey = 0x5A;

void wipe(QByteArray &bytes)
{
    bytes.fill('\0');
}

// Strict UTF-8 check, so that bytes that never were a password (a damaged
// or foreign protected value) do not turn into one.
bool isValidUtf8(const QByteArray &bytes)
{
    QTextCodec::ConverterState state;
    QTextCodec::codecForMib(106)->toUnicode(bytes.constData(), bytes.size(), &state);
    return state.invalidChars == 0 && state.remainingChars == 0;
}

// A value an administrator may have set, in the user's store or machine-wide.
QString readOnlyText(const QString &key, const QString &defaultValue)
{
    const QVariant value = Settings().value(key);
    // An unquoted comma in an INI file turns the text into a list.
    const QString text = value.type() == QVariant::StringList
        ? value.toStringList().join(QLatin1Char(','))
        : value.toString();
    return text.isEmpty() ? defaultValue : text;
}

} // namespace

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

QString Settings::portalHost()
{
    return readOnlyText(QStringLiteral("portal/host"), QStringLiteral("saas.orvelle.ru"));
}

QString Settings::sessionDomain()
{
    return readOnlyText(QStringLiteral("session/domain"), QStringLiteral("ORVELLE"));
}

QString Settings::sessionClient()
{
#ifdef Q_OS_WIN
    const QString builtIn = QStringLiteral("mstsc.exe");
#else
    const QString builtIn = QCoreApplication::applicationDirPath() + QStringLiteral("/norvane-rdp");
#endif
    return readOnlyText(QStringLiteral("session/client"), builtIn);
}

QStringList Settings::freerdpArguments()
{
    return readOnlyText(QStringLiteral("session/freerdp_args"), QString())
        .split(QLatin1Char(' '), Qt::SkipEmptyParts);
}

QString Settings::encodePassword(const QString &password)
{
    QByteArray plain = password.toUtf8();
    QByteArray blob;
    const bool ok = DataProtection::protect(plain, QString(), DataProtection::UiForbidden, &blob);
    wipe(plain);
    if (!ok)
        return QString();
    return QString::fromLatin1(blob.toBase64());
}

QString Settings::decodePassword(const QString &text)
{
    const QByteArray::FromBase64Result decoded = QByteArray::fromBase64Encoding(
        text.toLocal8Bit(), QByteArray::AbortOnBase64DecodingErrors);
    if (!decoded)
        return QString();

    QByteArray plain;
    if (DataProtection::unprotect(decoded.decoded, DataProtection::UiForbidden, &plain)) {
        const QString password = QString::fromUtf8(plain);
        wipe(plain);
        return password;
    }

    QByteArray scrambled = decoded.decoded;
    for (char &byte : scrambled)
        byte ^= legacyScrambleKey;
    const QString password = isValidUtf8(scrambled) ? QString::fromUtf8(scrambled) : QString();
    wipe(scrambled);
    return password;
}
