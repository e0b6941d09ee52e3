#ifndef CONFIGRECEIVER_H
#define CONFIGRECEIVER_H

#include <QNetworkAccessManager>
#include <QObject>

class QNetworkReply;

// Fetches one service's Remote Desktop configuration and completes it with the
// user name and the protected password.
class ConfigReceiver : public QObject
{
    Q_OBJECT

public:
    explicit ConfigReceiver(QObject *parent);
    ~ConfigReceiver() override;

public slots:
    void receiveConfig(const QString &url, const QString &login, const QString &password);

signals:
    void configReceived(const QByteArray &config);

private slots:
    void handleNetworkData(QNetworkReply *networkReply);

private:
    QNetworkAccessManager m_manager;
    QString m_login;
    QString m_protectedPassword;
};

#endif // CONFIGRECEIVER_H
