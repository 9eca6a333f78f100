#include "support/bridge/BridgeRig.h"
#include "support/kalder/TestRegistries.h"
#include "support/logging/LogCapture.h"

#include <QThread>
#include <QtTest>

namespace {
using namespace KalderEnums;
using State = KalderDAWBridge::SyncPlayState;
using Fault = SimulatedKalder::SyncFault;
using SimKalderWire::Field;
constexpr quint8 kPress = 82; // FROM_KALDER_PLAY
constexpr quint8 kStopPress = 83;
constexpr qint64 kMaster = SimulatedKalder::kMasterSourceId;
constexpr qint64 kBoth = SimulatedKalder::kBothHosts;
constexpr qint64 kGoLeadUs = 20000;

QList<Marker> songs()
{
    QList<Marker> list;
    for (int i = 0; i < 4; ++i) {
        Marker m;
        m.number = 1 + i;
        m.startSamples = qint64(i) * 96000;
        m.name = QStringLiteral("Song %1").arg(i + 1);
        list << m;
    }
    return list;
}
} // namespace

Q_DECLARE_METATYPE(SimulatedKalder::SyncFault)

// Master on port A and spare on port B of one simulated unit, each host with
// its own device thread and a test bridge: presses on the unit reach the DAW
// side on the GUI thread, and the two hosts start a song together through the
// unit, or each alone when the unit does not arbitrate.
class tst_KalderDAWBridgeEndToEnd : public QObject
{
    Q_OBJECT
    std::unique_ptr<BridgeRig> m_rig;
    TestBridge& master() { return *m_rig->master().bridge; }
    TestBridge& spare() { return *m_rig->spare().bridge; }
    SimulatedKalder& unit() { return m_rig->unit(); }

    // A PLAY of a song for both hosts, as the unit sends it to each.
    void pressPlayForBoth(int track)
    {
        unit().sendPress(SimulatedKalder::PortA, kPress, { Field::num(kBoth), Field::num(track) });
        unit().sendPress(SimulatedKalder::PortB, kPress, { Field::num(kBoth), Field::num(track) });
    }

private slots:
    void initTestCase()
    {
        QVERIFY(loadTestRegistries());
        m_rig = std::make_unique<BridgeRig>(true);
        QVERIFY(m_rig->start());
    }
    void init()
    {
        unit().setSyncFault(Fault::None);
        unit().setSyncGoLeadUs(kGoLeadUs);
        QVERIFY(m_rig->drainUnit());
        m_rig->renewBridges();
        m_rig->enableBridges();
        for (TestBridge* b : { &master(), &spare() }) {
            b->setMarkers(songs());
            b->setSyncsPlayPresses(true);
            b->clearRecords();
        }
    }
    void cleanupTestCase() { m_rig.reset(); }

    void aPressReachesTheBridgeOnTheGuiThread()
    {
        QThread* seenOn = nullptr;
        connect(&master(), &TestBridge::translated, this, [&seenOn] { seenOn = QThread::currentThread(); });
        unit().sendPress(SimulatedKalder::PortA, kPress, { Field::num(kMaster), Field::num(0xFFFFFFFFLL) });
        QTRY_COMPARE(master().translations().size(), 1);
        QCOMPARE(seenOn, QThread::currentThread());
        QCOMPARE(master().translations().first().command, FROM_KALDER_PLAY_TRANSPORT);
        QCOMPARE(master().translations().first().params, (QVariantList { int(kMaster) }));
        // The spare's port heard nothing.
        QCoreApplication::processEvents();
        QVERIFY(spare().translations().isEmpty());
    }

    void setlistAndPlayheadReachTheUnit()
    {
        QList<Marker> list = songs();
        list[2].name = QStringLiteral("Don't Stop - Live!");
        master().setMarkers(list);
        master().setCurrentIndex(2);
        master().setPlaybackState(PLAYBACK_PLAYING);
        master().sendSetlist();
        master().updatePlaybackState(true);
        QTRY_COMPARE(unit().receivedCount(67), 2);
        const auto tracks = unit().received(71);
        QCOMPARE(tracks.size(), 4);
        QCOMPARE(tracks.at(2).fields.value(3), QByteArray("DONT STOP  LIVE"));
        QCOMPARE(tracks.at(2).port, SimulatedKalder::PortA);
        for (const auto& rx : unit().received(67))
            QCOMPARE(rx.fields, (QList<QByteArray> { "18", "2", "2" }));
    }

    void masterAndSpareStartTogether()
    {
        QSignalSpy go(&unit(), &SimulatedKalder::syncGoSent);
        pressPlayForBoth(2);
        QTRY_COMPARE(master().syncState(), State::SyncIdle);
        QTRY_COMPARE(spare().syncState(), State::SyncIdle);
        QTRY_COMPARE(master().callCount("syncCleanup"), 1);
        QTRY_COMPARE(spare().callCount("syncCleanup"), 1);
        QCOMPARE(go.size(), 2);
        const qint64 goTime = go.first().at(3).toLongLong();
        QVERIFY(goTime > 0);
        for (TestBridge* b : { &master(), &spare() }) {
            QCOMPARE(b->calls().filter("sync"),
                (QStringList { "syncMovePlayhead 3", "syncConfirmPosition",
                    QStringLiteral("syncExecute 192000 %1").arg(goTime), "syncCleanup" }));
            QVERIFY(!b->isSyncActive());
            QVERIFY(b->unlockTimeUs() > 0);
            QCOMPARE(b->callCount("syncFallbackExecute 2"), 0);
        }
        // Each host asked with its own source id.
        const auto requests = unit().received(SimulatedKalder::kSync);
        QCOMPARE(requests.size(), 2);
        QStringList asked;
        for (const auto& rx : requests)
            asked << QString::fromLatin1(rx.fields.join(','));
        asked.sort();
        QCOMPARE(asked, (QStringList { "18,82,2,0", "20,82,2,0" }));
    }

    void eachHostFallsBackWhenTheUnitFails_data()
    {
        QTest::addColumn<Fault>("fault");
        QTest::addColumn<bool>("masterRuns"); // the master's start went through the unit
        QTest::addColumn<QString>("why");
        QTest::newRow("answers port A only") << Fault::AnswerPortAOnly << true << "";
        QTest::newRow("never answers") << Fault::NeverAnswer << false << "";
        QTest::newRow("answers another command")
            << Fault::AnswerOtherCommand << false
            << "[Sync] SYNC_GO command mismatch - expected: 82 received: 83";
        QTest::newRow("answers for one host")
            << Fault::AnswerWithOneHostSource << false << "[Sync] SYNC_GO source is not BOTH: 18";
    }
    void eachHostFallsBackWhenTheUnitFails()
    {
        QFETCH(Fault, fault);
        QFETCH(bool, masterRuns);
        QFETCH(QString, why);
        unit().setSyncFault(fault);
        for (TestBridge* b : { &master(), &spare() })
            b->setUnlockAfterExecute(false);
        LogCapture log;
        pressPlayForBoth(1);
        QTRY_COMPARE(unit().receivedCount(SimulatedKalder::kSync), 2);
        if (fault != Fault::NeverAnswer)
            QTRY_VERIFY(
                log.count(QtInfoMsg, "[Sync] SYNC_GO received") >= (fault == Fault::AnswerPortAOnly ? 1 : 2));
        QCoreApplication::processEvents();
        if (!why.isEmpty())
            QVERIFY(log.containsMessage("KalderDAWBridge", why));

        QCOMPARE(master().syncState(), masterRuns ? State::SyncExecuting : State::SyncWaitingGo);
        QCOMPARE(spare().syncState(), State::SyncWaitingGo);
        // The time-outs expire: whoever still waits plays the song on its own.
        for (TestBridge* b : { &master(), &spare() }) {
            QVERIFY(b->syncTimerRunning() || b->syncState() == State::SyncExecuting);
            if (b->syncState() == State::SyncWaitingGo)
                b->expireSyncTimeout();
        }
        QCOMPARE(master().callCount("syncFallbackExecute 1"), masterRuns ? 0 : 1);
        QCOMPARE(spare().callCount("syncFallbackExecute 1"), 1);
        QCOMPARE(spare().syncState(), State::SyncIdle);
        QCOMPARE(log.count(QtWarningMsg, "[Sync] Timeout in state: SyncWaitingGo - falling back"),
            masterRuns ? 1 : 2);
        if (masterRuns)
            master().syncUnlock();
        QCOMPARE(master().syncState(), State::SyncIdle);
    }

    // The master holds a STOP pressed while it waits for the spare and runs it
    // after the start; the spare, still waiting, drops the start for the STOP.
    void stopDuringTheHandshake()
    {
        spare().setSyncAnswer(TestBridge::SyncAnswer::ConfirmLate);
        pressPlayForBoth(0);
        QTRY_COMPARE(master().syncState(), State::SyncWaitingGo);
        QTRY_COMPARE(spare().syncState(), State::SyncMoving);
        LogCapture log;
        unit().sendPress(SimulatedKalder::PortA, kStopPress, { Field::num(kMaster) });
        QVERIFY(master().isSyncActive());
        QTRY_VERIFY(log.contains(QtInfoMsg, "[Sync Deferred] FROM_KALDER_STOP stored (Master)"));
        spare().confirmPosition();
        QTRY_COMPARE(master().callCount("syncCleanup"), 1);
        QTRY_COMPARE(master().syncState(), State::SyncIdle);
        QCOMPARE(master().calls().filter("translate").last(), QStringLiteral("translate FROM_KALDER_STOP"));
        QTRY_COMPARE(spare().syncState(), State::SyncIdle);

        // Now the other way: the master is slow, the spare gets a STOP while it waits for the go.
        m_rig->renewBridges();
        m_rig->enableBridges();
        for (TestBridge* b : { &master(), &spare() }) {
            b->setMarkers(songs());
            b->setSyncsPlayPresses(true);
        }
        master().setSyncAnswer(TestBridge::SyncAnswer::ConfirmLate);
        pressPlayForBoth(1);
        QTRY_COMPARE(spare().syncState(), State::SyncWaitingGo);
        unit().sendPress(SimulatedKalder::PortB, kStopPress, { Field::num(SimulatedKalder::kSpareSourceId) });
        QTRY_COMPARE(spare().callCount("abortSyncMTCWait"), 1);
        QCOMPARE(spare().syncState(), State::SyncIdle);
        QCOMPARE(spare().calls().filter("translate").last(), QStringLiteral("translate FROM_KALDER_STOP"));
        // The master's press crosses threads on its own: expire its time-out only once its sync has begun
        // (on a loaded machine the real 1500 ms timer may already have run the fallback).
        QTRY_VERIFY(master().isSyncActive() || master().callCount("syncFallbackExecute 1") == 1);
        master().expireSyncTimeout();
        QCOMPARE(master().callCount("syncFallbackExecute 1"), 1);
    }
};

QTEST_GUILESS_MAIN(tst_KalderDAWBridgeEndToEnd)
#include "tst_KalderDAWBridgeEndToEnd.moc"
