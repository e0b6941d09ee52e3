#include "servicesreceiver.h"

#include <QNetworkReply>
#include <QStandardItemModel>

// TODO: being written.
ServicesReceiver::ServicesReceiver(QObject *parent) : QObject(parent) {}
ServicesReceiver::~ServicesReceiver() = default;
void ServicesReceiver::receiveServices(const QString &, const QString &) {}
void ServicesReceiver::handleNetworkData(QNetworkReply *) {}
void ServicesReceiver::handleIcon(QNetworkReply *) {}
