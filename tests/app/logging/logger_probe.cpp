// A minimal program start for the logger tests: sets the application identity,
// the filter rules and the log file exactly as the application does, then logs.
#include "app/logging/Logger.h"

#include <QCoreApplication>
#include <QLoggingCategory>

Q_LOGGING_CATEGORY(lcProbeMidi, "midi.manager")
Q_LOGGING_CATEGORY(lcProbeDevice, "device.service")

int main(int argc, char* argv[])
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setOrganizationName(QStringLiteral("Talvix Controllers"));
    QCoreApplication::setApplicationName(QStringLiteral("TalvixLink"));
    QCoreApplication::setApplicationVersion(QStringLiteral("1.2.0"));
    Logger::setupFilterRules();
    Logger::init();
    const QString run = app.arguments().value(1);
    qInfo().noquote() << "probe run" << run;
    qCDebug(lcProbeMidi) << "midi debug line";
    qCDebug(lcProbeDevice) << "device debug line";
    return 0;
}
