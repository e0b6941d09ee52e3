// The main window on a real X server with a real tray host: window flags and
// size limits, hiding in the tray, the tray icon's clicks, the display of a
// services model and what closing writes.

#include "settings.h"
#include "testenvironment.h"
#include "testhttpserver.h"
#include "widget.h"

#include <QtTest>

#include <QApplication>
#include <QLabel>
#include <QListView>
#include <QPointer>
#include <QScreen>
#include <QProcess>
#include <QStandardItemModel>
#include <QSystemTrayIcon>
#include <QTimer>

#include <memory>

Q_DECLARE_METATYPE(QSystemTrayIcon::ActivationReason)

namespace {

const QString Login = QStringLiteral("ivanov");
const QString Password = QStringLiteral("Пароль 1!");
// Generous: the machine may be busy; a pass never waits this long.
const int Timeout = 20000;

QSystemTrayIcon *trayIcon(Widget &window)
{
    return window.findChild<QSystemTrayIcon *>();
}

QListView *servicesView(Widget &window)
{
    return window.findChild<QListView *>();
}

// The widget that Qt docks into the tray host for a tray icon.
QWidget *trayIconWindow()
{
    const auto widgets = QApplication::topLevelWidgets();
    for (QWidget *widget : widgets) {
        if (widget->isVisible()
            && qstrcmp(widget->metaObject()->className(), "QSystemTrayIconSys") == 0)
            return widget;
    }
    return nullptr;
}

// The balloon Qt shows for a tray message where the tray has none of its own.
QWidget *visibleBalloon()
{
    const auto widgets = QApplication::topLevelWidgets();
    for (QWidget *widget : widgets) {
        if (widget->isVisible() && qstrcmp(widget->metaObject()->className(), "QBalloonTip") == 0)
            return widget;
    }
    return nullptr;
}

bool runXdotool(const QStringList &arguments)
{
    QProcess xdotool;
    xdotool.start(QStringLiteral("xdotool"), arguments);
    return xdotool.waitForFinished(20000) && xdotool.exitStatus() == QProcess::NormalExit
        && xdotool.exitCode() == 0;
}

} // namespace

class tst_Widget : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void trayIsAvailable();
    void rememberedAccountShowsWindowAndTrayIcon();
    void cannotBeMaximised();
    void sizeStaysWithinOneAndAHalfTimesTheFirst();
    void minimisingHidesOnTheNextTurn();
    void trayClickToggles_data();
    void trayClickToggles();
    void secondModelReplacesFirst();
    void minimizeToTrayBalloon_data();
    void minimizeToTrayBalloon();
    void closingWritesAccountAndQuits_data();
    void closingWritesAccountAndQuits();

private:
    void rememberAccount(bool storePassword);
    void showWindow(Widget &window);

    TestHttpServer m_portal;
};

void tst_Widget::initTestCase()
{
    // As in the program: hiding or closing windows never ends it by itself.
    QApplication::setQuitOnLastWindowClosed(false);
    // The portal knows nothing: every request fails quietly.
    QVERIFY(m_portal.start());
}

void tst_Widget::init()
{
    TestEnvironment::clearSettings();
    TestEnvironment::setSetting(QStringLiteral("portal/host"), m_portal.host());
}

void tst_Widget::cleanup()
{
    TestEnvironment::clearSettings();
    m_portal.clearRequests();
}

void tst_Widget::rememberAccount(bool storePassword)
{
    TestEnvironment::rememberAccount(Login, Password, storePassword);
}

// A window shown by a remembered account's sign-in, mapped and active.
void tst_Widget::showWindow(Widget &window)
{
    QVERIFY(window.isVisible());
    QVERIFY(QTest::qWaitForWindowExposed(&window, Timeout));
    window.activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(&window, Timeout));
}

void tst_Widget::trayIsAvailable()
{
    QVERIFY(QSystemTrayIcon::isSystemTrayAvailable());
}

void tst_Widget::rememberedAccountShowsWindowAndTrayIcon()
{
    rememberAccount(true);
    Widget window;
    showWindow(window);
    QSystemTrayIcon *tray = trayIcon(window);
    QVERIFY(tray);
    QCOMPARE(tray->parent(), &window);
    QVERIFY(tray->isVisible());
    QCOMPARE(tray->toolTip(), QStringLiteral("Orvelle - Norvane"));
    // Docked in the tray host: a real place on the screen.
    QTRY_VERIFY_WITH_TIMEOUT(tray->geometry().width() > 0 && tray->geometry().height() > 0, Timeout);
    const QRect screen = QGuiApplication::primaryScreen()->geometry();
    QVERIFY(screen.contains(tray->geometry()));
}

void tst_Widget::cannotBeMaximised()
{
    rememberAccount(true);
    Widget window;
    showWindow(window);
    const Qt::WindowFlags flags = window.windowFlags();
    QVERIFY(!(flags & Qt::WindowMaximizeButtonHint));
    QVERIFY(flags & Qt::WindowMinimizeButtonHint);
    QVERIFY(flags & Qt::WindowCloseButtonHint);
    QVERIFY(flags & Qt::WindowTitleHint);
    QVERIFY(flags & Qt::WindowSystemMenuHint);
    QVERIFY(window.isWindow());
}

// The first size is the one with an empty account line; a longer account
// line later does not move the limits.
void tst_Widget::sizeStaysWithinOneAndAHalfTimesTheFirst()
{
    QSize firstHint;
    {
        Widget hidden; // no account: the account line stays empty
        firstHint = hidden.sizeHint();
        QCOMPARE(hidden.minimumSize(), firstHint);
    }

    rememberAccount(true);
    Widget window;
    showWindow(window);
    QCOMPARE(window.minimumSize(), firstHint);
    QCOMPARE(window.baseSize(), firstHint);
    const QSize largest(int(firstHint.width() * 1.5), int(firstHint.height() * 1.5));
    QCOMPARE(window.maximumSize(), largest);

    window.resize(10000, 10000);
    QTRY_COMPARE_WITH_TIMEOUT(window.size(), largest, Timeout);
    window.resize(1, 1);
    QTRY_COMPARE_WITH_TIMEOUT(window.size(), firstHint, Timeout);
}

// Minimising leaves no task bar entry: the window is hidden once the
// minimise has finished, and the tray icon stays.
void tst_Widget::minimisingHidesOnTheNextTurn()
{
    rememberAccount(true);
    Widget window;
    showWindow(window);

    window.setWindowState(window.windowState() | Qt::WindowMinimized);
    QVERIFY(window.isVisible());
    QTRY_VERIFY_WITH_TIMEOUT(window.isHidden(), Timeout);
    QVERIFY(window.isMinimized());
    QVERIFY(!window.windowHandle() || !window.windowHandle()->isVisible());
    QVERIFY(trayIcon(window)->isVisible());
}

void tst_Widget::trayClickToggles_data()
{
    QTest::addColumn<QString>("button");
    QTest::addColumn<QSystemTrayIcon::ActivationReason>("reason");

    QTest::newRow("left click") << QStringLiteral("1") << QSystemTrayIcon::Trigger;
    QTest::newRow("middle click") << QStringLiteral("2") << QSystemTrayIcon::MiddleClick;
    QTest::newRow("right click, no menu") << QStringLiteral("3") << QSystemTrayIcon::Context;
}

// Real clicks on the docked icon: visible -> minimised and hidden; hidden ->
// shown in normal state and active.
void tst_Widget::trayClickToggles()
{
    QFETCH(QString, button);
    QFETCH(QSystemTrayIcon::ActivationReason, reason);
    // Two clicks in a row are two clicks here, not a double click.
    const int doubleClickInterval = QApplication::doubleClickInterval();
    QApplication::setDoubleClickInterval(0);
    auto restoreInterval = qScopeGuard([doubleClickInterval] {
        QApplication::setDoubleClickInterval(doubleClickInterval);
    });

    rememberAccount(true);
    Widget window;
    showWindow(window);
    QSystemTrayIcon *tray = trayIcon(window);
    QTRY_VERIFY_WITH_TIMEOUT(tray->geometry().width() > 0, Timeout);
    QSignalSpy activated(tray, SIGNAL(activated(QSystemTrayIcon::ActivationReason)));
    // Aim at the icon's own window: the tray host may still be moving it.
    QWidget *iconWindow = trayIconWindow();
    QVERIFY(iconWindow);
    const QStringList click{QStringLiteral("mousemove"), QStringLiteral("--window"),
                            QString::number(iconWindow->winId()),
                            QString::number(iconWindow->width() / 2),
                            QString::number(iconWindow->height() / 2), QStringLiteral("click"),
                            button};

    // On a loaded machine the tray host may still be placing the icon when
    // a click comes; click again only when no activation arrived.
    const auto clickUntilActivated = [&](int count) {
        for (int attempt = 0; attempt < 5 && activated.count() < count; ++attempt) {
            if (!runXdotool(click))
                return false;
            if (QTest::qWaitFor([&] { return activated.count() >= count; }, 3000))
                break;
        }
        return activated.count() == count;
    };

    QVERIFY(clickUntilActivated(1));
    QCOMPARE(activated.at(0).at(0).value<QSystemTrayIcon::ActivationReason>(), reason);
    QTRY_VERIFY_WITH_TIMEOUT(window.isHidden(), Timeout);
    QVERIFY(window.isMinimized());

    QVERIFY(clickUntilActivated(2));
    QTRY_VERIFY_WITH_TIMEOUT(window.isVisible(), Timeout);
    QCOMPARE(window.windowState(), Qt::WindowNoState);
    // Active on the window system: it has the keyboard focus.
    QTRY_VERIFY_WITH_TIMEOUT(window.windowHandle()->isActive(), Timeout);
    QCOMPARE(QGuiApplication::focusWindow(), window.windowHandle());
    QVERIFY(tray->isVisible());
}

// The new model is shown and owned by the view; the old one stays alive as
// the view's child, its selection model goes.
void tst_Widget::secondModelReplacesFirst()
{
    rememberAccount(true);
    Widget window;
    QListView *view = servicesView(window);
    QVERIFY(view);

    QPointer<QStandardItemModel> first = new QStandardItemModel;
    first->appendRow(new QStandardItem(QStringLiteral("Бухгалтерия")));
    window.showServices(first);
    QCOMPARE(view->model(), first.data());
    QCOMPARE(first->parent(), view);
    QPointer<QItemSelectionModel> firstSelection = view->selectionModel();
    QVERIFY(firstSelection);

    QPointer<QStandardItemModel> second = new QStandardItemModel;
    second->appendRow(new QStandardItem(QStringLiteral("Склад")));
    second->appendRow(new QStandardItem(QStringLiteral("Почта")));
    window.showServices(second);
    QCOMPARE(view->model(), second.data());
    QCOMPARE(second->parent(), view);
    QVERIFY(first);
    QCOMPARE(first->parent(), view);
    QCOMPARE(first->rowCount(), 1);
    QVERIFY(!firstSelection);
    QVERIFY(view->selectionModel());
    QCOMPARE(view->selectionModel()->model(), second.data());

    view->setCurrentIndex(second->index(1, 0));
    QCOMPARE(view->currentIndex().data().toString(), QStringLiteral("Почта"));
}

void tst_Widget::minimizeToTrayBalloon_data()
{
    QTest::addColumn<bool>("trayShown");
    QTest::newRow("tray icon shown") << true;
    QTest::newRow("tray icon hidden") << false;
}

// The balloon needs a visible tray icon; the window hides either way.
void tst_Widget::minimizeToTrayBalloon()
{
    QFETCH(bool, trayShown);

    rememberAccount(true);
    Widget window;
    showWindow(window);
    QSystemTrayIcon *tray = trayIcon(window);
    if (!trayShown)
        tray->hide();
    QVERIFY(!visibleBalloon());

    window.minimizeToTray();
    QTRY_VERIFY_WITH_TIMEOUT(window.isHidden(), Timeout);
    QVERIFY(window.isMinimized());
    if (trayShown) {
        QTRY_VERIFY_WITH_TIMEOUT(visibleBalloon(), Timeout);
        QStringList texts;
        const auto labels = visibleBalloon()->findChildren<QLabel *>();
        for (QLabel *label : labels)
            texts << label->text();
        QVERIFY2(texts.contains(QStringLiteral("Программа свернута.")), qPrintable(texts.join('|')));
        QVERIFY(texts.contains(QStringLiteral("Orvelle - Norvane")));
    } else {
        QCoreApplication::processEvents();
        QVERIFY(!visibleBalloon());
    }
}

void tst_Widget::closingWritesAccountAndQuits_data()
{
    QTest::addColumn<bool>("storePassword");
    QTest::newRow("password remembered") << true;
    QTest::newRow("password not remembered") << false;
}

// Closing writes login and flag, the password only in protected form and only
// with the flag on, and ends the event loop although closing a window does
// not by itself.
void tst_Widget::closingWritesAccountAndQuits()
{
    QFETCH(bool, storePassword);

    rememberAccount(storePassword);
    Widget window;
    // What the window holds was read at start; an emptied store shows what
    // closing writes, and a password left there whether it is removed.
    TestEnvironment::clearSettings();
    TestEnvironment::setSetting(QStringLiteral("account/password"), QStringLiteral("left over"));

    // The program's own event loop, as main() runs it; only a missing quit()
    // lets the second timer end it.
    QTimer::singleShot(0, &window, SLOT(close()));
    QTimer::singleShot(20000, qApp, [] { QCoreApplication::exit(1); });
    QCOMPARE(QCoreApplication::exec(), 0);
    QVERIFY(!window.isVisible());

    Settings settings;
    QCOMPARE(settings.value(QStringLiteral("account/login")).toString(), Login);
    QCOMPARE(settings.value(QStringLiteral("account/store_password")).toBool(), storePassword);
    QCOMPARE(settings.value(QStringLiteral("account/store_password")).toString(),
             storePassword ? QStringLiteral("true") : QStringLiteral("false"));
    if (storePassword) {
        const QString stored = settings.value(QStringLiteral("account/password")).toString();
        QVERIFY(!stored.isEmpty());
        QVERIFY(!stored.contains(Password));
        QVERIFY(stored != QString::fromLatin1(Password.toUtf8().toBase64()));
        QCOMPARE(settings.passwordValue(QStringLiteral("account/password"), QString()), Password);
    } else {
        QVERIFY(!settings.contains(QStringLiteral("account/password")));
    }
}

QTEST_MAIN(tst_Widget)
#include "tst_widget.moc"
