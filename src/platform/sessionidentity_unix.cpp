#include "sessionidentity.h"

// TODO: being written.
namespace SessionIdentity {
QString current() { return QString(); }
}
