#include "device/kalder/KalderDevice.h"
#include "device/protocol/VProtocolCommandRegistry.h"
#include "device/protocol/VProtocolV3.h"
#include "device/thread/DeviceThreadController.h"
#include "midi/MidiManager.h"
#include "platform/coremidi/MidiSystemFixture.h"
#include "platform/thread/ThreadStart.h"
#include "support/kalder/PluggedKalder.h"
#include "support/kalder/SimKalderWire.h"
#include "support/kalder/TestRegistries.h"
#include "support/logging/LogCapture.h"
#include "support/logging/ThreadSafeTestLog.h"
#include "support/thread/DeviceThreadClock.h"
#include "registry/CompatibilityRegistry.h"

#include <QSemaphore>
#include <QSignalSpy>
#include <QtTest>

#include <atomic>

namespace {
using State = IVProtocol::ConnectionState;
constexpr quint8 kHandshake = SimulatedKalder::kHandshake;
constexpr quint8 kPing = SimulatedKalder::kPing;
constexpr qint64 kFirstHandshakeMs
    = VProtocolDevice::kStartupHandshakeDelayMs + VProtocolV3::kHandshakeStartDelayMs;
// Real time allowed for work on the device and MIDI threads: far above what it
// takes, so only a hang fails, never a busy machine.
constexpr int kThreadWaitMs = 60000;
constexpr int kMaxBeatsForASample = 50;
// Steps shorter than the re-authentication delay, so the demotion is seen
// before the next handshake goes out.
constexpr int kDemotionStepMs = 100;
constexpr int kMaxStepsToDemotion = 200;

// A unit plugged into the stand-ins, its own MidiManager, and a controller for
// it on a virtual clock.
struct Rig
{
    MidiSystemFixture midi;
    SimulatedKalder unit;
    PluggedKalder plugged { midi, unit };
    DeviceThreadClock clock;
    std::unique_ptr<MidiManager> manager;
    std::unique_ptr<DeviceThreadController> controller;
    std::atomic<int> pingReplies { 0 };

    explicit Rig(const SimulatedKalder::Identity& identity = {})
    {
        unit.setIdentity(identity);
        plugged.plug();
        manager = std::make_unique<MidiManager>();
        const QString name = plugged.portName(SimulatedKalder::PortA);
        manager->connectInput(name);
        manager->connectOutput(name);
        controller.reset(DeviceThreadController::create(QStringLiteral("kalder"), manager.get(), 16,
            SimulatedUnit::PORT_A_PRODUCT_ID, SimulatedUnit::PORT_A_PRODUCT_ID,
            plugged.portA().persistentId(), nullptr));
        clock.attachTo(controller.get());
        QObject::connect(
            controller.get(), &DeviceThreadController::pingDataChanged, controller.get(),
            [this] { ++pingReplies; }, Qt::DirectConnection);
    }
    ~Rig()
    {
        controller->unregisterDirectMidiTarget(manager.get());
        controller->stop();
    }
    void start() { controller->start(); }
    // Lets the first handshake go out and waits for the unit's answer to be taken in.
    bool authenticate()
    {
        clock.advanceMs(kFirstHandshakeMs - clock.nowMs());
        return QTest::qWaitFor([this] { return controller->isAuthenticated(); }, kThreadWaitMs);
    }
    // One heartbeat period; waits until the unit's PING reply has been handled.
    bool beat()
    {
        const int before = pingReplies;
        clock.advanceMs(VProtocolV3::kHeartbeatIntervalMs);
        return QTest::qWaitFor([this, before] { return pingReplies > before; }, kThreadWaitMs);
    }
    // Runs on the device thread and waits for it.
    template <typename F> void onDeviceThread(F f)
    {
        QMetaObject::invokeMethod(controller->device(), f, Qt::BlockingQueuedConnection);
    }
};

QList<qint64> relativeTo(const QList<qint64>& at, qint64 origin)
{
    QList<qint64> out;
    for (qint64 t : at)
        out.append(t - origin);
    return out;
}
} // namespace

// One unit on its own thread, end to end through the MIDI and USB stand-ins:
// handshake on its schedule, compatibility, the one-second PING with the
// host's role and DAW, the clock figures, and a clean stop.
class tst_DeviceThreadController : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase()
    {
        // Device threads log all through; Qt Test's logger is not safe against that.
        ThreadSafeTestLog::install();
        QVERIFY(loadTestRegistries());
    }

    void authenticatesKeepsAliveAndSynchronisesTheClock()
    {
        Rig rig;
        rig.unit.setClockOffsetUs(250000);
        QSignalSpy order(rig.controller.get(), &DeviceThreadController::compatibilityChanged);
        QSignalSpy caps(rig.controller.get(), &DeviceThreadController::capabilitiesChanged);
        rig.start();
        QVERIFY(rig.controller->isRunning());
        QCOMPARE(rig.controller->device()->thread()->objectName(), QStringLiteral("DeviceThread_kalder"));

        // The first handshake leaves after the start-up delay and the engine's own, not before.
        rig.clock.advanceMs(kFirstHandshakeMs - 1);
        QCOMPARE(rig.clock.sentCount(kHandshake), 0);
        QVERIFY(rig.authenticate());
        QCOMPARE(rig.clock.sentAtMs(kHandshake), QList<qint64> { kFirstHandshakeMs });
        QTRY_VERIFY_WITH_TIMEOUT(rig.controller->isCompatible(), kThreadWaitMs);
        QCOMPARE(caps.size(), 1);
        QCOMPARE(order.size(), 1);
        QCOMPARE(rig.controller->capabilities().value("firmwareVersion").toString(), QStringLiteral("6.3.8"));
        QCOMPARE(rig.controller->deviceName(), QStringLiteral("kalder (1234)"));

        // A PING every second, with the master's source id and the active DAW (low 8 bits).
        rig.controller->setActiveDAW(258);
        const qint64 heartbeatFrom = rig.clock.nowMs();
        for (int i = 0; i < 4; ++i)
            QVERIFY(rig.beat());
        QCOMPARE(
            relativeTo(rig.clock.sentAtMs(kPing), heartbeatFrom), (QList<qint64> { 1000, 2000, 3000, 4000 }));
        QTRY_COMPARE_WITH_TIMEOUT(rig.unit.receivedCount(kPing), 4, kThreadWaitMs);
        const auto pings = rig.unit.received(kPing);
        QCOMPARE(pings.last().fields, (QList<QByteArray> { "18", "2" }));
        QVERIFY(quint8(pings.last().frame.seq) <= KalderDevice::kPortASequenceMax);

        // The clock figures come from real stamps, whatever the machine's load: the
        // offset is the unit's within half a round trip of the slowest sample.
        // A sample whose reply the machine held up too long is refused: beat on until one counts.
        const auto clockReady
            = [&] { return rig.controller->isClockSyncValid() && rig.controller->isRefTimeValid(); };
        for (int i = 0; i < kMaxBeatsForASample && !clockReady(); ++i)
            QVERIFY(rig.beat());
        QTRY_VERIFY_WITH_TIMEOUT(clockReady(), kThreadWaitMs);
        QVERIFY2(qAbs(rig.controller->clockOffsetUs() - 250000) < 125000,
            qPrintable(QString::number(rig.controller->clockOffsetUs())));
        QVERIFY(rig.controller->rttUs() >= 0 && rig.controller->rttUs() < 250000);
        QVERIFY(!rig.controller->areBothDevicesConnected());
        rig.unit.setConnectionStateOverride(SimulatedKalder::kBothHosts);
        QVERIFY(rig.beat());
        QTRY_VERIFY_WITH_TIMEOUT(rig.controller->areBothDevicesConnected(), kThreadWaitMs);

        // Both requests reach the unit, led by the host's source id. SYNC is time-critical
        // and may overtake the playhead status, which waits its turn in the scheduler.
        rig.controller->sendPlayheadStatus(int(KalderDevice::PlayStatus::Playing), -1);
        rig.controller->sendSync(82, 5);
        QTRY_COMPARE_WITH_TIMEOUT(rig.unit.receivedCount(79), 1, kThreadWaitMs);
        QTRY_COMPARE_WITH_TIMEOUT(rig.unit.receivedCount(67), 1, kThreadWaitMs);
        QCOMPARE(rig.unit.received(67).value(0).fields, (QList<QByteArray> { "18", "2" }));
        QCOMPARE(rig.unit.received(79).value(0).fields, (QList<QByteArray> { "18", "82", "5", "0" }));

        // The spare's PINGs carry its own source id.
        rig.controller->setMasterMode(false);
        QVERIFY(rig.beat());
        QTRY_COMPARE_WITH_TIMEOUT(
            rig.unit.received(kPing).last().fields.value(0), QByteArray("20"), kThreadWaitMs);
    }

    void retriesOnScheduleWhileTheUnitIsSilent()
    {
        Rig rig;
        rig.unit.setSilent(true);
        rig.controller->setMasterMode(false); // applied to the device before it moves to its thread
        rig.start();
        // Three retries 800 ms apart, then the cool-down before the next attempt.
        rig.clock.advanceMs(kFirstHandshakeMs + 8200);
        QCOMPARE(relativeTo(rig.clock.sentAtMs(kHandshake), kFirstHandshakeMs),
            (QList<qint64> { 0, 800, 1600, 2400, 8200 }));
        QTRY_VERIFY_WITH_TIMEOUT(rig.controller->isHandshakeFailed(), kThreadWaitMs);
        QTRY_COMPARE_WITH_TIMEOUT(rig.unit.receivedCount(kHandshake), 5, kThreadWaitMs);
        QCOMPARE(rig.controller->protocolState(), State::Connected);
        QVERIFY(!rig.controller->isCompatible());
        // Unanswered is silent, not refused: not responding until it answers.
        QVERIFY(rig.controller->isConnected());
        QVERIFY(!rig.controller->isResponding());
        rig.unit.setSilent(false);
        const auto responding = [&] { return rig.controller->isResponding(); };
        for (int i = 0; i < kMaxStepsToDemotion && !QTest::qWaitFor(responding, 10); ++i)
            rig.clock.advanceMs(kDemotionStepMs);
        QTRY_VERIFY_WITH_TIMEOUT(responding(), kThreadWaitMs);
        QVERIFY(rig.controller->isAuthenticated());
        QCOMPARE(rig.unit.received(kHandshake).first().fields, QList<QByteArray> { "20" }); // the spare
    }

    // A unit that keeps answering its PINGs but leaves a read unanswered is not
    // taken as answering, though its heartbeat holds, until it answers a request.
    void aUnitAnsweringOnlyItsPingsIsNotResponding()
    {
        Rig rig;
        rig.start();
        QVERIFY(rig.authenticate());
        QVERIFY(rig.beat());
        QVERIFY(rig.controller->isResponding());
        QSignalSpy connection(rig.controller.get(), &DeviceThreadController::connectionChanged);

        rig.controller->readConfiguration(); // the unit answers no read
        const auto silentToRequests = [&] { return !rig.controller->answersRequests(); };
        for (int i = 0; i < kMaxStepsToDemotion && !QTest::qWaitFor(silentToRequests, 10); ++i)
            QVERIFY(rig.beat());
        QVERIFY(silentToRequests());
        QVERIFY(rig.controller->isAuthenticated());
        QVERIFY(rig.beat());
        QVERIFY(!rig.controller->answersRequests());
        QVERIFY(rig.controller->isResponding()); // requests still go to it
        QCOMPARE(connection.size(), 1);

        // A write is acknowledged: an answer to a request.
        rig.controller->sendCommand(QStringLiteral("RESET_CUE_SCENE"), { 18 });
        const auto answering = [&] { return rig.controller->answersRequests(); };
        for (int i = 0; i < kMaxStepsToDemotion && !QTest::qWaitFor(answering, 10); ++i)
            rig.clock.advanceMs(kDemotionStepMs);
        QVERIFY(answering());
    }

    void refusesAnIncompatibleFirmware()
    {
        SimulatedKalder::Identity id;
        id.firmwareVersion = "6.3.6";
        Rig rig(id);
        QSignalSpy compat(rig.controller.get(), &DeviceThreadController::compatibilityChanged);
        rig.start();
        QVERIFY(rig.authenticate());
        QTRY_VERIFY_WITH_TIMEOUT(compat.size() >= 1, kThreadWaitMs);
        QVERIFY(!rig.controller->isCompatible());
        QVERIFY(!rig.controller->isHandshakeFailed());
        bool heartbeat = true;
        bool refused = false;
        rig.onDeviceThread([&] {
            auto* device = qobject_cast<VProtocolDevice*>(rig.controller->device());
            heartbeat = qobject_cast<VProtocolV3*>(device->protocol())->isHeartbeatActive();
            refused = !device->sendNotification(QStringLiteral("RESET_CUE_SCENE"), { 18 });
        });
        QVERIFY(!heartbeat);
        QVERIFY(refused);
        rig.clock.advanceMs(5 * VProtocolV3::kHeartbeatIntervalMs);
        QCOMPARE(rig.clock.sentCount(kPing), 0);
    }

    void fallingBackToConnectedClearsCompatibility()
    {
        // A unit that stops answering is demoted after its PINGs time out; until
        // it has authenticated again nothing may treat it as compatible.
        Rig rig;
        QSignalSpy compat(rig.controller.get(), &DeviceThreadController::compatibilityChanged);
        rig.start();
        QVERIFY(rig.authenticate());
        QTRY_VERIFY_WITH_TIMEOUT(rig.controller->isCompatible(), kThreadWaitMs);
        QCOMPARE(compat.size(), 1);

        rig.unit.setSilent(true);
        State deviceState = State::Authenticated;
        for (int i = 0; i < kMaxStepsToDemotion && deviceState == State::Authenticated; ++i) {
            rig.clock.advanceMs(kDemotionStepMs);
            rig.onDeviceThread([&] {
                deviceState = qobject_cast<VProtocolDevice*>(rig.controller->device())->protocolState();
            });
        }
        QCOMPARE(deviceState, State::Connected);
        QTRY_COMPARE_WITH_TIMEOUT(rig.controller->protocolState(), State::Connected, kThreadWaitMs);
        QVERIFY(!rig.controller->isCompatible());
        QVERIFY(!rig.controller->isHandshakeFailed());
        QCOMPARE(compat.size(), 2);
    }

    void pressesOnTheUnitReachTheGuiThread_data()
    {
        QTest::addColumn<int>("id");
        QTest::addColumn<QList<qint64>>("values");
        QTest::addColumn<QByteArray>("signal");
        QTest::addColumn<QVariantList>("arguments");
        QTest::newRow("play") << 82 << QList<qint64> { 0x12, 3 }
                              << QByteArray(SIGNAL(playRequested(uint, int))) << QVariantList { 3u, 0x12 };
        QTest::newRow("stop") << 83 << QList<qint64> { 0x16 } << QByteArray(SIGNAL(stopRequested(int)))
                              << QVariantList { 0x16 };
        QTest::newRow("next") << 88 << QList<qint64> { 0x14, 99 }
                              << QByteArray(SIGNAL(nextRequested(int, uint))) << QVariantList { 0x14, 99u };
        QTest::newRow("rewind start") << 86 << QList<qint64> { 0x12, 1 }
                                      << QByteArray(SIGNAL(rewindStartRequested())) << QVariantList {};
        QTest::newRow("panic") << 89 << QList<qint64> {} << QByteArray(SIGNAL(panicRequested()))
                               << QVariantList {};
    }

    void pressesOnTheUnitReachTheGuiThread()
    {
        QFETCH(int, id);
        QFETCH(QList<qint64>, values);
        QFETCH(QByteArray, signal);
        QFETCH(QVariantList, arguments);
        Rig rig;
        rig.start();
        QVERIFY(rig.authenticate());
        QSignalSpy spy(rig.controller.get(), signal.constData());
        // The request leaves on the device thread; a receiver on the GUI thread
        // connected the usual way handles it there. The spy is connected first,
        // so it has recorded the emission before the queued slot runs.
        m_deliveredOn = nullptr;
        QVERIFY(connect(rig.controller.get(), signal.constData(), this, SLOT(recordDeliveryThread())));

        QList<SimKalderWire::Field> fields;
        for (qint64 v : values)
            fields << SimKalderWire::Field::num(v);
        for (const QByteArray& frame : SimKalderWire::buildFrames(
                 0x10, 5, SimKalderWire::Notification, quint8(id), SimKalderWire::encodeFields(fields)))
            emit rig.unit.sendToHost(SimulatedKalder::PortA, frame);
        QTRY_VERIFY_WITH_TIMEOUT(m_deliveredOn != nullptr, kThreadWaitMs);
        QCOMPARE(m_deliveredOn, QThread::currentThread());
        QCOMPARE(spy.size(), 1);
        QCOMPARE(spy.first(), arguments);
    }

    void unpluggingEndsTheThreadCleanly()
    {
        Rig rig;
        rig.start();
        QVERIFY(rig.authenticate());
        QTRY_VERIFY_WITH_TIMEOUT(rig.controller->isCompatible(), kThreadWaitMs);
        QPointer<QObject> device = rig.controller->device();
        QPointer<QThread> thread = device->thread();
        QThread* tornDownOn = nullptr;
        connect(
            device, &QObject::destroyed, device, [&] { tornDownOn = QThread::currentThread(); },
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

    // A thread the system refuses to start leaves nothing half made: no device, no
    // "started" line, and the reason told; the next start runs the unit.
    void aThreadThatCannotStartIsToldAndTheNextStartRuns()
    {
        Rig rig;
        LogCapture log;
        QSignalSpy failed(rig.controller.get(), &DeviceThreadController::startFailed);
        QSignalSpy running(rig.controller.get(), &DeviceThreadController::runningChanged);
        ThreadStart::refuseNextStarts(1);
        rig.start();
        QVERIFY(!rig.controller->isRunning());
        QVERIFY(rig.controller->device() == nullptr);
        QCOMPARE(failed.size(), 1);
        QVERIFY(!rig.controller->startFailure().isEmpty());
        QCOMPARE(failed.first().at(0).toString(), rig.controller->startFailure());
        QVERIFY(log.contains(QtWarningMsg, "did not start"));
        QVERIFY(!log.contains(QtInfoMsg, "Device thread started"));
        QVERIFY(running.isEmpty());
        rig.controller->stop(); // nothing to stop

        rig.start();
        QVERIFY(rig.controller->isRunning());
        QVERIFY(rig.controller->startFailure().isEmpty());
        QVERIFY(rig.authenticate());
    }

    void aStuckThreadIsNeverKilled()
    {
        Rig rig;
        rig.controller->setStopWaitMs(100);
        rig.start();
        QVERIFY(rig.authenticate());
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
        QTRY_VERIFY_WITH_TIMEOUT(device.isNull(), kThreadWaitMs); // torn down on its own thread once free
        QTRY_VERIFY_WITH_TIMEOUT(thread.isNull(), kThreadWaitMs);
    }

public slots:
    void recordDeliveryThread() { m_deliveredOn = QThread::currentThread(); }

private:
    QThread* m_deliveredOn = nullptr;
};

QTEST_GUILESS_MAIN(tst_DeviceThreadController)
#include "tst_DeviceThreadController.moc"
