/*
 * Reads the demo data folder into memory. load() reads accounts.txt first, then update.txt, then
 * one folder under services/ for each distinct service id named by any account, and it stops at
 * the first failure with that failure's message in errorText. Accounts and services are kept in
 * two hashes, keyed by login and by service id. After load the lookup methods only read them, and
 * servicesOf() relies on load() having filled m_services for every id that an account lists. The
 * helpers below read files, strip comments and convert UTF-16LE both ways, so the {rdp_address}
 * placeholder can be replaced inside a configuration.
 */
#include "catalogue.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QRegularExpression>

namespace {

// Returns the lower-case hex digest of the UTF-8 bytes, 32 characters long, which is the form
// checkAccount() compares against.
QByteArray md5Hex(const QString &text)
{
    return QCryptographicHash::hash(text.toUtf8(), QCryptographicHash::Md5).toHex();
}

// On failure leaves bytes untouched and writes the path and Qt's reason into errorText; every
// loader passes that message straight back out.
bool readFile(const QString &path, QByteArray *bytes, QString *errorText)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        *errorText = QStringLiteral("%1: %2").arg(path, file.errorString());
        return false;
    }
    *bytes = file.readAll();
    return true;
}

// Lines without comments ("#" to the end) and without surrounding blanks.
QStringList meaningfulLines(const QByteArray &bytes)
{
    QStringList lines;
    for (QString line : QString::fromUtf8(bytes).split(QLatin1Char('\n'))) {
        const int hash = line.indexOf(QLatin1Char('#'));
        // A '#' anywhere cuts off the rest of the line, so no account or update field can contain
        // one; e.g. 'demo pw1 # note' becomes 'demo pw1'.
        if (hash >= 0)
            line.truncate(hash);
        line = line.trimmed();
        if (!line.isEmpty())
            lines.append(line);
    }
    return lines;
}

QString fromUtf16le(const QByteArray &bytes)
{
    QString text;
    text.reserve(bytes.size() / 2);
    // Bytes are paired low byte first, so 'A' arrives as 0x41 0x00. A trailing odd byte would be
    // dropped, but loadService() rejects odd sizes before calling this.
    for (int i = 0; i + 1 < bytes.size(); i += 2)
        text.append(QChar(ushort(uchar(bytes[i]) | (uchar(bytes[i + 1]) << 8))));
    return text;
}

QByteArray toUtf16leWithBom(const QString &text)
{
    // Starts with the FF FE order mark and writes each UTF-16 unit low byte then high byte, the
    // inverse of fromUtf16le().
    QByteArray bytes("\xff\xfe", 2);
    bytes.reserve(2 + text.size() * 2);
    for (const QChar c : text) {
        bytes.append(char(c.unicode() & 0xff));
        bytes.append(char(c.unicode() >> 8));
    }
    return bytes;
}

} // namespace

bool Catalogue::isValidServiceId(const QString &id)
{
    // Allows 1 to 64 letters, digits, '_' or '-'. With no '/' or '.', services/<id> names one
    // folder directly under services, and every valid id also matches the character class of the
    // icon and rdp routes.
    static const QRegularExpression pattern(QStringLiteral("^[A-Za-z0-9_-]{1,64}$"));
    return pattern.match(id).hasMatch();
}

bool Catalogue::load(const QString &folder, const QString &rdpAddress, QString *errorText)
{
    const QDir dir(folder);
    if (!loadAccounts(dir.filePath(QStringLiteral("accounts.txt")), errorText)
        || !loadUpdate(dir.filePath(QStringLiteral("update.txt")), errorText))
        return false;
    // Services are loaded only when some account names them; the contains() check makes an id
    // shared by several accounts load once.
    for (const Account &account : qAsConst(m_accounts)) {
        for (const QString &id : account.services) {
            if (!m_services.contains(id)
                && !loadService(dir.filePath(QStringLiteral("services/") + id), id, rdpAddress,
                                errorText))
                return false;
        }
    }
    return true;
}

bool Catalogue::loadAccounts(const QString &path, QString *errorText)
{
    QByteArray bytes;
    if (!readFile(path, &bytes, errorText))
        return false;
    for (const QString &line : meaningfulLines(bytes)) {
        // The fields are the login, the password, then any number of service ids. For example,
        // 'demo pw1 calc notes' gives login demo, the digest of pw1, and services calc and notes.
        const QStringList fields = line.split(QRegularExpression(QStringLiteral("\\s+")));
        if (fields.size() < 2) {
            *errorText = QStringLiteral("%1: a line needs a login and a password: %2").arg(path, line);
            return false;
        }
        Account account;
        account.digest = md5Hex(fields.at(1));
        account.services = fields.mid(2);
        for (const QString &id : qAsConst(account.services)) {
            if (!isValidServiceId(id)) {
                *errorText = QStringLiteral("%1: bad service name \"%2\"").arg(path, id);
                return false;
            }
        }
        // A repeated login keeps its first place in m_accountOrder, but the later line's password
        // and services replace the earlier ones.
        if (!m_accounts.contains(fields.at(0)))
            m_accountOrder.append(fields.at(0));
        m_accounts.insert(fields.at(0), account);
    }
    return true;
}

bool Catalogue::loadService(const QString &folder, const QString &id, const QString &rdpAddress,
                            QString *errorText)
{
    const QDir dir(folder);
    Service service;
    service.id = id;

    QByteArray bytes;
    if (!readFile(dir.filePath(QStringLiteral("title.txt")), &bytes, errorText))
        return false;
    // Only the first line of title.txt counts; an empty file gives an empty title, not an error.
    service.title = QString::fromUtf8(bytes).section(QLatin1Char('\n'), 0, 0).trimmed();

    // The icon is optional. A missing file leaves service.icon empty, which later means no icon
    // element in the list and a 404 for the icon's address.
    if (QFile::exists(dir.filePath(QStringLiteral("icon.png")))
        && !readFile(dir.filePath(QStringLiteral("icon.png")), &service.icon, errorText))
        return false;

    const QString configPath = dir.filePath(QStringLiteral("config.rdp"));
    if (!readFile(configPath, &bytes, errorText))
        return false;
    // A configuration without the FF FE mark, or with an odd byte count, is refused rather than
    // guessed at.
    if (!bytes.startsWith("\xff\xfe") || bytes.size() % 2 != 0) {
        *errorText = QStringLiteral("%1: not UTF-16LE text with a byte-order mark").arg(configPath);
        return false;
    }
    QString text = fromUtf16le(bytes.mid(2));
    text.replace(QStringLiteral("{rdp_address}"), rdpAddress);
    service.config = toUtf16leWithBom(text);

    m_services.insert(id, service);
    return true;
}

bool Catalogue::loadUpdate(const QString &path, QString *errorText)
{
    QByteArray bytes;
    if (!readFile(path, &bytes, errorText))
        return false;
    for (const QString &line : meaningfulLines(bytes)) {
        // Text before the first '=' is the key and everything after it is the value, so 'offered =
        // 1.2.0' gives offered and 1.2.0. A line without '=' yields an empty value, unknown keys
        // are ignored, and later lines override earlier ones.
        const QString key = line.section(QLatin1Char('='), 0, 0).trimmed();
        const QString value = line.section(QLatin1Char('='), 1).trimmed();
        if (key == QLatin1String("current"))
            m_currentVersion = value;
        else if (key == QLatin1String("offered"))
            m_offeredVersion = value;
    }
    // Both keys are required because /saas/check.xml answers with one or the other, depending on
    // --offer-update.
    if (m_currentVersion.isEmpty() || m_offeredVersion.isEmpty()) {
        *errorText = QStringLiteral("%1: needs \"current=\" and \"offered=\"").arg(path);
        return false;
    }
    return true;
}

Catalogue::Check Catalogue::checkAccount(const QString &login, const QByteArray &passwordDigest) const
{
    // An unknown login is compared against a digest no client can send, so
    // both cases take the same path.
    static const QByteArray unknown(32, 'x');
    const auto it = m_accounts.constFind(login);
    const QByteArray &expected = it != m_accounts.constEnd() ? it->digest : unknown;

    // A length mismatch alone marks a refusal. The loop still runs over the full expected length
    // and pads a short digest with zero bytes, so the work done does not depend on whether or
    // where the digests differ.
    unsigned difference = passwordDigest.size() == expected.size() ? 0u : 1u;
    for (int i = 0; i < expected.size(); ++i) {
        const char sent = i < passwordDigest.size() ? passwordDigest.at(i) : '\0';
        difference |= unsigned(uchar(sent) ^ uchar(expected.at(i)));
    }
    // The login test comes last, so an unknown login costs the same 32-byte comparison as a known
    // one.
    return difference == 0 && it != m_accounts.constEnd() ? Check::Granted : Check::Refused;
}

QVector<const Catalogue::Service *> Catalogue::servicesOf(const QString &login) const
{
    QVector<const Service *> services;
    const auto it = m_accounts.constFind(login);
    if (it == m_accounts.constEnd())
        return services;
    for (const QString &id : it->services)
        services.append(&*m_services.constFind(id));
    return services;
}

const Catalogue::Service *Catalogue::service(const QString &id) const
{
    const auto it = m_services.constFind(id);
    // Returns null for an id that no account names; the icon and rdp handlers answer that with
    // 404.
    return it == m_services.constEnd() ? nullptr : &*it;
}

QStringList Catalogue::logins() const
{
    // Returns the logins in the order of their first appearance in accounts.txt; main uses this
    // list for its startup message.
    return m_accountOrder;
}
