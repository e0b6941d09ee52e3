/*
 * Wraps CryptProtectData and CryptUnprotectData over byte vectors: input is checked against the
 * DWORD size limit and wrapped in a DATA_BLOB, and the system-allocated output is copied into the
 * caller's vector and released with LocalFree.
 */
#include "dpapi.h"

#include <windows.h>
#include <wincrypt.h>

#include <limits>

namespace Dpapi {

namespace {

// The API takes a non-const pointer even for input, and refuses a null one
// even with a length of 0.
DATA_BLOB inputBlob(const std::vector<unsigned char> &bytes)
{
    // Static so the pointer outlives this function; with cbData at 0 no byte of it is read.
    static BYTE nothing = 0;
    DATA_BLOB in;
    in.cbData = static_cast<DWORD>(bytes.size());
    in.pbData = bytes.empty() ? &nothing : const_cast<BYTE *>(bytes.data());
    return in;
}

bool fitsInDword(const std::vector<unsigned char> &bytes)
{
    // Larger vectors would be cut short by the DWORD cast in inputBlob.
    return bytes.size() <= std::numeric_limits<DWORD>::max();
}

} // namespace

bool protect(const std::vector<unsigned char> &data, const wchar_t *description,
             unsigned long flags, std::vector<unsigned char> &blob)
{
    blob.clear();
    if (!fitsInDword(data))
        return false;
    DATA_BLOB in = inputBlob(data);
    DATA_BLOB out = {0, nullptr};
    if (!CryptProtectData(&in, description, nullptr, nullptr, nullptr, flags, &out))
        return false;
    blob.assign(out.pbData, out.pbData + out.cbData);
    LocalFree(out.pbData);
    return true;
}

bool unprotect(const std::vector<unsigned char> &blob, unsigned long flags,
               std::vector<unsigned char> &data)
{
    data.clear();
    if (!fitsInDword(blob))
        return false;
    DATA_BLOB in = inputBlob(blob);
    DATA_BLOB out = {0, nullptr};
    if (!CryptUnprotectData(&in, nullptr, nullptr, nullptr, nullptr, flags, &out))
        return false;
    data.assign(out.pbData, out.pbData + out.cbData);
    // The system's copy of the plaintext is zeroed before release; protect() skips this because
    // its output is already the protected blob.
    SecureZeroMemory(out.pbData, out.cbData);
    LocalFree(out.pbData);
    return true;
}

void wipe(std::vector<unsigned char> &bytes)
{
    if (!bytes.empty())
        SecureZeroMemory(bytes.data(), bytes.size());
}

} // namespace Dpapi
