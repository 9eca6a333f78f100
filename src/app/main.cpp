#include "app/logging/GoogleCloudLogger.h"
#include "app/logging/Logger.h"
#include "app/settings/SettingsFileScreen.h"
#include "app/standin/StandInServices.h"
#include "app/ui/TintedSvgImageProvider.h"
#include "update/CompatibilityRegistry.h"
#include "update/CompatibilityRegistryCache.h"
#include "update/CompatibilityRegistryRefresher.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QQmlApplicationEngine>
#include <QQuickStyle>
#include <QQuickWindow>
#include <QSettings>
#include <QUrl>

#include <atomic>
#include <memory>

namespace {
const char kOrganisationName[] = "Talvix Controllers";
const char kApplicationName[] = "TalvixLink";
const char kApplicationVersion[] = "1.2.0";
const char kQuickStyle[] = "Basic";
const char kRootView[] = "qrc:/TalvixLink/TalvixLinkContent/App.qml";
const int kRootViewFailedExitCode = -1;
} // namespace

Q_LOGGING_CATEGORY(lcStartup, "app.startup")

int main(int argc, char* argv[])
{
    QElapsedTimer sinceStart;
    sinceStart.start();
    QQuickStyle::setStyle(QLatin1String(kQuickStyle));

    QApplication app(argc, argv);
    QApplication::setOrganizationName(QLatin1String(kOrganisationName));
    QApplication::setApplicationName(QLatin1String(kApplicationName));
    QApplication::setApplicationVersion(QLatin1String(kApplicationVersion));
    QApplication::setQuitOnLastWindowClosed(false);

    Logger::setupFilterRules();
    Logger::init();
    // Before anything reads a setting: a value Qt's reader cannot decode within bounds stays out.
    SettingsFileScreen::screenUserSettings();

    QObject::connect(
        &app, &QCoreApplication::aboutToQuit, &app,
        [] {
            QSettings settings;
            settings.setValue(QStringLiteral("app/cleanExit"), true);
            settings.sync();
            GoogleCloudLogger::instance()->shutdown();
        },
        Qt::DirectConnection);

    // The embedded registry first, then the last accepted cloud copy over it.
    CompatibilityRegistry* registry = CompatibilityRegistry::instance();
    registry->loadFromResource();
    CompatibilityRegistryCache::loadInto(*registry, CompatibilityRegistryCache::defaultPath());
    // The cloud copy at start and every 24 hours. Until the application
    // controller exists to own it, start-up does.
    CompatibilityRegistryRefresher registryRefresher;
    registryRefresher.start();

    // Until the application's own services exist, the views bind to stand-ins
    // that show an idle application: no unit, no DAW, nothing to warn about.
    StandInServices::registerSingletons();

    QQmlApplicationEngine engine;
    engine.addImportPath(QStringLiteral("qrc:/"));
    TintedSvgImageProvider::installOn(&engine);

    const QUrl url { QString::fromLatin1(kRootView) };
    QObject::connect(
        &engine, &QQmlApplicationEngine::objectCreationFailed, &app,
        [] { QCoreApplication::exit(kRootViewFailedExitCode); }, Qt::QueuedConnection);
    engine.load(url);

    // How long a start takes until the user sees the window: logged once. The
    // signal may come from the render thread, so the log line is written there.
    if (auto* window = qobject_cast<QQuickWindow*>(engine.rootObjects().value(0))) {
        auto logged = std::make_shared<std::atomic_bool>(false);
        QObject::connect(
            window, &QQuickWindow::frameSwapped, window,
            [logged, sinceStart] {
                if (!logged->exchange(true))
                    qCInfo(lcStartup) << "First frame shown after" << sinceStart.elapsed() << "ms";
            },
            Qt::DirectConnection);
    }

    const int exitCode = app.exec();
    GoogleCloudLogger::instance()->shutdown();
    return exitCode;
}
