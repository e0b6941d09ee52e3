/*
 * Builds the portal's XML replies with QXmlStreamWriter into UTF-8 byte arrays; the writer escapes
 * the titles and addresses it writes as attribute values. servicesList() writes one service
 * element per service, with icon, title and file children. error() writes a single error element
 * with a numeric id, and updateDescriptor() writes a version element and an optional download
 * element. The two path helpers give the addresses that main.cpp's icon and rdp routes answer.
 */
#include "replies.h"

#include <QXmlStreamWriter>

namespace Replies {

QString iconPath(const QString &serviceId)
{
    // For example, id calc gives /saas/icons/calc.png, which matches the icon route's pattern; the
    // same holds for any valid id.
    return QStringLiteral("/saas/icons/%1.png").arg(serviceId);
}

QString configPath(const QString &serviceId)
{
    return QStringLiteral("/saas/rdp/%1.rdp").arg(serviceId);
}

QByteArray servicesList(const QVector<const Catalogue::Service *> &services, const QString &baseUrl)
{
    QByteArray bytes;
    QXmlStreamWriter xml(&bytes);
    xml.setAutoFormatting(true);
    xml.writeStartDocument();
    xml.writeStartElement(QStringLiteral("services"));
    for (const Catalogue::Service *service : services) {
        xml.writeStartElement(QStringLiteral("service"));
        // The icon element is left out when the service has no icon, so the list names no icon
        // address that would answer 404.
        if (!service->icon.isEmpty()) {
            xml.writeEmptyElement(QStringLiteral("icon"));
            xml.writeAttribute(QStringLiteral("src"), baseUrl + iconPath(service->id));
        }
        xml.writeEmptyElement(QStringLiteral("title"));
        xml.writeAttribute(QStringLiteral("value"), service->title);
        xml.writeEmptyElement(QStringLiteral("file"));
        xml.writeAttribute(QStringLiteral("os"), QStringLiteral("windows"));
        xml.writeAttribute(QStringLiteral("src"), baseUrl + configPath(service->id));
        xml.writeEndElement();
    }
    xml.writeEndElement();
    xml.writeEndDocument();
    return bytes;
}

QByteArray error(int id)
{
    QByteArray bytes;
    QXmlStreamWriter xml(&bytes);
    // Without auto-formatting the document is the XML declaration followed by a single <error
    // id="1"/>. main uses id 1 for refused credentials and id 2 for --database-error.
    xml.writeStartDocument();
    xml.writeEmptyElement(QStringLiteral("error"));
    xml.writeAttribute(QStringLiteral("id"), QString::number(id));
    xml.writeEndDocument();
    return bytes;
}

QByteArray updateDescriptor(const QString &version, const QString &downloadUrl)
{
    QByteArray bytes;
    QXmlStreamWriter xml(&bytes);
    xml.setAutoFormatting(true);
    xml.writeStartDocument();
    xml.writeStartElement(QStringLiteral("update"));
    xml.writeEmptyElement(QStringLiteral("version"));
    xml.writeAttribute(QStringLiteral("value"), version);
    // An empty address, which main passes when no update is offered, leaves out the download
    // element entirely.
    if (!downloadUrl.isEmpty()) {
        xml.writeEmptyElement(QStringLiteral("download"));
        xml.writeAttribute(QStringLiteral("url"), downloadUrl);
    }
    xml.writeEndElement();
    xml.writeEndDocument();
    return bytes;
}

} // namespace Replies
