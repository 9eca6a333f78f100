#include "device/kalder/KalderDevice.h"
#include "device/protocol/VProtocolCommandRegistry.h"
#include "device/protocol/VProtocolV3.h"
#include "device/thread/DeviceThreadController.h"
#include "midi/MidiManager.h"
#include "platform/coremidi/MidiSystemFixture.h"
#include "support/kalder/PluggedKalder.h"
#include "support/kalder/ScaledTimeSource.h"
#include "support/logging/LogCapture.h"
#include "update/CompatibilityRegistry.h"

#include <QElapsedTimer>
#include <QSemaphore>
#include "support/kalder/TestRegistries.h"

#include <QSignalSpy>
#include <QtTest>

namespace {
using State = IVProtocol::ConnectionState;
constexpr int kSpeedUp = 10; // protocol timers run ten times faster than asked
constexpr qint64 kToleranceMs = 600; // in protocol time, i.e. 60 ms of real time
constexpr quint8 kHandshake = SimulatedKalder::kHandshake;
constexpr quint8 kPing = SimulatedKalder::kPing;

// A unit plugged into the stand-ins, its own MidiManager, and a controller for it.
struct Rig
{
    MidiSystemFixture midi;
    SimulatedKalder unit;
    PluggedKalder plugged {midi, unit};
    std::unique_ptr<MidiManager> manager;
    std::unique_ptr<DeviceThreadController> controller;
    QElapsedTimer sinceStart;

    explicit Rig(const SimulatedKalder::Identity& identity = {})
    {
        unit.setIdentity(identity);
        plugged.plug();
        manager = std::make_unique<MidiManager>();
        const QString name = plugged.portName(SimulatedKalder::PortA);
        manager->connectInput(name);
        manager->connectOutput(name);
        controller.reset(DeviceThreadController::create(
            QStringLiteral("kalder"), manager.get(), 16, SimulatedUnit::PORT_A_PRODUCT_ID,
            SimulatedUnit::PORT_A_PRODUCT_ID, plugged.portA().persistentId(), nullptr));
        controller->setTimeSource(std::make_shared<ScaledTimeSource>(kSpeedUp));
    }
    ~Rig()
    {
        controller->unregisterDirectMidiTarget(manager.get());
        controller->stop();
    }
    void start()
    {
        sinceStart.start();
        controller->start();
    }
    // Protocol milliseconds since start() at which the unit got each message of a command.
    QList<qint64> arrivals(quint8 command) const
    {
        QList<qint64> out;
        for (const auto& rx : unit.received(command))
            out.append(rx.atUs);
        return out;
    }
    // Runs on the device thread and waits for it.
    template <typename F>
    void onDeviceThread(F f)
    {
        QMetaObject::invokeMethod(controller->device(), f, Qt::BlockingQueuedConnection);
    }
};

bool within(qint64 actual, qint64 expected) { return qAbs(actual - expected) <= kToleranceMs; }
QString spread(const QList<qint64>& v)
{
    QStringList s;
    for (qint64 x : v)
        s << QString::number(x);
    return s.join(QLatin1Char(' '));
}
} // namespace

// One unit on its own thread, end to end through the MIDI and USB stand-ins:
// handshake on the Part's schedule, compatibility, the one-second PING with the
// host's role and DAW, the clock figures, and a clean stop.
class tst_DeviceThreadController : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase() { QVERIFY(loadTestRegistries()); }

    void authenticatesKeepsAliveAndSynchronisesTheClock()
    {
        Rig rig;
        rig.unit.setClockOffsetUs(250000);
        QSignalSpy order(rig.controller.get(), &DeviceThreadController::compatibilityChanged);
        QSignalSpy caps(rig.controller.get(), &DeviceThreadController::capabilitiesChanged);
        const qint64 startUs = QtProtocolTimeSourceNow();
        rig.start();
        QVERIFY(rig.controller->isRunning());
        QCOMPARE(rig.controller->device()->thread()->objectName(), QStringLiteral("DeviceThread_kalder"));

        QTRY_VERIFY(rig.controller->isCompatible());
        QVERIFY(rig.controller->isAuthenticated());
        QCOMPARE(caps.size(), 1);
        QCOMPARE(order.size(), 1);
        QCOMPARE(rig.controller->capabilities().value("firmwareVersion").toString(), QStringLiteral("6.3.8"));
        QCOMPARE(rig.controller->deviceName(), QStringLiteral("kalder (1234)"));
        const qint64 firstHandshakeMs = (rig.arrivals(kHandshake).first() - startUs) * kSpeedUp / 1000;
        QVERIFY2(within(firstHandshakeMs, 3500), qPrintable(QString::number(firstHandshakeMs)));

        // A PING every second, with the master's source id and the active DAW (low 8 bits).
        rig.controller->setActiveDAW(258);
        QTRY_VERIFY(rig.unit.receivedCount(kPing) >= 4);
        const auto pings = rig.unit.received(kPing);
        QList<qint64> gaps;
        for (int i = 1; i < pings.size(); ++i)
            gaps.append((pings.at(i).atUs - pings.at(i - 1).atUs) * kSpeedUp / 1000);
        for (qint64 gap : gaps)
            QVERIFY2(within(gap, 1000), qPrintable(spread(gaps)));
        QCOMPARE(pings.last().fields, (QList<QByteArray> {"18", "2"}));
        QVERIFY(quint8(pings.last().frame.seq) <= KalderDevice::kPortASequenceMax);

        QTRY_VERIFY(rig.controller->isClockSyncValid());
        QTRY_VERIFY(rig.controller->isRefTimeValid());
        QVERIFY2(qAbs(rig.controller->clockOffsetUs() - 250000) < 20000,
                 qPrintable(QString::number(rig.controller->clockOffsetUs())));
        QVERIFY(rig.controller->rttUs() >= 0 && rig.controller->rttUs() < 50000);
        QVERIFY(!rig.controller->areBothDevicesConnected());
        rig.unit.setConnectionStateOverride(SimulatedKalder::kBothHosts);
        QTRY_VERIFY(rig.controller->areBothDevicesConnected());

        // Requests reach the unit in the order they were made, led by the host's source id.
        rig.controller->sendPlayheadStatus(int(KalderDevice::PlayStatus::Playing), -1);
        rig.controller->sendSync(82, 5);
        QTRY_COMPARE(rig.unit.receivedCount(79), 1);
        QCOMPARE(rig.unit.received(67).value(0).fields, (QList<QByteArray> {"18", "2"}));
        QCOMPARE(rig.unit.received(79).value(0).fields, (QList<QByteArray> {"18", "82", "5", "0"}));

        // The spare's PINGs carry its own source id.
        rig.controller->setMasterMode(false);
        QTRY_COMPARE(rig.unit.received(kPing).last().fields.value(0), QByteArray("20"));
    }

    void retriesOnScheduleWhileTheUnitIsSilent()
    {
        Rig rig;
        rig.unit.setSilent(true);
        rig.controller->setMasterMode(false); // applied to the device before it moves to its thread
        rig.start();
        QTRY_VERIFY_WITH_TIMEOUT(rig.unit.receivedCount(kHandshake) >= 5, 5000);
        QTRY_VERIFY(rig.controller->isHandshakeFailed());
        const QList<qint64> at = rig.arrivals(kHandshake);
        QList<qint64> rel;
        for (qint64 t : at)
            rel.append((t - at.first()) * kSpeedUp / 1000);
        const QList<qint64> expected {0, 800, 1600, 2400, 8200};
        for (int i = 0; i < expected.size(); ++i)
            QVERIFY2(within(rel.at(i), expected.at(i)), qPrintable(spread(rel)));
        QCOMPARE(rig.controller->protocolState(), State::Connected);
        QVERIFY(!rig.controller->isCompatible());
        QCOMPARE(rig.unit.received(kHandshake).first().fields, QList<QByteArray> {"20"}); // the spare
    }

    void refusesAnIncompatibleFirmware()
    {
        SimulatedKalder::Identity id;
        id.firmwareVersion = "6.3.6";
        Rig rig(id);
        QSignalSpy compat(rig.controller.get(), &DeviceThreadController::compatibilityChanged);
        rig.start();
        QTRY_VERIFY(compat.size() >= 1);
        QVERIFY(rig.controller->isAuthenticated());
        QVERIFY(!rig.controller->isCompatible());
        QVERIFY(!rig.controller->isHandshakeFailed());
        bool heartbeat = true;
        bool refused = false;
        rig.onDeviceThread([&] {
            auto* device = qobject_cast<VProtocolDevice*>(rig.controller->device());
            heartbeat = qobject_cast<VProtocolV3*>(device->protocol())->isHeartbeatActive();
            refused = !device->sendNotification(QStringLiteral("RESET_CUE_SCENE"), {18});
        });
        QVERIFY(!heartbeat);
        QVERIFY(refused);
        QCOMPARE(rig.unit.receivedCount(kPing), 0);
    }

    void unpluggingEndsTheThreadCleanly()
    {
        Rig rig;
        rig.start();
        QTRY_VERIFY(rig.controller->isCompatible());
        QPointer<QObject> device = rig.controller->device();
        QPointer<QThread> thread = device->thread();
        QThread* tornDownOn = nullptr;
        connect(device, &QObject::destroyed, device, [&] { tornDownOn = QThread::currentThread(); },
                Qt::DirectConnection);
        QSignalSpy running(rig.controller.get(), &DeviceThreadController::runningChanged);
        QSignalSpy state(rig.controller.get(), &DeviceThreadController::protocolStateChanged);
        LogCapture log;

        rig.controller->unregisterDirectMidiTarget(rig.manager.get());
        rig.plugged.unplug();
        rig.controller->stop();
        QVERIFY(!rig.controller->isRunning());
        QVERIFY(!rig.controller->isConnected());
        QCOMPARE(rig.controller->protocolState(), State::Disconnected);
        QCOMPARE(running.size(), 1);
        QCOMPARE(state.size(), 1);
        QVERIFY(device.isNull());
        QVERIFY(thread.isNull());
        QCOMPARE(tornDownOn != nullptr && tornDownOn != QThread::currentThread(), true);
        QVERIFY(!log.contains(QtWarningMsg, "did not stop gracefully"));
        QVERIFY(!rig.controller->isClockSyncValid());
        QVERIFY(rig.controller->device() == nullptr);
        rig.controller->handleMidiData(QByteArray::fromHex("f0003f6b100100f7")); // dropped, no device
    }

    void aStuckThreadIsNeverKilled()
    {
        Rig rig;
        rig.controller->setStopWaitMs(100);
        rig.start();
        QTRY_VERIFY(rig.controller->isAuthenticated());
        QPointer<QObject> device = rig.controller->device();
        QPointer<QThread> thread = device->thread();
        QSemaphore entered, release;
        QMetaObject::invokeMethod(device, [&] {
            entered.release();
            release.acquire(); // the device thread is busy, as if it held a lock
        });
        entered.acquire();
        LogCapture log;
        rig.controller->unregisterDirectMidiTarget(rig.manager.get());
        rig.controller->stop();
        QVERIFY(log.contains(QtWarningMsg, "did not stop gracefully"));
        QVERIFY(!thread.isNull() && thread->isRunning()); // left running, not terminated
        QVERIFY(!device.isNull());
        release.release();
        QTRY_VERIFY(device.isNull()); // torn down on its own thread once free
        QTRY_VERIFY(thread.isNull());
    }

private:
    static qint64 QtProtocolTimeSourceNow() { return ScaledTimeSource(1).nowUs(); }
};

QTEST_GUILESS_MAIN(tst_DeviceThreadController)
#include "tst_DeviceThreadController.moc"
