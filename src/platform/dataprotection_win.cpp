/*
 * Implements DataProtection on Windows by copying each QByteArray into a byte vector for the Dpapi
 * wrappers and copying the result back, wiping plaintext copies afterwards.
 */
#include "dataprotection.h"

#include "win32/dpapi.h"

#include <limits>
#include <vector>

namespace DataProtection {

namespace {

std::vector<unsigned char> toBytes(const QByteArray &bytes)
{
    const auto *begin = reinterpret_cast<const unsigned char *>(bytes.constData());
    return std::vector<unsigned char>(begin, begin + bytes.size());
}

// Refuses results longer than INT_MAX bytes, since a QByteArray size is an int here; on refusal
// *result keeps its old, already cleared contents.
bool toByteArray(const std::vector<unsigned char> &bytes, QByteArray *result)
{
    if (bytes.size() > static_cast<size_t>(std::numeric_limits<int>::max()))
        return false;
    *result = QByteArray(reinterpret_cast<const char *>(bytes.data()), static_cast<int>(bytes.size()));
    return true;
}

} // namespace

bool protect(const QByteArray &data, const QString &description, unsigned int flags,
             QByteArray *blob)
{
    blob->clear();
    std::vector<unsigned char> plain = toBytes(data);
    const std::wstring text = description.toStdWString();
    std::vector<unsigned char> out;
    // A null description becomes a null pointer, while an empty non-null one is passed as an empty
    // string.
    const bool ok = Dpapi::protect(plain, description.isNull() ? nullptr : text.c_str(), flags, out);
    Dpapi::wipe(plain);
    return ok && toByteArray(out, blob);
}

bool unprotect(const QByteArray &blob, unsigned int flags, QByteArray *data)
{
    data->clear();
    std::vector<unsigned char> plain;
    const bool ok = Dpapi::unprotect(toBytes(blob), flags, plain) && toByteArray(plain, data);
    Dpapi::wipe(plain);
    if (!ok)
        data->clear();
    return ok;
}

} // namespace DataProtection
