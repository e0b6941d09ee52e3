/*
 * Queries the Windows session number of this process and the name of the user it runs as.
 */
#include "session.h"

#include <windows.h>

#include <vector>

namespace Session {

bool currentSessionId(unsigned long &sessionId)
{
    DWORD id = 0;
    if (!ProcessIdToSessionId(GetCurrentProcessId(), &id))
        return false;
    sessionId = id;
    return true;
}

std::wstring currentUserName()
{
    DWORD size = 0;
    GetUserNameW(nullptr, &size); // asks for the size, including the terminator
    if (size == 0)
        return std::wstring();
    std::vector<wchar_t> buffer(size);
    if (!GetUserNameW(buffer.data(), &size) || size == 0)
        return std::wstring();
    // The size written by the second call still counts the terminating null, so one character is
    // dropped.
    return std::wstring(buffer.data(), size - 1);
}

} // namespace Session
