#include "passworddialog.h"

#include <QCheckBox>
#include <QLineEdit>

// TODO: being written.
PasswordDialog::PasswordDialog(const QString &login, const QString &password, bool storePassword,
                               QWidget *parent)
    : QDialog(parent)
    , m_loginEdit(new QLineEdit(login, this))
    , m_passwordEdit(new QLineEdit(password, this))
    , m_storePasswordCheck(new QCheckBox(this))
{
    m_storePasswordCheck->setChecked(storePassword);
}
PasswordDialog::~PasswordDialog() = default;
QString PasswordDialog::login() const { return m_loginEdit->text(); }
QString PasswordDialog::password() const { return m_passwordEdit->text(); }
bool PasswordDialog::storePassword() const { return m_storePasswordCheck->isChecked(); }
void PasswordDialog::accept() { QDialog::accept(); }
