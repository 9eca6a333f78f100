// A minimal program start for the logger tests: sets the application identity,
// the filter rules and the log file exactly as the application does, then logs.
#include "app/logging/GoogleCloudLogger.h"
#include "app/logging/LogFileNotices.h"
#include "app/logging/Logger.h"

#include <QCoreApplication>
#include <QLoggingCategory>

Q_LOGGING_CATEGORY(lcProbeMidi, "midi.manager")
Q_LOGGING_CATEGORY(lcProbeDevice, "device.service")
Q_LOGGING_CATEGORY(lcProbeCloud, "app.cloudlogger")

namespace {
constexpr int kUploaderRunningExit = 3;
constexpr int kNoticeCountExit = 10; // plus the number of notices, when not one
}

int main(int argc, char* argv[])
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setOrganizationName(QStringLiteral("Talvix Controllers"));
    QCoreApplication::setApplicationName(QStringLiteral("TalvixLink"));
    QCoreApplication::setApplicationVersion(QStringLiteral("1.2.0"));
    Logger::setupFilterRules();
    const QString run = app.arguments().value(1);
    if (run == QLatin1String("full-disk")) {
        // The test puts a device that refuses every byte where the file goes.
        int notices = 0;
        QObject::connect(LogFileNotices::instance(), &LogFileNotices::writeFailed, &app, [&] { ++notices; });
        Logger::initLogFile();
        for (int i = 0; i < 3; ++i)
            qInfo() << "a line the disk cannot take" << i;
        QCoreApplication::processEvents();
        return notices == 1 ? 0 : kNoticeCountExit + notices;
    }
    if (run == QLatin1String("file-only")) {
        // The log file without the uploader: no worker thread exists to read settings.
        Logger::initLogFile();
        qInfo().noquote() << "probe run" << run;
        return GoogleCloudLogger::instance()->isRunning() ? kUploaderRunningExit : 0;
    }
    Logger::init();
    qInfo().noquote() << "probe run" << run;
    qCDebug(lcProbeMidi) << "midi debug line";
    qCDebug(lcProbeDevice) << "device debug line";
    if (run == QLatin1String("handover")) {
        // What the handler passes on to the uploader, with debug uploads on.
        GoogleCloudLogger* cloud = GoogleCloudLogger::instance();
        cloud->setEnabled(true);
        cloud->setDebugLogsEnabled(true);
        qCDebug(lcProbeCloud) << "uploader debug line";
        qCWarning(lcProbeCloud) << "uploader warning line";
        qCDebug(lcProbeMidi) << "midi debug handed over";
        messageHandler(QtInfoMsg, QMessageLogContext(), QStringLiteral("line without category"));
        cloud->flush();
    }
    return 0;
}
