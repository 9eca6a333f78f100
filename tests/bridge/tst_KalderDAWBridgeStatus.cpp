/*
 * Checks how the bridge folds the link states of unit and DAW into one status, and what a change
 * of status, sync switch or controller sends and wires. The tests set the DAW half and the switch
 * directly, then read the outcome from signal spies, recorded calls and the DAW code in the unit's
 * next ping. Requests from the unit are imitated by emitting the controller's signals and flushing
 * posted events, so queued deliveries land before the checks. Only the bridges are renewed between
 * tests; the unit is shared, so the test that stops it has to stay last.
 */
#include "support/bridge/BridgeRig.h"
#include "support/kalder/TestRegistries.h"
#include "support/logging/LogCapture.h"

#include <QSignalSpy>
#include <QtTest>

namespace {
using namespace KalderEnums;
using Status = KalderDAWBridge::ConnectionStatus;
constexpr quint8 kPing = SimulatedKalder::kPing;

// The DAW code the unit was last told, as its next PING carries it.
QByteArray dawCodeInNextPing(SimulatedKalder& unit)
{
    // Pings recorded before the latest change would still carry the old code, so they are
    // discarded first.
    unit.clearReceived();
    // On a time-out the empty result matches none of the expected codes, so the caller's
    // comparison fails instead of last() being called on an empty list.
    if (!BridgeRig::waitUntil([&unit] { return unit.receivedCount(kPing) > 0; }))
        return {};
    return unit.received(kPing).last().fields.value(1);
}
} // namespace

// Needed for the DAWType column in the data table below.
Q_DECLARE_METATYPE(KalderEnums::DAWType)

// The bridge's view of unit and DAW: the combined status and what its changes
// send, the active-DAW code, the ping timer, the sync switch and the change of
// unit; on an authenticated simulated unit.
class tst_KalderDAWBridgeStatus : public QObject
{
    Q_OBJECT
    std::unique_ptr<BridgeRig> m_rig;
    DeviceThreadController* controller() { return m_rig->master().controller.get(); }
    TestBridge& bridge() { return *m_rig->master().bridge; }

private slots:
    void initTestCase()
    {
        // Done before any spy is created, since QSignalSpy stores signal arguments through their
        // meta type.
        qRegisterMetaType<KalderDAWBridge::ConnectionStatus>();
        QVERIFY(loadTestRegistries());
        m_rig = std::make_unique<BridgeRig>(false);
        QVERIFY(m_rig->start());
    }
    void init() { m_rig->renewBridges(); }
    void cleanupTestCase() { m_rig.reset(); }

    // The last column counts status change signals from a new bridge, which starts at
    // BOTH_DISCONNECTED; rows that end there expect none.
    void statusIsTheSumOfBothHalves_data()
    {
        QTest::addColumn<bool>("withUnit");
        QTest::addColumn<bool>("dawConnected");
        QTest::addColumn<bool>("dawResponding");
        QTest::addColumn<Status>("status");
        QTest::addColumn<int>("changes");
        QTest::newRow("nothing") << false << false << false << Status::BOTH_DISCONNECTED << 0;
        QTest::newRow("DAW silent") << false << true << false << Status::BOTH_DISCONNECTED << 0;
        QTest::newRow("DAW only") << false << true << true << Status::DAW_ONLY << 1;
        // The DAW half needs both flags: responding without a connection counts as no DAW, just
        // like a connection that is silent.
        QTest::newRow("responding without a link")
            << false << false << true << Status::BOTH_DISCONNECTED << 0;
        QTest::newRow("unit only") << true << false << false << Status::KALDER_ONLY << 1;
        QTest::newRow("unit, DAW silent") << true << true << false << Status::KALDER_ONLY << 1;
        // Two changes: enabling sync finds the unit and gives KALDER_ONLY, then the DAW's
        // connection gives BOTH_CONNECTED.
        QTest::newRow("both") << true << true << true << Status::BOTH_CONNECTED << 2;
    }
    void statusIsTheSumOfBothHalves()
    {
        QFETCH(bool, withUnit);
        QFETCH(bool, dawConnected);
        QFETCH(bool, dawResponding);
        QFETCH(Status, status);
        QFETCH(int, changes);
        DeviceThreadController* c = controller();
        // This test builds its own bridge, because the getter decides whether a unit is found;
        // returning null stands for no unit selected.
        TestBridge b([withUnit, c] { return withUnit ? c : nullptr; });
        // The spy has to exist before enableSync, which already causes the first change when there
        // is a unit.
        QSignalSpy changesSpy(&b, &KalderDAWBridge::connectionStatusChanged);
        b.enableSync(true);
        b.setDAWResponding(dawResponding);
        b.setDAWConnected(dawConnected);
        QCOMPARE(b.getConnectionStatus(), status);
        // The ping timer runs only while both halves are present.
        QCOMPARE(b.pingTimerRunning(), status == Status::BOTH_CONNECTED);
        QCOMPARE(int(changesSpy.size()), changes);
        // Asking again with nothing changed does nothing.
        b.updateConnectionStatus();
        QCOMPARE(int(changesSpy.size()), changes);
    }

    void activeDAWCodeFollowsTheBridgesType_data()
    {
        QTest::addColumn<DAWType>("type");
        QTest::addColumn<QByteArray>("code");
        QTest::newRow("Pro Tools") << DAW_PROTOOLS << QByteArray("2");
        QTest::newRow("Logic") << DAW_LOGIC << QByteArray("4");
        QTest::newRow("QLab") << DAW_QLAB << QByteArray("3");
        // OSC has no code of its own here and is reported like no DAW at all.
        QTest::newRow("OSC") << DAW_OSC << QByteArray("0");
        QTest::newRow("none") << DAW_NONE << QByteArray("0");
    }
    void activeDAWCodeFollowsTheBridgesType()
    {
        QFETCH(DAWType, type);
        QFETCH(QByteArray, code);
        TestBridge& b = bridge();
        b.setDAWType(type);
        b.enableSync(true);
        b.setDAWResponding(true);
        b.setDAWConnected(true);
        QCOMPARE(b.getConnectionStatus(), Status::BOTH_CONNECTED);
        QCOMPARE(dawCodeInNextPing(m_rig->unit()), code);

        // The DAW stops answering: back to the unit alone, and the unit shows no DAW.
        b.setDAWType(DAW_PROTOOLS);
        // With the type at Pro Tools, whose code is 2, the 0 expected below cannot come from the
        // type itself, as it could in the OSC and none rows.
        b.setDAWResponding(false);
        QCOMPARE(b.getConnectionStatus(), Status::KALDER_ONLY);
        QVERIFY(!b.pingTimerRunning());
        QCOMPARE(dawCodeInNextPing(m_rig->unit()), QByteArray("0"));
    }

    void reachingBothPushesTheDAWStateOnlyWithSyncOn()
    {
        TestBridge& b = bridge();
        b.setDAWResponding(true);
        b.setDAWConnected(true); // sync off: both halves, but nothing sent
        // The status is worked out even with sync off; the switch governs what is sent and wired.
        QCOMPARE(b.getConnectionStatus(), Status::BOTH_CONNECTED);
        QCOMPARE(b.callCount("sendCurrentStateToKalder"), 0);
        emit controller()->playRequested(1, 18);
        // Delivers anything queued for the bridge, so that the empty list below proves a missing
        // connection and not a pending event.
        QCoreApplication::sendPostedEvents();
        QVERIFY(b.translations().isEmpty());

        // Refreshing still sends the code and the state, but wires no request.
        b.setDAWType(DAW_QLAB);
        b.refreshKalderConnection();
        QCOMPARE(b.callCount("sendCurrentStateToKalder"), 1);
        QCOMPARE(dawCodeInNextPing(m_rig->unit()), QByteArray("3"));
        emit controller()->playRequested(1, 18);
        QCoreApplication::sendPostedEvents();
        QVERIFY(b.translations().isEmpty());

        // With DAW to controller off, the state stays home.
        m_rig->renewBridges();
        // Fetched again because b names the bridge that renewBridges has just replaced.
        TestBridge& fresh = bridge();
        fresh.enableDAWToKalder(false);
        fresh.enableSync(true);
        fresh.setDAWResponding(true);
        fresh.setDAWConnected(true);
        QCOMPARE(fresh.getConnectionStatus(), Status::BOTH_CONNECTED);
        QCOMPARE(fresh.callCount("sendCurrentStateToKalder"), 0);
    }

    void syncSwitchWiresAndUnwiresTheUnit()
    {
        TestBridge& b = bridge();
        QSignalSpy sync(&b, &KalderDAWBridge::syncStatusChanged);
        b.enableSync(true);
        QCOMPARE(b.callCount("connectDAWSignals"), 2); // once in the wiring, once after it
        QCOMPARE(b.callCount("sendCurrentStateToKalder"), 1);
        QCOMPARE(b.getConnectionStatus(), Status::KALDER_ONLY);
        // Enabling twice is a no-op: no second status signal and no further wiring, as the
        // unchanged counts show.
        b.enableSync(true);
        QCOMPARE(sync.size(), 1);
        QCOMPARE(b.callCount("connectDAWSignals"), 2);

        // Connected twice over, the DAW's events and the unit's requests arrive once.
        emit b.dawEvent();
        QCOMPARE(b.callCount("dawEvent"), 1);
        emit controller()->stopRequested(18);
        QCoreApplication::sendPostedEvents();
        QCOMPARE(b.translations().size(), 1);

        // This empties the bridge's records but not the spy, so the signal count below continues
        // from 1 to 2.
        b.clearRecords();
        b.enableSync(false);
        QCOMPARE(sync.size(), 2);
        QCOMPARE(sync.last().first().toBool(), false);
        QCOMPARE(b.callCount("disconnectDAWSignals"), 2);
        // Disabling leaves the last status standing, so KALDER_ONLY here does not mean that the
        // unit is still wired.
        QCOMPARE(b.getConnectionStatus(), Status::KALDER_ONLY); // not recomputed
        emit controller()->stopRequested(18);
        emit b.dawEvent();
        QCoreApplication::sendPostedEvents();
        QVERIFY(b.translations().isEmpty());
        QCOMPARE(b.callCount("dawEvent"), 0);

        // Without a unit, only the bridge's own unwiring and the line remain.
        TestBridge alone { [] { return nullptr; } };
        alone.enableSync(true);
        // Drops what enabling recorded, so the full list compared below holds only what disabling
        // does.
        alone.clearRecords();
        LogCapture log;
        alone.enableSync(false);
        // One unwiring call here against two with a unit: the other belongs to releasing the
        // controller's signals.
        QCOMPARE(alone.calls(), QStringList { "disconnectDAWSignals" });
        QVERIFY(log.contains(QtInfoMsg, "Bridge sync disabled"));
    }

    void changingTheUnitReleasesTheOldOne()
    {
        TestBridge& b = bridge();
        b.enableSync(true);
        b.setDAWResponding(true);
        b.setDAWConnected(true);
        // No type was set on this bridge, so the code 2 also shows that it starts out as Pro
        // Tools.
        QCOMPARE(dawCodeInNextPing(m_rig->unit()), QByteArray("2"));
        // An arbitrary non-zero value that reveals a reset: it must survive setting the same
        // controller and become 0 when the controller is taken away.
        b.setSyncUnlockTimeUs(123);

        // The same controller again: no reset, wired once more without doubling.
        b.clearRecords();
        b.setDeviceController(controller());
        QCOMPARE(b.callCount("connectDAWSignals"), 1);
        QCOMPARE(b.unlockTimeUs(), 123);
        emit controller()->panicRequested();
        QCoreApplication::sendPostedEvents();
        // A single translation shows that wiring the same controller again replaced the
        // connections and did not add to them.
        QCOMPARE(b.translations().size(), 1);

        LogCapture log;
        b.setDeviceController(nullptr);
        QCOMPARE(b.unlockTimeUs(), 0);
        QVERIFY(log.contains(QtDebugMsg, "DeviceThreadController signals updated in bridge: disconnected"));
        // The old unit has to be told that there is no DAW as it is released; otherwise its pings
        // would go on carrying code 2.
        QCOMPARE(dawCodeInNextPing(m_rig->unit()), QByteArray("0"));
        emit controller()->panicRequested();
        QCoreApplication::sendPostedEvents();
        // Still the one translation from before, so the released controller no longer reaches the
        // bridge.
        QCOMPARE(b.translations().size(), 1);
    }

    void withoutAGetterTheBridgeFindsNoUnit()
    {
        LogCapture log;
        // The log capture has to be in place first, because the warning about the missing getter
        // comes from the constructor.
        TestBridge b { {} };
        QCOMPARE(log.count(QtWarningMsg, "KalderDAWBridge created without deviceGetter function!"), 1);
        b.enableSync(true);
        b.setDAWResponding(true);
        b.setDAWConnected(true);
        b.refreshKalderConnection();
        QVERIFY(log.contains(QtInfoMsg, "No device controller (None selected)"));
        QCOMPARE(b.getConnectionStatus(), Status::DAW_ONLY);
        // These calls have to get through without a controller; connecting its signals only logs a
        // warning.
        b.setMasterMode(false);
        b.resetDAWType();
        b.connectDeviceControllerSignals();
        QVERIFY(log.contains(QtWarningMsg, "Cannot connect signals - no DeviceThreadController"));
        // The count is still 1 after all these calls: the missing getter is reported at
        // construction and not on each lookup.
        QCOMPARE(log.count(QtWarningMsg, "KalderDAWBridge created without deviceGetter function!"), 1);
    }

    // Last: it stops the rig's unit.
    void theUnitGoingAwayLeavesTheDAWAlone()
    {
        TestBridge& b = bridge();
        b.enableSync(true);
        b.setDAWResponding(true);
        b.setDAWConnected(true);
        QCOMPARE(b.getConnectionStatus(), Status::BOTH_CONNECTED);
        LogCapture log;
        controller()->stop();
        // The loss of the unit reaches the bridge asynchronously, so the status is polled.
        QTRY_COMPARE(b.getConnectionStatus(), Status::DAW_ONLY);
        QVERIFY(!b.pingTimerRunning());
        // Only the unit's half went away, so the path for a lost DAW, which logs this line, must
        // not have run.
        QVERIFY(!log.contains(QtInfoMsg, "Reset active DAW to None (DAW disconnected)"));
    }
};

QTEST_GUILESS_MAIN(tst_KalderDAWBridgeStatus)
#include "tst_KalderDAWBridgeStatus.moc"
