/*
 * Declares the main window class, whose public slots react to the update check, the list of
 * services, a received configuration, the password dialog, the list view, the tray icon, the login
 * link and the result of a session start. Private helpers run the update check, the password
 * prompt and sign-in.
 */
#ifndef WIDGET_H
#define WIDGET_H

#include <QSystemTrayIcon>
#include <QWidget>

class PasswordDialog;
class QAbstractItemModel;
class QLabel;
class QListView;
class QModelIndex;

// The main window: logo, description, account line, the services of the
// account and the tray icon. It drives sign-in, activation and the update offer.
class Widget : public QWidget
{
    Q_OBJECT

public:
    explicit Widget(QWidget *parent = nullptr);
    ~Widget() override;

    void minimizeToTray();

public slots:
    void showUpdateResult(bool haveNewer, const QString &url);
    // The activation tests pass a model whose items hold a configuration URL under Qt::UserRole +
    // 1.
    void showServices(QAbstractItemModel *services = nullptr);
    void configReady(QByteArray config);
    void startService();
    void passwordDialogFinished(int result);
    void startViewItem(const QModelIndex &index);
    void trayActivated(QSystemTrayIcon::ActivationReason reason);
    void restoreFromTray();
    void loginLinkActivated(QString link);
    void rdpStartResult(bool ok);

protected:
    void closeEvent(QCloseEvent *event) override;
    void changeEvent(QEvent *event) override;

private:
    void checkForUpdate();
    void openPasswordDialog();
    void signIn();

    PasswordDialog *m_passwordDialog = nullptr;
    QListView *m_servicesView = nullptr;
    QLabel *m_loginLabel = nullptr;
    bool m_storePassword = true;
    QString m_login;
    QString m_password;
    QSystemTrayIcon *m_trayIcon = nullptr;
};

#endif // WIDGET_H
