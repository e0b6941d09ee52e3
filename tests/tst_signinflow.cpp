/*
 * Drives the real Widget and its PasswordDialog children against a local TestHttpServer that
 * serves one service list and its icon. Each test checks what the window shows, what the portal is
 * asked and what lands in the settings file. init leaves only the portal host in the store,
 * startWidget makes the window, and cleanup deletes it and flushes deferred deletes. Tests whose
 * action may end the program run it through runInEventLoop, whose return code says whether quit()
 * was called. Requests are judged by their login and the MD5 digest of the password in the query.
 */
#include "passworddialog.h"
#include "servicesreceiver.h"
#include "settings.h"
#include "testenvironment.h"
#include "testhttpserver.h"
#include "widget.h"

#include <QAbstractItemModel>
#include <QApplication>
#include <QBuffer>
#include <QCheckBox>
#include <QCryptographicHash>
#include <QFile>
#include <QIcon>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QProcess>
#include <QPushButton>
#include <QSignalSpy>
#include <QSystemTrayIcon>
#include <QTextBlock>
#include <QTextDocument>
#include <QTimer>
#include <QUrlQuery>
#include <QScopeGuard>
#include <QtTest>

#include <functional>
#include <memory>

// How the main window comes to an account: the start-up decision, the sign-in
// dialog and its result, the link that opens it again, and the end of the
// program when the first dialog is cancelled. Runs against a local portal.
class TestSignInFlow : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void rememberedAccountSignsInAtStart();
    void startWithoutRememberedAccountOpensDialog_data();
    void startWithoutRememberedAccountOpensDialog();
    void signInThroughDialogAtStart();
    void cancelAtStartEndsProgram_data();
    void cancelAtStartEndsProgram();
    void cancelAtStartEndsRealProcess();
    void cancelWhileWindowShownKeepsAccount();
    void changeLinkTwiceUsesLastDialog();
    void otherLinksDoNothing_data();
    void otherLinksDoNothing();
    void settingsChangeOnlyWhenWindowCloses_data();
    void settingsChangeOnlyWhenWindowCloses();
    void accountLineShowsLoginLiterally_data();
    void accountLineShowsLoginLiterally();
    void secondStartWhileOnlyDialogShowsWindow();

private:
    void rememberAccount(const QString &login, const QString &password);
    Widget *startWidget();
    void signInThroughDialog(PasswordDialog *dialog, const QString &login,
                             const QString &password, bool storePassword);
    QByteArray settingsFile() const;

    // Serves the tests through routes set once in initTestCase; its recorded requests are cleared
    // in init.
    TestHttpServer m_portal;
    // Owns the window under test, so cleanup, or a test itself, can destroy it at a chosen moment.
    std::unique_ptr<Widget> m_widget;
};

// exec() returns this when the action left the program running.
static const int StillRunning = 7;

// Runs `action` inside the application's event loop, the way main() runs the
// window. Returns 0 when the action ended the program with quit(), else
// StillRunning: the loop then gets one more turn, which ends it.
static int runInEventLoop(const std::function<void()> &action)
{
    QObject context; // drops the marker below when quit() came first
    // The first queued call runs the action, then queues an exit with StillRunning owned by
    // context. If the action called quit(), exec returns 0 first and context, destroyed on return,
    // drops the pending exit so it can't end a later loop. Example: cancelling the start dialog
    // gives 0, rejecting a later dialog gives 7.
    QTimer::singleShot(0, &context, [action, &context] {
        action();
        QTimer::singleShot(0, &context, [] { QCoreApplication::exit(StillRunning); });
    });
    return QCoreApplication::exec();
}

static QString md5Hex(const QString &text)
{
    // Hex MD5 of the UTF-8 bytes, the form compared with the password item of the portal request.
    return QString::fromLatin1(
        QCryptographicHash::hash(text.toUtf8(), QCryptographicHash::Md5).toHex());
}

static QSystemTrayIcon *trayIcon(Widget &widget)
{
    return widget.findChild<QSystemTrayIcon *>();
}

static QListView *servicesView(Widget &widget)
{
    return widget.findChild<QListView *>();
}

// The account line: the one label of the window that is neither the logo nor
// the description.
static QLabel *loginLabel(Widget &widget)
{
    QLabel *found = nullptr;
    for (QLabel *label : widget.findChildren<QLabel *>(QString(), Qt::FindDirectChildrenOnly)) {
        // Labels showing a pixmap or the description text are skipped; a second remaining label
        // makes the result null, so a test fails instead of checking the wrong label.
        if (!label->pixmap(Qt::ReturnByValue).isNull()
            || label->text().contains(QStringLiteral("Сервис позволяет")))
            continue;
        if (found)
            return nullptr;
        found = label;
    }
    return found;
}

static QList<PasswordDialog *> dialogs(Widget &widget)
{
    return widget.findChildren<PasswordDialog *>();
}

static QLineEdit *field(PasswordDialog *dialog, int index)
{
    // value() gives nullptr for a missing index; tests use index 0 for the login and 1 for the
    // password.
    return dialog->findChildren<QLineEdit *>().value(index);
}

static QString requestedLogin(const TestHttpServer::Request &request)
{
    // The login is fully decoded so percent-encoded characters compare as text; the digest is hex
    // and is taken as it stands.
    return QUrlQuery(QString::fromLatin1(request.rawQuery))
        .queryItemValue(QStringLiteral("login"), QUrl::FullyDecoded);
}

static QString requestedDigest(const TestHttpServer::Request &request)
{
    return QUrlQuery(QString::fromLatin1(request.rawQuery))
        .queryItemValue(QStringLiteral("password"));
}

void TestSignInFlow::initTestCase()
{
    // As in main(): closing a window does not end the program by itself.
    QApplication::setQuitOnLastWindowClosed(false);
    QVERIFY(m_portal.start());

    // The list refers to this same server, so the icon and the .rdp address resolve locally; the
    // .rdp URL is later compared with the model's UserRole + 1 data.
    const QString base = m_portal.url(QString());
    TestHttpServer::Response list;
    list.contentType = "text/xml";
    list.body = QStringLiteral(
                    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                    "<services>\n"
                    "  <service>\n"
                    "    <icon src=\"%1/icons/calc.png\"/>\n"
                    "    <title value=\"Калькулятор\"/>\n"
                    "    <file os=\"windows\" src=\"%1/rdp/calc.rdp\"/>\n"
                    "  </service>\n"
                    "</services>\n")
                    .arg(base)
                    .toUtf8();
    m_portal.setRoute(QStringLiteral("/saas/services.xml"), list);
    TestHttpServer::Response icon;
    icon.contentType = "image/png";
    icon.body = TestEnvironment::pngImage(32, 32, Qt::darkCyan);
    m_portal.setRoute(QStringLiteral("/icons/calc.png"), icon);
}

void TestSignInFlow::init()
{
    // Only the portal host is set, so the window has no remembered account unless a test adds one,
    // and request counts start at zero.
    TestEnvironment::clearSettings();
    TestEnvironment::setSetting(QStringLiteral("portal/host"), m_portal.host());
    m_portal.clearRequests();
}

void TestSignInFlow::cleanup()
{
    m_widget.reset();
    // Receivers and replies released with deleteLater go now.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

void TestSignInFlow::rememberAccount(const QString &login, const QString &password)
{
    TestEnvironment::rememberAccount(login, password);
}

Widget *TestSignInFlow::startWidget()
{
    m_widget.reset(new Widget);
    return m_widget.get();
}

void TestSignInFlow::signInThroughDialog(PasswordDialog *dialog, const QString &login,
                                         const QString &password, bool storePassword)
{
    QVERIFY(dialog);
    QVERIFY(dialog->isVisible());
    field(dialog, 0)->setText(login);
    field(dialog, 1)->setText(password);
    // The checkbox is clicked only when its state differs, since each click toggles it.
    if (dialog->storePassword() != storePassword)
        QTest::mouseClick(dialog->findChild<QCheckBox *>(), Qt::LeftButton);
    QTest::mouseClick(dialog->findChild<QPushButton *>(), Qt::LeftButton);
    QVERIFY(dialog->isHidden());
}

QByteArray TestSignInFlow::settingsFile() const
{
    QFile file(TestEnvironment::settingsFilePath());
    // A missing file gives a fixed marker, so before-and-after comparisons still work when nothing
    // was ever written.
    if (!file.open(QIODevice::ReadOnly))
        return QByteArray("<missing>");
    return file.readAll();
}

// Waits for the portal's one service to reach the window, icon included.
static bool servicesShown(Widget &widget)
{
    QAbstractItemModel *model = servicesView(widget)->model();
    // True only with exactly one row whose title and icon have both arrived; the icon comes by its
    // own request, so callers poll with QTRY.
    return model && model->rowCount() == 1
        && model->index(0, 0).data().toString() == QStringLiteral("Калькулятор")
        && !model->index(0, 0).data(Qt::DecorationRole).value<QIcon>().isNull();
}

void TestSignInFlow::rememberedAccountSignsInAtStart()
{
    // A remembered login and password make the window sign in at once: shown, no dialog, tray icon
    // visible.
    rememberAccount(QStringLiteral("ivanov"), QStringLiteral("secret"));
    Widget *widget = startWidget();

    QVERIFY(widget->isVisible());
    QVERIFY(dialogs(*widget).isEmpty());
    QVERIFY(trayIcon(*widget)->isVisible());
    // A tray host really holds the icon.
    QTRY_VERIFY_WITH_TIMEOUT(!trayIcon(*widget)->geometry().isEmpty(), 10000);
    QVERIFY(loginLabel(*widget)->text().contains(QStringLiteral("<b>ivanov</b>")));

    QTRY_VERIFY_WITH_TIMEOUT(servicesShown(*widget), 10000);
    const auto requests = m_portal.requests(QStringLiteral("/saas/services.xml"));
    // Exactly one list request, carrying the login and the MD5 of the password.
    QCOMPARE(requests.size(), 1);
    QCOMPARE(requestedLogin(requests.first()), QStringLiteral("ivanov"));
    QCOMPARE(requestedDigest(requests.first()), md5Hex(QStringLiteral("secret")));
    QCOMPARE(servicesView(*widget)->model()->index(0, 0).data(Qt::UserRole + 1).toString(),
             m_portal.url(QStringLiteral("/rdp/calc.rdp")));
}

void TestSignInFlow::startWithoutRememberedAccountOpensDialog_data()
{
    QTest::addColumn<QVariant>("storeFlag"); // invalid: not stored
    QTest::addColumn<QString>("login");
    QTest::addColumn<QString>("password");
    QTest::addColumn<bool>("expectedCheck");

    // Each row lacks a login, a password or a true flag, so the start shows the dialog; its
    // checkbox follows the stored flag and is on when none is stored.
    QTest::newRow("nothing stored") << QVariant() << QString() << QString() << true;
    QTest::newRow("flag on, empty password") << QVariant(true) << QStringLiteral("ivanov")
                                             << QString() << true;
    QTest::newRow("flag on, empty login") << QVariant(true) << QString()
                                          << QStringLiteral("secret") << true;
    QTest::newRow("flag off, login stored") << QVariant(false) << QStringLiteral("ivanov")
                                            << QString() << false;
    QTest::newRow("flag off, password stored") << QVariant(false) << QStringLiteral("ivanov")
                                               << QStringLiteral("secret") << false;
}

void TestSignInFlow::startWithoutRememberedAccountOpensDialog()
{
    QFETCH(QVariant, storeFlag);
    QFETCH(QString, login);
    QFETCH(QString, password);
    QFETCH(bool, expectedCheck);

    if (storeFlag.isValid())
        TestEnvironment::setSetting(QStringLiteral("account/store_password"), storeFlag);
    if (!login.isEmpty())
        TestEnvironment::setSetting(QStringLiteral("account/login"), login);
    if (!password.isEmpty()) {
        // Stored through setPasswordValue so the password is protected, as the window writes it.
        Settings settings;
        settings.setPasswordValue(QStringLiteral("account/password"), password);
    }

    Widget *widget = startWidget();
    // Without an account the window stays hidden, shows no tray icon and has made no
    // ServicesReceiver.
    QVERIFY(widget->isHidden());
    QVERIFY(!trayIcon(*widget)->isVisible());
    QVERIFY(widget->findChildren<ServicesReceiver *>().isEmpty());

    const auto shown = dialogs(*widget);
    QCOMPARE(shown.size(), 1);
    PasswordDialog *dialog = shown.first();
    QVERIFY(dialog->isVisible());
    QCOMPARE(dialog->login(), login);
    QCOMPARE(dialog->password(), password);
    QCOMPARE(dialog->storePassword(), expectedCheck);
    // The password field hides its text.
    QCOMPARE(field(dialog, 1)->echoMode(), QLineEdit::Password);
}

void TestSignInFlow::signInThroughDialogAtStart()
{
    Widget *widget = startWidget();
    QVERIFY(widget->isHidden());
    signInThroughDialog(dialogs(*widget).value(0), QStringLiteral("petrov"),
                        QStringLiteral("p@ss word"), true);

    QVERIFY(widget->isVisible());
    QVERIFY(trayIcon(*widget)->isVisible());
    QTRY_VERIFY_WITH_TIMEOUT(!trayIcon(*widget)->geometry().isEmpty(), 10000);
    QTRY_VERIFY_WITH_TIMEOUT(servicesShown(*widget), 10000);
    const auto requests = m_portal.requests(QStringLiteral("/saas/services.xml"));
    QCOMPARE(requests.size(), 1);
    QCOMPARE(requestedLogin(requests.first()), QStringLiteral("petrov"));
    QCOMPARE(requestedDigest(requests.first()), md5Hex(QStringLiteral("p@ss word")));
    // The dialog stays, hidden, as a child of the window.
    QCOMPARE(dialogs(*widget).size(), 1);
}

void TestSignInFlow::cancelAtStartEndsProgram_data()
{
    QTest::addColumn<bool>("escape");
    QTest::addColumn<bool>("typeFirst");

    QTest::newRow("escape") << true << false;
    QTest::newRow("close button") << false << false;
    QTest::newRow("escape after typing") << true << true;
}

void TestSignInFlow::cancelAtStartEndsProgram()
{
    QFETCH(bool, escape);
    QFETCH(bool, typeFirst);

    // A stored login without a remembered password opens the dialog filled in; the file is saved
    // here to prove cancelling writes nothing.
    TestEnvironment::setSetting(QStringLiteral("account/store_password"), false);
    TestEnvironment::setSetting(QStringLiteral("account/login"), QStringLiteral("ivanov"));
    const QByteArray before = settingsFile();

    Widget *widget = startWidget();
    PasswordDialog *dialog = dialogs(*widget).value(0);
    QVERIFY(dialog);
    QSignalSpy aboutToQuit(qApp, SIGNAL(aboutToQuit()));
    // The cancel happens inside the loop, so the quit it causes ends exec with 0 and not
    // StillRunning.
    const int code = runInEventLoop([dialog, escape, typeFirst] {
        if (typeFirst) {
            field(dialog, 0)->setText(QStringLiteral("sidorov"));
            field(dialog, 1)->setText(QStringLiteral("typed"));
        }
        if (escape)
            QTest::keyClick(field(dialog, 0), Qt::Key_Escape);
        else
            dialog->close();
    });
    QCOMPARE(code, 0);
    // aboutToQuit fired exactly once, as the real program would on ending.
    QCOMPARE(aboutToQuit.count(), 1);
    QVERIFY(widget->isHidden());
    QVERIFY(!trayIcon(*widget)->isVisible());

    // Nothing is written, neither now nor when main() destroys the window.
    QCOMPARE(settingsFile(), before);
    m_widget.reset();
    QCOMPARE(settingsFile(), before);
    QVERIFY(m_portal.requests(QStringLiteral("/saas/services.xml")).isEmpty());
}

void TestSignInFlow::cancelAtStartEndsRealProcess()
{
    // The key is sent by an external X tool, so other platforms skip.
    if (QGuiApplication::platformName() != QLatin1String("xcb"))
        QSKIP("needs an X display to send the key to the client");

    TestEnvironment::setSetting(QStringLiteral("account/login"), QStringLiteral("ivanov"));
    const QByteArray before = settingsFile();

    QProcess client;
    // The real built client; the scope guard below kills it if the test leaves early, so no client
    // outlives a failed check.
    client.setProgram(QStringLiteral(NORVANE_BINARY_DIR "/src/norvane-desk"));
    client.setProcessChannelMode(QProcess::ForwardedChannels);
    client.start();
    QVERIFY(client.waitForStarted());
    const auto stopClient = qScopeGuard([&client] {
        if (client.state() != QProcess::NotRunning) {
            client.kill();
            client.waitForFinished();
        }
    });

    // The sign-in dialog is the client's only visible window; Escape ends it.
    // Keys that reach it before it is active are lost, so press until it goes.
    // No waiting in the search: once the client is ending (which takes a while
    // under the sanitizers) there is no window to find any more.
    const QStringList pressEscape = { QStringLiteral("search"),
                                      QStringLiteral("--all"), QStringLiteral("--onlyvisible"),
                                      QStringLiteral("--pid"), QString::number(client.processId()),
                                      QStringLiteral("--classname"), QStringLiteral("norvane-desk"),
                                      QStringLiteral("windowfocus"), QStringLiteral("--sync"),
                                      QStringLiteral("key"), QStringLiteral("Escape") };
    // At most 60 rounds, each bounded by 10 s for the tool and 1 s of waiting for the client; the
    // loop stops as soon as the client has exited.
    for (int attempt = 0; attempt < 60 && client.state() != QProcess::NotRunning; ++attempt) {
        QProcess xdotool;
        xdotool.start(QStringLiteral("xdotool"), pressEscape);
        if (!xdotool.waitForFinished(10000)) {
            xdotool.kill();
            xdotool.waitForFinished();
        }
        client.waitForFinished(1000);
    }
    // The client must have ended by itself with code 0, and cancelling left the settings file
    // unchanged.
    QCOMPARE(client.state(), QProcess::NotRunning);
    QCOMPARE(client.exitStatus(), QProcess::NormalExit);
    QCOMPARE(client.exitCode(), 0);
    QCOMPARE(settingsFile(), before);
}

void TestSignInFlow::cancelWhileWindowShownKeepsAccount()
{
    Widget *widget = startWidget();
    signInThroughDialog(dialogs(*widget).value(0), QStringLiteral("ivanov"),
                        QStringLiteral("secret"), true);
    QTRY_VERIFY_WITH_TIMEOUT(servicesShown(*widget), 10000);
    const QString accountLine = loginLabel(*widget)->text();

    // Emitting linkActivated through the meta-object stands in for a click on the "change" link.
    QVERIFY(QMetaObject::invokeMethod(loginLabel(*widget), "linkActivated",
                                      Q_ARG(QString, QStringLiteral("change"))));
    // The start dialog stays as a child, so the new one is second, filled in with the current
    // account.
    PasswordDialog *second = dialogs(*widget).value(1);
    QVERIFY(second);
    QVERIFY(second->isVisible());
    QCOMPARE(second->login(), QStringLiteral("ivanov"));
    QCOMPARE(second->password(), QStringLiteral("secret"));
    QAbstractItemModel *shownModel = servicesView(*widget)->model();

    // A different login typed and then rejected must change nothing: same account line, same
    // model, no new list request, and the program keeps running.
    const int code = runInEventLoop([second] {
        field(second, 0)->setText(QStringLiteral("other"));
        second->reject();
    });
    QCOMPARE(code, StillRunning);
    QVERIFY(widget->isVisible());
    QCOMPARE(loginLabel(*widget)->text(), accountLine);
    QCOMPARE(servicesView(*widget)->model(), shownModel);
    QCOMPARE(m_portal.requests(QStringLiteral("/saas/services.xml")).size(), 1);
}

void TestSignInFlow::changeLinkTwiceUsesLastDialog()
{
    rememberAccount(QStringLiteral("ivanov"), QStringLiteral("secret"));
    Widget *widget = startWidget();
    QVERIFY(widget->isVisible());
    QTRY_VERIFY_WITH_TIMEOUT(servicesShown(*widget), 10000);
    QLabel *label = loginLabel(*widget);

    // Two activations open two dialogs, both shown together.
    for (int i = 0; i < 2; ++i)
        QVERIFY(QMetaObject::invokeMethod(label, "linkActivated",
                                          Q_ARG(QString, QStringLiteral("change"))));
    const auto opened = dialogs(*widget);
    QCOMPARE(opened.size(), 2);
    QVERIFY(opened.at(0)->isVisible());
    QVERIFY(opened.at(1)->isVisible());
    QVERIFY(trayIcon(*widget)->isVisible());

    // Both are filled in; the first one is accepted, but the window reads the
    // dialog it made last.
    field(opened.at(0), 0)->setText(QStringLiteral("first"));
    field(opened.at(0), 1)->setText(QStringLiteral("pw1"));
    field(opened.at(1), 0)->setText(QStringLiteral("second"));
    field(opened.at(1), 1)->setText(QStringLiteral("pw2"));
    QTest::mouseClick(opened.at(0)->findChild<QPushButton *>(), Qt::LeftButton);

    // Accepting the first hides only it; the account line and the second list request carry the
    // second dialog's values.
    QVERIFY(opened.at(0)->isHidden());
    QVERIFY(opened.at(1)->isVisible());
    QVERIFY(label->text().contains(QStringLiteral("<b>second</b>")));
    QTRY_COMPARE(m_portal.requests(QStringLiteral("/saas/services.xml")).size(), 2);
    const auto second = m_portal.requests(QStringLiteral("/saas/services.xml")).at(1);
    QCOMPARE(requestedLogin(second), QStringLiteral("second"));
    QCOMPARE(requestedDigest(second), md5Hex(QStringLiteral("pw2")));
}

void TestSignInFlow::otherLinksDoNothing_data()
{
    QTest::addColumn<QString>("link");
    // Only the exact text "change" opens a dialog; another case, a web address, an empty link or a
    // trailing space open none.
    QTest::newRow("other case") << QStringLiteral("Change");
    QTest::newRow("web address") << QStringLiteral("https://www.orvelle.ru/");
    QTest::newRow("empty") << QString();
    QTest::newRow("with space") << QStringLiteral("change ");
}

void TestSignInFlow::otherLinksDoNothing()
{
    QFETCH(QString, link);

    rememberAccount(QStringLiteral("ivanov"), QStringLiteral("secret"));
    Widget *widget = startWidget();
    QVERIFY(widget->isVisible());
    QVERIFY(QMetaObject::invokeMethod(loginLabel(*widget), "linkActivated", Q_ARG(QString, link)));
    QVERIFY(dialogs(*widget).isEmpty());
    QVERIFY(widget->isVisible());
}

void TestSignInFlow::settingsChangeOnlyWhenWindowCloses_data()
{
    QTest::addColumn<bool>("storePassword");
    QTest::newRow("remember password") << true;
    QTest::newRow("forget password") << false;
}

void TestSignInFlow::settingsChangeOnlyWhenWindowCloses()
{
    QFETCH(bool, storePassword);

    rememberAccount(QStringLiteral("ivanov"), QStringLiteral("secret"));
    // Saved before the window starts, to show that signing in anew writes nothing until the window
    // closes.
    const QByteArray before = settingsFile();
    Widget *widget = startWidget();
    QVERIFY(QMetaObject::invokeMethod(loginLabel(*widget), "linkActivated",
                                      Q_ARG(QString, QStringLiteral("change"))));
    signInThroughDialog(dialogs(*widget).value(0), QStringLiteral("petrov"),
                        QStringLiteral("new secret"), storePassword);
    // The new account is asked for, yet the settings file is still byte for byte as before.
    QTRY_COMPARE(m_portal.requests(QStringLiteral("/saas/services.xml")).size(), 2);
    QTRY_VERIFY_WITH_TIMEOUT(servicesShown(*widget), 10000);
    QCOMPARE(settingsFile(), before);

    // Closing the window ends the loop through quit, and only then are the new login, the flag
    // and, when remembered, the password written.
    QCOMPARE(runInEventLoop([widget] { widget->close(); }), 0);
    Settings settings;
    QCOMPARE(settings.value(QStringLiteral("account/login")).toString(), QStringLiteral("petrov"));
    QCOMPARE(settings.value(QStringLiteral("account/store_password")).toBool(), storePassword);
    QCOMPARE(settings.contains(QStringLiteral("account/password")), storePassword);
    QCOMPARE(settings.passwordValue(QStringLiteral("account/password"), QString()),
             storePassword ? QStringLiteral("new secret") : QString());
}

void TestSignInFlow::accountLineShowsLoginLiterally_data()
{
    QTest::addColumn<QString>("login");

    QTest::newRow("plain") << QStringLiteral("ivanov");
    // Logins with markup, entities, quotes, placeholders and runs of spaces must come out as plain
    // text.
    QTest::newRow("tag") << QStringLiteral("<i>boss</i>");
    QTest::newRow("less than") << QStringLiteral("a<b");
    QTest::newRow("ampersand entity") << QStringLiteral("&amp;&lt;");
    QTest::newRow("quote and link") << QStringLiteral("\"><a href=\"change\">x</a>");
    QTest::newRow("placeholder") << QStringLiteral("%1%2");
    QTest::newRow("spaces kept") << QStringLiteral("  two  spaces ");
    QTest::newRow("cyrillic") << QStringLiteral("Иванов И.И.");
}

void TestSignInFlow::accountLineShowsLoginLiterally()
{
    QFETCH(QString, login);

    Widget *widget = startWidget();
    signInThroughDialog(dialogs(*widget).value(0), login, QStringLiteral("secret"), true);
    const QString html = loginLabel(*widget)->text();

    QTextDocument rendered;
    // Renders the label's HTML to check the visible text and its formatting, so markup in a login
    // would show as changed text, extra bold or an extra link.
    rendered.setHtml(html);
    QCOMPARE(rendered.toPlainText(),
             QStringLiteral("Окно авторизации\nПриложение будет запущено от имени пользователя ")
                 + login + QLatin1Char('.'));

    // The login, and only it, is bold; the one link is "change" on the first line.
    QString bold;
    QStringList anchors;
    for (QTextBlock block = rendered.begin(); block.isValid(); block = block.next()) {
        for (auto it = block.begin(); !it.atEnd(); ++it) {
            const QTextFragment fragment = it.fragment();
            if (fragment.charFormat().fontWeight() >= QFont::Bold)
                bold += fragment.text();
            if (fragment.charFormat().isAnchor())
                anchors << fragment.charFormat().anchorHref() + QLatin1Char('=')
                        + fragment.text();
        }
    }
    // Spaces in the bold part may come back as non-breaking spaces, so they are mapped to plain
    // spaces before comparing with the login.
    QCOMPARE(bold.replace(QChar::Nbsp, QLatin1Char(' ')), login);
    // Each anchor fragment is listed as href=text; there must be exactly one, the "change" link on
    // the first line.
    QCOMPARE(anchors, QStringList(QStringLiteral("change=Окно авторизации")));
}

void TestSignInFlow::secondStartWhileOnlyDialogShowsWindow()
{
    Widget *widget = startWidget();
    PasswordDialog *dialog = dialogs(*widget).value(0);
    QVERIFY(dialog);
    QVERIFY(widget->isHidden());

    // What the message from a second start invokes.
    QVERIFY(QMetaObject::invokeMethod(widget, "restoreFromTray"));
    // The window appears beside the still-open dialog but without an account: empty account line,
    // no services and no tray icon.
    QVERIFY(widget->isVisible());
    QVERIFY(dialog->isVisible());
    QVERIFY(loginLabel(*widget)->text().isEmpty());
    QVERIFY(!servicesView(*widget)->model() || servicesView(*widget)->model()->rowCount() == 0);
    QVERIFY(!trayIcon(*widget)->isVisible());

    // With the window shown, cancelling the dialog no longer ends the program.
    QCOMPARE(runInEventLoop([dialog] { dialog->reject(); }), StillRunning);
    QVERIFY(widget->isVisible());
}

QTEST_MAIN(TestSignInFlow)
#include "tst_signinflow.moc"
