#include "bridge/qlab/KalderQlabBridge.h"
#include "support/bridge/BridgeRig.h"
#include "support/bridge/ShowSeeds.h"
#include "support/kalder/TestRegistries.h"
#include "support/logging/LogCapture.h"
#include "support/protocol/ManualTimeSource.h"
#include "support/qlab/QlabPeer.h"

#include <QRandomGenerator>
#include <QtTest>

namespace {
using SimKalderWire::Field;
constexpr quint8 kPlayPress = 82;
constexpr quint8 kPrevPress = 87;
constexpr quint8 kNextPress = 88;
constexpr quint8 kSelTrack = 48;
constexpr quint8 kPlayingTrack = 49;
constexpr quint8 kDuration = 50;
constexpr quint8 kStatus = 51;
constexpr quint8 kCueList = 53;
constexpr int kWaitMs = QlabPeer::kWaitMs;
const QString kLongListName = QStringLiteral("Encore and curtain calls!"); // 25 characters

QJsonObject cue(const QString& id, const QString& name, double duration = 0, QJsonArray children = {},
    const QString& type = "Audio", const QString& colour = "red")
{
    return QJsonObject { { "uniqueID", id }, { "number", id }, { "name", name }, { "type", type },
        { "colorName", colour }, { "duration", duration }, { "cues", children } };
}

// L1 "Main": Q1..Q5, group G (N1 inside), Q7; L2 with a 25-character name: R1, R2; L3 empty.
// Qn lasts 10 n seconds, Q2 as given.
QJsonArray showTree(double q2Duration = 20.0)
{
    QJsonArray main;
    for (int i = 1; i <= 5; ++i)
        main << cue(
            QStringLiteral("Q%1").arg(i), QStringLiteral("Cue %1").arg(i), i == 2 ? q2Duration : 10.0 * i);
    main << cue("G", "Group", 30, { cue("N1", "Nested", 5) }, "Group");
    main << cue("Q7", "Cue 7", 70);
    return QJsonArray { cue("L1", "Main", 0, main, "Cue List", "blue"),
        cue("L2", kLongListName, 0, { cue("R1", "Bow"), cue("R2", "Exit") }, "Cue List", "green"),
        cue("L3", "Spare", 0, {}, "Cue List") };
}

quint32 token(const QString& id)
{
    return QLabCueStateManager::calculateCRC32(id.toUtf8());
}
} // namespace

// A simulated unit with master and spare hosts, each bridged to a scriptable
// QLab on 127.0.0.1; QLab's heartbeat and the cue timers on a virtual clock.
class tst_KalderQlabBridge : public QObject
{
    Q_OBJECT
    std::unique_ptr<BridgeRig> m_rig;
    std::shared_ptr<ManualTimeSource> m_clock;
    std::unique_ptr<QlabPeer> m_peer;
    std::unique_ptr<KalderQlabBridge> m_bridge;
    DeviceThreadController* m_bound = nullptr; // the unit the bridge is bound to
    QAtomicInt m_statusCount;

    SimulatedKalder& unit() { return m_rig->unit(); }

    // A bridge on that host with its QLab up and the cue tree loaded.
    bool bringUp(BridgeRig::Host& host, const QString& selected = QString(),
        const QJsonArray& tree = showTree(), const QString& workspace = QStringLiteral("WS-1"),
        bool silent = false)
    {
        m_clock = std::make_shared<ManualTimeSource>();
        m_clock->advanceMs(3600 * 1000);
        m_peer = std::make_unique<QlabPeer>();
        if (!m_peer->listen())
            return false;
        m_peer->setWorkspaceId(workspace);
        m_peer->setCueLists(tree);
        if (!selected.isEmpty())
            m_peer->setSelectedCues({ QJsonObject { { "uniqueID", selected } } });
        m_peer->setSilent(silent);
        m_bound = host.controller.get();
        m_bridge = std::make_unique<KalderQlabBridge>(
            [this] { return m_bound; }, nullptr, QlabTarget { "127.0.0.1", m_peer->port(), 0, m_clock });
        m_bridge->enableSync(true);
        m_bridge->refreshKalderConnection();
        QSignalSpy loaded(m_bridge->cueStates(), &QLabCueStateManager::cueListLoaded);
        if (!BridgeRig::waitUntil([&] { return m_bridge->isDAWConnected(); }))
            return false;
        if (silent)
            return true;
        m_clock->advanceMs(QlabInterface::kHeartbeatIntervalMs);
        // Every cue-lists request (the bridge's and the protocol start's) reloads the tree.
        if (!BridgeRig::waitUntil([&] {
                return m_bridge->isDAWResponding() && m_peer->count("/cueLists") == 2 && loaded.size() == 2;
            }))
            return false;
        return BridgeRig::waitUntil([&] { return m_bridge->cueStates()->getPlayheadCueId() == selected; });
    }
    // Names the unit got in a track notification from a port.
    QStringList namesOn(quint8 command, SimulatedKalder::Port port = SimulatedKalder::PortA)
    {
        QStringList names;
        for (const SimulatedKalder::Received& rx : unit().received(command))
            if (rx.port == port && rx.fields.size() > 1)
                names << QString::fromUtf8(rx.fields.at(1));
        return names;
    }
    bool waitForName(quint8 command, const QString& name)
    {
        return BridgeRig::waitUntil([&] { return namesOn(command).contains(name); });
    }
    // The DAW code the unit was last told through the master, as its next PING
    // from the master carries it (the one already on its way may predate the change).
    QByteArray dawCodeInNextPing()
    {
        const auto pings = [this] {
            QList<SimulatedKalder::Received> fromMaster;
            for (const SimulatedKalder::Received& rx : unit().received(SimulatedKalder::kPing))
                if (rx.port == SimulatedKalder::PortA)
                    fromMaster << rx;
            return fromMaster;
        };
        for (int wanted = int(pings().size()) + 2; int(pings().size()) < wanted;) {
            if (!BridgeRig::waitUntil([&] { return int(pings().size()) >= wanted; }))
                return {};
        }
        return pings().last().fields.value(1);
    }

private slots:
    void initTestCase()
    {
        QVERIFY(loadTestRegistries());
        m_rig = std::make_unique<BridgeRig>(true);
        QVERIFY(m_rig->start());
        m_rig->master().bridge.reset();
        m_rig->spare().bridge.reset();
        connect(
            &unit(), &SimulatedKalder::messageReceived, this,
            [this](int, quint8 command, quint8) {
                if (command == kStatus)
                    m_statusCount.ref();
            },
            Qt::DirectConnection);
    }
    void init() { QVERIFY(m_rig->drainUnit()); }
    void cleanup()
    {
        m_bridge.reset();
        m_peer.reset();
    }
    void cleanupTestCase() { m_rig.reset(); }

    // A QLab that stops answering its heartbeat: the DAW side leaves the status
    // at the first time-out, with one warning, and comes back with the next reply.
    void silentQlabIsNotRespondingUntilItAnswers()
    {
        QVERIFY(bringUp(m_rig->master()));
        QCOMPARE(m_bridge->getConnectionStatus(), KalderDAWBridge::BOTH_CONNECTED);
        LogCapture log;
        m_peer->setSilent(true);
        m_clock->advanceMs(QlabInterface::kHeartbeatIntervalMs + QlabInterface::kHeartbeatTimeoutMs);
        QCOMPARE(m_bridge->getConnectionStatus(), KalderDAWBridge::KALDER_ONLY);
        m_clock->advanceMs(QlabInterface::kHeartbeatIntervalMs);
        QCOMPARE(log.count(QtWarningMsg, "QLab status: NOT RESPONDING"), 1);

        m_peer->setSilent(false);
        m_clock->advanceMs(QlabInterface::kHeartbeatIntervalMs);
        QVERIFY(BridgeRig::waitUntil(
            [&] { return m_bridge->getConnectionStatus() == KalderDAWBridge::BOTH_CONNECTED; }));
    }

    // A workspace with an OSC passcode refuses every request ("denied"): QLab
    // shows as not connected, the page says why, and a PLAY is told not sent
    // with that reason; nothing reaches QLab's transport. It holds for as long
    // as QLab refuses, and ends when it answers again.
    void deniedQlabIsNotConnectedAndSaysWhy()
    {
        QVERIFY(bringUp(m_rig->master(), "Q2"));
        QCOMPARE(m_bridge->getConnectionStatus(), KalderDAWBridge::BOTH_CONNECTED);
        const QString why = QString::fromLatin1(QlabInterface::kPasscodeRefusal);
        QSignalSpy errors(m_bridge.get(), &KalderDAWBridge::bridgeError);
        m_peer->setRefusal("denied");
        m_clock->advanceMs(QlabInterface::kHeartbeatIntervalMs);
        QVERIFY(BridgeRig::waitUntil(
            [&] { return m_bridge->getConnectionStatus() == KalderDAWBridge::KALDER_ONLY; }));
        QCOMPARE(errors.size(), 1);
        QCOMPARE(errors.first().first().toString(), why);
        m_peer->clearReceived();
        for (int s = 1; s <= 8; ++s) {
            m_clock->advanceMs(QlabInterface::kHeartbeatIntervalMs);
            QVERIFY(m_peer->waitFor("/workspaces", s));
            QSignalSpy settled(m_bridge->interface(), &QlabInterface::qlabEventReceived);
            m_peer->send("/qlab/event/workspace/settled"); // behind the refusal
            QVERIFY(settled.wait(kWaitMs));
        }
        QCOMPARE(m_bridge->getConnectionStatus(), KalderDAWBridge::KALDER_ONLY);
        QVERIFY(!m_bridge->isDAWResponding());

        m_peer->clearReceived();
        QSignalSpy notSent(m_bridge.get(), &KalderDAWBridge::commandNotSent);
        unit().sendPress(SimulatedKalder::PortA, kPlayPress,
            { Field::num(SimulatedKalder::kMasterSourceId), Field::num(token("Q3")) });
        QVERIFY(notSent.wait(kWaitMs));
        QCOMPARE(notSent.first().at(1).toString(), why);
        QCOMPARE(m_bridge->notSentNotice(), QStringLiteral("PLAY not sent: ") + why);
        // The heartbeat goes behind anything the press sent.
        m_clock->advanceMs(QlabInterface::kHeartbeatIntervalMs);
        QVERIFY(m_peer->waitFor("/workspaces"));
        for (const QString& address : m_peer->addresses())
            QVERIFY2(address != "/go" && !address.contains("select_id"), qPrintable(address));

        m_peer->setRefusal(QString());
        m_clock->advanceMs(QlabInterface::kHeartbeatIntervalMs);
        QVERIFY(BridgeRig::waitUntil(
            [&] { return m_bridge->getConnectionStatus() == KalderDAWBridge::BOTH_CONNECTED; }));
    }

    // A cue renamed in QLab mid-show reaches the cue tree and the unit's
    // displays that show it, by either form of QLab's update notice.
    void renamedCueReachesTheUnit_data()
    {
        QTest::addColumn<QString>("notice");
        QTest::newRow("by unique id") << "/update/workspace/WS-1/cue_id/Q2";
        QTest::newRow("cue form") << "/update/workspace/WS-1/cue/Q2";
        // A cue the tree lacks: the whole tree is asked for again.
        QTest::newRow("by a reload of the tree") << "/update/workspace/WS-1/cue_id/NEW";
    }
    void renamedCueReachesTheUnit()
    {
        QFETCH(QString, notice);
        QVERIFY(bringUp(m_rig->master(), "Q2"));
        QVERIFY(waitForName(kSelTrack, "Cue 2"));
        m_peer->send("/qlab/event/workspace/cue/start/uniqueID", { "Q2" });
        QVERIFY(waitForName(kPlayingTrack, "Cue 2"));
        QCOMPARE(m_peer->count("/updates"), 1); // asked for at the protocol's start
        m_peer->renameCue("Q2", "Second thoughts");
        m_peer->clearReceived();
        QSignalSpy notices(m_bridge->interface(), &QlabInterface::cueUpdateDetected);
        m_peer->send(notice);
        m_peer->send(notice); // QLab repeats itself while a cue is edited
        QVERIFY(BridgeRig::waitUntil([&] { return notices.size() == 2; }));
        m_clock->advanceMs(QLabCueStateManager::kUpdateWindowMs);
        QVERIFY(waitForName(kSelTrack, "Second thoughts"));
        QVERIFY(waitForName(kPlayingTrack, "Second thoughts"));
        QCOMPARE(m_bridge->cueStates()->findCueById("Q2")->name, QStringLiteral("Second thoughts"));
        QCOMPARE(m_peer->count("/cue_id/Q2/valuesForKeys"), 1);
    }

    void playWithATokenSelectsThenGoes()
    {
        QVERIFY(bringUp(m_rig->master()));
        QCOMPARE(m_bridge->getConnectionStatus(), KalderDAWBridge::BOTH_CONNECTED);
        m_peer->clearReceived();
        unit().sendPress(SimulatedKalder::PortA, kPlayPress,
            { Field::num(SimulatedKalder::kMasterSourceId), Field::num(token("Q3")) });
        QVERIFY(m_peer->waitFor("/go"));
        const QStringList sent = m_peer->addresses();
        const qsizetype go = sent.indexOf("/go");
        QVERIFY(go > 0);
        QCOMPARE(sent.at(go - 1), QStringLiteral("/workspace/WS-1/select_id/Q3"));
    }

    // A PLAY's GO goes out only once QLab has said it selected that cue: a
    // selection QLab refuses or leaves unanswered fires nothing (a GO then would
    // start whatever cue stands at QLab's playhead) and the press says why; an
    // answer that comes after the time-out fires nothing either.
    void aGoFiresOnlyTheCueQlabSelected_data()
    {
        QTest::addColumn<QString>("fault");
        QTest::addColumn<QString>("reason"); // empty: carried out
        QTest::newRow("QLab selects it") << "" << "";
        QTest::newRow("the cue was deleted in QLab") << "deleted" << QlabInterface::kCueNotInWorkspace;
        QTest::newRow("the workspace refuses us") << "denied" << QlabInterface::kPasscodeRefusal;
        QTest::newRow("QLab froze after its last heartbeat") << "silent" << QlabInterface::kSelectNotAnswered;
        QTest::newRow("QLab answers after the time-out") << "late" << QlabInterface::kSelectNotAnswered;
        QTest::newRow("the link closes while it waits") << "closed" << QlabInterface::kLinkClosed;
    }
    void aGoFiresOnlyTheCueQlabSelected()
    {
        QFETCH(QString, fault);
        QFETCH(QString, reason);
        QVERIFY(bringUp(m_rig->master(), "Q2"));
        QSignalSpy notSent(m_bridge.get(), &KalderDAWBridge::commandNotSent);
        const KalderDAWBridge::PressTally before = m_bridge->pressTally();
        if (fault == "deleted")
            m_peer->deleteCue("Q3");
        else if (fault == "denied")
            // From the selection on: a refusal of anything before it would keep the
            // selection from going out at all.
            connect(m_peer.get(), &QlabPeer::messageReceived, m_peer.get(), [this](const QString& address) {
                if (address.contains("select_id"))
                    m_peer->setRefusal("denied");
            });
        else if (fault == "silent")
            m_peer->setSilent(true);
        else if (fault == "late" || fault == "closed")
            m_peer->setHoldReplies(true);
        m_peer->clearReceived();
        unit().sendPress(SimulatedKalder::PortA, kPlayPress,
            { Field::num(SimulatedKalder::kMasterSourceId), Field::num(token("Q3")) });
        QVERIFY(m_peer->waitFor("/workspace/WS-1/select_id/Q3"));
        if (fault == "silent" || fault == "late")
            m_clock->advanceMs(QlabInterface::kSelectReplyTimeoutMs);
        if (fault == "closed")
            m_bridge->disconnectFromDAW();
        QVERIFY(BridgeRig::waitUntil([&] { return m_bridge->pressesAwaitingOutcome() == 0; }));
        if (fault == "late") {
            m_peer->setHoldReplies(false);
            m_peer->releaseHeldReplies();
        }
        const KalderDAWBridge::PressTally after = m_bridge->pressTally();
        QCOMPARE(after.taken, before.taken + 1);
        if (reason.isEmpty()) {
            QVERIFY(m_peer->waitFor("/go"));
            QCOMPARE(after.carriedOut, before.carriedOut + 1);
            QCOMPARE(notSent.size(), 0);
            return;
        }
        QCOMPARE(after.notSent, before.notSent + 1);
        QCOMPARE(notSent.size(), 1);
        QCOMPARE(notSent.first().at(1).toString(), reason);
        if (fault != "closed") {
            // Whatever comes after, no GO: QLab's answer to a request behind it
            // (one stream, in order) marks the end.
            m_peer->setSilent(false);
            m_peer->setRefusal(QString());
            QSignalSpy version(m_bridge->interface(), &QlabInterface::versionReceived);
            m_bridge->interface()->requestVersion();
            QVERIFY(version.wait(kWaitMs));
        }
        QCOMPARE(m_peer->count("/go"), 0);
    }

    // A cue deleted in QLab goes from the bridge, by one reload of the cue
    // lists: told by QLab's update naming it (whose values QLab then refuses),
    // or found when QLab refuses a PLAY's selection of it. A PLAY of it after
    // that selects nothing.
    void aCueQlabNoLongerHasIsGone_data()
    {
        QTest::addColumn<bool>("told");
        QTest::newRow("QLab tells of the deletion") << true;
        QTest::newRow("a PLAY finds it gone") << false;
    }
    void aCueQlabNoLongerHasIsGone()
    {
        QFETCH(bool, told);
        QVERIFY(bringUp(m_rig->master(), "Q2"));
        QLabCueStateManager* cues = m_bridge->cueStates();
        QVERIFY(!cues->findCueIdByCrc32(token("Q3")).isEmpty());
        m_peer->clearReceived();
        QSignalSpy notSent(m_bridge.get(), &KalderDAWBridge::commandNotSent);
        QSignalSpy loaded(cues, &QLabCueStateManager::cueListLoaded);
        m_peer->deleteCue("Q3", told);
        if (!told) {
            unit().sendPress(SimulatedKalder::PortA, kPlayPress,
                { Field::num(SimulatedKalder::kMasterSourceId), Field::num(token("Q3")) });
            QVERIFY(notSent.wait(kWaitMs));
            QCOMPARE(notSent.first().at(1).toString(), QString::fromLatin1(QlabInterface::kCueNotInWorkspace));
        }
        // The updates' window runs on the virtual clock.
        QVERIFY(BridgeRig::waitUntil([&] {
            if (m_peer->count("/cueLists") == 0)
                m_clock->advanceMs(QLabCueStateManager::kUpdateWindowMs);
            return !loaded.isEmpty();
        }));
        QVERIFY(cues->findCueIdByCrc32(token("Q3")).isEmpty());
        QVERIFY(!cues->findCueIdByCrc32(token("Q4")).isEmpty());
        QCOMPARE(m_peer->count("/cueLists"), 1);

        notSent.clear();
        m_peer->clearReceived();
        unit().sendPress(SimulatedKalder::PortA, kPlayPress,
            { Field::num(SimulatedKalder::kMasterSourceId), Field::num(token("Q3")) });
        QVERIFY(notSent.wait(kWaitMs));
        QCOMPARE(notSent.first().at(1).toString(), QStringLiteral("unknown cue"));
        QCOMPARE(m_peer->count("/workspace/WS-1/select_id/Q3"), 0);
    }

    // While one PLAY waits for QLab's answer another is told, not queued behind
    // it: its GO could only fire the cue the first one selected.
    void aPlayWhileAnotherWaitsIsTold()
    {
        QVERIFY(bringUp(m_rig->master(), "Q2"));
        QSignalSpy notSent(m_bridge.get(), &KalderDAWBridge::commandNotSent);
        m_peer->setHoldReplies(true);
        m_peer->clearReceived();
        unit().sendPress(SimulatedKalder::PortA, kPlayPress,
            { Field::num(SimulatedKalder::kMasterSourceId), Field::num(token("Q3")) });
        QVERIFY(m_peer->waitFor("/workspace/WS-1/select_id/Q3"));
        unit().sendPress(SimulatedKalder::PortA, kPlayPress,
            { Field::num(SimulatedKalder::kMasterSourceId), Field::num(token("Q4")) });
        QVERIFY(notSent.wait(kWaitMs));
        QCOMPARE(notSent.first().at(1).toString(), QString::fromLatin1(QlabInterface::kSelectStillWaiting));
        m_peer->setHoldReplies(false);
        m_peer->releaseHeldReplies();
        QVERIFY(m_peer->waitFor("/go"));
        QVERIFY(BridgeRig::waitUntil([&] { return m_bridge->pressesAwaitingOutcome() == 0; }));
        const KalderDAWBridge::PressTally t = m_bridge->pressTally();
        QCOMPARE(t.carriedOut + t.notSent, t.taken);
        QCOMPARE(m_peer->count("/workspace/WS-1/select_id/Q4"), 0);
        QCOMPARE(m_peer->count("/go"), 1);
    }

    // A PLAY with a cue the bridge does not know sends nothing and is told.
    void unknownTokenSendsNothingAndIsTold()
    {
        QVERIFY(bringUp(m_rig->master()));
        QSignalSpy translated(m_bridge.get(), &KalderDAWBridge::commandTranslated);
        QSignalSpy notSent(m_bridge.get(), &KalderDAWBridge::commandNotSent);
        m_peer->clearReceived();
        unit().sendPress(SimulatedKalder::PortA, kPlayPress,
            { Field::num(SimulatedKalder::kMasterSourceId), Field::num(12345) });
        QVERIFY(translated.wait(kWaitMs));
        QCOMPARE(translated.first().at(1).toString(), QStringLiteral("PLAY_TRACK (CRC=12345) → Unknown Cue"));
        QCOMPARE(notSent.size(), 1);
        QCOMPARE(m_bridge->notSentNotice(), QStringLiteral("PLAY not sent: unknown cue"));
        m_bridge->interface()->sendStop(); // a marker behind it
        QVERIFY(m_peer->waitFor("/stop"));
        for (const QString& address : m_peer->addresses())
            QVERIFY2(address != "/go" && !address.contains("select_id"), qPrintable(address));
    }

    // A selection the interface refuses (here: a workspace id unfit for an OSC
    // address) sends nothing after it: no GO that would fire whatever cue stands
    // at QLab's playhead, and our playhead stays where QLab's is.
    void refusedSelectionSendsNothingAfterIt_data()
    {
        QTest::addColumn<quint8>("press");
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("warning");
        QTest::newRow("play with a token")
            << kPlayPress
            << QStringLiteral("PLAY_TRACK (CRC=%1) → Select Cue ID Q3 refused, no GO").arg(token("Q3"))
            << "GO not sent";
        QTest::newRow("next in the list") << kNextPress << "GOTO_NEXT → Select Q3 refused"
                                          << "Select cue by ID";
    }
    void refusedSelectionSendsNothingAfterIt()
    {
        QFETCH(quint8, press);
        QFETCH(QString, text);
        QFETCH(QString, warning);
        QVERIFY(bringUp(m_rig->master(), "Q2", showTree(), "WS 1"));
        m_bridge->setHandleCueLists(true);
        m_peer->clearReceived();
        LogCapture log;
        QSignalSpy translated(m_bridge.get(), &KalderDAWBridge::commandTranslated);
        const QString target = press == kPlayPress ? "Q3" : "Q2";
        unit().sendPress(SimulatedKalder::PortA, press,
            { Field::num(SimulatedKalder::kMasterSourceId), Field::num(token(target)) });
        QVERIFY(translated.wait(kWaitMs));
        QCOMPARE(translated.first().at(1).toString(), text);
        QVERIFY(log.contains(QtWarningMsg, "DROPPED"));
        QVERIFY(log.contains(QtWarningMsg, warning));
        m_bridge->interface()->sendStop(); // a marker behind it
        QVERIFY(m_peer->waitFor("/stop"));
        // Requests of the start-up may still arrive; no selection and no GO may.
        for (const QString& address : m_peer->addresses())
            QVERIFY2(address != "/go" && !address.contains("select_id"), qPrintable(address));
        QCOMPARE(m_bridge->cueStates()->getPlayheadCueId(), QStringLiteral("Q2"));
    }

    // Durations are QLab's numbers: one beyond what the unit's int holds is not
    // cast (undefined behaviour) but refused, with one warning for the run of them.
    void outOfRangeDurationIsNotSent_data()
    {
        QTest::addColumn<double>("duration");
        QTest::newRow("1e300") << 1e300;
        QTest::newRow("3e9 s, beyond int") << 3e9;
    }
    void outOfRangeDurationIsNotSent()
    {
        QFETCH(double, duration);
        QVERIFY(bringUp(m_rig->master(), QString(), showTree(duration)));
        QVERIFY(m_rig->drainUnit());
        LogCapture log;
        m_peer->send("/qlab/event/workspace/cue/start/uniqueID", { "Q2" });
        QVERIFY(waitForName(kPlayingTrack, "Cue 2"));
        for (int tick = 0; tick < 3; ++tick)
            m_clock->advanceMs(QLabCueStateManager::kProgressIntervalMs);
        QVERIFY(BridgeRig::waitUntil([&] { return log.count(QtWarningMsg, "Duration not sent") > 0; }));
        QVERIFY(m_rig->settleUnit());
        QCOMPARE(unit().received(kDuration).size(), 0);
        QCOMPARE(log.count(QtWarningMsg, "Duration not sent"), 1);
    }

    // Next and previous through cue lists, and the selected display following.
    // A frozen QLab whose kernel still accepts TCP: the bridge reconnects after
    // three missed heartbeats, and the connect alone must not tell the unit QLab
    // is there. Nor at the start, before QLab first answers. Told 3 once it answers.
    void frozenQlabIsShownToTheUnitOnlyWhileItAnswers()
    {
        QVERIFY(bringUp(m_rig->master(), QString(), showTree(), QStringLiteral("WS-1"), true));
        QVERIFY(m_bridge->isDAWConnected());
        QCOMPARE(dawCodeInNextPing(), QByteArray("0"));
        m_peer->setSilent(false);
        m_clock->advanceMs(QlabInterface::kHeartbeatIntervalMs);
        QVERIFY(BridgeRig::waitUntil([&] { return m_bridge->isDAWResponding(); }));
        QCOMPARE(dawCodeInNextPing(), QByteArray("3"));

        QSignalSpy reconnected(m_bridge->interface(), &QlabInterface::connected);
        m_peer->setSilent(true);
        // Three heartbeat time-outs, then the reconnect timer: the TCP connect succeeds.
        for (int elapsedMs = 0; reconnected.isEmpty() && elapsedMs < 30000;
             elapsedMs += QlabInterface::kHeartbeatIntervalMs) {
            m_clock->advanceMs(QlabInterface::kHeartbeatIntervalMs);
            QCoreApplication::processEvents();
        }
        QVERIFY(!reconnected.isEmpty() || reconnected.wait(kWaitMs));
        QVERIFY(BridgeRig::waitUntil([&] { return m_peer->count("/workspaces") > 0; }));
        QCOMPARE(m_bridge->getConnectionStatus(), KalderDAWBridge::KALDER_ONLY);
        QCOMPARE(dawCodeInNextPing(), QByteArray("0"));

        m_peer->setSilent(false);
        m_clock->advanceMs(QlabInterface::kHeartbeatIntervalMs);
        QVERIFY(BridgeRig::waitUntil([&] { return m_bridge->isDAWResponding(); }));
        QCOMPARE(dawCodeInNextPing(), QByteArray("3"));
    }

    // A press QLab cannot take while it does not answer is dropped and shown on
    // the bridge page under the press's name; no success line is logged for it.
    void pressDroppedWhileQlabDoesNotAnswerIsNoticed()
    {
        QVERIFY(bringUp(m_rig->master(), "Q2"));
        m_bridge->setHandleCueLists(false);
        m_peer->setSilent(true);
        m_clock->advanceMs(QlabInterface::kHeartbeatIntervalMs + QlabInterface::kHeartbeatTimeoutMs);
        QVERIFY(!m_bridge->isDAWResponding());
        m_peer->clearReceived();
        QSignalSpy notSent(m_bridge.get(), &KalderDAWBridge::commandNotSent);
        QSignalSpy translated(m_bridge.get(), &KalderDAWBridge::commandTranslated);
        LogCapture log;
        unit().sendPress(SimulatedKalder::PortA, kNextPress,
            { Field::num(SimulatedKalder::kMasterSourceId), Field::num(token("Q2")) });
        QVERIFY(notSent.wait(kWaitMs));
        QCOMPARE(notSent.size(), 1);
        QCOMPARE(notSent.first().at(0).toString(), QStringLiteral("NEXT"));
        QCOMPARE(notSent.first().at(1).toString(), QStringLiteral("QLab is not responding"));
        QCOMPARE(translated.size(), 1);
        QCOMPARE(translated.first().at(1).toString(),
            QStringLiteral("GOTO_NEXT → not sent: QLab is not responding"));
        QVERIFY(!log.contains(QtInfoMsg, "Playhead Next"));
        QVERIFY(log.contains(QtWarningMsg, "DROPPED"));
        QCOMPARE(m_peer->count("/playhead/next"), 0);
    }

    // Show-like runs on the virtual clock: presses from the unit in random order
    // (known, unknown and deleted cues, next and previous) among freezes of QLab (0.2-10 s),
    // spells in which its workspace refuses us ("denied", 0.2-10 s) and DAW
    // switches (a new bridge), some presses with the unit's commands to QLab turned
    // off (told so, counted). A refusing QLab counts as silent, and a press it
    // refused is told with the refusal's reason. After every press it was carried out or
    // told, and carried out only while QLab was known to answer; a PLAY is carried
    // out exactly when its GO went out, never for a deleted cue; after every step
    // the status is QLab's within the heartbeat's bound (kept: a QLab gone silent
    // shows linked for up to 4 s), and an answering QLab shows so within 2 s of
    // its session being up again. A failure names its seed (TALVIX_SHOW_SEED replays it).
    void randomShowsEndEveryPress()
    {
        constexpr int kSteps = 25;
        constexpr int kTickMs = 250;
        constexpr int kSilentShownWithinMs
            = QlabInterface::kHeartbeatIntervalMs + QlabInterface::kHeartbeatTimeoutMs;
        // A freeze past three heartbeats drops the session: the reconnect comes first.
        constexpr int kAnsweringShownWithinMs
            = QlabInterface::kReconnectIntervalMs + 2 * QlabInterface::kHeartbeatIntervalMs;
        ShowTally tally;
        const QList<quint32> seeds = showSeeds(2);
        for (const quint32 seed : seeds) {
            QRandomGenerator rng(seed);
            QVERIFY2(bringUp(m_rig->master(), "Q2"), QByteArray("seed ") + QByteArray::number(seed));
            bool silent = false; // frozen or refusing
            bool denying = false;
            QSet<quint32> deleted; // cues deleted in QLab, by the unit's token
            int gosSent = 0; // by the PLAYs carried out, to this QLab
            qint64 nowMs = 0;
            qint64 changedAtMs = 0;
            qint64 backAtMs = 0;
            const auto advance = [&](int ms) {
                for (int left = ms; left > 0; left -= kTickMs) {
                    m_clock->advanceMs(qMin(left, kTickMs));
                    nowMs += qMin(left, kTickMs);
                    if (silent && nowMs >= backAtMs) {
                        silent = denying = false;
                        m_peer->setSilent(false);
                        m_peer->setRefusal(QString());
                        changedAtMs = nowMs;
                    }
                    QCoreApplication::processEvents();
                }
            };
            for (int step = 0; step < kSteps; ++step) {
                const QByteArray at = QStringLiteral("seed %1, step %2").arg(seed).arg(step).toUtf8();
                const int roll = int(rng.bounded(100));
                if (roll < 4) {
                    // A cue deleted in QLab, told of by an update or not (Q2 stays: the
                    // rig selects it).
                    static const QStringList kDeletable { "Q1", "Q3", "Q4", "Q5" };
                    const QString cue = kDeletable.at(int(rng.bounded(kDeletable.size())));
                    m_peer->deleteCue(cue, rng.bounded(2) == 0);
                    deleted.insert(token(cue));
                } else if (roll < 50) {
                    static const QList<quint8> kPresses { kPlayPress, kNextPress, kPrevPress };
                    const quint8 press = kPresses.at(int(rng.bounded(kPresses.size())));
                    const QString cueId = QStringLiteral("Q%1").arg(rng.bounded(1, 6));
                    const quint32 cue = rng.bounded(4) == 0 ? 12345u : token(cueId);
                    const QString select = QStringLiteral("/workspace/WS-1/select_id/") + cueId;
                    const int unansweredBefore = m_peer->countUnanswered(select);
                    const int selectsBefore = m_peer->count(select);
                    // Not known to the bridge: never loaded, deleted and reloaded, or a
                    // reload QLab refused half-way.
                    const bool knownBefore = !m_bridge->cueStates()->findCueIdByCrc32(cue).isEmpty();
                    const bool refusalHeard = !m_bridge->interface()->refusal().isEmpty();
                    const bool answering = m_bridge->isDAWConnected() && m_bridge->isDAWResponding();
                    // Now and then the unit's commands to QLab are turned off for the press.
                    const bool commandsOff = rng.bounded(6) == 0;
                    if (commandsOff)
                        m_bridge->enableKalderToDAW(false);
                    const KalderDAWBridge::PressTally before = m_bridge->pressTally();
                    unit().sendPress(SimulatedKalder::PortA, press,
                        { Field::num(SimulatedKalder::kMasterSourceId), Field::num(cue) });
                    QVERIFY2(BridgeRig::waitUntil([&] {
                        // A GO waits for QLab's answer to its selection; a selection a
                        // frozen QLab took in waits for its time-out.
                        if (m_bridge->interface()->selectThenGoWaiting()
                            && m_peer->countUnanswered(select) > unansweredBefore)
                            advance(kTickMs);
                        const KalderDAWBridge::PressTally t = m_bridge->pressTally();
                        return t.taken > before.taken && m_bridge->pressesAwaitingOutcome() == 0;
                    }),
                        at);
                    const KalderDAWBridge::PressTally after = m_bridge->pressTally();
                    // A PLAY carried out sent one GO, one told not sent none (a GO
                    // still on its way would show at the next carried-out PLAY).
                    const bool carried = after.carriedOut > before.carriedOut;
                    if (press == kPlayPress && carried) {
                        ++gosSent;
                        QVERIFY2(m_peer->waitFor(QStringLiteral("/go"), gosSent), at);
                    }
                    if (press == kPlayPress)
                        QVERIFY2(m_peer->count(QStringLiteral("/go")) == gosSent, at);
                    // A PLAY of a cue QLab no longer has fires nothing, and says why.
                    if (press == kPlayPress && deleted.contains(cue)) {
                        QVERIFY2(!carried, at);
                        // Told why when QLab took the selection in and answered it.
                        const bool selectAnswered = m_peer->count(select) > selectsBefore
                            && m_peer->countUnanswered(select) == unansweredBefore;
                        if (selectAnswered && !denying)
                            QVERIFY2(m_bridge->notSentNotice().contains(
                                         QLatin1String(QlabInterface::kCueNotInWorkspace)),
                                at + " " + m_bridge->notSentNotice().toUtf8());
                    }
                    QVERIFY2(after.carriedOut + after.notSent == after.taken, at);
                    if (commandsOff) {
                        m_bridge->enableKalderToDAW(true);
                        QVERIFY2(after.taken == before.taken + 1 && after.notSent == before.notSent + 1, at);
                        QVERIFY2(m_bridge->notSentNotice().contains(QLatin1String("are turned off")),
                            at + " " + m_bridge->notSentNotice().toUtf8());
                    } else {
                        // QLab may come back while the press travels from the unit: then it
                        // may carry the press out. Silent before and after, it must not.
                        const bool answeringAfter = m_bridge->isDAWConnected() && m_bridge->isDAWResponding();
                        if (!answering && !answeringAfter)
                            QVERIFY2(after.carriedOut == before.carriedOut, at);
                        const bool unknownCue = press == kPlayPress && !knownBefore;
                        // Once the bridge has heard QLab refuse, a press it drops says so.
                        if (denying && refusalHeard && m_bridge->isDAWConnected() && !answering && !answeringAfter
                            && !unknownCue)
                            QVERIFY2(m_bridge->notSentNotice().contains(
                                         QString::fromLatin1(QlabInterface::kPasscodeRefusal)),
                                at + " " + m_bridge->notSentNotice().toUtf8());
                    }
                } else if (roll < 70) {
                    advance(int(rng.bounded(200, 2000))); // the show plays on
                } else if (roll < 90) {
                    if (!silent) {
                        silent = true;
                        denying = roll >= 82;
                        denying ? m_peer->setRefusal(QStringLiteral("denied")) : m_peer->setSilent(true);
                        changedAtMs = nowMs;
                        backAtMs = nowMs + rng.bounded(200, 10001);
                    }
                } else {
                    // Another DAW chosen and QLab again: a new bridge, no notice.
                    tally.add(m_bridge->pressTally());
                    m_bridge.reset();
                    QVERIFY2(bringUp(m_rig->master(), "Q2"), at);
                    QVERIFY2(m_bridge->notSentNotice().isEmpty(), at);
                    deleted.clear(); // a new QLab peer, the whole show again
                    gosSent = 0;
                    silent = denying = false;
                    nowMs = changedAtMs = 0;
                }
                const bool shown = m_bridge->getConnectionStatus() == KalderDAWBridge::BOTH_CONNECTED;
                if (silent && nowMs - changedAtMs > kSilentShownWithinMs)
                    QVERIFY2(!shown, at);
                if (!silent && nowMs - changedAtMs >= kAnsweringShownWithinMs)
                    QVERIFY2(BridgeRig::waitUntil([&] {
                        return m_bridge->getConnectionStatus() == KalderDAWBridge::BOTH_CONNECTED;
                    }),
                        at);
            }
            tally.add(m_bridge->pressTally());
            cleanup();
        }
        tally.print("QLab", int(seeds.size()));
    }

    // The unit is unplugged mid-show and plugged back, as the bridge manager
    // binds it again: it is shown the cue list and the cue at QLab's playhead.
    void unitPluggedBackGetsTheCueListAndPlayhead()
    {
        QVERIFY(bringUp(m_rig->master(), "Q2"));
        QVERIFY(waitForName(kSelTrack, "Cue 2"));
        m_bridge->setDeviceController(nullptr);
        m_bound = nullptr;
        m_bridge->refreshKalderConnection();
        QVERIFY(m_rig->drainUnit());
        m_bound = m_rig->master().controller.get();
        m_bridge->refreshKalderConnection();
        QVERIFY(waitForName(kSelTrack, "Cue 2"));
        QVERIFY(waitForName(kCueList, "Main"));
        QCOMPARE(dawCodeInNextPing(), QByteArray("3"));
    }

    void nextAndPrevious_data()
    {
        QTest::addColumn<QString>("start");
        QTest::addColumn<bool>("next");
        QTest::addColumn<bool>("withToken");
        QTest::addColumn<bool>("handleLists");
        QTest::addColumn<int>("landing");
        QTest::addColumn<QString>("selects"); // empty: no selection
        QTest::addColumn<QString>("sent"); // the first address after the press; empty: none
        QTest::addColumn<QString>("text");
        QTest::newRow("next in the list") << "Q2" << true << true << true << 0 << "Q3"
                                          << "/workspace/WS-1/select_id/Q3"
                                          << "GOTO_NEXT → Select Q3 (index 1 → 2)";
        QTest::newRow("previous in the list") << "Q2" << false << true << true << 0 << "Q1"
                                              << "/workspace/WS-1/select_id/Q1"
                                              << "GOTO_PREV → Select Q1 (index 1 → 0)";
        QTest::newRow("token 0 counts from the playhead") << "Q2" << true << false << true << 0 << "Q3"
                                                          << "/workspace/WS-1/select_id/Q3"
                                                          << "GOTO_NEXT → Select Q3 (index 1 → 2)";
        QTest::newRow("next crosses into the next list") << "Q7" << true << true << true << 0 << "R1"
                                                         << "/workspace/WS-1/select_id/R1"
                                                         << "GOTO_NEXT → Cross-boundary to next Cue List";
        QTest::newRow("an empty next list absorbs") << "R2" << true << true << true << 0 << ""
                                                    << ""
                                                    << "GOTO_NEXT → Absorbed (no next list or empty)";
        QTest::newRow("previous lands on the first cue") << "R1" << false << true << true << 0 << "Q1"
                                                         << "/workspace/WS-1/select_id/Q1"
                                                         << "GOTO_PREV → Cross-boundary to prev Cue List";
        QTest::newRow("previous lands on the last cue") << "R1" << false << true << true << 1 << "Q7"
                                                        << "/workspace/WS-1/select_id/Q7"
                                                        << "GOTO_PREV → Cross-boundary to prev Cue List";
        QTest::newRow("nothing before the first list") << "Q1" << false << true << true << 0 << ""
                                                       << ""
                                                       << "GOTO_PREV → Absorbed (no prev list or empty)";
        QTest::newRow("a nested cue moves the playhead") << "N1" << true << true << true << 0 << ""
                                                         << "/playhead/next"
                                                         << "GOTO_NEXT → Playhead Next ×1";
        QTest::newRow("option off moves the playhead") << "Q2" << true << true << false << 0 << ""
                                                       << "/playhead/next"
                                                       << "GOTO_NEXT → Playhead Next ×1";
    }
    void nextAndPrevious()
    {
        QFETCH(QString, start);
        QFETCH(bool, next);
        QFETCH(bool, withToken);
        QFETCH(bool, handleLists);
        QFETCH(int, landing);
        QFETCH(QString, selects);
        QFETCH(QString, sent);
        QFETCH(QString, text);
        QVERIFY(bringUp(m_rig->master(), start));
        m_bridge->setHandleCueLists(handleLists);
        m_bridge->setPrevCueListLanding(landing);
        QVERIFY(m_rig->drainUnit());
        m_peer->clearReceived();
        QSignalSpy translated(m_bridge.get(), &KalderDAWBridge::commandTranslated);
        unit().sendPress(SimulatedKalder::PortA, next ? kNextPress : kPrevPress,
            { Field::num(SimulatedKalder::kMasterSourceId), Field::num(withToken ? token(start) : 0) });
        QVERIFY(translated.wait(kWaitMs));
        QCOMPARE(translated.first().at(0).toString(), QStringLiteral("Kalder→QLab"));
        QCOMPARE(translated.first().at(1).toString(), text);
        m_bridge->interface()->sendStop(); // a marker behind it
        QVERIFY(m_peer->waitFor("/stop"));
        QCOMPARE(m_peer->addresses().first(), sent.isEmpty() ? QStringLiteral("/stop") : sent);
        if (!selects.isEmpty()) {
            // The unit's selected display shows the new cue; QLab confirming it changes nothing.
            const QString name = m_bridge->cueStates()->findCueById(selects)->name;
            QVERIFY2(waitForName(kSelTrack, name), qPrintable(namesOn(kSelTrack).join(',')));
            m_peer->send("/qlab/event/workspace/playhead", { selects });
            QVERIFY(m_rig->drainUnit());
            m_bridge->interface()->sendStop();
            QVERIFY(m_peer->waitFor("/stop", 2));
            QVERIFY(m_rig->drainUnit());
            QVERIFY(namesOn(kSelTrack).isEmpty());
        }
    }

    // What the unit shows, with the source id of the host it came through.
    void notificationsReachTheUnit_data()
    {
        QTest::addColumn<bool>("spare");
        QTest::newRow("master") << false;
        QTest::newRow("spare") << true;
    }
    void notificationsReachTheUnit()
    {
        QFETCH(bool, spare);
        const auto port = spare ? SimulatedKalder::PortB : SimulatedKalder::PortA;
        const QByteArray source = spare ? "20" : "18";
        QVERIFY(bringUp(spare ? m_rig->spare() : m_rig->master(), "R1"));
        auto on = [&](quint8 command) {
            QList<QList<QByteArray>> got;
            for (const SimulatedKalder::Received& rx : unit().received(command))
                if (rx.port == port)
                    got << rx.fields;
            return got;
        };
        // Selected cue and its list, the list name cut to 18 characters.
        QVERIFY(BridgeRig::waitUntil([&] { return !on(kCueList).isEmpty() && !on(kSelTrack).isEmpty(); }));
        QCOMPARE(on(kCueList).last(),
            (QList<QByteArray> { source, "Encore and curtain", QByteArray::number(0x4caf50) }));
        QCOMPARE(on(kSelTrack).last(),
            (QList<QByteArray> {
                source, "Bow", QByteArray::number(token("R1")), QByteArray::number(0xe8544b) }));

        // A cue fires: status, playing track (its top-level ancestor's name) and duration.
        m_peer->send("/qlab/event/workspace/cue/start/uniqueID", { "Q2" });
        QVERIFY(BridgeRig::waitUntil([&] { return !on(kStatus).isEmpty() && !on(kPlayingTrack).isEmpty(); }));
        QCOMPARE(on(kStatus).last(), (QList<QByteArray> { source, "1" }));
        QCOMPARE(on(kPlayingTrack).last().mid(0, 3),
            (QList<QByteArray> { source, "Cue 2", QByteArray::number(token("Q2")) }));
        m_clock->advanceMs(QLabCueStateManager::kProgressIntervalMs * 3);
        // 1.5 s into a 20 s cue: 18 s left (whole seconds, cut toward zero).
        const QList<QByteArray> progressed { source, "18", "20" };
        QVERIFY2(BridgeRig::waitUntil([&] { return on(kDuration).contains(progressed); }),
            qPrintable(QString::number(on(kDuration).size())));

        // The same selection again is not sent again.
        QVERIFY(m_rig->drainUnit());
        m_peer->send("/qlab/event/workspace/playhead", { "R2" });
        QVERIFY(waitForNameOn(kSelTrack, "Exit", port));
        m_peer->sendReply(
            "/reply/selectedCues", { { "data", QJsonArray { QJsonObject { { "uniqueID", "R2" } } } } });
        m_peer->send("/qlab/event/workspace/playhead", { "R2" });
        QVERIFY(m_rig->drainUnit());
        m_bridge->interface()->sendStop();
        QVERIFY(m_peer->waitFor("/stop"));
        QVERIFY(m_rig->drainUnit());
        QVERIFY(on(kSelTrack).isEmpty());
    }

    void pingFlagEightPushesTheFullState()
    {
        QVERIFY(bringUp(m_rig->master(), "Q1"));
        QVERIFY(m_rig->drainUnit());
        DeviceThreadController* controller = m_rig->master().controller.get();
        auto deliver = [&](int flag) {
            QSignalSpy pings(controller, &DeviceThreadController::pingDataChanged);
            for (int attempt = 0; attempt < 50; ++attempt) {
                unit().setDataChangeFlag(flag);
                const qsizetype seen = pings.size();
                if (!BridgeRig::waitUntil([&] { return pings.size() > seen; }))
                    return false;
                for (const QList<QVariant>& p : std::as_const(pings))
                    if (p.first().toInt() == flag)
                        return true;
            }
            return false;
        };
        const int before = m_statusCount.loadAcquire();
        QVERIFY(deliver(8));
        QVERIFY(BridgeRig::waitUntil([&] { return m_statusCount.loadAcquire() == before + 1; }));
        QVERIFY(waitForName(kSelTrack, "Cue 1"));
        QVERIFY(deliver(4));
        QCoreApplication::processEvents();
        QVERIFY(m_rig->drainUnit());
        QCOMPARE(m_statusCount.loadAcquire(), before + 1);
    }

    void cueListNameKeepsSurrogatePairsWhole_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("shown");
        const QString seventeen(17, QLatin1Char('a'));
        const QString emoji = QString::fromUtf8("\xF0\x9F\x8E\xAD"); // one character, two UTF-16 units
        QTest::newRow("short") << "Main"
                               << "Main";
        QTest::newRow("25 characters") << kLongListName << "Encore and curtain";
        QTest::newRow("pair across the cut") << seventeen + emoji + "b" << seventeen;
        QTest::newRow("pair inside the cut") << "a" + emoji + seventeen << "a" + emoji + QString(15, 'a');
    }
    void cueListNameKeepsSurrogatePairsWhole()
    {
        QFETCH(QString, name);
        QFETCH(QString, shown);
        QCOMPARE(KalderQlabBridge::cueListDisplayName(name), shown);
    }

private:
    bool waitForNameOn(quint8 command, const QString& name, SimulatedKalder::Port port)
    {
        return BridgeRig::waitUntil([&] { return namesOn(command, port).contains(name); });
    }
};

QTEST_GUILESS_MAIN(tst_KalderQlabBridge)
#include "tst_KalderQlabBridge.moc"
