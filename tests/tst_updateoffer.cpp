/*
 * Drives the main window's update offer inside the test process. A local HTTP server answers the
 * update check, BoxAnswerer finds the message box by polling and answers it like a user, and
 * UrlRecorder takes every address the window hands to the desktop for the registered schemes. Each
 * scenario runs through ProgramRun inside the application event loop, and finish() tells whether
 * the program was asked to end. init resets the settings and makes the check reply "not newer",
 * and makeWidget returns a window only once its own start-up check has ended without a box. Most
 * cases compare the settings file's bytes before and after to show that nothing was written.
 */
#include "testenvironment.h"
#include "testhttpserver.h"
#include "updater.h"
#include "widget.h"

#include <QApplication>
#include <QDesktopServices>
#include <QEventLoop>
#include <QFile>
#include <QLibraryInfo>
#include <QMessageBox>
#include <QPushButton>
#include <QSignalSpy>
#include <QTextCodec>
#include <QTimer>
#include <QTranslator>
#include <QtTest>

#include <functional>
#include <memory>

// Collects the addresses handed to the system's URL opener, so that no
// browser or other program is started.
class UrlRecorder : public QObject
{
    Q_OBJECT

public:
    // Every URL in call order, duplicates kept; init clears it before each case.
    QList<QUrl> opened;

public slots:
    // Invoked by name through QDesktopServices::setUrlHandler, so it must stay a slot taking a
    // const QUrl reference.
    void open(const QUrl &url) { opened.append(url); }
};

// Watches for the update message box while it runs modally, notes what it
// shows and answers it the way a user would.
class BoxAnswerer : public QObject
{
    Q_OBJECT

public:
    // Download clicks the first accept-role button. CancelButton clicks the standard Cancel
    // button, or closes the box if it has none. EscapeKey sends Escape to the box, and CloseBox
    // closes it.
    enum Answer { Download, CancelButton, EscapeKey, CloseBox };

    // What the box showed the first time it was found; later sightings do not overwrite it.
    struct Look
    {
        QString title;
        QString text;
        QMessageBox::Icon icon = QMessageBox::NoIcon;
        bool modal = false;
        // Starts true, so a box that was never seen cannot pass a check for a parentless box.
        bool hasParent = true;
        QStringList buttons; // "text/role" in the box's order
        QString cancelText;
    };

    // Polling every 10 ms begins at construction and lasts as long as the answerer, including
    // inside the box's own modal loop, since a timer fires in any event loop of its thread. The
    // answerer must therefore exist before the code that shows the box runs.
    explicit BoxAnswerer(Answer answer)
        : m_answer(answer)
    {
        connect(&m_timer, &QTimer::timeout, this, &BoxAnswerer::look);
        m_timer.start(10);
    }

    // Counts the ticks on which a visible box was found, not distinct boxes; 0 means no box
    // appeared while the answerer lived.
    int seen = 0;
    Look first;

private:
    void look()
    {
        // The active modal widget is tried first; if it is not a message box, the top-level
        // widgets are scanned for a visible one.
        auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget());
        const QWidgetList topLevels = QApplication::topLevelWidgets();
        for (int i = 0; !box && i < topLevels.size(); ++i) {
            auto *candidate = qobject_cast<QMessageBox *>(topLevels.at(i));
            if (candidate && candidate->isVisible())
                box = candidate;
        }
        if (!box || !box->isVisible())
            return;

        // Post-increment, so the details are taken only on the first sighting.
        if (seen++ == 0) {
            first.title = box->windowTitle();
            first.text = box->text();
            first.icon = box->icon();
            // The box counts as modal only if it is the active modal widget at this moment.
            first.modal = QApplication::activeModalWidget() == box;
            first.hasParent = box->parentWidget() != nullptr;
            const auto buttons = box->buttons();
            for (QAbstractButton *button : buttons)
                first.buttons << QStringLiteral("%1/%2").arg(button->text()).arg(box->buttonRole(button));
            // cancelText stays empty when the box has no standard Cancel button.
            if (QAbstractButton *cancel = box->button(QMessageBox::Cancel))
                first.cancelText = cancel->text();
        }

        switch (m_answer) {
        case Download:
            for (QAbstractButton *button : box->buttons()) {
                // Only the first accept-role button in the box's order is clicked.
                if (box->buttonRole(button) == QMessageBox::AcceptRole) {
                    button->click();
                    return;
                }
            }
            box->close(); // no such button: let the test see the failure
            break;
        case CancelButton:
            if (QAbstractButton *cancel = box->button(QMessageBox::Cancel))
                cancel->click();
            else
                box->close();
            break;
        case EscapeKey:
            QTest::keyClick(box, Qt::Key_Escape);
            break;
        case CloseBox:
            box->close();
            break;
        }
    }

    Answer m_answer;
    // Owned by the answerer, so polling stops when the answerer goes out of scope.
    QTimer m_timer;
};

// Lets Answer serve as a QTest data column in declineLeavesEverything_data.
Q_DECLARE_METATYPE(BoxAnswerer::Answer)

// QCoreApplication::quit() stops every event loop of the thread until the
// application loop runs again, so each scenario runs inside that loop, as in
// the program. ended tells whether the scenario asked the program to end.
class ProgramRun
{
public:
    // Stays false until finish() runs, and is true only if the inner loop had already stopped by
    // then, which is how a quit request shows up.
    bool ended = false;

    // Queues a lambda on the application and enters QCoreApplication::exec. The lambda runs a
    // nested loop that starts the scenario on its first turn. When that loop returns, either
    // through finish() or through a quit, the application loop is exited and run returns. The
    // scenario must end with finish(), directly or from a slot it connects, or run keeps waiting.
    void run(const std::function<void()> &scenario)
    {
        QTimer::singleShot(0, qApp, [this, scenario] {
            QEventLoop loop;
            m_loop = &loop;
            // The scenario is posted to the nested loop, so it starts only once loop.exec is
            // running.
            QTimer::singleShot(0, &loop, scenario);
            loop.exec();
            // m_loop points at a stack object and is valid only while the nested loop exists.
            m_loop = nullptr;
            // Ends the QCoreApplication::exec entered below, so control returns to the test.
            QCoreApplication::exit();
        });
        QCoreApplication::exec();
    }

    // Called by the scenario when it is over.
    void finish()
    {
        // A quit issued during the scenario has already stopped the inner loop, while a plain
        // return leaves it running. This must be called while run's inner loop exists.
        ended = !m_loop->isRunning();
        m_loop->exit();
    }

private:
    QEventLoop *m_loop = nullptr;
};

class TestUpdateOffer : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void init();
    void cleanup();

    void boxShowsTheOffer();
    void downloadOpensAddressAndEnds_data();
    void downloadOpensAddressAndEnds();
    void declineLeavesEverything_data();
    void declineLeavesEverything();
    void noNewerVersionNoBox();
    void unsafeAddressOpensNothing_data();
    void unsafeAddressOpensNothing();
    void startupCheckOffersDownload();

private:
    void answerCheck(const QByteArray &body);
    std::unique_ptr<Widget> makeWidget();
    void handleScheme(const QString &scheme);
    QByteArray settingsBytes() const;

    TestHttpServer m_server;
    UrlRecorder m_recorder;
    QStringList m_schemes;
    bool m_russian = false;
};

static const char CheckPath[] = "/saas/check.xml";
// Its version equals the application version set in initTestCase, and it has no download element;
// init installs it so that a window's own start-up check is expected to show no box.
static const char NotNewer[] = "<update><version value=\"1.1.0\"/></update>";

void TestUpdateOffer::initTestCase()
{
    // What the program sets up before it makes its window.
    QCoreApplication::setApplicationVersion(QStringLiteral("%1.%2.%3").arg(1).arg(1).arg(0));
    QCoreApplication::setApplicationName(QStringLiteral("Norvane"));
    QGuiApplication::setApplicationDisplayName(QStringLiteral("Norvane - Orvelle"));
    // Closing a window does not by itself end the application, so only an explicit quit does.
    QApplication::setQuitOnLastWindowClosed(false);
    QTextCodec::setCodecForLocale(QTextCodec::codecForName("UTF-8"));
    auto *translator = new QTranslator(qApp);
    // m_russian is true only when Qt's Russian translation both loads and installs;
    // boxShowsTheOffer checks this against the file on disk.
    if (translator->load(QStringLiteral("qt_ru"),
                         QLibraryInfo::location(QLibraryInfo::TranslationsPath)))
        m_russian = QCoreApplication::installTranslator(translator);

    QVERIFY(m_server.start());

    // Each scheme is kept in m_schemes, so cleanupTestCase can unregister it.
    for (const char *scheme : {"http", "https", "norvane-test"})
        handleScheme(QLatin1String(scheme));
}

void TestUpdateOffer::cleanupTestCase()
{
    for (const QString &scheme : qAsConst(m_schemes))
        QDesktopServices::unsetUrlHandler(scheme);
}

void TestUpdateOffer::init()
{
    // Each case starts from settings holding only the server's host, with the check answering "not
    // newer". Requests and opened URLs from the previous case are dropped.
    TestEnvironment::clearSettings();
    TestEnvironment::setSetting(QStringLiteral("portal/host"), m_server.host());
    answerCheck(NotNewer);
    m_server.clearRequests();
    m_recorder.opened.clear();
}

void TestUpdateOffer::cleanup()
{
    // A box left open by a case would otherwise still be modal in the next one.
    QCOMPARE(QApplication::activeModalWidget(), nullptr);
}

void TestUpdateOffer::answerCheck(const QByteArray &body)
{
    TestHttpServer::Response response;
    response.body = body;
    response.contentType = "text/xml";
    m_server.setRoute(QLatin1String(CheckPath), response);
}

// A main window with no remembered account: it shows only the sign-in
// dialog. Its own start-up check is let run to its end first.
std::unique_ptr<Widget> TestUpdateOffer::makeWidget()
{
    // The answerer polls during the wait below, so any box from the start-up check is answered
    // with Cancel and counted.
    BoxAnswerer answerer(BoxAnswerer::CancelButton);
    std::unique_ptr<Widget> widget(new Widget);
    auto *updater = widget->findChild<Updater *>();
    // The updater is taken to be done when it is destroyed; the wait ends at that signal or after
    // ten seconds.
    if (updater) {
        QSignalSpy gone(updater, SIGNAL(destroyed(QObject*)));
        gone.wait(10000);
    }
    // Null is returned when a box appeared or the updater still exists after the wait; callers
    // QVERIFY the pointer.
    if (answerer.seen != 0 || widget->findChild<Updater *>())
        widget.reset();
    return widget;
}

void TestUpdateOffer::handleScheme(const QString &scheme)
{
    // Each scheme is registered once, so cleanupTestCase unsets it only once.
    if (m_schemes.contains(scheme))
        return;
    m_schemes << scheme;
    QDesktopServices::setUrlHandler(scheme, &m_recorder, "open");
}

QByteArray TestUpdateOffer::settingsBytes() const
{
    QFile file(TestEnvironment::settingsFilePath());
    // A missing file reads as a fixed marker, so before/after comparisons still work when no
    // settings file exists.
    if (!file.open(QIODevice::ReadOnly))
        return QByteArray("(missing)");
    return file.readAll();
}

void TestUpdateOffer::boxShowsTheOffer()
{
    std::unique_ptr<Widget> widget = makeWidget();
    QVERIFY(widget);

    BoxAnswerer answerer(BoxAnswerer::CancelButton);
    ProgramRun program;
    program.run([&] {
        // Called inside the scenario, so the modal box runs under ProgramRun's inner loop.
        widget->showUpdateResult(true, QStringLiteral("http://dl.example/setup.exe"));
        program.finish();
    });

    QCOMPARE(answerer.seen, 1);
    const BoxAnswerer::Look &look = answerer.first;
    QCOMPARE(look.title, QString::fromUtf8("Обновление"));
    QCOMPARE(look.text, QString::fromUtf8("Есть новая версия программы."));
    QCOMPARE(look.icon, QMessageBox::Information);
    QVERIFY(look.modal);
    QVERIFY(!look.hasParent);

    // Whether the translation file exists decides the expected Cancel text: Qt's Russian text if
    // it is there, English otherwise.
    const bool qtRussianInstalled = QFile::exists(
        QLibraryInfo::location(QLibraryInfo::TranslationsPath) + QLatin1String("/qt_ru.qm"));
    QCOMPARE(m_russian, qtRussianInstalled);
    const QString cancelText = m_russian ? QString::fromUtf8("Отмена") : QStringLiteral("Cancel");
    QCOMPARE(look.cancelText, cancelText);

    QStringList expected;
    expected << QString::fromUtf8("Скачать/%1").arg(QMessageBox::AcceptRole)
             << QStringLiteral("%1/%2").arg(cancelText).arg(QMessageBox::RejectRole);
    // Sorted copies compare the set of buttons, because their order in the box depends on the
    // platform's button layout.
    QStringList buttons = look.buttons;
    buttons.sort();
    expected.sort();
    QCOMPARE(buttons, expected);
}

void TestUpdateOffer::downloadOpensAddressAndEnds_data()
{
    QTest::addColumn<QString>("url");
    // This row reads m_server, which initTestCase has already started.
    QTest::newRow("http") << m_server.url(QStringLiteral("/files/norvane-1.2.exe"));
    QTest::newRow("https") << QStringLiteral("https://dl.example/norvane/setup.exe?ver=1.2&lang=ru");
    QTest::newRow("upper-case scheme") << QStringLiteral("HTTP://DL.example/Setup.exe");
    // Spaces are allowed here; the expected URL is parsed in TolerantMode too, and the recorded
    // URL must equal that parse.
    QTest::newRow("tolerant parsing") << QStringLiteral("http://dl.example/new version/setup 1.2.exe");
}

void TestUpdateOffer::downloadOpensAddressAndEnds()
{
    QFETCH(QString, url);
    std::unique_ptr<Widget> widget = makeWidget();
    QVERIFY(widget);
    const QByteArray settingsBefore = settingsBytes();

    MessageLog log;
    BoxAnswerer answerer(BoxAnswerer::Download);
    ProgramRun program;
    program.run([&] {
        widget->showUpdateResult(true, url);
        program.finish();
    });

    QCOMPARE(answerer.seen, 1);
    // Accepting the download must ask the program to end.
    QVERIFY(program.ended);
    QCOMPARE(m_recorder.opened, QList<QUrl>() << QUrl(url, QUrl::TolerantMode));
    // The log must hold the string exactly as passed, not the parsed URL.
    QVERIFY(log.messages().contains(QStringLiteral("open url: ") + url));
    QCOMPARE(settingsBytes(), settingsBefore);
}

void TestUpdateOffer::declineLeavesEverything_data()
{
    QTest::addColumn<BoxAnswerer::Answer>("answer");
    // windowShown checks that declining neither hides a shown window nor shows a hidden one.
    QTest::addColumn<bool>("windowShown");
    QTest::newRow("cancel button") << BoxAnswerer::CancelButton << false;
    QTest::newRow("escape key") << BoxAnswerer::EscapeKey << false;
    QTest::newRow("close box") << BoxAnswerer::CloseBox << false;
    QTest::newRow("cancel, window shown") << BoxAnswerer::CancelButton << true;
    QTest::newRow("close, window shown") << BoxAnswerer::CloseBox << true;
}

void TestUpdateOffer::declineLeavesEverything()
{
    QFETCH(BoxAnswerer::Answer, answer);
    QFETCH(bool, windowShown);
    std::unique_ptr<Widget> widget = makeWidget();
    QVERIFY(widget);
    if (windowShown)
        widget->show();
    const QByteArray settingsBefore = settingsBytes();
    // A snapshot taken before the box appears, so the loop at the end can show that no window was
    // hidden.
    const QWidgetList visibleBefore = [] {
        QWidgetList visible;
        for (QWidget *w : QApplication::topLevelWidgets())
            if (w->isVisible())
                visible << w;
        return visible;
    }();

    MessageLog log;
    BoxAnswerer answerer(answer);
    ProgramRun program;
    program.run([&] {
        widget->showUpdateResult(true, m_server.url(QStringLiteral("/setup.exe")));
        program.finish();
    });

    QCOMPARE(answerer.seen, 1);
    // Declining must not end the program: the inner loop is still running when finish() is called.
    QVERIFY(!program.ended);
    QCOMPARE(m_recorder.opened, QList<QUrl>());
    QVERIFY(!log.contains(QStringLiteral("open url")));
    QCOMPARE(settingsBytes(), settingsBefore);
    QCOMPARE(widget->isVisible(), windowShown);
    for (QWidget *w : visibleBefore)
        QVERIFY(w->isVisible());
}

void TestUpdateOffer::noNewerVersionNoBox()
{
    std::unique_ptr<Widget> widget = makeWidget();
    QVERIFY(widget);
    const QByteArray settingsBefore = settingsBytes();

    BoxAnswerer answerer(BoxAnswerer::Download);
    ProgramRun program;
    program.run([&] {
        // false means no newer version, so no box may appear and the Download answer is never
        // used.
        widget->showUpdateResult(false, m_server.url(QStringLiteral("/setup.exe")));
        program.finish();
    });

    QCOMPARE(answerer.seen, 0);
    QVERIFY(!program.ended);
    QCOMPARE(m_recorder.opened, QList<QUrl>());
    QCOMPARE(settingsBytes(), settingsBefore);
}

void TestUpdateOffer::unsafeAddressOpensNothing_data()
{
    QTest::addColumn<QString>("url");
    // Non-web schemes, http or https without a host, relative and Windows-style paths and the
    // empty string must all be refused even after Download is clicked.
    QTest::newRow("local file") << QStringLiteral("file:///C:/Windows/System32/calc.exe");
    QTest::newRow("file on a share") << QStringLiteral("file://server/share/x.exe");
    QTest::newRow("UNC path") << QStringLiteral("\\\\server\\share\\setup.exe");
    QTest::newRow("drive path") << QStringLiteral("C:\\Users\\Public\\setup.exe");
    QTest::newRow("javascript") << QStringLiteral("javascript:alert(document.cookie)");
    QTest::newRow("ftp") << QStringLiteral("ftp://dl.example/setup.exe");
    QTest::newRow("other scheme") << QStringLiteral("norvane-test://dl.example/setup.exe");
    QTest::newRow("http without host") << QStringLiteral("http:setup.exe");
    QTest::newRow("https, empty host") << QStringLiteral("https:///setup.exe");
    QTest::newRow("relative") << QStringLiteral("setup.exe");
    QTest::newRow("relative up") << QStringLiteral("../bin/setup.exe");
    QTest::newRow("empty") << QString();
}

void TestUpdateOffer::unsafeAddressOpensNothing()
{
    QFETCH(QString, url);
    // Whatever the address's scheme, a slip would land in the recorder.
    handleScheme(QUrl(url, QUrl::TolerantMode).scheme());
    std::unique_ptr<Widget> widget = makeWidget();
    QVERIFY(widget);
    const QByteArray settingsBefore = settingsBytes();

    BoxAnswerer answerer(BoxAnswerer::Download);
    ProgramRun program;
    program.run([&] {
        widget->showUpdateResult(true, url);
        program.finish();
    });

    // The box is still offered, and the program still ends; only the opening of the address is
    // refused.
    QCOMPARE(answerer.seen, 1);
    QCOMPARE(m_recorder.opened, QList<QUrl>());
    QVERIFY(program.ended);
    QCOMPARE(settingsBytes(), settingsBefore);
}

void TestUpdateOffer::startupCheckOffersDownload()
{
    const QString url = m_server.url(QStringLiteral("/files/norvane-1.2.exe"));
    // The route is set before the window exists, so the window's own start-up check gets this
    // offer.
    answerCheck("<update><version value=\"1.2\"/><download url=\"" + url.toUtf8() + "\"/></update>");
    const QByteArray settingsBefore = settingsBytes();

    // Created inside the scenario, so the check and its box run under ProgramRun.
    std::unique_ptr<Widget> widget;
    BoxAnswerer answerer(BoxAnswerer::Download);
    ProgramRun program;
    program.run([&] {
        widget.reset(new Widget);
        auto *updater = widget->findChild<Updater *>();
        // With no updater there is nothing to wait for; the scenario finishes at once, and the
        // checks below then fail.
        if (!updater) {
            program.finish();
            return;
        }
        // Connected after the window's own handler, so it runs once the
        // offer has been dealt with.
        connect(updater, &Updater::checkCompleted, [&] { program.finish(); });
    });

    QVERIFY(widget);
    QCOMPARE(answerer.seen, 1);
    QCOMPARE(answerer.first.title, QString::fromUtf8("Обновление"));
    QVERIFY(program.ended);
    // Compared with the default parse here, since this address needs no tolerant parsing.
    QCOMPARE(m_recorder.opened, QList<QUrl>() << QUrl(url));
    // Exactly one check request, because init cleared earlier requests and only this window was
    // made.
    QCOMPARE(m_server.requests(QLatin1String(CheckPath)).size(), 1);
    QCOMPARE(settingsBytes(), settingsBefore);
}

QTEST_MAIN(TestUpdateOffer)
#include "tst_updateoffer.moc"
