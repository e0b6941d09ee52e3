#ifndef SERVICESRECEIVER_H
#define SERVICESRECEIVER_H

#include <QNetworkAccessManager>
#include <QObject>
#include <QStringList>

class QAbstractItemModel;
class QNetworkReply;
class QStandardItemModel;

// Asks the portal which services an account may use, fetches their icons and
// hands the finished model over once.
class ServicesReceiver : public QObject
{
    Q_OBJECT

public:
    explicit ServicesReceiver(QObject *parent);
    ~ServicesReceiver() override;

public slots:
    void receiveServices(const QString &login, const QString &password);

signals:
    void servicesReceived(QAbstractItemModel *services = nullptr);

private slots:
    void handleNetworkData(QNetworkReply *networkReply);
    void handleIcon(QNetworkReply *networkReply);

private:
    void buildModel(const QStringList &titles, const QStringList &configUrls);
    void handOver(QStandardItemModel *services);

    QNetworkAccessManager m_listManager;
    QNetworkAccessManager m_iconManager;
    QStandardItemModel *m_model = nullptr;
    QStringList m_iconUrls;
    int m_outstandingIcons = 0;
};

#endif // SERVICESRECEIVER_H
