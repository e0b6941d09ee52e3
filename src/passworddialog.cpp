/*
 * Sign-in dialog that asks for a login, a password and whether to store the password, prefilled
 * from the constructor's arguments. The caller reads the three values back through the getters
 * once the dialog is accepted. accept() refuses to close while either field is empty and points at
 * the empty field with a tooltip instead.
 */
#include "passworddialog.h"

#include "branding.h"

#include <QCheckBox>
#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPixmap>
#include <QPushButton>
#include <QToolTip>

PasswordDialog::PasswordDialog(const QString &login, const QString &password, bool storePassword,
                               QWidget *parent)
    : QDialog(parent)
{
    setWindowTitle(tr("Авторизация"));
    // Together with the fixed size policy, this keeps the dialog at its layout size, without a
    // resize grip or maximise button on Windows.
    setWindowFlags(Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint);
    setSizePolicy(QSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed));

    auto *logoLabel = new QLabel;
    // KeepAspectRatioByExpanding fills at least 64 by 64, so a non-square logo comes out larger
    // than 64 along one side.
    logoLabel->setPixmap(QPixmap(QStringLiteral(":/images/logo.png"))
                             .scaled(64, 64, Qt::KeepAspectRatioByExpanding,
                                     Qt::SmoothTransformation));

    m_loginEdit = new QLineEdit(login);
    m_loginEdit->setPlaceholderText(tr("Логин"));

    m_passwordEdit = new QLineEdit(password);
    m_passwordEdit->setEchoMode(QLineEdit::Password);
    m_passwordEdit->setPlaceholderText(tr("Пароль"));

    m_storePasswordCheck = new QCheckBox(tr("Сохранить пароль"));
    m_storePasswordCheck->setChecked(storePassword);

    auto *signInButton = new QPushButton(tr("Войти"));

    auto *descriptionLabel = new QLabel(tr(Branding::Description));
    descriptionLabel->setTextFormat(Qt::RichText);
    descriptionLabel->setWordWrap(true);
    descriptionLabel->setOpenExternalLinks(true);
    descriptionLabel->setAlignment(Qt::AlignCenter);

    // The layout adopts the widgets in this order, which is also the tab
    // order: login, password, check box, button.
    auto *grid = new QGridLayout;
    grid->addWidget(logoLabel, 0, 0, 1, 4, Qt::AlignCenter | Qt::AlignTop);
    // The description spans rows 1 to 4 of column 0, beside the two fields, the check box and the
    // button in columns 2 and 3.
    grid->addWidget(descriptionLabel, 1, 0, 4, 1);
    grid->addWidget(m_loginEdit, 1, 2, 1, 2);
    grid->addWidget(m_passwordEdit, 2, 2, 1, 2);
    grid->addWidget(m_storePasswordCheck, 3, 2, 1, 1);
    grid->addWidget(signInButton, 4, 2, 1, 1);
    // Column 1 only keeps the description apart from the input column.
    grid->setColumnMinimumWidth(1, 70);
    // Column 3 only widens the fields beyond the check box and button, which occupy column 2
    // alone.
    grid->setColumnMinimumWidth(3, 50);
    // Row 0 is reserved for the logo and is at least 100 pixels high.
    grid->setRowMinimumHeight(0, 100);
    setLayout(grid);
    setContentsMargins(15, 0, 15, 15);

    // With no login yet, Enter on the focused button shows what is missing.
    if (m_loginEdit->text().isEmpty())
        signInButton->setFocus(Qt::OtherFocusReason);
    else
        m_loginEdit->setFocus(Qt::OtherFocusReason);

    // accept() is virtual, so the click runs the override below rather than QDialog's.
    connect(signInButton, SIGNAL(clicked()), this, SLOT(accept()));
}

PasswordDialog::~PasswordDialog() = default;

QString PasswordDialog::login() const
{
    return m_loginEdit->text();
}

QString PasswordDialog::password() const
{
    return m_passwordEdit->text();
}

bool PasswordDialog::storePassword() const
{
    return m_storePasswordCheck->isChecked();
}

void PasswordDialog::accept()
{
    // Only emptiness is refused: a login of spaces is the portal's to judge.
    if (m_loginEdit->text().isEmpty()) {
        // pos() is relative to the dialog, so mapping it through the dialog gives the field's
        // top-left corner on screen.
        QToolTip::showText(mapToGlobal(m_loginEdit->pos()),
                           tr("Поле логин обязательно для заполнения"));
        return;
    }
    // The login is checked first, so with both fields empty only the login hint shows.
    if (m_passwordEdit->text().isEmpty()) {
        QToolTip::showText(mapToGlobal(m_passwordEdit->pos()),
                           tr("Поле пароль обязательно для заполнения"));
        return;
    }
    QDialog::accept();
}
