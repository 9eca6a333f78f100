#pragma once

#include <QObject>
#include <QString>

// Tells the application that the log file cannot be written (a full disk), so
// the user hears of it and not only the log that cannot take it. Emitted from
// whichever thread logged: receivers connect queued.
class LogFileNotices : public QObject
{
    Q_OBJECT
public:
    static LogFileNotices* instance();

signals:
    // Once a failure episode: the file's path and the system's reason.
    void writeFailed(const QString& fileName, const QString& reason);
};
