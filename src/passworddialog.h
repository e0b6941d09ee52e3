#ifndef PASSWORDDIALOG_H
#define PASSWORDDIALOG_H

#include <QDialog>

class QCheckBox;
class QLineEdit;

// The sign-in window: login, password and the remember choice. It refuses
// empty fields and leaves everything else to the main window.
class PasswordDialog : public QDialog
{
    Q_OBJECT

public:
    PasswordDialog(const QString &login, const QString &password, bool storePassword,
                   QWidget *parent);
    ~PasswordDialog() override;

    QString login() const;
    QString password() const;
    bool storePassword() const;

private slots:
    void accept() override;

private:
    QLineEdit *m_loginEdit;
    QLineEdit *m_passwordEdit;
    QCheckBox *m_storePasswordCheck;
};

#endif // PASSWORDDIALOG_H
