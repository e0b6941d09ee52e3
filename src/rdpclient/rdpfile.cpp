/*
 * Reads a connection file as UTF-16LE text split at CR LF into lines, recovers the protected
 * password from its hex-encoded "password 51:b:" line, and re-encodes the remaining lines without
 * that password line. load() must succeed first; password() and withoutPassword() both work on the
 * stored lines.
 */
#include "rdpfile.h"

#include "platform/dataprotection.h"

#include <QFile>
#include <QTextCodec>

#include <sodium.h>

static const QString PasswordPrefix = QStringLiteral("password 51:b:");

static QTextCodec *utf16le()
{
    return QTextCodec::codecForName("UTF-16LE");
}

bool RdpFile::load(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return false;
    m_lines = utf16le()->toUnicode(file.readAll()).split(QStringLiteral("\r\n"));
    return true;
}

bool RdpFile::password(QString *password) const
{
    password->clear();
    QString hex;
    for (const QString &line : m_lines) {
        // The loop does not stop at a match, so when several password lines exist the last one
        // wins.
        if (line.startsWith(PasswordPrefix))
            hex = line.mid(PasswordPrefix.size());
    }
    // Hex digits come in pairs, so an odd count cannot be decoded into whole bytes.
    if (hex.isEmpty() || hex.size() % 2 != 0)
        return false;

    QByteArray block;
    if (!DataProtection::unprotect(QByteArray::fromHex(hex.toLatin1()),
                                   DataProtection::UiForbidden, &block))
        return false;

    // UTF-16 units up to the first zero unit; the rest of the block is padding.
    const int units = block.size() / 2;
    const auto *data = reinterpret_cast<const uchar *>(block.constData());
    int length = 0;
    // Little-endian units are read until a zero unit: bytes 'a',0,'b',0,0,0 give units 3, length
    // 2, password "ab".
    while (length < units && (data[2 * length] || data[2 * length + 1]))
        ++length;
    password->reserve(length);
    for (int i = 0; i < length; ++i)
        password->append(QChar(ushort(data[2 * i] | data[2 * i + 1] << 8)));
    // The unprotected bytes are zeroed before the block is released.
    sodium_memzero(block.data(), size_t(block.size()));
    return true;
}

QByteArray RdpFile::withoutPassword() const
{
    QStringList lines;
    for (const QString &line : m_lines) {
        if (!line.startsWith(PasswordPrefix))
            lines << line;
    }
    return utf16le()->fromUnicode(lines.join(QStringLiteral("\r\n")));
}
