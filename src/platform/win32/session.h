#ifndef PLATFORM_WIN32_SESSION_H
#define PLATFORM_WIN32_SESSION_H

#include <string>

namespace Session {

// The Windows session (terminal services session) of this process.
// Returns false when it cannot be found.
bool currentSessionId(unsigned long &sessionId);

// The name of the user this process runs as; empty when unknown.
std::wstring currentUserName();

} // namespace Session

#endif // PLATFORM_WIN32_SESSION_H
