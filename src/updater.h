#ifndef UPDATER_H
#define UPDATER_H

#include <QNetworkAccessManager>
#include <QObject>

class QNetworkReply;

// Asks the portal once whether a newer client version is offered.
class Updater : public QObject
{
    Q_OBJECT

public:
    explicit Updater(QObject *parent);
    ~Updater() override;

    static bool isNewerVersion(const QString &current, const QString &offered);

signals:
    void checkCompleted(bool haveNewer, const QString &url);

public slots:
    void checkForUpdate();

private slots:
    void handleNetworkData(QNetworkReply *networkReply);

private:
    QNetworkAccessManager m_manager;
};

#endif // UPDATER_H
