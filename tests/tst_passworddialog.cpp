/*
 * Drives PasswordDialog as a standalone window through Qt Test and checks what it shows, what it
 * refuses, what it hands back and how it ends. The helper functions find the widgets by type, not
 * by object name, so they depend on the dialog's direct children: the first direct QLineEdit is
 * the login field and the second is the password field. Most tests build a dialog on the stack,
 * show it, wait for it to be exposed or active, and then send real key and mouse events. The
 * dialog's getters are read afterwards. init and cleanup clear any tooltip so that one row cannot
 * see a tip left by another.
 */
#include "passworddialog.h"

#include <QApplication>
#include <QCheckBox>
#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QTextDocument>
#include <QToolTip>
#include <QtTest>

// The sign-in window on its own: what it refuses, what it hands back and how
// it ends.
class TestPasswordDialog : public QObject
{
    Q_OBJECT

private slots:
    // Qt Test calls this before every test function and every data row. A tooltip is an
    // application-wide window, so a tip left over from an earlier row would make the
    // QToolTip::text() checks pass by accident.
    void init();
    void cleanup();

    void looksAsSpecified();
    void emptyFieldIsRefusedWithToolTip_data();
    void emptyFieldIsRefusedWithToolTip();
    void inputIsReturnedUnchanged_data();
    void inputIsReturnedUnchanged();
    void initialFocus_data();
    void initialFocus();
    void tabOrder();
    void checkBoxRoundTrip_data();
    void checkBoxRoundTrip();
    void cancelFinishesWithZero_data();
    void cancelFinishesWithZero();
    void passwordIsMasked();
    void typedValuesStayReadableAfterHiding();
};

// Takes the first direct-child line edit, which assumes the dialog creates the login field before
// the password field.
static QLineEdit *loginEdit(PasswordDialog &dialog)
{
    return dialog.findChild<QLineEdit *>(QString(), Qt::FindDirectChildrenOnly);
}

static QLineEdit *passwordEdit(PasswordDialog &dialog)
{
    // Only direct children are counted, so a line edit nested inside another widget does not shift
    // the index.
    const auto edits = dialog.findChildren<QLineEdit *>(QString(), Qt::FindDirectChildrenOnly);
    // Returns null instead of guessing when the count is not exactly two.
    return edits.size() == 2 ? edits.at(1) : nullptr;
}

static QPushButton *signInButton(PasswordDialog &dialog)
{
    // Searches recursively and takes the first push button, so the dialog is expected to have only
    // the sign-in button.
    return dialog.findChild<QPushButton *>();
}

static QCheckBox *storeCheck(PasswordDialog &dialog)
{
    return dialog.findChild<QCheckBox *>();
}

void TestPasswordDialog::init()
{
    QToolTip::hideText();
}

void TestPasswordDialog::cleanup()
{
    QToolTip::hideText();
}

void TestPasswordDialog::looksAsSpecified()
{
    QWidget parent;
    // The arguments are the initial login, the initial password, the initial store-password state
    // and the parent, as checkBoxRoundTrip and initialFocus use them.
    PasswordDialog dialog(QString(), QString(), true, &parent);
    QCOMPARE(dialog.parentWidget(), &parent);
    QCOMPARE(dialog.windowTitle(), QStringLiteral("Авторизация"));
    // Qt adds the title bar hints itself; neither minimise nor maximise.
    QCOMPARE(dialog.windowType(), Qt::Dialog);
    // The dialog asks for a fixed-size frame. Together with the fixed size policy below, the user
    // cannot resize it.
    QVERIFY(dialog.windowFlags() & Qt::MSWindowsFixedSizeDialogHint);
    QVERIFY(!(dialog.windowFlags() & (Qt::WindowMinimizeButtonHint | Qt::WindowMaximizeButtonHint)));
    QCOMPARE(dialog.sizePolicy(), QSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed));
    // Non-modal and kept alive after closing, so the caller can read login() and password() once
    // the dialog is hidden.
    QVERIFY(!dialog.isModal());
    QVERIFY(!dialog.testAttribute(Qt::WA_DeleteOnClose));
    // No top margin, because the logo row supplies the space at the top.
    QCOMPARE(dialog.contentsMargins(), QMargins(15, 0, 15, 15));

    QCOMPARE(loginEdit(dialog)->placeholderText(), QStringLiteral("Логин"));
    QCOMPARE(passwordEdit(dialog)->placeholderText(), QStringLiteral("Пароль"));
    QCOMPARE(storeCheck(dialog)->text(), QStringLiteral("Сохранить пароль"));
    QCOMPARE(signInButton(dialog)->text(), QStringLiteral("Войти"));

    QLabel *logo = nullptr;
    QLabel *description = nullptr;
    // The logo is the only label with a pixmap. Every other direct label counts as the
    // description, so with several text labels the last one wins.
    for (QLabel *label : dialog.findChildren<QLabel *>(QString(), Qt::FindDirectChildrenOnly)) {
        if (!label->pixmap(Qt::ReturnByValue).isNull())
            logo = label;
        else
            description = label;
    }
    QVERIFY(logo);
    QCOMPARE(logo->pixmap(Qt::ReturnByValue).size(), QSize(352, 64));
    QVERIFY(description);
    QVERIFY(description->wordWrap());
    QVERIFY(description->openExternalLinks());
    QCOMPARE(description->alignment(), Qt::Alignment(Qt::AlignCenter));
    // The description shows as text, with the telephone and the site's name.
    QTextDocument rendered;
    // Rendering the HTML and reading it back as plain text checks what the user sees. Three lines
    // means exactly two line breaks, and no '<' in the result means every angle bracket was a tag.
    rendered.setHtml(description->text());
    const QString plain = rendered.toPlainText();
    QVERIFY2(plain.startsWith(QStringLiteral("Сервис позволяет подключатся к приложениям")),
             qPrintable(plain));
    QCOMPARE(plain.split(QLatin1Char('\n')).size(), 3);
    QVERIFY(!plain.contains(QLatin1Char('<')));
    // The raw text still holds a link, which openExternalLinks makes clickable.
    QVERIFY(description->text().contains(QLatin1String("<a href=")));

    auto *grid = qobject_cast<QGridLayout *>(dialog.layout());
    QVERIFY(grid);
    // Each entry gives the expected row, column, row span, column span and item alignment. The
    // description spans rows 1 to 4 in column 0. Column 1 stays empty as a spacer. Both line edits
    // span columns 2 and 3, while the checkbox and the button take only column 2.
    struct Cell { QWidget *widget; int row, column, rowSpan, columnSpan; Qt::Alignment alignment; };
    const Cell cells[] = {
        { logo, 0, 0, 1, 4, Qt::AlignCenter | Qt::AlignTop },
        { description, 1, 0, 4, 1, {} },
        { loginEdit(dialog), 1, 2, 1, 2, {} },
        { passwordEdit(dialog), 2, 2, 1, 2, {} },
        { storeCheck(dialog), 3, 2, 1, 1, {} },
        { signInButton(dialog), 4, 2, 1, 1, {} },
    };
    // Each expected widget must be an item of the grid itself, not of a nested layout, because
    // indexOf returns -1 otherwise.
    for (const Cell &cell : cells) {
        const int index = grid->indexOf(cell.widget);
        QVERIFY(index >= 0);
        int row, column, rowSpan, columnSpan;
        grid->getItemPosition(index, &row, &column, &rowSpan, &columnSpan);
        QCOMPARE(QVector<int>({ row, column, rowSpan, columnSpan }),
                 QVector<int>({ cell.row, cell.column, cell.rowSpan, cell.columnSpan }));
        // Only the logo has an explicit alignment (top centre). Every other cell uses the default
        // empty alignment.
        QCOMPARE(grid->itemAt(index)->alignment(), cell.alignment);
    }
    // Column 1 has no widgets, so its minimum width alone creates the gap between the description
    // and the fields. Column 3 only widens the line edits.
    QCOMPARE(grid->columnMinimumWidth(1), 70);
    QCOMPARE(grid->columnMinimumWidth(3), 50);
    QCOMPARE(grid->rowMinimumHeight(0), 100);

    // The empty column really keeps the description away from the fields.
    dialog.show();
    QVERIFY(QTest::qWaitForWindowExposed(&dialog));
    // The geometry exists only after show() has run the layout. A gap of at least 70 px follows
    // from the empty 70 px column.
    QVERIFY(loginEdit(dialog)->geometry().left() - description->geometry().right() >= 70);
    // The login field spans columns 2 and 3 while the button spans only column 2, so the field
    // must come out wider.
    QVERIFY(loginEdit(dialog)->width() > signInButton(dialog)->width());
}

void TestPasswordDialog::emptyFieldIsRefusedWithToolTip_data()
{
    // Each row gives the preset login and password, which field the refusal tip must name, and
    // whether sign-in is triggered by a click or by Enter.
    QTest::addColumn<QString>("login");
    QTest::addColumn<QString>("password");
    QTest::addColumn<bool>("atLoginField");
    QTest::addColumn<bool>("byMouse");

    // With both fields empty the tip names the login field, so the login is checked first.
    QTest::newRow("both empty, Enter") << QString() << QString() << true << false;
    QTest::newRow("both empty, click") << QString() << QString() << true << true;
    QTest::newRow("login empty") << QString() << QStringLiteral("secret") << true << false;
    QTest::newRow("password empty, Enter") << QStringLiteral("ivanov") << QString() << false
                                           << false;
    QTest::newRow("password empty, click") << QStringLiteral("ivanov") << QString() << false
                                           << true;
}

void TestPasswordDialog::emptyFieldIsRefusedWithToolTip()
{
    QFETCH(QString, login);
    QFETCH(QString, password);
    QFETCH(bool, atLoginField);
    QFETCH(bool, byMouse);

    PasswordDialog dialog(login, password, true, nullptr);
    // Near the left edge, so that the tip fits right of the field.
    dialog.move(0, 100);
    dialog.show();
    QVERIFY(QTest::qWaitForWindowActive(&dialog));
    QSignalSpy finished(&dialog, SIGNAL(finished(int)));
    QSignalSpy accepted(&dialog, SIGNAL(accepted()));
    QSignalSpy rejected(&dialog, SIGNAL(rejected()));
    // Enter goes to whichever widget the dialog focused on its own. Per initialFocus, that is the
    // sign-in button when the login is empty and the login field otherwise.
    QWidget *focusBefore = QApplication::focusWidget();

    if (byMouse)
        QTest::mouseClick(signInButton(dialog), Qt::LeftButton);
    else
        QTest::keyClick(focusBefore, Qt::Key_Return);

    // The tip's text names the first empty field.
    QCOMPARE(QToolTip::text(), atLoginField
                                   ? QStringLiteral("Поле логин обязательно для заполнения")
                                   : QStringLiteral("Поле пароль обязательно для заполнения"));
    QVERIFY(QToolTip::isVisible());
    // The tip is placed relative to the named field's top-left corner; the
    // style adds only a small offset below the pointer position.
    QWidget *tip = nullptr;
    // QTipLabel is the class of Qt's internal tooltip window, found among the top-level widgets by
    // class name because it has no public accessor.
    for (QWidget *w : QApplication::topLevelWidgets()) {
        if (w->inherits("QTipLabel") && w->isVisible())
            tip = w;
    }
    QVERIFY(tip);
    QLineEdit *field = atLoginField ? loginEdit(dialog) : passwordEdit(dialog);
    // The tip's offset from the field's top-left corner must be 0 to 4 px horizontally and less
    // than one row pitch (password top minus login top) vertically. This ties the tip to the named
    // field and not to its neighbour.
    const QPoint offset = tip->pos() - field->mapToGlobal(QPoint(0, 0));
    QVERIFY2(offset.x() >= 0 && offset.x() <= 4 && offset.y() >= 0
                 && offset.y() < passwordEdit(dialog)->y() - loginEdit(dialog)->y(),
             qPrintable(QStringLiteral("tip offset %1,%2").arg(offset.x()).arg(offset.y())));

    // A refusal keeps the dialog open, emits none of finished, accepted or rejected, and leaves
    // both fields exactly as they were.
    QVERIFY(dialog.isVisible());
    QCOMPARE(finished.count(), 0);
    QCOMPARE(accepted.count(), 0);
    QCOMPARE(rejected.count(), 0);
    if (!byMouse) // a click focuses the button by itself
        QCOMPARE(QApplication::focusWidget(), focusBefore);
    QCOMPARE(dialog.login(), login);
    QCOMPARE(dialog.password(), password);
}

void TestPasswordDialog::inputIsReturnedUnchanged_data()
{
    // The rows cover values that must come back byte for byte: whitespace only, surrounding
    // spaces, HTML markup with an ampersand, and a %1 placeholder.
    QTest::addColumn<QString>("login");
    QTest::addColumn<QString>("password");
    QTest::addColumn<bool>("pressEnter");

    // A login of three spaces is accepted, so only a truly empty field is refused and values are
    // never trimmed.
    QTest::newRow("spaces only") << QStringLiteral("   ") << QStringLiteral(" ") << false;
    QTest::newRow("surrounding spaces") << QStringLiteral(" ivanov ")
                                        << QStringLiteral("  pass word ") << false;
    QTest::newRow("markup and placeholder") << QStringLiteral("<b>ivanov&co</b>")
                                            << QStringLiteral("pa%1ss") << false;
    QTest::newRow("enter in password field") << QStringLiteral("ivanov")
                                             << QStringLiteral("secret") << true;
}

void TestPasswordDialog::inputIsReturnedUnchanged()
{
    QFETCH(QString, login);
    QFETCH(QString, password);
    QFETCH(bool, pressEnter);

    // Starts with empty fields and the checkbox off, so everything returned was typed in this
    // test.
    PasswordDialog dialog(QString(), QString(), false, nullptr);
    dialog.show();
    QVERIFY(QTest::qWaitForWindowActive(&dialog));
    QSignalSpy finished(&dialog, SIGNAL(finished(int)));
    QSignalSpy accepted(&dialog, SIGNAL(accepted()));

    loginEdit(dialog)->setFocus();
    QTest::keyClicks(loginEdit(dialog), login);
    // Tab from the login field must land on the password field before the password is typed.
    QTest::keyClick(loginEdit(dialog), Qt::Key_Tab);
    QCOMPARE(dialog.focusWidget(), passwordEdit(dialog));
    QTest::keyClicks(passwordEdit(dialog), password);
    if (pressEnter)
        QTest::keyClick(passwordEdit(dialog), Qt::Key_Return);
    else
        QTest::mouseClick(signInButton(dialog), Qt::LeftButton);

    // Accepting emits finished once with QDialog::Accepted, emits accepted, and hides the dialog.
    // Whitespace, markup and %1 come back unchanged, and no refusal tip is shown.
    QCOMPARE(finished.count(), 1);
    QCOMPARE(finished.first().first().toInt(), int(QDialog::Accepted));
    QCOMPARE(accepted.count(), 1);
    QVERIFY(dialog.isHidden());
    QCOMPARE(dialog.result(), int(QDialog::Accepted));
    QCOMPARE(dialog.login(), login);
    QCOMPARE(dialog.password(), password);
    QCOMPARE(QToolTip::text(), QString());

    // Nothing more arrives from the event loop.
    QCoreApplication::processEvents();
    QCOMPARE(finished.count(), 1);
}

void TestPasswordDialog::initialFocus_data()
{
    QTest::addColumn<QString>("login");
    QTest::addColumn<QString>("password");
    QTest::addColumn<bool>("focusOnLogin");

    // Focus goes to the login field whenever the login is non-empty, even a single space.
    // Otherwise it goes to the sign-in button, whatever the password holds.
    QTest::newRow("no login") << QString() << QString() << false;
    QTest::newRow("no login, password given") << QString() << QStringLiteral("secret") << false;
    QTest::newRow("login") << QStringLiteral("ivanov") << QString() << true;
    QTest::newRow("login of a space") << QStringLiteral(" ") << QStringLiteral("secret") << true;
}

void TestPasswordDialog::initialFocus()
{
    QFETCH(QString, login);
    QFETCH(QString, password);
    QFETCH(bool, focusOnLogin);

    PasswordDialog dialog(login, password, true, nullptr);
    dialog.show();
    QVERIFY(QTest::qWaitForWindowActive(&dialog));
    QWidget *expected = focusOnLogin ? static_cast<QWidget *>(loginEdit(dialog))
                                     : static_cast<QWidget *>(signInButton(dialog));
    QCOMPARE(QApplication::focusWidget(), expected);
}

void TestPasswordDialog::tabOrder()
{
    PasswordDialog dialog(QStringLiteral("ivanov"), QString(), true, nullptr);
    dialog.show();
    QVERIFY(QTest::qWaitForWindowActive(&dialog));
    // The list ends with the login field again, so the fourth Tab must wrap around from the button
    // back to the start.
    const QList<QWidget *> order = { loginEdit(dialog), passwordEdit(dialog), storeCheck(dialog),
                                     signInButton(dialog), loginEdit(dialog) };
    QCOMPARE(QApplication::focusWidget(), order.first());
    for (int i = 1; i < order.size(); ++i) {
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        QCOMPARE(QApplication::focusWidget(), order.at(i));
    }
}

void TestPasswordDialog::checkBoxRoundTrip_data()
{
    QTest::addColumn<bool>("initial");
    QTest::addColumn<int>("clicks");
    QTest::addColumn<bool>("expected");

    // Each click toggles the box, so two clicks bring it back to its initial state.
    // storePassword() is read after accepting, from the box's final state.
    QTest::newRow("on, untouched") << true << 0 << true;
    QTest::newRow("off, untouched") << false << 0 << false;
    QTest::newRow("on, cleared") << true << 1 << false;
    QTest::newRow("off, set") << false << 1 << true;
    QTest::newRow("on, cleared and set") << true << 2 << true;
}

void TestPasswordDialog::checkBoxRoundTrip()
{
    QFETCH(bool, initial);
    QFETCH(int, clicks);
    QFETCH(bool, expected);

    PasswordDialog dialog(QStringLiteral("ivanov"), QStringLiteral("secret"), initial, nullptr);
    dialog.show();
    QVERIFY(QTest::qWaitForWindowExposed(&dialog));
    // Both the checkbox and the getter reflect the constructor's flag before any click.
    QCOMPARE(storeCheck(dialog)->isChecked(), initial);
    QCOMPARE(dialog.storePassword(), initial);
    for (int i = 0; i < clicks; ++i)
        QTest::mouseClick(storeCheck(dialog), Qt::LeftButton);
    QTest::mouseClick(signInButton(dialog), Qt::LeftButton);
    QVERIFY(dialog.isHidden());
    QCOMPARE(dialog.storePassword(), expected);
}

void TestPasswordDialog::cancelFinishesWithZero_data()
{
    QTest::addColumn<bool>("escape");
    QTest::newRow("escape") << true;
    QTest::newRow("close") << false;
}

void TestPasswordDialog::cancelFinishesWithZero()
{
    QFETCH(bool, escape);

    QWidget parent;
    // Allocated on the heap with a parent so that a delete-on-close would actually destroy it. The
    // QPointer becomes null if that happens.
    auto *dialog = new PasswordDialog(QStringLiteral("ivanov"), QStringLiteral("secret"), true,
                                      &parent);
    QPointer<PasswordDialog> alive(dialog);
    dialog->show();
    QVERIFY(QTest::qWaitForWindowActive(dialog));
    QSignalSpy finished(dialog, SIGNAL(finished(int)));
    QSignalSpy accepted(dialog, SIGNAL(accepted()));
    QSignalSpy rejected(dialog, SIGNAL(rejected()));

    // Escape is delivered to the login field. close() takes the window-close path, which must also
    // reject.
    if (escape)
        QTest::keyClick(loginEdit(*dialog), Qt::Key_Escape);
    else
        dialog->close();

    // Rejection emits finished with QDialog::Rejected (0) and rejected, exactly once each, and
    // never accepted.
    QCOMPARE(finished.count(), 1);
    QCOMPARE(finished.first().first().toInt(), int(QDialog::Rejected));
    QCOMPARE(rejected.count(), 1);
    QCOMPARE(accepted.count(), 0);
    QVERIFY(dialog->isHidden());
    // The main window still reads it later: it must not delete itself.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QVERIFY(alive);
}

void TestPasswordDialog::passwordIsMasked()
{
    PasswordDialog dialog(QStringLiteral("ivanov"), QStringLiteral("secret"), true, nullptr);
    dialog.show();
    QVERIFY(QTest::qWaitForWindowExposed(&dialog));
    QLineEdit *edit = passwordEdit(dialog);
    // With Password echo mode, text() holds the real value while displayText() holds one mask
    // character per character: 6 for "secret", none of them 's'.
    QCOMPARE(edit->echoMode(), QLineEdit::Password);
    QCOMPARE(edit->text(), QStringLiteral("secret"));
    QCOMPARE(edit->displayText().size(), 6);
    QVERIFY(!edit->displayText().contains(QLatin1Char('s')));
    // The login field is not masked.
    QCOMPARE(loginEdit(dialog)->displayText(), QStringLiteral("ivanov"));

    // Typing more keeps it masked.
    edit->setFocus();
    // A typed character is appended to the existing password (giving "secretx") and is masked like
    // the rest.
    QTest::keyClicks(edit, QStringLiteral("x"));
    QCOMPARE(dialog.password(), QStringLiteral("secretx"));
    QVERIFY(!edit->displayText().contains(QLatin1Char('x')));
}

void TestPasswordDialog::typedValuesStayReadableAfterHiding()
{
    // The login "old" is non-empty, so the login field starts focused, and selectAll plus typing
    // replaces its contents.
    PasswordDialog dialog(QStringLiteral("old"), QStringLiteral("old secret"), true, nullptr);
    dialog.show();
    QVERIFY(QTest::qWaitForWindowActive(&dialog));
    loginEdit(dialog)->selectAll();
    QTest::keyClicks(loginEdit(dialog), QStringLiteral("petrov"));
    passwordEdit(dialog)->setFocus();
    passwordEdit(dialog)->selectAll();
    QTest::keyClicks(passwordEdit(dialog), QStringLiteral("new"));
    // Escape is sent to the dialog itself and rejects it. After that the getters still return the
    // edited values, not the constructor's.
    QTest::keyClick(&dialog, Qt::Key_Escape);
    QVERIFY(dialog.isHidden());
    QCOMPARE(dialog.login(), QStringLiteral("petrov"));
    QCOMPARE(dialog.password(), QStringLiteral("new"));
}

// QTEST_MAIN builds the QApplication that the widgets need and runs every private slot in
// declaration order.
QTEST_MAIN(TestPasswordDialog)
#include "tst_passworddialog.moc"
