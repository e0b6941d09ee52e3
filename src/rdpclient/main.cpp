#include "freerdpsession.h"
#include "rdpfile.h"
#include "settings.h"

#include <QCoreApplication>
#include <QDir>
#include <QTemporaryFile>

#include <cstdio>

// norvane-rdp FILE.rdp
// Opens the remote session that norvane-desk prepared in FILE.rdp. Exit code
// 0 means the session ended normally.
int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    app.setApplicationName(QStringLiteral("norvane-rdp"));

    const QStringList arguments = app.arguments().mid(1);
    if (arguments.size() != 1) {
        std::fprintf(stderr, "usage: norvane-rdp FILE.rdp\n");
        return 2;
    }

    RdpFile file;
    if (!file.load(arguments.first())) {
        std::fprintf(stderr, "norvane-rdp: cannot read %s\n", qPrintable(arguments.first()));
        return 2;
    }
    QString password;
    if (!file.password(&password)) {
        std::fprintf(stderr, "norvane-rdp: no password that can be opened in %s\n",
                     qPrintable(arguments.first()));
        return 2;
    }

    // xfreerdp would echo the protected password line into its log as an
    // unsupported option: it gets a copy without it.
    QTemporaryFile copy(QDir::tempPath() + QLatin1String("/norvane-rdp-XXXXXX.rdp"));
    if (!copy.open() || copy.write(file.withoutPassword()) < 0 || !copy.flush()) {
        std::fprintf(stderr, "norvane-rdp: cannot write a temporary file: %s\n",
                     qPrintable(copy.errorString()));
        return 2;
    }

    return FreeRdpSession::run(copy.fileName(), &password, Settings::freerdpArguments());
}
