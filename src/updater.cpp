#include "updater.h"

#include <QNetworkReply>

// TODO: being written.
Updater::Updater(QObject *parent) : QObject(parent) {}
Updater::~Updater() = default;
bool Updater::isNewerVersion(const QString &, const QString &) { return false; }
void Updater::checkForUpdate() {}
void Updater::handleNetworkData(QNetworkReply *) {}
