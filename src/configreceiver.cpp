#include "configreceiver.h"

#include <QNetworkReply>

// TODO: being written.
ConfigReceiver::ConfigReceiver(QObject *parent) : QObject(parent) {}
ConfigReceiver::~ConfigReceiver() = default;
void ConfigReceiver::receiveConfig(const QString &, const QString &, const QString &) {}
void ConfigReceiver::handleNetworkData(QNetworkReply *) {}
