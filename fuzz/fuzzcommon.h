#ifndef FUZZCOMMON_H
#define FUZZCOMMON_H

#include <QApplication>
#include <QObject>

class QNetworkReply;

// One application object for the whole fuzzing run, on the offscreen
// platform, with the log silenced so that it does not swamp the output.
void fuzzInitialize(int *argc, char ***argv);

// Calls the private slot handleNetworkData(QNetworkReply*) of handler with a
// finished reply carrying body, then lets deferred deletions run.
void feedReply(QObject *handler, const QByteArray &url, const QByteArray &body);

// Runs the deferred deletions scheduled so far.
void flushDeletions();

#endif // FUZZCOMMON_H
