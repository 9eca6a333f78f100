// The application window on stand-in services that report two units (one on
// port B with a nickname, one on port A), one free MIDI pair and one unit in DFU
// mode, so that the devices page can be clicked through in a real window. The
// firmware file named on the command line is taken, as the file dialog hands
// it over (a URL), each time a device is selected.
#include "app/standin/StandInServices.h"
#include "app/ui/TintedSvgImageProvider.h"

#include <QApplication>
#include <QQmlApplicationEngine>
#include <QQuickStyle>
#include <QUrl>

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

QVariantMap unit(const QString& id, const QString& serial, int role)
{
    const bool portA = role == 0;
    return { { "persistentId", id }, { "displayName", QStringLiteral("Kalder") },
        { "subtitle", portA ? QStringLiteral("Port A · USB") : QStringLiteral("Port B · USB") },
        { "serialNumber", serial }, { "firmwareVersion", QStringLiteral("2.0.0") },
        { "hardwareVersion", QStringLiteral("1") }, { "status", 1 }, { "iconKind", 0 },
        { "source", QStringLiteral("usb") }, { "transportType", QStringLiteral("usb") },
        { "inputPort", QStringLiteral("Kalder MIDI %1").arg(serial) },
        { "outputPort", QStringLiteral("Kalder MIDI %1").arg(serial) }, { "role", role },
        { "connectedPort", portA ? QStringLiteral("USB-A") : QStringLiteral("USB-B") },
        { "manufacturer", QStringLiteral("Talvix Controllers") }, { "isCompatible", true },
        { "isFirmwareOutdated", !portA } };
}

void seed(StandInServices* services)
{
    QObject* controller = services->service(QStringLiteral("ApplicationController"));
    controller->setProperty("trackedRows",
        QVariantList { unit(QStringLiteral("usb:B"), QStringLiteral("305419896"), 1),
            unit(QStringLiteral("usb:A"), QStringLiteral("255"), 0) });
    controller->setProperty("nicknames", QVariantMap { { QStringLiteral("305419896"), "Stage Left" } });
    controller->setProperty("availableIds", QStringList { QStringLiteral("kalder:usb:B") });
    controller->setProperty(
        "deviceInfoMaps", QVariantMap { { "usb:A", QVariantMap { { "isPortA", true } } } });
    controller->setProperty("midiPairs",
        QVariantList {
            QVariantMap { { "persistentId", QString() }, { "displayName", QStringLiteral("IAC Bus 1") },
                { "subtitle", QStringLiteral("IAC Bus · IN/OUT") }, { "status", 0 }, { "iconKind", 1 },
                { "source", QStringLiteral("available") }, { "transportType", QStringLiteral("iac") },
                { "inputPort", QStringLiteral("IAC Bus 1") }, { "outputPort", QStringLiteral("IAC Bus 1") },
                { "role", 0 }, { "deviceGroupName", QStringLiteral("IAC Driver") } } });
    QObject* updateModule = services->service(QStringLiteral("UpdateModule"));
    updateModule->setProperty("firmwareAutoMode", false);
    updateModule->property("dfuDeviceListModel")
        .value<QObject*>()
        ->setProperty("rows",
            QVariantList { QVariantMap { { "persistentId", QStringLiteral("dfu:sn:3F0042") },
                { "displayName", QStringLiteral("STM32 DFU (S/N: 3F0042)") },
                { "serialNumber", QStringLiteral("3F0042") } } });
}
} // namespace

int main(int argc, char* argv[])
{
    QQuickStyle::setStyle(QStringLiteral("Basic"));
    QApplication app(argc, argv);
    // The application's identity: the status bar keeps its update state in its settings store.
    QApplication::setOrganizationName(QStringLiteral("Talvix Controllers"));
    QApplication::setApplicationName(QStringLiteral("TalvixLink"));
    StandInServices::registerSingletons();

    QQmlApplicationEngine engine;
    engine.addImportPath(QStringLiteral("qrc:/"));
    TintedSvgImageProvider::installOn(&engine);
    seed(StandInServices::of(&engine));
    engine.load(QUrl(QString::fromLatin1(kRootView)));
    if (engine.rootObjects().isEmpty())
        return 1;

    const QStringList args = app.arguments();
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
