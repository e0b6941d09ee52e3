#ifndef PLATFORM_DATAPROTECTION_H
#define PLATFORM_DATAPROTECTION_H

#include <QByteArray>
#include <QString>

// Protection of secrets for the current OS user: the bytes go in, an opaque
// blob comes out that only the same user can turn back.
// Windows: the Data Protection API. Elsewhere: libsodium secretbox with a
// random per-user key kept in a file of mode 0600 under the user's data
// directory.
namespace DataProtection {

enum Flag : unsigned int {
    UiForbidden = 0x1, // CRYPTPROTECT_UI_FORBIDDEN
};

// Returns false (and leaves *blob empty) when the data cannot be protected.
bool protect(const QByteArray &data, const QString &description, unsigned int flags,
             QByteArray *blob);

// Returns false (and leaves *data empty) when the blob cannot be opened:
// tampered, made by another user or with another key, or not a blob at all.
bool unprotect(const QByteArray &blob, unsigned int flags, QByteArray *data);

} // namespace DataProtection

#endif // PLATFORM_DATAPROTECTION_H
