#include "dataprotection.h"

// TODO: being written.
namespace DataProtection {
bool protect(const QByteArray &, const QString &, unsigned int, QByteArray *blob) { blob->clear(); return false; }
bool unprotect(const QByteArray &, unsigned int, QByteArray *data) { data->clear(); return false; }
}
