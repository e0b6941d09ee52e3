#ifndef QTSINGLEAPPLICATION_H
#define QTSINGLEAPPLICATION_H

#include <QApplication>
#include <QPointer>
#include <QWidget>

class QLocalServer;
class QLocalSocket;
class QLockFile;

// One running copy per executable path, OS user and session. The first copy
// listens on a local socket; later copies find it there, send it a message
// and end. A lock file guards the socket name so that a copy that died
// without cleaning up does not block later starts.
class QtSingleApplication : public QApplication
{
    Q_OBJECT

public:
    QtSingleApplication(int &argc, char **argv);
    ~QtSingleApplication() override;

    bool isRunning();
    bool sendMessage(const QString &message, int timeout = 5000);

    void setActivationWindow(QWidget *aw, bool activateOnMessage = true);
    QWidget *activationWindow() const;

    // The name the copies of this application meet under.
    QString id() const;

public slots:
    void activateWindow();

signals:
    void messageReceived(const QString &message);

private slots:
    void receiveConnection();
    void readMessage();

private:
    bool becomePrimary();
    void readFrom(QLocalSocket *socket);
    QString serverName() const;
    QString lockFileName() const;

    QString m_id;
    bool m_running = false;
    QLockFile *m_lock = nullptr;
    QLocalServer *m_server = nullptr;
    QPointer<QWidget> m_activationWindow;
    bool m_activateOnMessage = false;
};

#endif // QTSINGLEAPPLICATION_H
