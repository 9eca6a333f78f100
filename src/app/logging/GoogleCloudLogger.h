#pragma once

#include <QObject>
#include <QString>

// Receives every log entry from the message handler. This first version keeps
// nothing: entries are dropped until batching and upload are in place.
class GoogleCloudLogger : public QObject
{
    Q_OBJECT
public:
    static GoogleCloudLogger* instance();

    void init();
    void logMessage(QtMsgType type, const QString& category, const QString& message);
    void logCrashReport(const QString& message, const QString& crashLog);
    void setEnabled(bool enabled);
    bool isEnabled() const;
    void setDebugLogsEnabled(bool enabled);
    bool isDebugLogsEnabled() const;
    void flush();
    void shutdown();

private:
    GoogleCloudLogger();
    bool m_enabled = true;
    bool m_debugLogsEnabled = false;
};
