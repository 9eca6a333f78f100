#include "device/kalder/KalderDevice.h"
#include "device/protocol/VProtocolV3.h"
#include "device/thread/DeviceThreadController.h"
#include "midi/MidiManager.h"
#include "platform/coremidi/MidiSystemFixture.h"
#include "support/kalder/PluggedKalder.h"
#include "support/kalder/SimulatedKalderContent.h"
#include "support/kalder/TestRegistries.h"
#include "support/logging/ThreadSafeTestLog.h"
#include "support/thread/DeviceThreadClock.h"

#include <QSignalSpy>
#include <QThread>
#include <QtTest>

namespace {
// Real time allowed for the device and MIDI threads: far above what the work
// takes, so only a hang fails. The protocol clock is virtual and stands still,
// so no request can time out however slowly a busy machine answers.
constexpr int kThreadWaitMs = 60000;

// A unit holding a whole configuration, plugged in and run by its controller.
struct Rig
{
    MidiSystemFixture midi;
    SimulatedKalder unit;
    SimulatedKalderContent content { &unit };
    PluggedKalder plugged { midi, unit };
    DeviceThreadClock clock;
    std::unique_ptr<MidiManager> manager;
    std::unique_ptr<DeviceThreadController> controller;

    Rig()
    {
        content.fillDistinct({ 3, 2 });
        plugged.plug();
        manager = std::make_unique<MidiManager>();
        const QString name = plugged.portName(SimulatedKalder::PortA);
        manager->connectInput(name);
        manager->connectOutput(name);
        controller.reset(DeviceThreadController::create(QStringLiteral("kalder"), manager.get(), 16,
            SimulatedUnit::PORT_A_PRODUCT_ID, SimulatedUnit::PORT_A_PRODUCT_ID,
            plugged.portA().persistentId(), nullptr));
        clock.attachTo(controller.get());
        controller->start();
        // Up to the first handshake; from then on the clock stands still.
        clock.advanceMs(VProtocolDevice::kStartupHandshakeDelayMs + VProtocolV3::kHandshakeStartDelayMs);
    }
    ~Rig()
    {
        controller->unregisterDirectMidiTarget(manager.get());
        controller->stop();
    }
    KalderDevice* device() const
    {
        return qobject_cast<KalderDevice*>(controller->deviceForSignalConnection());
    }
};
} // namespace

// Reads and writes asked for on the GUI thread run on the unit's device thread,
// and their results come back to the GUI thread.
class tst_DeviceThreadControllerContent : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase()
    {
        // Device threads log all through; Qt Test's logger is not safe against that.
        ThreadSafeTestLog::install();
        QVERIFY(loadTestRegistries());
    }

    void readsAndWritesRoundTripThroughTheDeviceThread()
    {
        Rig rig;
        QTRY_VERIFY_WITH_TIMEOUT(rig.controller->isCompatible(), kThreadWaitMs);
        KalderDevice* device = rig.device();
        QVERIFY(device);
        QVariantMap snapshot;
        QThread* receivedOn = nullptr;
        connect(device, &KalderDevice::dataModelSnapshotReady, this, [&](const QVariantMap& s) {
            snapshot = s;
            receivedOn = QThread::currentThread();
        });
        rig.controller->readContent();
        QTRY_VERIFY_WITH_TIMEOUT(!snapshot.isEmpty(), kThreadWaitMs);
        QCOMPARE(receivedOn, QThread::currentThread());
        KalderDataModel read;
        QVERIFY(read.loadFromJsonObject(snapshot.value(KalderDevice::kSnapshotDocumentKey).toJsonObject()));
        QVERIFY(*read.buttons() == *rig.content.model()->buttons());
        QVERIFY(*read.setlists() == *rig.content.model()->setlists());

        int acknowledged = 0;
        connect(device, &KalderDevice::configurationWriteAcknowledged, this, [&] { ++acknowledged; });
        connect(device, &KalderDevice::padsWriteAcknowledged, this, [&] { ++acknowledged; });
        rig.controller->writeConfiguration({ { "brightness", 9 } });
        rig.controller->writePads({ { "3", QVariantMap { { "name", "GUI" } } } });
        QTRY_COMPARE_WITH_TIMEOUT(acknowledged, 2, kThreadWaitMs);
        QCOMPARE(int(rig.content.model()->config()->brightness()), 9);
        QCOMPARE(rig.content.model()->buttons()->getButton(3)->name(), QStringLiteral("GUI"));
    }
};

QTEST_GUILESS_MAIN(tst_DeviceThreadControllerContent)
#include "tst_DeviceThreadControllerContent.moc"
