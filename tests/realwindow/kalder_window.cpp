// The application window on the real services, with one simulated unit plugged
// into the stand-in USB and MIDI systems. The unit holds a setlist of 30 tracks
// and says so once, so that the application reads it; the controller page can
// then be clicked through in a real window. The data model file named on the
// command line is exported and imported again, as the file dialogs hand it
// over (a URL), the first time the Configuration tab is shown. The unit picked
// on the controller page becomes the bridge's unit too. The DAWs installed
// below HOME are scanned once, so every page can be walked with its cards.
#include "GeometryProbe.h"
#include "app/shell/ApplicationController.h"
#include "app/shell/PermissionStatusService.h"
#include "app/shell/QmlTypes.h"
#include "app/ui/WindowScreenFit.h"
#include "app/standin/StandInServices.h"
#include "bridge/manager/BridgeModule.h"
#include "bridge/manager/DAWBridgeController.h"
#include "config/KalderManager.h"
#include "daw/DAWInstallationModel.h"
#include "daw/DAWMonitor.h"
#include "device/kalder/KalderDevice.h"
#include "device/service/DeviceListModel.h"
#include "support/kalder/PluggedKalder.h"
#include "support/kalder/SimulatedKalderContent.h"
#include "support/kalder/TestRegistries.h"
#include "update/AppUpdater.h"
#include "update/FirmwareDownloadManager.h"
#include "update/firmware/DfuDeviceListModel.h"
#include "update/firmware/UpdateManager.h"
#include "update/firmware/UpdateModule.h"

#include <QApplication>
#include <QCoreApplication>
#include <QMetaProperty>
#include <QQmlApplicationEngine>
#include <QQuickStyle>
#include <QTextStream>
#include <QUrl>
#include <QWindow>

#include <memory>

// Exports the shown model to the file and imports it again, once, when the
// Configuration tab comes up.
class RoundTrip : public QObject
{
    Q_OBJECT

public:
    RoundTrip(QObject* view, const QUrl& file)
        : QObject(view)
        , m_view(view)
        , m_file(file)
    {
    }

public slots:
    void onTabChanged()
    {
        if (m_done || m_view->property("currentTab").toInt() != kConfigurationTab)
            return;
        m_done = true;
        QVariant exported;
        QMetaObject::invokeMethod(m_view, "exportToUrl", Q_RETURN_ARG(QVariant, exported),
            Q_ARG(QVariant, QVariant::fromValue(m_file)));
        QVariant imported;
        QMetaObject::invokeMethod(m_view, "importFromUrl", Q_RETURN_ARG(QVariant, imported),
            Q_ARG(QVariant, QVariant::fromValue(m_file)));
        QTextStream(stdout) << "kalder_window: round trip " << exported.toBool() << " " << imported.toBool()
                            << Qt::endl;
    }

private:
    static constexpr int kConfigurationTab = 2;
    QObject* m_view;
    QUrl m_file;
    bool m_done = false;
};

namespace {
const char kRootView[] = "qrc:/TalvixLink/TalvixLinkContent/App.qml";
constexpr int kSetlistTracks = 30;
constexpr quint8 kSetlistTrackCommand = SimulatedKalderContent::kSetlistTrack;

} // namespace

int main(int argc, char* argv[])
{
    QQuickStyle::setStyle(QStringLiteral("Basic"));
    QApplication app(argc, argv);
    QApplication::setOrganizationName(QStringLiteral("Talvix Controllers"));
    QApplication::setApplicationName(QStringLiteral("TalvixLink"));
    QApplication::setQuitOnLastWindowClosed(true);
    if (!loadTestRegistries())
        return 1;

    MidiSystemFixture midi;
    UsbRegistryFixture::reset();
    SimulatedKalder unit;
    SimulatedKalderContent content(&unit);
    content.fillDistinct({ kSetlistTracks });
    // The unit reports changed data until the application has read its setlist once.
    unit.setDataChangeFlag(KalderDevice::kDataChangeMask);
    QObject::connect(&unit, &SimulatedKalder::messageReceived, &unit, [&unit](int, quint8 command, quint8) {
        if (command == kSetlistTrackCommand)
            unit.setDataChangeFlag(0);
    });
    PluggedKalder plugged(midi, unit);
    plugged.plug();

    DAWMonitor dawMonitor;
    DAWInstallationModel dawInstallationModel;
    ApplicationController controller(false, QStringLiteral("1.2.0"));
    controller.setDawInstallationModel(&dawInstallationModel);
    AppUpdater appUpdater;
    PermissionStatusService permissionStatusService;

    QQmlApplicationEngine engine;
    AppQml::prepareEngine(engine);
    AppQml::Services services;
    services.applicationController = &controller;
    services.dawMonitor = &dawMonitor;
    services.appUpdater = &appUpdater;
    services.permissionStatusService = &permissionStatusService;
    services.dawInstallationModel = &dawInstallationModel;
    AppQml::registerServices(services);
    QStringList omitted = StandInServices::singletonNames();
    omitted.removeAll(QStringLiteral("ProToolsMonitor"));
    omitted.removeAll(QStringLiteral("QlabMonitor"));
    StandInServices::registerSingletons(omitted);
    AppQml::registerTypes();

    KalderManager* manager = controller.kalderManager();
    QTextStream out(stdout);
    if (manager) {
        QObject::connect(manager, &KalderManager::exportStatsReady, &app, [&out](int b, int s, int c) {
            out << "kalder_window: exported " << b << " " << s << " " << c << Qt::endl;
        });
        QObject::connect(manager, &KalderManager::importStatsReady, &app, [&out](int b, int s, int c) {
            out << "kalder_window: imported " << b << " " << s << " " << c << Qt::endl;
        });
    }

    // The bridge takes the unit the controller page picks, so the bridge page can
    // be photographed with a chosen, connected unit (its picker is checked elsewhere).
    QObject::connect(
        &controller, &ApplicationController::configSelectedDeviceIdChanged, &controller, [&controller] {
            if (!controller.configSelectedDeviceId().isEmpty())
                controller.setBridgeSelectedDeviceId(controller.configSelectedDeviceId());
        });

    // The units as they come, so a check can remember one for the next start.
    if (manager) {
        QObject::connect(manager, &KalderManager::availableDevicesChanged, &app, [manager, &out] {
            for (const QVariant& unit : manager->availableDevices())
                out << "kalder_window: unit " << unit.toMap().value(QStringLiteral("persistentId")).toString()
                    << Qt::endl;
        });
    }

    engine.load(QUrl(QString::fromLatin1(kRootView)));
    if (engine.rootObjects().isEmpty())
        return 1;
    // As the application keeps its window on the screen.
    WindowScreenFit::attach(qobject_cast<QWindow*>(engine.rootObjects().first()));
    // The DAWs the check installed below HOME, for the DAW pages' cards.
    dawInstallationModel.startScan();

    const QStringList args = app.arguments();
    if (args.size() > 2)
        new GeometryProbe(engine.rootObjects().first(), args.at(2));
    QObject* view = engine.rootObjects().first()->findChild<QObject*>(QStringLiteral("kalderView"));
    if (view && args.size() > 1) {
        auto* roundTrip = new RoundTrip(view, QUrl::fromLocalFile(args.at(1)));
        const QMetaObject* meta = view->metaObject();
        const QMetaProperty tab = meta->property(meta->indexOfProperty("currentTab"));
        QObject::connect(view, tab.notifySignal(), roundTrip,
            roundTrip->metaObject()->method(roundTrip->metaObject()->indexOfSlot("onTabChanged()")),
            Qt::QueuedConnection);
    }
    return app.exec();
}

#include "kalder_window.moc"
