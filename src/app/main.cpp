#include "app/logging/GoogleCloudLogger.h"
#include "app/logging/Logger.h"
#include "update/CompatibilityRegistry.h"
#include "update/CompatibilityRegistryCache.h"

#include <QApplication>
#include <QQmlApplicationEngine>
#include <QQuickStyle>
#include <QSettings>
#include <QUrl>

namespace {
const char kOrganisationName[] = "Talvix Controllers";
const char kApplicationName[] = "TalvixLink";
const char kApplicationVersion[] = "1.2.0";
const char kQuickStyle[] = "Basic";
const char kRootView[] = "qrc:/TalvixLink/TalvixLinkContent/App.qml";
const int kRootViewFailedExitCode = -1;
} // namespace

int main(int argc, char* argv[])
{
    QQuickStyle::setStyle(QLatin1String(kQuickStyle));

    QApplication app(argc, argv);
    QApplication::setOrganizationName(QLatin1String(kOrganisationName));
    QApplication::setApplicationName(QLatin1String(kApplicationName));
    QApplication::setApplicationVersion(QLatin1String(kApplicationVersion));
    QApplication::setQuitOnLastWindowClosed(false);

    Logger::setupFilterRules();
    Logger::init();

    QObject::connect(&app, &QCoreApplication::aboutToQuit, &app, [] {
        QSettings settings;
        settings.setValue(QStringLiteral("app/cleanExit"), true);
        settings.sync();
        GoogleCloudLogger::instance()->shutdown();
    }, Qt::DirectConnection);

    // The embedded registry first, then the last accepted cloud copy over it.
    CompatibilityRegistry* registry = CompatibilityRegistry::instance();
    registry->loadFromResource();
    CompatibilityRegistryCache::loadInto(*registry, CompatibilityRegistryCache::defaultPath());

    QQmlApplicationEngine engine;
    engine.addImportPath(QStringLiteral("qrc:/"));

    const QUrl url { QString::fromLatin1(kRootView) };
    QObject::connect(&engine, &QQmlApplicationEngine::objectCreationFailed, &app,
                     [] { QCoreApplication::exit(kRootViewFailedExitCode); }, Qt::QueuedConnection);
    engine.load(url);

    const int exitCode = app.exec();
    GoogleCloudLogger::instance()->shutdown();
    return exitCode;
}
