// The application window on the real controller, bridge and update services,
// over the stand-in MIDI and USB systems with two simulated units plugged in
// (one on port A, one on port B named "Stage Left") and one unit in DFU mode,
// so that the devices page can be clicked through in a real window. The DAW
// monitors and the permission service stay stand-ins: the page does not read
// them. The firmware file named on the command line is taken, as the file
// dialog hands it over (a URL), each time a device is selected.
#include "GeometryProbe.h"
#include "app/shell/ApplicationController.h"
#include "app/shell/QmlTypes.h"
#include "app/shell/SystemTrayManager.h"
#include "app/standin/StandInServices.h"
#include "bridge/manager/BridgeModule.h"
#include "bridge/manager/DAWBridgeController.h"
#include "config/KalderManager.h"
#include "device/service/DeviceListModel.h"
#include "registry/CompatibilityRegistry.h"
#include "support/kalder/UsbKalder.h"
#include "update/FirmwareDownloadManager.h"
#include "update/firmware/DfuDeviceListModel.h"
#include "update/firmware/UpdateManager.h"
#include "update/firmware/UpdateModule.h"

#include <QApplication>
#include <QEventLoop>
#include <QQmlApplicationEngine>
#include <QQuickStyle>
#include <QQuickWindow>
#include <QTimer>
#include <QUrl>

#include <cstdio>

// Hands the firmware file to the page once it has cleared the previous one.
class FirmwareTaker : public QObject
{
    Q_OBJECT

public:
    FirmwareTaker(QObject* view, const QUrl& file)
        : QObject(view)
        , m_view(view)
        , m_file(file)
    {
    }

public slots:
    void take()
    {
        QMetaObject::invokeMethod(m_view, "_takeFirmwareFile", Q_ARG(QVariant, QVariant::fromValue(m_file)));
    }

private:
    QObject* m_view;
    QUrl m_file;
};

namespace {
const char kRootView[] = "qrc:/TalvixLink/TalvixLinkContent/App.qml";
const char kVersion[] = "1.2.0";
const char kSpareNickname[] = "Stage Left";
constexpr int kUnits = 2;
// Two handshakes on the real clock, on a machine whose cores may all be busy.
constexpr int kConnectTimeoutMs = 60000;
constexpr uint32_t kDfuLocation = 0x14300000;

// Runs the event loop until both units are through their handshakes.
bool waitForUnits(ApplicationController& controller)
{
    QEventLoop loop;
    QTimer limit;
    limit.setSingleShot(true);
    QObject::connect(&limit, &QTimer::timeout, &loop, &QEventLoop::quit);
    QObject::connect(
        &controller, &ApplicationController::connectedKalderCountChanged, &loop, [&loop](int count) {
            if (count >= kUnits)
                loop.quit();
        });
    limit.start(kConnectTimeoutMs);
    if (controller.connectedKalderCount() < kUnits)
        loop.exec();
    return controller.connectedKalderCount() >= kUnits;
}
} // namespace

int main(int argc, char* argv[])
{
    QQuickStyle::setStyle(QStringLiteral("Basic"));
    QApplication app(argc, argv);
    QApplication::setOrganizationName(QStringLiteral("Talvix Controllers"));
    QApplication::setApplicationName(QStringLiteral("TalvixLink"));
    QApplication::setApplicationVersion(QLatin1String(kVersion));
    QApplication::setQuitOnLastWindowClosed(false);

    MidiSystemFixture midi;
    UsbKalder master(
        midi, QStringLiteral("255"), 0x14100000, SimulatedUnit::Port::A, QStringLiteral("Kalder"));
    UsbKalder spare(midi, QStringLiteral("305419896"), 0x14200000, SimulatedUnit::Port::B,
        QStringLiteral("Kalder Spare"));

    CompatibilityRegistry::instance()->loadFromResource();
    ApplicationController controller(false, QLatin1String(kVersion));
    controller.setNicknameForSerial(QStringLiteral("305419896"), QLatin1String(kSpareNickname));
    UpdateModule::instance()->setFirmwareAutoMode(false);
    master.plugged.plug();
    spare.plugged.plug();
    UsbRegistryFixture::plug(UsbRegistryFixture::UsbDeviceSpec::dfuBootloader(kDfuLocation));
    if (!waitForUnits(controller)) {
        std::fprintf(stderr, "devices_window: the simulated units did not connect\n");
        return 1;
    }

    QQmlApplicationEngine engine;
    AppQml::prepareEngine(engine);
    AppQml::Services services;
    services.applicationController = &controller;
    AppQml::registerServices(services);
    StandInServices::registerSingletons({ QStringLiteral("ApplicationController"),
        QStringLiteral("KalderManager"), QStringLiteral("BridgeModule"), QStringLiteral("UpdateModule") });
    AppQml::registerTypes();
    engine.load(QUrl(QString::fromLatin1(kRootView)));
    if (engine.rootObjects().isEmpty())
        return 1;
    if (auto* window = qobject_cast<QQuickWindow*>(engine.rootObjects().first()))
        controller.systemTray()->setMainWindow(window);

    const QStringList args = app.arguments();
    if (args.size() > 2)
        new GeometryProbe(engine.rootObjects().first(), args.at(2));
    if (args.size() > 1) {
        QObject* view = engine.rootObjects().first()->findChild<QObject*>(QStringLiteral("devicesView"));
        if (view) {
            auto* taker = new FirmwareTaker(view, QUrl::fromLocalFile(args.at(1)));
            const QMetaObject* meta = view->metaObject();
            QObject::connect(view, meta->method(meta->indexOfSignal("selectedPersistentIdChanged()")), taker,
                taker->metaObject()->method(taker->metaObject()->indexOfSlot("take()")),
                Qt::QueuedConnection);
        }
    }
    return app.exec();
}

#include "devices_window.moc"
