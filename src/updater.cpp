/*
 * Asks the portal once whether a newer client version is offered, and which address to download it
 * from. checkForUpdate() sends the request with the running version. handleNetworkData() scans the
 * XML reply, emits checkCompleted() with the result, and then schedules deletion of both the reply
 * and this object, so each Updater serves a single check.
 */
#include "updater.h"

#include "settings.h"

#include <QCoreApplication>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QStringList>
#include <QUrl>
#include <QXmlStreamReader>
#include <QtDebug>

Updater::Updater(QObject *parent)
    : QObject(parent)
{
    connect(&m_manager, SIGNAL(finished(QNetworkReply*)),
            this, SLOT(handleNetworkData(QNetworkReply*)));
}

Updater::~Updater() = default;

void Updater::checkForUpdate()
{
    // The running application version is passed to the portal as the ver query parameter.
    const QString address = QStringLiteral("http://") + Settings::portalHost()
                            + QStringLiteral("/saas/check.xml?ver=%1")
                                  .arg(QCoreApplication::applicationVersion());
    m_manager.get(QNetworkRequest(QUrl(address)));
}

void Updater::handleNetworkData(QNetworkReply *networkReply)
{
    bool haveNewer = false;
    QString url;

    if (networkReply->error() == QNetworkReply::NoError) {
        // A malformed reply ends the scan at its first error; what was read
        // before that still counts.
        QXmlStreamReader reader(networkReply->readAll());
        // When the reply has several version or download elements, the last one of each decides
        // the result.
        while (!reader.atEnd()) {
            if (reader.readNext() != QXmlStreamReader::StartElement)
                continue;
            if (reader.name() == QLatin1String("version")) {
                const QString current = QCoreApplication::applicationVersion();
                const QString offered = reader.attributes().value(QLatin1String("value")).toString();
                qDebug("version: %s", qPrintable(current));
                qDebug("new version: %s", qPrintable(offered));
                // The version element is compared against the running version here, and the result
                // can only become true when the offered version is strictly newer.
                haveNewer = isNewerVersion(current, offered);
            }
            if (reader.name() == QLatin1String("download"))
                url = reader.attributes().value(QLatin1String("url")).toString();
        }
    }

    // The signal is emitted on network errors too, with false and an empty address.
    emit checkCompleted(haveNewer, url);

    networkReply->deleteLater();
    deleteLater();
}

// Numeric per component, so 1.10 is newer than 1.9; a missing or
// non-numeric component counts as 0, so 1.1 and 1.1.0 are the same.
bool Updater::isNewerVersion(const QString &current, const QString &offered)
{
    // Identical strings are settled without splitting them.
    if (current == offered)
        return false;

    const QStringList currentParts = current.split(QLatin1Char('.'));
    const QStringList offeredParts = offered.split(QLatin1Char('.'));
    // The shorter version string is padded with empty components, which toInt() turns into 0.
    // "1.1" against "1.1.0" compares 1=1, 1=1, 0=0 and gives false.
    const int count = qMax(currentParts.size(), offeredParts.size());
    for (int i = 0; i < count; ++i) {
        const int c = currentParts.value(i).toInt();
        const int o = offeredParts.value(i).toInt();
        // The first component that differs decides. With "1.9" against "1.10", the second
        // component gives 10 > 9, so the result is true.
        if (o > c)
            return true;
        if (o < c)
            return false;
    }
    return false;
}
