#ifndef CATALOGUE_H
#define CATALOGUE_H

#include <QByteArray>
#include <QHash>
#include <QString>
#include <QStringList>
#include <QVector>

// The demo portal's data, read once at start from the data folder. Requests
// are answered from memory only, so no request ever reaches the file system.
class Catalogue
{
public:
    struct Service
    {
        QString id;
        QString title;
        QByteArray icon;   // PNG bytes; empty when the service has no icon
        QByteArray config; // Remote Desktop configuration, UTF-16LE with BOM
    };

    enum class Check { Granted, Refused };

    // Reads the folder; rdpAddress fills the "{rdp_address}" placeholder of
    // the configurations. On failure returns false and sets errorText.
    bool load(const QString &folder, const QString &rdpAddress, QString *errorText);

    // Compares the digest sent by the client with the MD5 of the account's
    // password without leaking where they differ through timing.
    Check checkAccount(const QString &login, const QByteArray &passwordDigest) const;

    QVector<const Service *> servicesOf(const QString &login) const;
    const Service *service(const QString &id) const;

    QString currentVersion() const { return m_currentVersion; }
    QString offeredVersion() const { return m_offeredVersion; }
    QStringList logins() const;

    static bool isValidServiceId(const QString &id);

private:
    struct Account
    {
        QByteArray digest; // lower-case hex MD5 of the password's UTF-8 bytes
        QStringList services;
    };

    bool loadAccounts(const QString &path, QString *errorText);
    bool loadService(const QString &folder, const QString &id, const QString &rdpAddress,
                     QString *errorText);
    bool loadUpdate(const QString &path, QString *errorText);

    QHash<QString, Account> m_accounts;
    QStringList m_accountOrder;
    QHash<QString, Service> m_services;
    QString m_currentVersion;
    QString m_offeredVersion;
};

#endif // CATALOGUE_H
