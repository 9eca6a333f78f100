#include "GoogleCloudLogger.h"

GoogleCloudLogger* GoogleCloudLogger::instance()
{
    static GoogleCloudLogger* logger = new GoogleCloudLogger;
    return logger;
}

GoogleCloudLogger::GoogleCloudLogger() = default;

void GoogleCloudLogger::init() { }
void GoogleCloudLogger::logMessage(QtMsgType, const QString&, const QString&) { }
void GoogleCloudLogger::logCrashReport(const QString&, const QString&) { }
void GoogleCloudLogger::setEnabled(bool enabled) { m_enabled = enabled; }
bool GoogleCloudLogger::isEnabled() const { return m_enabled; }
void GoogleCloudLogger::setDebugLogsEnabled(bool enabled) { m_debugLogsEnabled = enabled; }
bool GoogleCloudLogger::isDebugLogsEnabled() const { return m_debugLogsEnabled; }
void GoogleCloudLogger::flush() { }
void GoogleCloudLogger::shutdown() { }
