/*
 * Main window of the client, showing the signed-in login, a description and an icon view of the
 * account's services, with a tray icon beside it. On start it launches an update check and loads
 * the saved account, then either signs in at once or opens the password dialog. Signing in creates
 * a ServicesReceiver whose model fills the view. Activating a service fetches its connection
 * configuration through ConfigReceiver, and the configuration is passed to an RdpLauncher that
 * runs the session client. A successful start sends the window to the tray. Closing the window
 * saves the account and quits.
 */
#include "widget.h"

#include "branding.h"
#include "configreceiver.h"
#include "passworddialog.h"
#include "platform/windowfront.h"
#include "rdplauncher.h"
#include "servicesreceiver.h"
#include "settings.h"
#include "updater.h"

#include <QAbstractItemModel>
#include <QCloseEvent>
#include <QCoreApplication>
#include <QDesktopServices>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QIcon>
#include <QItemSelectionModel>
#include <QLabel>
#include <QListView>
#include <QMessageBox>
#include <QPushButton>
#include <QTimer>
#include <QUrl>
#include <QtDebug>

Widget::Widget(QWidget *parent)
    : QWidget(parent)
{
    const QIcon icon(QStringLiteral(":/images/icon.png"));
    setWindowIcon(icon);

    m_trayIcon = new QSystemTrayIcon(icon, this);
    m_trayIcon->setToolTip(tr("Orvelle - Norvane"));

    setWindowFlags(windowFlags() & ~Qt::WindowMaximizeButtonHint);

    Settings settings;

    m_servicesView = new QListView;
    m_servicesView->setViewMode(QListView::IconMode);
    m_servicesView->setIconSize(QSize(48, 48));
    m_servicesView->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_servicesView->setDragDropMode(QAbstractItemView::NoDragDrop);
    m_servicesView->setSelectionMode(QAbstractItemView::SingleSelection);
    m_servicesView->setMinimumWidth(150);

    m_loginLabel = new QLabel;
    m_loginLabel->setWordWrap(true);
    m_loginLabel->setAlignment(Qt::AlignCenter);

    auto *logoLabel = new QLabel;
    logoLabel->setPixmap(QPixmap(QStringLiteral(":/images/logo.png"))
                             .scaled(64, 64, Qt::KeepAspectRatioByExpanding,
                                     Qt::SmoothTransformation));
    auto *logoLayout = new QHBoxLayout;
    logoLayout->addWidget(logoLabel, 0, Qt::AlignCenter);
    logoLayout->setContentsMargins(0, 0, 0, 0);

    auto *descriptionLabel = new QLabel(tr(Branding::Description));
    descriptionLabel->setWordWrap(true);
    descriptionLabel->setOpenExternalLinks(true);
    descriptionLabel->setAlignment(Qt::AlignCenter);

    auto *grid = new QGridLayout;
    grid->addLayout(logoLayout, 0, 0, 1, 2);
    grid->addWidget(m_loginLabel, 1, 0, 1, 1);
    grid->addWidget(descriptionLabel, 2, 0, 1, 1);
    grid->addWidget(m_servicesView, 1, 1, 2, 1);
    grid->setRowStretch(1, 1);
    grid->setRowStretch(2, 1);
    setLayout(grid);

    // The size limits come from the layout's hint: a hint of 400x300 gives a minimum of 400x300
    // and a maximum of 600x450.
    const QSize hint = sizeHint();
    setBaseSize(hint);
    setMinimumSize(hint);
    setMaximumSize(int(hint.width() * 1.5), int(hint.height() * 1.5));

    connect(m_servicesView, SIGNAL(activated(QModelIndex)), this, SLOT(startViewItem(QModelIndex)));
    connect(m_trayIcon, SIGNAL(activated(QSystemTrayIcon::ActivationReason)),
            this, SLOT(trayActivated(QSystemTrayIcon::ActivationReason)));
    connect(m_loginLabel, SIGNAL(linkActivated(QString)), this, SLOT(loginLinkActivated(QString)));

    checkForUpdate();

    // Storing the password is on by default when no setting exists.
    m_storePassword = settings.value(QStringLiteral("account/store_password"), true).toBool();
    m_login = settings.stringValue(QStringLiteral("account/login"), QString());
    m_password = settings.passwordValue(QStringLiteral("account/password"), QString());

    // Automatic sign-in needs the store option together with a saved login and password. Anything
    // else asks the user.
    if (m_storePassword && !m_login.isEmpty() && !m_password.isEmpty())
        signIn();
    else
        openPasswordDialog();
}

Widget::~Widget() = default;

void Widget::checkForUpdate()
{
    // The Updater deletes itself after reporting, so nothing else holds it.
    auto *updater = new Updater(this);
    connect(updater, SIGNAL(checkCompleted(bool,QString)), this, SLOT(showUpdateResult(bool,QString)));
    updater->checkForUpdate();
}

void Widget::openPasswordDialog()
{
    // The dialog starts filled with the current account values and is non-modal. The answer
    // arrives through finished(int).
    m_passwordDialog = new PasswordDialog(m_login, m_password, m_storePassword, this);
    connect(m_passwordDialog, SIGNAL(finished(int)), this, SLOT(passwordDialogFinished(int)));
    m_passwordDialog->show();
}

void Widget::signIn()
{
    // A new receiver is made for each sign-in, and it deletes itself once it has handed over its
    // model.
    auto *receiver = new ServicesReceiver(this);
    connect(receiver, SIGNAL(servicesReceived(QAbstractItemModel*)),
            this, SLOT(showServices(QAbstractItemModel*)));
    receiver->receiveServices(m_login, m_password);

    // The login is user input: escape it, and keep its spaces, which rich
    // text would collapse, so that it shows exactly as typed.
    const QString shownLogin =
        m_login.toHtmlEscaped().replace(QLatin1Char(' '), QLatin1String("&nbsp;"));
    // The href "change" is the value that loginLinkActivated() checks for.
    m_loginLabel->setText(tr("<a href=\"change\">Окно авторизации</a><br />"
                             "Приложение будет запущено от имени пользователя <b>%1</b>.")
                              .arg(shownLogin));
    show();
    m_trayIcon->show();
}

void Widget::showUpdateResult(bool haveNewer, const QString &url)
{
    if (!haveNewer)
        return;

    QMessageBox box;
    box.setIcon(QMessageBox::Information);
    box.setWindowTitle(tr("Обновление"));
    box.setText(tr("Есть новая версия программы."));
    box.addButton(tr("Скачать"), QMessageBox::AcceptRole);
    box.addButton(QMessageBox::Cancel);
    // Only Cancel keeps the program running. The download button always leads to quit() below,
    // even when the address is refused.
    if (box.exec() == QMessageBox::Cancel)
        return;

    qDebug("open url: %s", qPrintable(url));
    // The address comes from a plain-HTTP reply; hand only web addresses to
    // the system's opener, which would also run local or network programs.
    const QUrl downloadUrl(url, QUrl::TolerantMode);
    const QString scheme = downloadUrl.scheme().toLower();
    if (downloadUrl.isValid() && !downloadUrl.isRelative() && !downloadUrl.host().isEmpty()
        && (scheme == QLatin1String("http") || scheme == QLatin1String("https")))
        QDesktopServices::openUrl(downloadUrl);
    QCoreApplication::quit();
}

void Widget::showServices(QAbstractItemModel *services)
{
    if (!services)
        return;
    // setModel() installs a new selection model without deleting the previous one, so the old one
    // is deleted here. The new model is parented to the view so that it is freed along with it.
    QItemSelectionModel *oldSelection = m_servicesView->selectionModel();
    services->setParent(m_servicesView);
    m_servicesView->setModel(services);
    delete oldSelection;
}

void Widget::configReady(QByteArray config)
{
    auto *launcher = new RdpLauncher(config, this);
    connect(launcher, SIGNAL(startResult(bool)), this, SLOT(rdpStartResult(bool)));
    launcher->start();
}

void Widget::startService()
{
    const QModelIndex index = m_servicesView->currentIndex();
    if (index.isValid())
        startViewItem(index);
}

void Widget::passwordDialogFinished(int result)
{
    if (result == QDialog::Accepted) {
        m_login = m_passwordDialog->login();
        m_password = m_passwordDialog->password();
        m_storePassword = m_passwordDialog->storePassword();
        signIn();
    } else if (isHidden()) {
        // A cancelled dialog quits the program only while the main window is hidden, as at the
        // first start. A visible window keeps the current account.
        QCoreApplication::quit();
    }
}

void Widget::startViewItem(const QModelIndex &index)
{
    auto *receiver = new ConfigReceiver(this);
    connect(receiver, SIGNAL(configReceived(QByteArray)), this, SLOT(configReady(QByteArray)));
    // Qt::UserRole + 1 is the role in which ServicesReceiver stores each row's configuration
    // address.
    const QString url = index.data(Qt::UserRole + 1).toString();
    qDebug("%s", qPrintable(url));
    receiver->receiveConfig(url, Settings::sessionDomain() + QLatin1Char('\\') + m_login,
                            m_password);
}

void Widget::trayActivated(QSystemTrayIcon::ActivationReason)
{
    // A tray click toggles the window: a visible window is minimised, which changeEvent() then
    // turns into hiding.
    if (isVisible())
        showMinimized();
    else
        restoreFromTray();
}

void Widget::restoreFromTray()
{
    // The window is raised by platform code first, so that showNormal() and activateWindow() bring
    // it in front of other windows.
    WindowFront::bringToFront(this);
    showNormal();
    activateWindow();
}

void Widget::loginLinkActivated(QString link)
{
    // The login label has a single link, and any other link text is ignored.
    if (link != QLatin1String("change"))
        return;
    openPasswordDialog();
    m_trayIcon->show();
}

void Widget::rdpStartResult(bool ok)
{
    // A failed start leaves the window as it is.
    if (ok)
        minimizeToTray();
}

void Widget::minimizeToTray()
{
    // Already in the tray (another session ended before): showing it
    // minimised again would bring back its task bar button.
    if (isVisible())
        showMinimized();
    m_trayIcon->showMessage(tr("Orvelle - Norvane"), tr("Программа свернута."),
                            QSystemTrayIcon::Information, 3000);
}

void Widget::changeEvent(QEvent *event)
{
    // The hide is deferred to the next pass of the event loop, so the state change completes
    // first. The window then leaves the task bar and can be reached through the tray icon.
    if (event->type() == QEvent::WindowStateChange && (windowState() & Qt::WindowMinimized))
        QTimer::singleShot(0, this, SLOT(hide()));
    QWidget::changeEvent(event);
}

void Widget::closeEvent(QCloseEvent *event)
{
    {
        // The scope ends the Settings object, so its values are written before quit() is
        // requested.
        Settings settings;
        settings.setValue(QStringLiteral("account/login"), m_login);
        // Turning storage off removes any password that was saved before.
        if (m_storePassword)
            settings.setPasswordValue(QStringLiteral("account/password"), m_password);
        else
            settings.remove(QStringLiteral("account/password"));
        settings.setValue(QStringLiteral("account/store_password"), m_storePassword);
    }
    QCoreApplication::quit();
    event->accept();
}
