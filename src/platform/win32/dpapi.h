#ifndef PLATFORM_WIN32_DPAPI_H
#define PLATFORM_WIN32_DPAPI_H

#include <string>
#include <vector>

// Include as "platform/win32/dpapi.h": this directory must not be on the
// include path, where this file would hide the system's <dpapi.h>.
//
// Thin wrappers around the Windows Data Protection API for the current user.
// No optional entropy and no prompt structure; `flags` go through unchanged
// (CRYPTPROTECT_UI_FORBIDDEN and friends).
namespace Dpapi {

// Protects `data`; `description` may be null. Returns false and leaves
// `blob` empty when the call fails.
bool protect(const std::vector<unsigned char> &data, const wchar_t *description,
             unsigned long flags, std::vector<unsigned char> &blob);

// Opens a blob made by protect() for the same user. Returns false and leaves
// `data` empty when the blob cannot be opened.
bool unprotect(const std::vector<unsigned char> &blob, unsigned long flags,
               std::vector<unsigned char> &data);

// Overwrites `bytes` in a way the optimiser keeps.
void wipe(std::vector<unsigned char> &bytes);

} // namespace Dpapi

#endif // PLATFORM_WIN32_DPAPI_H
