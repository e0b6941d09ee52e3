/*
 * Test helpers. MessageLog installs a global Qt message handler that copies every message into two
 * lists kept under one mutex, and it puts the previous handler back when it is destroyed. The
 * TestEnvironment functions each open a fresh Settings object, change it and sync it, so the
 * client reads the same store. pngImage encodes a single-colour image to PNG bytes in memory.
 */
#include "testenvironment.h"

#include "settings.h"

#include <QBuffer>
#include <QImage>
#include <QMutex>
#include <QMutexLocker>

namespace {

QMutex logMutex;
QStringList logMessages;
QStringList logWithContext;
// Shared by the handler and every MessageLog. Only one log should be alive at a time, because each
// destructor restores this one value.
QtMessageHandler previousHandler = nullptr;

void recordMessage(QtMsgType type, const QMessageLogContext &context, const QString &message)
{
    {
        QMutexLocker lock(&logMutex);
        logMessages.append(message);
        // A null file or function in the context becomes an empty string, and the line number is 0
        // when the context has none.
        logWithContext.append(QStringLiteral("%1:%2 %3: %4")
                                  .arg(QString::fromUtf8(context.file ? context.file : ""))
                                  .arg(context.line)
                                  .arg(QString::fromUtf8(context.function ? context.function : ""))
                                  .arg(message));
    }
    // The previous handler is called after the lock is released, so its own output still reaches
    // the console and is not held up by the lock.
    if (previousHandler)
        previousHandler(type, context, message);
}

} // namespace

MessageLog::MessageLog()
{
    clear();
    // The lists are cleared first, so a new log starts empty even if an earlier log left lines
    // behind.
    previousHandler = qInstallMessageHandler(recordMessage);
}

MessageLog::~MessageLog()
{
    qInstallMessageHandler(previousHandler);
    previousHandler = nullptr;
}

QStringList MessageLog::messages() const
{
    QMutexLocker lock(&logMutex);
    return logMessages;
}

QStringList MessageLog::withContext() const
{
    QMutexLocker lock(&logMutex);
    return logWithContext;
}

bool MessageLog::contains(const QString &text) const
{
    QMutexLocker lock(&logMutex);
    for (const QString &line : qAsConst(logWithContext)) {
        if (line.contains(text))
            return true;
    }
    return false;
}

void MessageLog::clear()
{
    QMutexLocker lock(&logMutex);
    logMessages.clear();
    logWithContext.clear();
}

namespace TestEnvironment {

void clearSettings()
{
    Settings settings;
    settings.clear();
    settings.sync();
}

void setSetting(const QString &key, const QVariant &value)
{
    Settings settings;
    settings.setValue(key, value);
    settings.sync();
}

QString settingsFilePath()
{
    return Settings().fileName();
}

void rememberAccount(const QString &login, const QString &password, bool storePassword)
{
    Settings settings;
    settings.setValue(QStringLiteral("account/login"), login);
    // The password goes through setPasswordValue and not setValue, the same way the client stores
    // it.
    settings.setPasswordValue(QStringLiteral("account/password"), password);
    settings.setValue(QStringLiteral("account/store_password"), storePassword);
    settings.sync();
}

QByteArray pngImage(int width, int height, const QColor &color)
{
    // ARGB32 keeps the alpha of the colour, and the image is saved as PNG into a buffer that
    // writes straight into bytes.
    QImage image(width, height, QImage::Format_ARGB32);
    image.fill(color);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

} // namespace TestEnvironment
