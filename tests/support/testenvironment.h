#ifndef TESTENVIRONMENT_H
#define TESTENVIRONMENT_H

#include <QStringList>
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

} // namespace TestEnvironment

#endif // TESTENVIRONMENT_H
