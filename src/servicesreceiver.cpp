/*
 * Fetches the list of services for an account from the portal over HTTP, sending the login and an
 * MD5 digest of the password. It parses the XML reply into parallel lists of titles, configuration
 * addresses and icon addresses, and builds a one-column model with one row per service. Icons are
 * then fetched one request per row. m_outstandingIcons counts the replies still due, and m_model
 * holds the model until handOver() emits it once and schedules this object's deletion. An error
 * element in the reply yields a one-row model holding only a message.
 */
#include "servicesreceiver.h"

#include "settings.h"

#include <QCryptographicHash>
#include <QIcon>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPixmap>
#include <QStandardItemModel>
#include <QUrl>
#include <QXmlStreamReader>

namespace {

// The view side reads the same role number (Qt::UserRole + 1) to find the configuration address of
// an activated row.
const int ConfigUrlRole = Qt::UserRole + 1;

// Carries a reply's row back to handleIcon(). Rows cannot be found again by
// the address text alone: two rows may share one icon, and QUrl normalises
// what the list gave (host case, %7e and the like).
const QNetworkRequest::Attribute RowAttribute = QNetworkRequest::User;

QIcon defaultServiceIcon()
{
    return QIcon(QStringLiteral(":/images/service.png"));
}

// The login is percent-encoded here, so "a+b" is sent as "a%2Bb". The digest is hex and goes in
// unchanged.
QString servicesAddress(const QString &login, const QString &passwordDigest)
{
    return QStringLiteral("http://") + Settings::portalHost()
        + QStringLiteral("/saas/services.xml?login=%1&password=%2")
              .arg(QString::fromLatin1(QUrl::toPercentEncoding(login)), passwordDigest);
}

} // namespace

ServicesReceiver::ServicesReceiver(QObject *parent)
    : QObject(parent)
{
    connect(&m_listManager, SIGNAL(finished(QNetworkReply*)),
            this, SLOT(handleNetworkData(QNetworkReply*)));
    connect(&m_iconManager, SIGNAL(finished(QNetworkReply*)),
            this, SLOT(handleIcon(QNetworkReply*)));
}

ServicesReceiver::~ServicesReceiver()
{
    // Only a model that was never handed over is still ours.
    delete m_model;
}

void ServicesReceiver::receiveServices(const QString &login, const QString &password)
{
    const QString digest = QString::fromLatin1(
        QCryptographicHash::hash(password.toUtf8(), QCryptographicHash::Md5).toHex());

    // The logged address is built with an empty password field, so the digest never reaches the
    // debug output.
    qDebug("service url: %s", qPrintable(servicesAddress(login, QString())));

    // The login is already percent-encoded; tolerant parsing keeps "%2B",
    // "%26" and "%3D" as they are, so the server gets the login unchanged.
    const QUrl url(servicesAddress(login, digest), QUrl::TolerantMode);
    m_listManager.get(QNetworkRequest(url));
}

void ServicesReceiver::handleNetworkData(QNetworkReply *networkReply)
{
    // Deletion is scheduled before any early return, so the reply is freed on every path.
    networkReply->deleteLater();
    if (networkReply->error() != QNetworkReply::NoError)
        return;

    // The list state is reset for each list reply before parsing.
    m_iconUrls.clear();
    m_outstandingIcons = 0;
    QStringList titles;
    QStringList configUrls;
    bool errorSeen = false;
    QString errorId;

    QXmlStreamReader xml(networkReply->readAll());
    while (!xml.atEnd()) {
        xml.readNext();
        if (!xml.isStartElement())
            continue;

        // An error element ends the whole scan at once.
        if (xml.name() == QLatin1String("error")) {
            qDebug("error");
            errorSeen = true;
            errorId = xml.attributes().value(QLatin1String("id")).toString();
            break;
        }
        if (xml.name() != QLatin1String("service"))
            continue;

        // One service: the first "title", "icon" and windows "file" count,
        // so that a repeated element cannot shift later rows.
        QString title, configUrl, iconUrl;
        bool hasTitle = false, hasConfig = false, hasIcon = false;
        bool complete = false;
        // This reads up to the closing tag of the current service. Child elements are matched by
        // name at any depth in between.
        while (!xml.atEnd()) {
            xml.readNext();
            if (xml.isEndElement() && xml.name() == QLatin1String("service")) {
                qDebug("end serv");
                complete = true;
                break;
            }
            if (!xml.isStartElement())
                continue;
            const QXmlStreamAttributes attributes = xml.attributes();
            if (xml.name() == QLatin1String("icon")) {
                const QString src = attributes.value(QLatin1String("src")).toString();
                qDebug("icon url - %s", qPrintable(src));
                if (!hasIcon)
                    iconUrl = src;
                hasIcon = true;
            } else if (xml.name() == QLatin1String("title")) {
                if (!hasTitle)
                    title = attributes.value(QLatin1String("value")).toString();
                hasTitle = true;
            } else if (xml.name() == QLatin1String("file")) {
                // Only a file element marked for windows is taken, and only the first one.
                if (!hasConfig && attributes.value(QLatin1String("os")) == QLatin1String("windows")) {
                    configUrl = attributes.value(QLatin1String("src")).toString();
                    hasConfig = true;
                }
            }
        }
        // A reply that ends or breaks off inside a service loses that service.
        if (!complete)
            break;
        // The three lists grow together, so the same index is a row number in each of them.
        titles.append(title);
        configUrls.append(configUrl);
        m_iconUrls.append(iconUrl);
    }

    if (errorSeen) {
        // An error outweighs any services listed next to it.
        m_iconUrls.clear();
        // An error produces a one-row, one-column model whose only content is the message chosen
        // from the id.
        auto *errorModel = new QStandardItemModel(1, 1);
        QString text;
        if (errorId == QLatin1String("1"))
            text = tr("Ошибка авторизации");
        else if (errorId == QLatin1String("2"))
            text = tr("Ошибка базы данных");
        else
            text = tr("Другая ошибка");
        errorModel->setData(errorModel->index(0, 0), text, Qt::DisplayRole);
        handOver(errorModel);
        return;
    }

    // A reply with no complete services and no error builds no model and emits nothing.
    if (!titles.isEmpty())
        buildModel(titles, configUrls);
}

void ServicesReceiver::buildModel(const QStringList &titles, const QStringList &configUrls)
{
    const int rows = titles.size();
    // The model stays owned by this object until handOver().
    m_model = new QStandardItemModel(rows, 1);

    for (const QString &iconUrl : qAsConst(m_iconUrls)) {
        if (!iconUrl.isEmpty())
            ++m_outstandingIcons;
    }
    // Counted before sending: a reply handled early cannot reach zero while
    // requests are still to go out.
    const bool waitForIcons = m_outstandingIcons > 0;

    for (int row = 0; row < rows; ++row) {
        qDebug("setData");
        const QModelIndex index = m_model->index(row, 0);
        m_model->setData(index, titles.at(row), Qt::DisplayRole);
        m_model->setData(index, configUrls.at(row), ConfigUrlRole);
        const QString &iconUrl = m_iconUrls.at(row);
        if (iconUrl.isEmpty()) {
            m_model->setData(index, defaultServiceIcon(), Qt::DecorationRole);
        } else {
            // Each icon address gets its own request. Rows without an address get the default icon
            // at once.
            QNetworkRequest request(QUrl(iconUrl, QUrl::TolerantMode));
            request.setAttribute(RowAttribute, row);
            m_iconManager.get(request);
        }
    }

    // With no icon to wait for, the model is handed over right away. Otherwise the last icon reply
    // does it.
    if (!waitForIcons)
        handOver(m_model);
}

void ServicesReceiver::handleIcon(QNetworkReply *networkReply)
{
    networkReply->deleteLater();
    qDebug("icon! %d - %s", m_outstandingIcons, qPrintable(networkReply->url().toString()));
    // The counter drops for every reply, including one whose row is rejected below.
    --m_outstandingIcons;

    bool ok = false;
    const int row = networkReply->request().attribute(RowAttribute).toInt(&ok);
    // After handOver() m_model is null, so no reply can write into a model that was already given
    // away.
    if (m_model && ok && row >= 0 && row < m_model->rowCount()) {
        QIcon icon;
        if (networkReply->error() == QNetworkReply::NoError) {
            QPixmap pixmap;
            if (pixmap.loadFromData(networkReply->readAll()))
                icon = QIcon(pixmap);
        } else {
            qDebug("error! %d", int(networkReply->error()));
            // A failed download shows the default icon in that row.
            icon = defaultServiceIcon();
        }
        m_model->setData(m_model->index(row, 0), icon, Qt::DecorationRole);
    }

    // The reply that brings the count to zero hands the model over.
    if (m_outstandingIcons == 0 && m_model)
        handOver(m_model);
}

void ServicesReceiver::handOver(QStandardItemModel *services)
{
    // m_model is cleared before the signal, so the destructor will not delete a model that now
    // belongs to the receiver of the signal.
    m_model = nullptr;
    emit servicesReceived(services);
    deleteLater();
}
