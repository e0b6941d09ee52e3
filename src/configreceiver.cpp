/*
 * Fetches one service's Remote Desktop configuration and fills in the account. receiveConfig()
 * stores the login, protects the password and starts a GET. handleNetworkData() receives the
 * finished reply, appends username and password lines, and emits configReceived(). The object
 * deletes itself after the first reply, successful or not, so each instance serves a single
 * request, and a failed download emits nothing.
 */
#include "configreceiver.h"

#include "platform/dataprotection.h"

#include <QNetworkReply>
#include <QNetworkRequest>
#include <QStringList>
#include <QTextCodec>
#include <QUrl>
#include <QtDebug>

#include <cstring>

// The password travels as a fixed block of UTF-16 units, zero-filled, so
// that its length does not show in the protected data.
static const int PasswordBlockSize = 512;

static QString protectPassword(const QString &password)
{
    // Size of the UTF-16 units in bytes. For example, 'abc' is 6 bytes, copied to the front of the
    // block with the other 506 left zero; a password of 257 or more units returns an empty string.
    const int bytes = password.size() * int(sizeof(ushort));
    // Cutting a longer password would log the user in with a wrong one.
    if (bytes > PasswordBlockSize)
        return QString();

    QByteArray block(PasswordBlockSize, '\0');
    std::memcpy(block.data(), password.utf16(), size_t(bytes));

    QByteArray blob;
    const bool ok = DataProtection::protect(block, QStringLiteral("PWD"),
                                            DataProtection::UiForbidden, &blob);
    // The cleartext copy is zeroed whether or not protection succeeded.
    block.fill('\0');
    if (!ok)
        return QString();
    // Hex doubles the length: a blob of n bytes becomes 2n characters.
    return QString::fromLatin1(blob.toHex());
}

ConfigReceiver::ConfigReceiver(QObject *parent)
    : QObject(parent)
{
    // Every reply from this manager goes to handleNetworkData(), which deletes the object; that is
    // why one instance handles a single request.
    connect(&m_manager, SIGNAL(finished(QNetworkReply*)),
            this, SLOT(handleNetworkData(QNetworkReply*)));
}

ConfigReceiver::~ConfigReceiver() = default;

void ConfigReceiver::receiveConfig(const QString &url, const QString &login,
                                   const QString &password)
{
    m_login = login;
    m_protectedPassword = protectPassword(password);
    m_manager.get(QNetworkRequest(QUrl(url)));
}

void ConfigReceiver::handleNetworkData(QNetworkReply *networkReply)
{
    if (networkReply->error() == QNetworkReply::NoError) {
        qDebug("reply");
        QTextCodec *codec = QTextCodec::codecForName("UTF-16LE");
        // Lines are split on CRLF and empty lines are kept, so the original blank lines survive
        // the rejoin.
        QStringList lines = codec->toUnicode(networkReply->readAll())
                                .split(QStringLiteral("\r\n"), Qt::KeepEmptyParts,
                                       Qt::CaseSensitive);
        lines << QStringLiteral("username:s:%1").arg(m_login);
        // The debug output is written before the password line is added, so it shows the login but
        // not the protected password.
        qDebug("%s", lines.join(QLatin1Char('\n')).toLocal8Bit().constData());
        lines << QStringLiteral("password 51:b:%1").arg(m_protectedPassword);
        emit configReceived(codec->fromUnicode(lines.join(QStringLiteral("\r\n"))));
    }
    networkReply->deleteLater();
    // Also runs for failed replies, ending the object after its one request.
    deleteLater();
}
