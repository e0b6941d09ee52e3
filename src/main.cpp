/*
 * Starts the client as a single instance. A second launch sends an empty message to the running
 * instance and exits. The first instance installs Qt's Russian translation when found, creates the
 * main widget, and restores it from the tray whenever such a message arrives.
 */
#include "branding.h"
#include "qtsingleapplication.h"
#include "widget.h"

#include <QLibraryInfo>
#include <QTextCodec>
#include <QTranslator>

int main(int argc, char *argv[])
{
    QtSingleApplication app(argc, argv);

    app.setApplicationVersion(QStringLiteral("%1.%2.%3").arg(1).arg(1).arg(0));
    app.setApplicationName(QtSingleApplication::tr("Norvane"));
    app.setApplicationDisplayName(QtSingleApplication::tr("Norvane - Orvelle"));
    app.setOrganizationName(QString::fromLatin1(Branding::OrganisationName));
    app.setOrganizationDomain(QString::fromLatin1(Branding::OrganisationDomain));
    // Closing the last window keeps the process alive, so the widget can stay in the tray.
    app.setQuitOnLastWindowClosed(false);

    if (app.isRunning()) {
        // Waits up to 5000 ms for the running instance to take the message, then exits either way.
        app.sendMessage(QString(), 5000);
        return 0;
    }

    QTextCodec::setCodecForLocale(QTextCodec::codecForName("UTF-8"));

    auto *translator = new QTranslator(&app);
    // If the file is missing, the translator is not installed and Qt's own texts stay
    // untranslated.
    if (translator->load(QStringLiteral("qt_ru"),
                         QLibraryInfo::location(QLibraryInfo::TranslationsPath)))
        QCoreApplication::installTranslator(translator);

    Widget widget;
    app.setActivationWindow(&widget, true);
    QObject::connect(&app, SIGNAL(messageReceived(QString)), &widget, SLOT(restoreFromTray()));

    return app.exec();
}
