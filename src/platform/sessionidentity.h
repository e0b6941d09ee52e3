#ifndef PLATFORM_SESSIONIDENTITY_H
#define PLATFORM_SESSIONIDENTITY_H

#include <QString>

namespace SessionIdentity {

// A text naming the current OS user and login session (Windows session;
// elsewhere the user and the display/session), stable for the lifetime of
// that session. Copies of the client started in different sessions must get
// different texts.
QString current();

} // namespace SessionIdentity

#endif // PLATFORM_SESSIONIDENTITY_H
