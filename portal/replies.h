#ifndef REPLIES_H
#define REPLIES_H

#include "catalogue.h"

#include <QByteArray>
#include <QString>
#include <QVector>

// The XML documents the portal answers with. baseUrl is "http://host:port",
// the address the client reached us by; every address in a reply is absolute.
namespace Replies {

QByteArray servicesList(const QVector<const Catalogue::Service *> &services, const QString &baseUrl);
QByteArray error(int id);
QByteArray updateDescriptor(const QString &version, const QString &downloadUrl);

QString iconPath(const QString &serviceId);
QString configPath(const QString &serviceId);

} // namespace Replies

#endif // REPLIES_H
