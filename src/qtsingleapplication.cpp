#include "qtsingleapplication.h"

#include <QLocalServer>
#include <QLockFile>

// TODO: being written.
QtSingleApplication::QtSingleApplication(int &argc, char **argv) : QApplication(argc, argv) {}
QtSingleApplication::~QtSingleApplication() = default;
bool QtSingleApplication::isRunning() { return false; }
bool QtSingleApplication::sendMessage(const QString &, int) { return false; }
void QtSingleApplication::setActivationWindow(QWidget *aw, bool activateOnMessage)
{
    m_activationWindow = aw;
    m_activateOnMessage = activateOnMessage;
}
QWidget *QtSingleApplication::activationWindow() const { return m_activationWindow; }
QString QtSingleApplication::id() const { return m_id; }
void QtSingleApplication::activateWindow() {}
void QtSingleApplication::receiveConnection() {}
bool QtSingleApplication::becomePrimary() { return true; }
