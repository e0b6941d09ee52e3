#ifndef TESTENVIRONMENT_H
#define TESTENVIRONMENT_H

#include <QStringList>
#include <QColor>
#include <QVariant>
#include <QtGlobal>

// Records every Qt log message while it lives, formatted as
// "file:line function: message", and passes them on to the previous handler.
class MessageLog
{
public:
    MessageLog();
    ~MessageLog();
    MessageLog(const MessageLog &) = delete;
    MessageLog &operator=(const MessageLog &) = delete;

    QStringList messages() const;     // message texts only
    QStringList withContext() const;  // with file, line and function
    bool contains(const QString &text) const; // anywhere in any line
    void clear();
};

namespace TestEnvironment {

// Removes every value of the client's user settings store.
void clearSettings();
// Writes one value to the client's user settings store and syncs it.
void setSetting(const QString &key, const QVariant &value);
// Path of the user settings file on this platform.
QString settingsFilePath();
// Remembers an account in the user settings the way the client stores it.
void rememberAccount(const QString &login, const QString &password, bool storePassword = true);

// The bytes of a PNG image of one colour.
QByteArray pngImage(int width, int height, const QColor &color = QColor(200, 40, 40));

} // namespace TestEnvironment

#endif // TESTENVIRONMENT_H
