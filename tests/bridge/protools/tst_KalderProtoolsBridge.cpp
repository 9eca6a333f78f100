// The Pro Tools bridge end to end: the scripted Pro Tools peer, the MIDI
// stand-in with a tap on the MMC output, and a simulated unit with master and
// spare hosts (the bridge sits on the master).
#include "ProtoolsTestHost.h"

#include "support/bridge/BridgeRig.h"
#include "support/bridge/ShowSeeds.h"
#include "support/kalder/TestRegistries.h"
#include "support/logging/LogCapture.h"
#include "support/ptsl/ScriptedTransport.h"

#include <QRandomGenerator>
#include <QSignalSpy>
#include <QtTest>

#include <algorithm>

namespace {
using namespace KalderEnums;
using Peer = ScriptedProTools;
constexpr quint8 kPing = 3;
constexpr quint8 kDawMode = 66;
constexpr quint8 kPlayheadStatus = 67;
constexpr quint8 kResetCueScene = 68;
constexpr quint8 kTracklistNew = 70;
constexpr quint8 kTracklistTrack = 71;
constexpr int kTrackNameField = 3;
constexpr int kBoth = 0x16;
constexpr int kMaster = 0x12;
constexpr int kLinkTimeoutMs = 10000;
constexpr int kLibraryTimeoutMs = 1500;

// How many of the manager's session-state reports carried this text.
qsizetype sessionReports(const QSignalSpy& states, const char* text)
{
    return std::count_if(states.cbegin(), states.cend(),
        [text](const QList<QVariant>& args) { return args.value(1).toString() == QLatin1String(text); });
}

QString hex(const std::vector<Byte>& bytes)
{
    QStringList parts;
    for (Byte b : bytes)
        parts << QStringLiteral("%1").arg(b, 2, 16, QLatin1Char('0')).toUpper();
    return parts.join(QLatin1Char(' '));
}

const QString kAbsolute = QStringLiteral("MLR_Absolute");
const QString kPlay = QStringLiteral("F0 7F 7F 06 02 F7");
const QString kPause = QStringLiteral("F0 7F 7F 06 09 F7");
const QString kFastForward = QStringLiteral("F0 7F 7F 06 04 F7");
const QString kRewind = QStringLiteral("F0 7F 7F 06 05 F7");
// `hr` is the hours byte: the rate code in bits 5-6 (0x20 for 25 fps, 0x40 for 30
// drop, 0x60 for 30), the hours below. The scripted peer's session starts at
// 00:59:50:00 at 25 fps, so a song 3 s in is located at 00:59:53:00.
QString locate(int hr, int m, int s, int f, int sf = 0)
{
    return hex(
        { 0xF0, 0x7F, 0x7F, 0x06, 0x44, 0x06, 0x01, Byte(hr), Byte(m), Byte(s), Byte(f), Byte(sf), 0xF7 });
}

// Four songs, a second apart at 48 kHz, numbered in timeline order.
QJsonArray fourSongs()
{
    QJsonArray list;
    for (int i = 0; i < 4; ++i)
        list.append(
            ProtoolsHost::location(QStringLiteral("Song %1").arg(i + 1), i + 1, 48000 * (i + 1) + 48000 * i));
    return list;
}

struct Step
{
    KalderCommand command;
    QVariantList params;
};
} // namespace

Q_DECLARE_METATYPE(QList<Step>)

class tst_KalderProtoolsBridge : public QObject
{
    Q_OBJECT
    std::unique_ptr<BridgeRig> m_rig;
    std::unique_ptr<ProtoolsHost> m_host;
    DeviceThreadController* m_bound = nullptr; // the unit a host made by boundHost() is bridged to

    DeviceThreadController* master() { return m_rig->master().controller.get(); }
    SimulatedKalder& unit() { return m_rig->unit(); }

    ProtoolsHost& newHost()
    {
        DeviceThreadController* c = master();
        m_host = std::make_unique<ProtoolsHost>(m_rig->midi(), [c] { return c; });
        return *m_host;
    }
    // A host whose bridged unit the test takes away and gives back, as the bridge
    // manager does when the unit is unplugged and plugged again.
    ProtoolsHost& boundHost()
    {
        m_bound = master();
        m_host = std::make_unique<ProtoolsHost>(m_rig->midi(), [this] { return m_bound; });
        return *m_host;
    }
    // The DAW type the unit's last PING from the master carried.
    QByteArray lastPingDaw()
    {
        const auto pings = unit().received(kPing);
        for (auto it = pings.crbegin(); it != pings.crend(); ++it) {
            if (it->port == SimulatedKalder::PortA)
                return it->fields.value(1);
        }
        return {};
    }
    QStringList trackNames()
    {
        QStringList names;
        for (const auto& rx : unit().received(kTracklistTrack))
            names << QString::fromUtf8(rx.fields.value(kTrackNameField));
        return names;
    }
    QList<QByteArray> lastPlayhead()
    {
        const auto statuses = unit().received(kPlayheadStatus);
        return statuses.isEmpty() ? QList<QByteArray> {} : statuses.last().fields;
    }
    // Everything the tap heard before a sentinel sent now.
    QStringList mmcUntilNow(ProtoolsHost& host)
    {
        host.bridge->sendSentinel();
        const std::vector<Byte> sentinel { ProbeBridge::kSentinel };
        if (!QTest::qWaitFor([&] { return host.mmcSent().contains(sentinel); }))
            return { QStringLiteral("no sentinel") };
        QStringList out;
        for (const auto& bytes : host.mmcSent()) {
            if (bytes != sentinel)
                out << hex(bytes);
        }
        return out;
    }

    // Links `host` with its scripting manager on the host's virtual clock and the
    // library's time-out short: four songs, the cursor in song 3, both sides up.
    bool linkOnClock(ProtoolsHost& host)
    {
        host.setLocations(fourSongs()); // numbers 1 to 4 at 1 s, 3 s, 5 s and 7 s
        host.peer.updateSession([](Peer::Session& s) { s.cursor = QStringLiteral("300000"); }); // in song 3
        PTSLManager* ptsl = host.bridge->ptsl();
        ptsl->setTimeSource(host.clock);
        // The library's own time-out, in real time, ends the unanswered requests;
        // long enough that the virtual clock sees them awaited first.
        ptsl->setClientFactory([](const PTSLC_CPP::ClientConfig& config) {
            PTSLC_CPP::ClientConfig shorter = config;
            shorter.requestTimeoutMs = kLibraryTimeoutMs;
            return std::make_unique<PTSLC_CPP::CppPTSLClient>(shorter);
        });
        QSignalSpy states(ptsl, &PTSLManager::sessionStateChanged);
        if (!host.open(false))
            return false;
        if (!QTest::qWaitFor([&] { return sessionReports(states, ProtoolsHost::kParametersReadyText) > 0; },
                kLinkTimeoutMs))
            return false;
        host.clock->advanceMs(PTSLManager::kSlowPollIntervalMs); // the session-name poll finds the session
        if (!QTest::qWaitFor(
                [&] {
                    // The name poll's first answer loads the session's parameters
                    // again, and the bridge's own view of the session follows the
                    // manager's by a signal: a press before both is rightly "not
                    // ready", so the link counts as up once the bridge takes presses.
                    return sessionReports(states, ProtoolsHost::kParametersReadyText) >= 2
                        && host.bridge->markerList().size() == 4
                        && host.bridge->getConnectionStatus() == KalderDAWBridge::BOTH_CONNECTED
                        && host.bridge->takesPresses();
                },
                kLinkTimeoutMs))
            return false;
        ptsl->pollCursorPositionNow();
        return QTest::qWaitFor(
            [&] { return ptsl->getCursorPosition().value == QLatin1String("300000"); }, kLinkTimeoutMs);
    }
    // Steps the virtual clock a poll at a time until `done`, or fails after kLinkTimeoutMs.
    static bool pollUntil(ProtoolsHost& host, const std::function<bool()>& done)
    {
        return QTest::qWaitFor(
            [&] {
                host.clock->advanceMs(PTSLManager::kFastPollIntervalMs);
                return done();
            },
            kLinkTimeoutMs);
    }
    // True once the manager has taken in every reply sent before now, or once
    // the link has gone (a new one starts its liveness afresh).
    static bool repliesAreIn(ProtoolsHost& host)
    {
        PTSLManager* ptsl = host.bridge->ptsl();
        QSignalSpy responses(ptsl, &PTSLManager::responseReceived);
        ptsl->sendRequest(PTSLManager::GetSubCounterFormat);
        return QTest::qWaitFor(
            [&] {
                return !ptsl->isConnected()
                    || std::any_of(responses.cbegin(), responses.cend(), [](const QList<QVariant>& response) {
                           return response.at(0).toString() == QLatin1String("Get SubCounter Format");
                       });
            },
            kLinkTimeoutMs);
    }
    // Holds every reply until Pro Tools is known not to respond.
    static bool freeze(ProtoolsHost& host)
    {
        for (int command : { Peer::GetTimelineSelection, Peer::GetTransportState, Peer::GetMemoryLocations,
                 Peer::GetSessionName, Peer::SelectMemoryLocation, Peer::GetSessionSampleRate,
                 Peer::GetSessionTimeCodeRate, Peer::GetSessionStartTime })
            host.peer.holdReplies(command);
        return pollUntil(
            host, [&] { return host.bridge->getConnectionStatus() == KalderDAWBridge::KALDER_ONLY; });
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
        unit().setConnectionStateOverride(0);
        QVERIFY(QTest::qWaitFor([this] { return master()->areBothDevicesConnected(); }, kLinkTimeoutMs));
        QVERIFY(m_rig->drainUnit());
    }
    void cleanup() { m_host.reset(); }
    void cleanupTestCase() { m_rig.reset(); }

    void linkFollowsProTools_data()
    {
        QTest::addColumn<bool>("mtcSeen");
        QTest::newRow("no MTC seen") << false;
        QTest::newRow("MTC seen") << true;
    }
    void linkFollowsProTools()
    {
        QFETCH(bool, mtcSeen);
        ProtoolsHost& host = newHost();
        host.setLocations(fourSongs());
        QSignalSpy status(host.bridge.get(), &KalderDAWBridge::connectionStatusChanged);
        QVERIFY(host.open());
        QVERIFY(MidiTap::findSource(host.mmcName));
        QVERIFY(MidiTap::findDestination(host.mtcName));
        QTRY_COMPARE_WITH_TIMEOUT(
            host.bridge->getConnectionStatus(), KalderDAWBridge::BOTH_CONNECTED, kLinkTimeoutMs);
        QTRY_VERIFY_WITH_TIMEOUT(unit().receivedCount(kDawMode) > 0, kLinkTimeoutMs);
        QTRY_COMPARE_WITH_TIMEOUT(lastPingDaw(), QByteArray("2"), kLinkTimeoutMs);
        QTRY_COMPARE_WITH_TIMEOUT(trackNames().size(), 4, kLinkTimeoutMs);

        std::unique_ptr<ScriptedTransport> transport;
        auto stopTransport = [&transport] { transport.reset(); };
        QSignalSpy traffic(host.bridge.get(), &KalderProtoolsBridge::mtcTrafficDetectedChanged);
        if (mtcSeen) {
            transport = std::make_unique<ScriptedTransport>(host.peer, m_rig->midi(), host.mtcName);
            host.bridge->ptsl()->togglePlayState();
            QVERIFY(traffic.wait(kLinkTimeoutMs));
            QCOMPARE(traffic.last().at(0).toBool(), true);
        }
        QSignalSpy discarded(host.bridge.get(), &KalderProtoolsBridge::discardedMarkersChanged);
        stopTransport();
        unit().clearReceived();
        host.peer.close();
        QVERIFY(discarded.wait(kLinkTimeoutMs));
        QCOMPARE(discarded.last().at(0).toStringList(), QStringList());
        QCOMPARE(traffic.size(), mtcSeen ? 2 : 0);
        if (mtcSeen)
            QCOMPARE(traffic.last().at(0).toBool(), false);
        QTRY_COMPARE_WITH_TIMEOUT(lastPingDaw(), QByteArray("0"), kLinkTimeoutMs);
        QVERIFY(host.bridge->markerList().isEmpty());
        QVERIFY(!host.bridge->isDAWConnected());
        // Pro Tools went away: nothing was sent in its name.
        QCOMPARE(unit().receivedCount(kTracklistNew), 0);
    }

    void refusedScriptingIsRetriedEvery2sWithoutOverlap()
    {
        ProtoolsHost& host = newHost();
        host.peer.setFault(Peer::RegisterConnection, { Peer::Fault::Fail, QStringLiteral("refused") });
        QVERIFY(host.open(false));
        QTRY_COMPARE_WITH_TIMEOUT(host.peer.requestCount(Peer::RegisterConnection), 1, kLinkTimeoutMs);
        QTRY_VERIFY(!host.bridge->ptsl()->isConnecting());
        host.clock->advanceMs(KalderProtoolsBridge::kRetryIntervalMs - 1);
        QCOMPARE(host.peer.requestCount(Peer::RegisterConnection), 1);
        host.clock->advanceMs(1);
        QTRY_COMPARE(host.peer.requestCount(Peer::RegisterConnection), 2);
        QTRY_VERIFY(!host.bridge->ptsl()->isConnecting());

        // An attempt that hangs is not overlapped by the next ticks.
        host.peer.clearFaults();
        host.peer.holdReplies(Peer::RegisterConnection);
        host.clock->advanceMs(KalderProtoolsBridge::kRetryIntervalMs);
        QTRY_COMPARE(host.peer.requestCount(Peer::RegisterConnection), 3);
        host.clock->advanceMs(2 * KalderProtoolsBridge::kRetryIntervalMs);
        QCOMPARE(host.peer.requestCount(Peer::RegisterConnection), 3);
        QCOMPARE(host.peer.maxOutstanding(Peer::RegisterConnection), 1);
        host.peer.releaseHeldReplies(Peer::RegisterConnection);
        QTRY_VERIFY_WITH_TIMEOUT(host.bridge->isDAWConnected(), kLinkTimeoutMs);
        QCOMPARE(host.clock->msUntilNextTimer(), -1);
    }

    void closedLinkNeverReconnects()
    {
        ProtoolsHost& host = newHost();
        host.peer.setFault(Peer::RegisterConnection, { Peer::Fault::Fail, QStringLiteral("refused") });
        QVERIFY(host.open(false));
        QTRY_COMPARE_WITH_TIMEOUT(host.peer.requestCount(Peer::RegisterConnection), 1, kLinkTimeoutMs);
        QTRY_VERIFY(!host.bridge->ptsl()->isConnecting());
        host.peer.clearFaults();
        host.bridge->disconnectFromDAW();
        // A late tick and a late probe result after the close.
        host.clock->advanceMs(3 * KalderProtoolsBridge::kRetryIntervalMs);
        host.bridge->handleProToolsVisibility(true);
        host.clock->advanceMs(KalderProtoolsBridge::kRetryIntervalMs);
        QCOMPARE(host.peer.requestCount(Peer::RegisterConnection), 1);
        QVERIFY(!host.bridge->ptsl()->isConnecting());
        QVERIFY(!host.bridge->ptsl()->isConnected());
    }

    void memoryLocationsBecomeTheSetlist()
    {
        ProtoolsHost& host = newHost();
        QJsonArray session;
        session.append(ProtoolsHost::location(QStringLiteral("Outro"), 9, 480000));
        session.append(
            ProtoolsHost::location(QStringLiteral("Verse"), 3, 96000, QStringLiteral("MLR_BarBeat")));
        session.append(ProtoolsHost::location(
            QStringLiteral("Opener"), 4, 240000, kAbsolute, QStringLiteral("120 BPM;Am")));
        session.append(ProtoolsHost::location(
            QStringLiteral("Intro;96;C"), 1, 360000, kAbsolute, QStringLiteral("140")));
        session.append(ProtoolsHost::location(QStringLiteral("(STOP)"), 5, 300000));
        session.append(ProtoolsHost::location(QStringLiteral("(NEXT)"), 6, 500000));
        session.append(ProtoolsHost::location(QStringLiteral("_scratch"), 7, 10));
        host.setLocations(session);
        QVERIFY(host.open());
        QTRY_COMPARE_WITH_TIMEOUT(trackNames(), (QStringList { "INTRO", "OPENER", "OUTRO" }), kLinkTimeoutMs);
        QCOMPARE(host.bridge->discardedMarkers(), QStringList { "3: Verse" });
        const QList<Marker> list = host.bridge->markerList();
        QCOMPARE(list.at(0).bpm, QStringLiteral("96")); // from the name; the comment is not read
        QCOMPARE(list.at(1).bpm, QStringLiteral("120")); // from the comment
        QCOMPARE(list.at(1).key, QStringLiteral("Am"));

        unit().clearReceived();
        host.bridge->setMarkerSortMode(IProtoolsBridgeOptions::SORT_BY_START_TIME);
        QTRY_COMPARE(trackNames(), (QStringList { "OPENER", "INTRO", "OUTRO" }));

        // Crossing "(STOP)" while playing pauses Pro Tools.
        host.bridge->onPTSLTransportStateChanged(true, QStringLiteral("TState_TransportPlaying"));
        host.bridge->onPTSLCursorPositionChanged({ QStringLiteral("290000"), CursorPosition::Samples });
        host.bridge->onPTSLCursorPositionChanged({ QStringLiteral("310000"), CursorPosition::Samples });
        QCOMPARE(mmcUntilNow(host), QStringList { kPause });
    }

    void repliesThatAreNoListKeepTheSetlist_data()
    {
        QTest::addColumn<QString>("reply");
        QTest::newRow("not JSON") << QStringLiteral("<html>");
        QTest::newRow("no memory_locations") << QStringLiteral(R"({"pagination_response":{}})");
        QTest::newRow("memory_locations not an array") << QStringLiteral(R"({"memory_locations":{"a":1}})");
        QTest::newRow("an array") << QStringLiteral("[1,2]");
    }
    void repliesThatAreNoListKeepTheSetlist()
    {
        QFETCH(QString, reply);
        ProtoolsHost& host = newHost();
        host.setLocations(fourSongs());
        QVERIFY(host.open());
        QTRY_COMPARE_WITH_TIMEOUT(trackNames().size(), 4, kLinkTimeoutMs);
        QSignalSpy discarded(host.bridge.get(), &KalderProtoolsBridge::discardedMarkersChanged);
        QVERIFY(m_rig->drainUnit());
        host.bridge->onPTSLMarkerListChanged(reply);
        QCOMPARE(host.bridge->markerList().size(), 4);
        QCOMPARE(discarded.size(), 0);
        // A valid list with nothing kept does clear the unit.
        host.bridge->onPTSLMarkerListChanged(
            QStringLiteral(R"({"memory_locations":[{"name":"x","number":1}]})"));
        QTRY_COMPARE(unit().receivedCount(kTracklistNew), 1);
        QCOMPARE(unit().received(kTracklistNew).first().fields.value(2), QByteArray("0"));
        QCOMPARE(host.bridge->discardedMarkers(), QStringList { "1: x" });
        QCOMPARE(discarded.size(), 1);
    }

    void moreThan120LocationsSend120()
    {
        ProtoolsHost& host = newHost();
        QJsonArray many;
        for (int i = 0; i < 121; ++i)
            many.append(ProtoolsHost::location(QStringLiteral("S%1").arg(i), i + 1, i * 1000));
        host.setLocations(many);
        QVERIFY(host.open());
        QTRY_COMPARE_WITH_TIMEOUT(unit().receivedCount(kTracklistTrack), 120, kLinkTimeoutMs);
        QCOMPARE(unit().received(kTracklistNew).last().fields.value(2), QByteArray("120"));
    }

    void commands_data()
    {
        QTest::addColumn<QString>("setup"); // "", "notReady", "portClosed", "alone", "rates"
        QTest::addColumn<QString>("cursor");
        QTest::addColumn<int>("currentNumber"); // 0: none
        QTest::addColumn<QList<Step>>("steps");
        QTest::addColumn<QStringList>("mmc");
        QTest::addColumn<QList<int>>("requests");
        QTest::addColumn<QString>("description");
        const QList<int> none;
        // The GOTOs' immediate cursor poll is left out: one still under way is not sent twice.
        const QList<int> recall { Peer::GetTransportState, Peer::SelectMemoryLocation };
        const QList<int> lookOnly;
        auto play = [](int source, int index) { return Step { FROM_KALDER_PLAY, { source, index } }; };
        auto bare = [](KalderCommand c, int source = kMaster) { return Step { c, { source } }; };

        QTest::newRow("PLAY, session not ready")
            << "notReady"
            << "0" << 0 << QList<Step> { play(kMaster, 1) } << QStringList() << none << "";
        QTest::newRow("PLAY, port closed")
            << "portClosed"
            << "0" << 0 << QList<Step> { play(kMaster, 1) } << QStringList() << none << "";
        QTest::newRow("PLAY song 2") << ""
                                     << "0" << 0 << QList<Step> { play(kMaster, 1) }
                                     << QStringList { locate(0x20, 59, 53, 0), kPlay } << none
                                     << "PLAY → PTSL Recall Marker";
        QTest::newRow("PLAY at 96 kHz, 30 fps")
            << "rates"
            << "0" << 0 << QList<Step> { play(kMaster, 1) } << QStringList { locate(0x60, 59, 51, 15), kPlay }
            << none << "PLAY → PTSL Recall Marker";
        QTest::newRow("PLAY index = count")
            << ""
            << "0" << 0 << QList<Step> { play(kMaster, 4) } << QStringList() << none << "";
        QTest::newRow("PLAY for both, partner gone")
            << "alone"
            << "0" << 0 << QList<Step> { play(kBoth, 0) } << QStringList { locate(0x20, 59, 51, 0), kPlay }
            << none << "PLAY → PTSL Recall Marker";
        QTest::newRow("PLAY for both") << ""
                                       << "0" << 0 << QList<Step> { play(kBoth, 0) } << QStringList()
                                       << QList<int> { Peer::GetTransportState, Peer::SelectMemoryLocation }
                                       << "PLAY → Sync coordination started (Master)";
        QTest::newRow("PLAY_TRANSPORT") << ""
                                        << "0" << 0 << QList<Step> { bare(FROM_KALDER_PLAY_TRANSPORT) }
                                        << QStringList { kPlay } << none << "PLAY → MMC Play";
        // A marker list applies the observed (stopped) state, so the first STOP plays.
        QTest::newRow("STOP toggles from the observed stop")
            << ""
            << "0" << 0 << QList<Step> { bare(FROM_KALDER_STOP), bare(FROM_KALDER_STOP) }
            << QStringList { kPlay, kPause } << none << "STOP → MMC Pause";
        QTest::newRow("STOP for both always pauses")
            << ""
            << "0" << 0 << QList<Step> { bare(FROM_KALDER_STOP, kBoth), bare(FROM_KALDER_STOP, kBoth) }
            << QStringList { kPause, kPause } << none << "STOP → MMC Pause";
        QTest::newRow("wind forward while playing")
            << "playing"
            << "0" << 0 << QList<Step> { bare(FROM_KALDER_FAST_FWD_START), bare(FROM_KALDER_FAST_FWD_STOP) }
            << QStringList { kFastForward, kPlay } << none << "FAST_FWD_STOP → MMC Play (resume playback)";
        QTest::newRow("wind forward while stopped")
            << ""
            << "0" << 0 << QList<Step> { bare(FROM_KALDER_FAST_FWD_START), bare(FROM_KALDER_FAST_FWD_STOP) }
            << QStringList { kFastForward, kPause } << none
            << "FAST_FWD_STOP → MMC Stop (maintain stopped state)";
        QTest::newRow("rewind while playing")
            << "playing"
            << "0" << 0 << QList<Step> { bare(FROM_KALDER_FAST_RWD_START), bare(FROM_KALDER_FAST_RWD_STOP) }
            << QStringList { kRewind, kPlay } << none << "FAST_RWD_STOP → MMC Play (resume playback)";
        QTest::newRow("NEXT before the first song")
            << ""
            << "0" << 0 << QList<Step> { bare(FROM_KALDER_GOTO_NEXT) } << QStringList() << recall
            << "GOTO_NEXT → PTSL Recall Marker (async)";
        QTest::newRow("NEXT inside song 2")
            << ""
            << "150000" << 0 << QList<Step> { bare(FROM_KALDER_GOTO_NEXT) } << QStringList() << recall
            << "GOTO_NEXT → PTSL Recall Marker (async)";
        QTest::newRow("NEXT on the last song") << ""
                                               << "336000" << 0 << QList<Step> { bare(FROM_KALDER_GOTO_NEXT) }
                                               << QStringList() << lookOnly << "";
        QTest::newRow("NEXT with a timecode cursor")
            << ""
            << "00:00:03:00" << 3 << QList<Step> { bare(FROM_KALDER_GOTO_NEXT) } << QStringList() << recall
            << "GOTO_NEXT → PTSL Recall Marker (async)";
        QTest::newRow("PREV 1000 samples in")
            << ""
            << "241000" << 3 << QList<Step> { bare(FROM_KALDER_GOTO_PREV) } << QStringList() << recall
            << "GOTO_PREV → PTSL Recall Marker (async)";
        QTest::newRow("PREV 1001 samples in")
            << ""
            << "241001" << 3 << QList<Step> { bare(FROM_KALDER_GOTO_PREV) } << QStringList() << recall
            << "GOTO_PREV → PTSL Recall Marker (async)";
        QTest::newRow("unhandled PANIC")
            << ""
            << "0" << 0 << QList<Step> { bare(FROM_KALDER_PANIC) } << QStringList() << none << "";
    }
    void commands()
    {
        QFETCH(QString, setup);
        QFETCH(QString, cursor);
        QFETCH(int, currentNumber);
        QFETCH(QList<Step>, steps);
        QFETCH(QStringList, mmc);
        QFETCH(QList<int>, requests);
        QFETCH(QString, description);
        static const QMap<QString, int> kRecalled { { "NEXT before the first song", 1 },
            { "NEXT inside song 2", 3 }, { "NEXT with a timecode cursor", 4 }, { "PREV 1000 samples in", 2 },
            { "PREV 1001 samples in", 3 }, { "PLAY for both", 1 } };

        ProtoolsHost& host = newHost();
        host.setLocations(fourSongs()); // songs at 1 s, 3 s, 5 s and 7 s
        host.peer.updateSession([&](Peer::Session& s) {
            s.cursor = cursor;
            if (setup == QLatin1String("playing"))
                s.transport = QStringLiteral("TState_TransportPlaying");
            if (setup == QLatin1String("rates")) {
                s.sampleRate = QStringLiteral("SR_96000");
                s.timeCodeRate = QStringLiteral("STCR_Fps30");
            }
        });
        QVERIFY(host.open());
        QTRY_COMPARE_WITH_TIMEOUT(host.bridge->markerList().size(), 4, kLinkTimeoutMs);
        if (setup == QLatin1String("playing"))
            QTRY_COMPARE_WITH_TIMEOUT(lastPlayhead().value(1), QByteArray("2"), kLinkTimeoutMs);
        host.bridge->ptsl()->stopMarkerPolling();
        host.bridge->ptsl()->pollCursorPositionNow();
        QTRY_COMPARE(host.bridge->ptsl()->getCursorPosition().value, cursor);
        if (currentNumber > 0)
            host.bridge->onCurrentMarkerChanged(0, currentNumber);
        if (setup == QLatin1String("notReady"))
            host.bridge->onPTSLSessionStateChanged(false, QStringLiteral("test"));
        if (setup == QLatin1String("alone")) {
            unit().setConnectionStateOverride(kMaster);
            QVERIFY(QTest::qWaitFor([this] { return !master()->areBothDevicesConnected(); }, kLinkTimeoutMs));
        }
        if (setup == QLatin1String("portClosed"))
            host.bridge->closeMmcPort();
        // Requests of polls that were under way reach the peer before this one.
        host.bridge->ptsl()->sendRequest(PTSLManager::GetSubCounterFormat);
        QTRY_COMPARE(host.peer.requestCount(Peer::GetSubCounterFormat), 1);
        host.peer.clearLog();
        QSignalSpy translated(host.bridge.get(), &KalderDAWBridge::commandTranslated);

        for (const Step& step : std::as_const(steps))
            host.bridge->press(step.command, step.params);

        if (kRecalled.contains(QString::fromLatin1(QTest::currentDataTag())))
            QTRY_COMPARE_WITH_TIMEOUT(host.peer.requestCount(Peer::SelectMemoryLocation), 1, kLinkTimeoutMs);
        if (setup != QLatin1String("portClosed"))
            QCOMPARE(mmcUntilNow(host), mmc);
        QList<int> seen;
        for (const Peer::Request& r : host.peer.requests()) {
            if (r.command != Peer::GetTimelineSelection)
                seen << r.command;
        }
        QCOMPARE(seen.mid(0, requests.size()), requests);
        if (!kRecalled.contains(QString::fromLatin1(QTest::currentDataTag())))
            QCOMPARE(seen, requests);
        else
            QCOMPARE(
                QJsonDocument::fromJson(host.peer.requests(Peer::SelectMemoryLocation).first().body.toUtf8())
                    .object()
                    .value("number")
                    .toInt(),
                kRecalled.value(QString::fromLatin1(QTest::currentDataTag())));
        QCOMPARE(translated.isEmpty() ? QString() : translated.last().at(1).toString(), description);
    }

    void recallsStayWithinTheSentEntries_data()
    {
        // 130 locations one ms apart at 1 kHz steps: the unit holds the first 120.
        QTest::addColumn<QString>("cursor");
        QTest::addColumn<int>("currentNumber");
        QTest::addColumn<int>("command");
        QTest::addColumn<bool>("refused");
        QTest::addColumn<int>("recalled"); // 0: none
        QTest::addColumn<QByteArray>("index"); // the index the unit is told; empty: nothing told
        QTest::newRow("NEXT to the last sent entry")
            << "118500" << 119 << int(FROM_KALDER_GOTO_NEXT) << false << 120 << QByteArray("119");
        QTest::newRow("NEXT from the last sent entry")
            << "119500" << 120 << int(FROM_KALDER_GOTO_NEXT) << false << 0 << QByteArray();
        QTest::newRow("NEXT past the sent entries")
            << "128500" << 129 << int(FROM_KALDER_GOTO_NEXT) << false << 0 << QByteArray();
        QTest::newRow("PREV past the sent entries")
            << "125000" << 126 << int(FROM_KALDER_GOTO_PREV) << false << 125 << QByteArray("255");
        // Pro Tools refuses: the unit keeps its marker.
        QTest::newRow("refused recall")
            << "118500" << 119 << int(FROM_KALDER_GOTO_NEXT) << true << 120 << QByteArray();
    }
    void recallsStayWithinTheSentEntries()
    {
        QFETCH(QString, cursor);
        QFETCH(int, currentNumber);
        QFETCH(int, command);
        QFETCH(bool, refused);
        QFETCH(int, recalled);
        QFETCH(QByteArray, index);
        ProtoolsHost& host = newHost();
        QJsonArray many;
        for (int i = 0; i < 130; ++i)
            many.append(ProtoolsHost::location(QStringLiteral("S%1").arg(i), i + 1, i * 1000));
        host.setLocations(many);
        host.peer.updateSession([&](Peer::Session& s) { s.cursor = cursor; });
        QVERIFY(host.open());
        QTRY_COMPARE_WITH_TIMEOUT(host.bridge->markerList().size(), 130, kLinkTimeoutMs);
        host.bridge->ptsl()->stopMarkerPolling();
        host.bridge->ptsl()->pollCursorPositionNow();
        QTRY_COMPARE(host.bridge->ptsl()->getCursorPosition().value, cursor);
        host.bridge->onCurrentMarkerChanged(0, currentNumber);
        const int before = host.bridge->currentIndex();
        QVERIFY(m_rig->drainUnit());
        if (refused)
            host.peer.setFault(
                Peer::SelectMemoryLocation, { Peer::Fault::Fail, QStringLiteral("busy"), 0, 0, 1 });
        host.peer.clearLog();

        host.bridge->press(KalderCommand(command), { kMaster });
        if (recalled > 0) {
            QTRY_COMPARE(host.peer.requestCount(Peer::SelectMemoryLocation), 1);
            QCOMPARE(
                QJsonDocument::fromJson(host.peer.requests(Peer::SelectMemoryLocation).first().body.toUtf8())
                    .object()
                    .value("number")
                    .toInt(),
                recalled);
        }
        // Everything the commands caused has reached the peer and come back once this has.
        QSignalSpy responses(host.bridge->ptsl(), &PTSLManager::responseReceived);
        host.bridge->ptsl()->sendRequest(PTSLManager::GetSubCounterFormat);
        QVERIFY(responses.wait(kLinkTimeoutMs));
        if (recalled == 0)
            QCOMPARE(host.peer.requestCount(Peer::SelectMemoryLocation), 0);
        if (index.isEmpty()) {
            QCOMPARE(host.bridge->currentIndex(), before);
            // Whatever status the unit heard still names the marker it had.
            const int resets = unit().receivedCount(kResetCueScene);
            master()->resetCueScenes();
            QTRY_VERIFY(unit().receivedCount(kResetCueScene) > resets);
            const QByteArray unchanged
                = QByteArray::number(before < KalderDAWBridge::kMaxSetlistEntries ? before : 255);
            for (const auto& status : unit().received(kPlayheadStatus))
                QCOMPARE(status.fields.value(2), unchanged);
        } else {
            QTRY_COMPARE(lastPlayhead().value(2), index);
        }
    }

    // Two NEXT presses within one cursor poll: the second counts from where the
    // first one's recall goes, and so does a third before Pro Tools has reported
    // the new position.
    void quickPressesCountFromTheRecallInFlight()
    {
        ProtoolsHost& host = newHost();
        host.setLocations(fourSongs()); // numbers 1 to 4 at 1 s, 3 s, 5 s and 7 s
        QVERIFY(host.open());
        QTRY_COMPARE_WITH_TIMEOUT(host.bridge->markerList().size(), 4, kLinkTimeoutMs);
        host.bridge->ptsl()->stopMarkerPolling();
        host.peer.clearLog();
        const auto recalled = [&host] {
            QList<int> numbers;
            for (const Peer::Request& r : host.peer.requests(Peer::SelectMemoryLocation))
                numbers << QJsonDocument::fromJson(r.body.toUtf8()).object().value("number").toInt();
            return numbers;
        };

        host.bridge->press(FROM_KALDER_GOTO_NEXT, { kMaster });
        host.bridge->press(FROM_KALDER_GOTO_NEXT, { kMaster });
        QTRY_COMPARE_WITH_TIMEOUT(recalled(), (QList<int> { 1, 2 }), kLinkTimeoutMs);
        QTRY_COMPARE(host.bridge->currentIndex(), 1);
        QTRY_COMPARE(lastPlayhead().value(2), QByteArray("1"));
        host.bridge->press(FROM_KALDER_GOTO_PREV, { kMaster });
        QTRY_COMPARE_WITH_TIMEOUT(recalled(), (QList<int> { 1, 2, 1 }), kLinkTimeoutMs);
    }

    // A recall that lands after the list changed under it tells the unit the
    // location's index in the new list, not the old index (past the new end: 255).
    void recallLandingOnAChangedListSendsTheNewIndex()
    {
        ProtoolsHost& host = newHost();
        host.setLocations(fourSongs());
        host.peer.updateSession([](Peer::Session& s) { s.cursor = QStringLiteral("300000"); }); // in song 3
        QVERIFY(host.open());
        QTRY_COMPARE_WITH_TIMEOUT(host.bridge->markerList().size(), 4, kLinkTimeoutMs);
        host.bridge->ptsl()->stopMarkerPolling();
        host.bridge->ptsl()->pollCursorPositionNow();
        QTRY_COMPARE(host.bridge->ptsl()->getCursorPosition().value, QStringLiteral("300000"));
        host.peer.holdReplies(Peer::SelectMemoryLocation);
        host.bridge->press(FROM_KALDER_GOTO_NEXT, { kMaster });
        QTRY_COMPARE_WITH_TIMEOUT(host.peer.heldReplyCount(Peer::SelectMemoryLocation), 1, kLinkTimeoutMs);

        // Another session: location 4 alone.
        host.setLocations(QJsonArray { ProtoolsHost::location(QStringLiteral("Song 4"), 4, 48000) });
        host.deliverLocations();
        QVERIFY(m_rig->drainUnit());
        host.peer.releaseHeldReplies(Peer::SelectMemoryLocation);
        QTRY_COMPARE_WITH_TIMEOUT(lastPlayhead().value(2), QByteArray("0"), kLinkTimeoutMs);
        QCOMPARE(host.bridge->currentIndex(), 0);
        for (const auto& status : unit().received(kPlayheadStatus))
            QCOMPARE(status.fields.value(2), QByteArray("0"));
    }

    // The session closes: its songs leave the unit, told once however many polls
    // report it; a PLAY before the next session's rates are loaded is refused
    // instead of locating to 00:00:00:00.
    void closedSessionClearsTheUnitAndPlayWaitsForTheRates()
    {
        ProtoolsHost& host = newHost();
        host.setLocations(fourSongs());
        PTSLManager* ptsl = host.bridge->ptsl();
        ptsl->setTimeSource(host.clock);
        QSignalSpy states(ptsl, &PTSLManager::sessionStateChanged);
        QVERIFY(host.open(false));
        QTRY_VERIFY_WITH_TIMEOUT(
            sessionReports(states, ProtoolsHost::kParametersReadyText) > 0, kLinkTimeoutMs);
        host.clock->advanceMs(PTSLManager::kSlowPollIntervalMs);
        QTRY_COMPARE_WITH_TIMEOUT(trackNames().size(), 4, kLinkTimeoutMs);
        QVERIFY(m_rig->drainUnit());

        host.peer.updateSession([](Peer::Session& s) { s.open = false; });
        for (int poll = 1; poll <= 3; ++poll) {
            host.clock->advanceMs(PTSLManager::kSlowPollIntervalMs);
            QTRY_VERIFY_WITH_TIMEOUT(
                sessionReports(states, "No session open in Pro Tools") >= poll, kLinkTimeoutMs);
        }
        QVERIFY(host.bridge->markerList().isEmpty());
        QVERIFY(m_rig->settleUnit());
        QCOMPARE(unit().receivedCount(kTracklistNew), 1);
        QCOMPARE(trackNames(), QStringList());

        // A new session whose sample rate is slow to come.
        host.peer.holdReplies(Peer::GetSessionSampleRate);
        host.peer.updateSession([](Peer::Session& s) {
            s.open = true;
            s.name = QStringLiteral("Second show");
        });
        host.clock->advanceMs(PTSLManager::kSlowPollIntervalMs);
        QTRY_VERIFY_WITH_TIMEOUT(sessionReports(states, "Session open and ready") >= 2, kLinkTimeoutMs);
        QTRY_COMPARE_WITH_TIMEOUT(host.peer.heldReplyCount(Peer::GetSessionSampleRate), 1, kLinkTimeoutMs);
        host.deliverLocations();
        QCOMPARE(host.bridge->markerList().size(), 4);
        {
            LogCapture log;
            host.bridge->press(FROM_KALDER_PLAY, { kMaster, 1 });
            QCOMPARE(mmcUntilNow(host), QStringList());
            // Judged before anything goes out: the session's rates are part of its readiness.
            QCOMPARE(host.bridge->notSentNotice(),
                QStringLiteral("PLAY not sent: the Pro Tools session is not ready"));
        }

        host.peer.releaseHeldReplies(Peer::GetSessionSampleRate);
        QTRY_VERIFY_WITH_TIMEOUT(ptsl->isSessionReady(), kLinkTimeoutMs);
        host.bridge->press(FROM_KALDER_PLAY, { kMaster, 1 });
        // The sentinel of the first look is already in: wait for the messages themselves.
        QTRY_COMPARE(mmcUntilNow(host), (QStringList { locate(0x20, 59, 53, 0), kPlay }));
    }

    // Pro Tools counts a marker's samples from the session start: the Locate is the
    // start plus the marker's position, in the session's rate, whose code is in the
    // hours byte. Worked out by hand: at 29.97 drop, 10 s are 299.7 frames past
    // 01:00:00;00, so 01:00:09;29 and 70 hundredths; at 23.976 and 44.1 kHz, 10 s are
    // 239.76 frames, so 10:00:09:23 and 76.
    void locateCountsFromTheSessionStart_data()
    {
        QTest::addColumn<QString>("sampleRate");
        QTest::addColumn<QString>("timeCodeRate");
        QTest::addColumn<QString>("start");
        QTest::addColumn<qint64>("marker");
        QTest::addColumn<QString>("locate");
        QTest::newRow("marker at the session start") << "SR_48000"
                                                     << "STCR_Fps25"
                                                     << "01:00:00:00" << qint64(0) << locate(0x21, 0, 0, 0);
        QTest::newRow("marker 10 s in") << "SR_48000"
                                        << "STCR_Fps25"
                                        << "01:00:00:00" << qint64(480000) << locate(0x21, 0, 10, 0);
        QTest::newRow("29.97 drop") << "SR_48000"
                                    << "STCR_Fps2997Drop"
                                    << "01:00:00;00" << qint64(480000) << locate(0x41, 0, 9, 29, 70);
        QTest::newRow("23.976 at 44.1 kHz") << "SR_44100"
                                            << "STCR_Fps23976"
                                            << "10:00:00:00" << qint64(441000) << locate(0x0A, 0, 9, 23, 76);
        QTest::newRow("30 at 96 kHz") << "SR_96000"
                                      << "STCR_Fps30"
                                      << "00:59:50:00" << qint64(144000) << locate(0x60, 59, 51, 15);
        QTest::newRow("past midnight at 192 kHz")
            << "SR_192000"
            << "STCR_Fps25"
            << "23:59:55:00" << qint64(1920000) << locate(0x20, 0, 5, 0);
        QTest::newRow("24 at 88.2 kHz") << "SR_88200"
                                        << "STCR_Fps24"
                                        << "00:00:00:00" << qint64(88200 * 3 + 3675) << locate(0x00, 0, 3, 1);
    }
    void locateCountsFromTheSessionStart()
    {
        QFETCH(QString, sampleRate);
        QFETCH(QString, timeCodeRate);
        QFETCH(QString, start);
        QFETCH(qint64, marker);
        QFETCH(QString, locate);
        ProtoolsHost& host = newHost();
        host.setLocations({ ProtoolsHost::location(QStringLiteral("Song 1"), 1, marker) });
        host.peer.updateSession([&](Peer::Session& s) {
            s.sampleRate = sampleRate;
            s.timeCodeRate = timeCodeRate;
            s.startTime = start;
        });
        QVERIFY(host.open());
        QTRY_COMPARE_WITH_TIMEOUT(host.bridge->markerList().size(), 1, kLinkTimeoutMs);
        QTRY_VERIFY_WITH_TIMEOUT(host.bridge->ptsl()->isSessionReady(), kLinkTimeoutMs);
        unit().setConnectionStateOverride(kMaster);
        QVERIFY(QTest::qWaitFor([this] { return !master()->areBothDevicesConnected(); }, kLinkTimeoutMs));
        host.bridge->press(FROM_KALDER_PLAY, { kMaster, 0 });
        QCOMPARE(mmcUntilNow(host), (QStringList { locate, kPlay }));
    }

    void currentMarkerFollowsTheList_data()
    {
        // Songs at 1, 3, 5 and 7 s; the playhead at 5.5 s, in the song that starts at 5 s.
        QTest::addColumn<QList<int>>("numbers"); // of the songs, in timeline order
        QTest::addColumn<int>("sortMode");
        QTest::addColumn<QString>("change");
        QTest::addColumn<int>("indexBefore");
        QTest::addColumn<int>("indexAfter");
        const int byNumber = int(IProtoolsBridgeOptions::SORT_BY_NUMBER);
        const int byTime = int(IProtoolsBridgeOptions::SORT_BY_START_TIME);
        QTest::newRow("location added before") << QList<int> { 1, 2, 3, 4 } << byTime << "add" << 2 << 3;
        QTest::newRow("location removed before")
            << QList<int> { 1, 2, 3, 4 } << byNumber << "remove" << 2 << 1;
        QTest::newRow("sort mode changed") << QList<int> { 4, 3, 2, 1 } << byNumber << "sort" << 1 << 2;
    }
    void currentMarkerFollowsTheList()
    {
        QFETCH(QList<int>, numbers);
        QFETCH(int, sortMode);
        QFETCH(QString, change);
        QFETCH(int, indexBefore);
        QFETCH(int, indexAfter);
        ProtoolsHost& host = newHost();
        QJsonArray songs;
        for (int i = 0; i < numbers.size(); ++i)
            songs.append(ProtoolsHost::location(
                QStringLiteral("Song %1").arg(i + 1), numbers[i], 48000 * (2 * i + 1)));
        host.setLocations(songs);
        host.peer.updateSession([](Peer::Session& s) { s.cursor = QStringLiteral("264000"); });
        host.bridge->setMarkerSortMode(IProtoolsBridgeOptions::MarkerSortMode(sortMode));
        QVERIFY(host.open());
        QTRY_COMPARE_WITH_TIMEOUT(host.bridge->currentIndex(), indexBefore, kLinkTimeoutMs);
        QTRY_COMPARE_WITH_TIMEOUT(lastPlayhead().value(2), QByteArray::number(indexBefore), kLinkTimeoutMs);

        if (change == QLatin1String("sort")) {
            host.bridge->setMarkerSortMode(IProtoolsBridgeOptions::SORT_BY_START_TIME);
        } else {
            if (change == QLatin1String("add"))
                songs.prepend(ProtoolsHost::location(QStringLiteral("Added"), 9, 24000));
            else
                songs.removeFirst();
            host.setLocations(songs);
            host.deliverLocations();
        }
        QCOMPARE(host.bridge->currentIndex(), indexAfter);
        QTRY_COMPARE(lastPlayhead().value(2), QByteArray::number(indexAfter));
    }

    void positionFindsTheMarkerAtOrBefore_data()
    {
        // By number: 1 @ 5000, 2 @ 1000, 3 @ 5000, 4 @ 9000; the position's marker by start.
        QTest::addColumn<qint64>("position");
        QTest::addColumn<int>("index");
        QTest::newRow("before the first") << qint64(999) << -1;
        QTest::newRow("on the earliest") << qint64(1000) << 1;
        QTest::newRow("tie: the later in the list") << qint64(5000) << 2;
        QTest::newRow("between") << qint64(8999) << 2;
        QTest::newRow("past the last") << qint64(1000000) << 3;
    }
    void positionFindsTheMarkerAtOrBefore()
    {
        QFETCH(qint64, position);
        QFETCH(int, index);
        ProbeBridge bridge([] { return nullptr; });
        QJsonArray list;
        for (const auto& [number, start] : { std::pair { 1, 5000 }, { 2, 1000 }, { 3, 5000 }, { 4, 9000 } })
            list.append(ProtoolsHost::location(QStringLiteral("S%1").arg(number), number, start));
        bridge.onPTSLMarkerListChanged(
            QString::fromUtf8(QJsonDocument(QJsonObject { { "memory_locations", list } }).toJson()));
        bridge.onPositionChanged(3000, QStringLiteral("test")); // some marker first, so every row is a change
        bridge.onPositionChanged(position, QStringLiteral("test"));
        QCOMPARE(bridge.currentIndex(), index);
    }

    void sessionOpenedAfterRegistrationBringsTheLinkUp()
    {
        ProtoolsHost& host = newHost();
        host.setLocations(fourSongs());
        host.peer.updateSession([](Peer::Session& s) { s.open = false; });
        host.bridge->ptsl()->setTimeSource(host.clock);
        QVERIFY(host.open(false));
        QTRY_VERIFY_WITH_TIMEOUT(host.bridge->ptsl()->isConnected(), kLinkTimeoutMs);
        QTRY_VERIFY(!host.bridge->ptsl()->isConnecting());
        QTRY_COMPARE(host.peer.requestCount(Peer::GetSessionStartTime), 1);
        QVERIFY(!host.bridge->isDAWConnected());

        host.peer.updateSession([](Peer::Session& s) { s.open = true; });
        host.clock->advanceMs(5000);
        QTRY_COMPARE_WITH_TIMEOUT(
            host.bridge->getConnectionStatus(), KalderDAWBridge::BOTH_CONNECTED, kLinkTimeoutMs);
        QTRY_COMPARE_WITH_TIMEOUT(trackNames().size(), 4, kLinkTimeoutMs);
    }

    // Every poll of a Pro Tools without a session reports it again (every 5 s):
    // the bridge logs it once per change of state.
    void closedSessionIsLoggedOncePerChange()
    {
        ProtoolsHost& host = newHost();
        host.peer.updateSession([](Peer::Session& s) { s.open = false; });
        host.bridge->ptsl()->setTimeSource(host.clock);
        QSignalSpy states(host.bridge->ptsl(), &PTSLManager::sessionStateChanged);
        QSignalSpy links(host.bridge->ptsl(), &PTSLManager::connectionStatusChanged);
        LogCapture log;
        QVERIFY(host.open(false));
        // The link is up on the library's thread first; the name poll starts only
        // with its report here, and a clock step before that would find no poll.
        QTRY_VERIFY_WITH_TIMEOUT(!links.isEmpty() && links.last().value(0).toBool(), kLinkTimeoutMs);
        for (int poll = 1; poll <= 3; ++poll) {
            host.clock->advanceMs(5000);
            QTRY_VERIFY_WITH_TIMEOUT(
                sessionReports(states, "No session open in Pro Tools") >= poll, kLinkTimeoutMs);
        }
        QCOMPARE(log.count(QtInfoMsg, "PTSL session state: not ready - No session open in Pro Tools"), 1);

        host.peer.updateSession([](Peer::Session& s) { s.open = true; });
        host.clock->advanceMs(5000);
        QTRY_COMPARE_WITH_TIMEOUT(
            host.bridge->getConnectionStatus(), KalderDAWBridge::BOTH_CONNECTED, kLinkTimeoutMs);
        QVERIFY(log.contains(QtInfoMsg, "PTSL session state: ready"));
    }

    // A frozen Pro Tools keeps its port open and answers nothing: past the limit
    // the link is not responding, the unit is told no DAW as on a drop, one
    // warning is logged; all comes back with the answers.
    void frozenProToolsIsNotResponding()
    {
        ProtoolsHost& host = newHost();
        host.setLocations(fourSongs());
        PTSLManager* ptsl = host.bridge->ptsl();
        ptsl->setTimeSource(host.clock);
        QSignalSpy states(ptsl, &PTSLManager::sessionStateChanged);
        QVERIFY(host.open(false));
        QTRY_VERIFY_WITH_TIMEOUT(
            sessionReports(states, ProtoolsHost::kParametersReadyText) > 0, kLinkTimeoutMs);
        host.clock->advanceMs(PTSLManager::kSlowPollIntervalMs); // the session-name poll finds the session
        QTRY_COMPARE_WITH_TIMEOUT(
            host.bridge->getConnectionStatus(), KalderDAWBridge::BOTH_CONNECTED, kLinkTimeoutMs);
        QTRY_COMPARE_WITH_TIMEOUT(lastPingDaw(), QByteArray("2"), kLinkTimeoutMs);
        QSignalSpy responses(ptsl, &PTSLManager::responseReceived);
        ptsl->sendRequest(PTSLManager::GetSubCounterFormat); // every earlier reply is in before it
        QVERIFY(responses.wait(kLinkTimeoutMs));
        const QList<int> polls { Peer::GetTimelineSelection, Peer::GetTransportState,
            Peer::GetMemoryLocations, Peer::GetSessionName };
        for (int command : polls)
            host.peer.holdReplies(command);
        LogCapture log;

        host.clock->advanceMs(PTSLManager::kFastPollIntervalMs + PTSLManager::kNotRespondingMs);
        QCOMPARE(host.bridge->getConnectionStatus(), KalderDAWBridge::BOTH_CONNECTED);
        host.clock->advanceMs(PTSLManager::kFastPollIntervalMs);
        QCOMPARE(host.bridge->getConnectionStatus(), KalderDAWBridge::KALDER_ONLY);
        QTRY_COMPARE_WITH_TIMEOUT(lastPingDaw(), QByteArray("0"), kLinkTimeoutMs);
        host.clock->advanceMs(4 * PTSLManager::kNotRespondingMs);
        QCOMPARE(log.count(QtWarningMsg, QStringLiteral("Pro Tools is not responding")), 1);

        for (int command : polls)
            host.peer.releaseHeldReplies(command);
        QTRY_COMPARE_WITH_TIMEOUT(
            host.bridge->getConnectionStatus(), KalderDAWBridge::BOTH_CONNECTED, kLinkTimeoutMs);
        QTRY_COMPARE_WITH_TIMEOUT(lastPingDaw(), QByteArray("2"), kLinkTimeoutMs);
    }

    // The unit is unplugged mid-show and plugged back: the bridge sends it the
    // whole setlist and where Pro Tools is, as at the first bind, not only its
    // DAW mode and playhead.
    void unitPluggedBackGetsTheSetlistAndPosition()
    {
        ProtoolsHost& host = boundHost();
        host.setLocations(fourSongs());
        host.peer.updateSession([](Peer::Session& s) { s.cursor = QStringLiteral("300000"); }); // in song 3
        QVERIFY(host.open());
        QTRY_COMPARE_WITH_TIMEOUT(trackNames().size(), 4, kLinkTimeoutMs);
        QTRY_COMPARE_WITH_TIMEOUT(lastPlayhead().value(2), QByteArray("2"), kLinkTimeoutMs);
        host.bridge->ptsl()->stopMarkerPolling(); // nothing else sends the list meanwhile

        host.bridge->setDeviceController(nullptr);
        m_bound = nullptr;
        host.bridge->refreshKalderConnection();
        QVERIFY(m_rig->drainUnit());
        m_bound = master();
        host.bridge->refreshKalderConnection();
        QTRY_COMPARE_WITH_TIMEOUT(
            trackNames(), (QStringList { "SONG 1", "SONG 2", "SONG 3", "SONG 4" }), kLinkTimeoutMs);
        QCOMPARE(unit().receivedCount(kTracklistNew), 1);
        QTRY_COMPARE(lastPlayhead().value(2), QByteArray("2"));
        QTRY_COMPARE(lastPingDaw(), QByteArray("2"));
    }

    // Pro Tools freezes with its port open. A GOTO pressed just before the freeze
    // is seen (its transport check goes unanswered) or pressed once Pro Tools is
    // known not to respond is not sent: a warning, the bridge page's notice. Once
    // Pro Tools answers again the next press counts from where Pro Tools is, not
    // from the target of the press that was lost.
    void pressDuringAFreezeIsNotSentAndTheNextCountsFromProTools_data()
    {
        QTest::addColumn<int>("freezeMs");
        QTest::addColumn<bool>("pressBeforeTheFreezeIsSeen");
        for (const int seconds : { 5, 20, 60 }) {
            QTest::addRow("%d s, press before it is seen", seconds) << seconds * 1000 << true;
            QTest::addRow("%d s, press during it", seconds) << seconds * 1000 << false;
        }
    }
    void pressDuringAFreezeIsNotSentAndTheNextCountsFromProTools()
    {
        QFETCH(int, freezeMs);
        QFETCH(bool, pressBeforeTheFreezeIsSeen);
        ProtoolsHost& host = newHost();
        host.setLocations(fourSongs()); // numbers 1 to 4 at 1 s, 3 s, 5 s and 7 s
        host.peer.updateSession([](Peer::Session& s) { s.cursor = QStringLiteral("300000"); }); // in song 3
        PTSLManager* ptsl = host.bridge->ptsl();
        ptsl->setTimeSource(host.clock);
        // The library's own time-out, in real time, ends the unanswered requests;
        // long enough that the virtual clock sees them awaited first.
        ptsl->setClientFactory([](const PTSLC_CPP::ClientConfig& config) {
            PTSLC_CPP::ClientConfig shorter = config;
            shorter.requestTimeoutMs = kLibraryTimeoutMs;
            return std::make_unique<PTSLC_CPP::CppPTSLClient>(shorter);
        });
        QSignalSpy states(ptsl, &PTSLManager::sessionStateChanged);
        QVERIFY(host.open(false));
        QTRY_VERIFY_WITH_TIMEOUT(
            sessionReports(states, ProtoolsHost::kParametersReadyText) > 0, kLinkTimeoutMs);
        host.clock->advanceMs(PTSLManager::kSlowPollIntervalMs); // the session-name poll finds the session
        QTRY_COMPARE_WITH_TIMEOUT(host.bridge->markerList().size(), 4, kLinkTimeoutMs);
        QTRY_COMPARE_WITH_TIMEOUT(
            host.bridge->getConnectionStatus(), KalderDAWBridge::BOTH_CONNECTED, kLinkTimeoutMs);
        ptsl->pollCursorPositionNow();
        QTRY_COMPARE(ptsl->getCursorPosition().value, QStringLiteral("300000"));
        QSignalSpy notSent(host.bridge.get(), &KalderDAWBridge::commandNotSent);
        LogCapture log;
        const QList<int> all { Peer::GetTimelineSelection, Peer::GetTransportState, Peer::GetMemoryLocations,
            Peer::GetSessionName, Peer::SelectMemoryLocation, Peer::GetSessionSampleRate,
            Peer::GetSessionTimeCodeRate, Peer::GetSessionStartTime };
        for (int command : all)
            host.peer.holdReplies(command);
        host.peer.clearLog();

        if (pressBeforeTheFreezeIsSeen) {
            host.bridge->press(FROM_KALDER_GOTO_NEXT, { kMaster });
            // A transport poll still on its way when the replies were held (a busy
            // machine) is held beside the press's check.
            QTRY_VERIFY(host.peer.heldReplyCount(Peer::GetTransportState) >= 1);
            QVERIFY(notSent.wait(kLinkTimeoutMs)); // the library's time-out ends the check
        }
        // Past the limit the link is not responding. A reply already on the wire when
        // the replies were held may still land after the first steps on a busy
        // machine and count as an answer, so the clock steps on until the fall.
        host.clock->advanceMs(PTSLManager::kFastPollIntervalMs + PTSLManager::kNotRespondingMs);
        QVERIFY(QTest::qWaitFor(
            [&] {
                host.clock->advanceMs(PTSLManager::kFastPollIntervalMs);
                return host.bridge->getConnectionStatus() == KalderDAWBridge::KALDER_ONLY;
            },
            kLinkTimeoutMs));
        if (!pressBeforeTheFreezeIsSeen) {
            host.bridge->press(FROM_KALDER_GOTO_NEXT, { kMaster });
            QCOMPARE(notSent.size(), 1);
        }
        QCOMPARE(notSent.size(), 1);
        QCOMPARE(notSent.at(0).at(0).toString(), QStringLiteral("NEXT"));
        QCOMPARE(notSent.at(0).at(1).toString(), QStringLiteral("Pro Tools is not responding"));
        QCOMPARE(log.count(QtWarningMsg, QStringLiteral("NEXT not sent: Pro Tools is not responding")), 1);
        for (int elapsed = 2 * PTSLManager::kFastPollIntervalMs + PTSLManager::kNotRespondingMs;
             elapsed < freezeMs; elapsed += PTSLManager::kFastPollIntervalMs)
            host.clock->advanceMs(PTSLManager::kFastPollIntervalMs);
        QCOMPARE(host.peer.requestCount(Peer::SelectMemoryLocation), 0);

        // Pro Tools answers again: its playhead stayed in song 3.
        for (int command : all)
            host.peer.releaseHeldReplies(command);
        QVERIFY(QTest::qWaitFor(
            [&] {
                host.clock->advanceMs(PTSLManager::kFastPollIntervalMs);
                return host.bridge->getConnectionStatus() == KalderDAWBridge::BOTH_CONNECTED;
            },
            kLinkTimeoutMs));
        host.peer.clearLog();
        host.bridge->press(FROM_KALDER_GOTO_NEXT, { kMaster });
        QTRY_COMPARE_WITH_TIMEOUT(host.peer.requestCount(Peer::SelectMemoryLocation), 1, kLinkTimeoutMs);
        QCOMPARE(QJsonDocument::fromJson(host.peer.requests(Peer::SelectMemoryLocation).first().body.toUtf8())
                     .object()
                     .value("number")
                     .toInt(),
            4);
        QTRY_COMPARE(host.bridge->currentIndex(), 3);
        QCOMPARE(notSent.size(), 1);
    }

    // A press Pro Tools cannot take now (its link down, or known frozen) is told
    // at once with the reason; nothing goes out as MMC or as a recall, so no MMC
    // Play lands in a frozen Pro Tools to start the show late.
    void pressesProToolsCannotTakeAreTold_data()
    {
        QTest::addColumn<bool>("frozen");
        QTest::addColumn<int>("command");
        QTest::addColumn<QVariantList>("params");
        QTest::addColumn<QString>("notice");
        const QString down = QStringLiteral(" not sent: Pro Tools is not connected");
        const QString frozen = QStringLiteral(" not sent: Pro Tools is not responding");
        QTest::newRow("link down, next")
            << false << int(FROM_KALDER_GOTO_NEXT) << QVariantList { kMaster } << "NEXT" + down;
        QTest::newRow("link down, play a song")
            << false << int(FROM_KALDER_PLAY) << QVariantList { kMaster, 1 } << "PLAY" + down;
        QTest::newRow("frozen, play") << true << int(FROM_KALDER_PLAY_TRANSPORT) << QVariantList { kMaster }
                                      << "PLAY_TRANSPORT" + frozen;
        QTest::newRow("frozen, stop")
            << true << int(FROM_KALDER_STOP) << QVariantList { kMaster } << "STOP" + frozen;
    }
    void pressesProToolsCannotTakeAreTold()
    {
        QFETCH(bool, frozen);
        QFETCH(int, command);
        QFETCH(QVariantList, params);
        QFETCH(QString, notice);
        ProtoolsHost& host = newHost();
        QVERIFY(linkOnClock(host));
        if (frozen) {
            QVERIFY(freeze(host));
        } else {
            host.peer.close();
            QTRY_VERIFY_WITH_TIMEOUT(!host.bridge->ptsl()->isConnected(), kLinkTimeoutMs);
        }
        const QStringList before = mmcUntilNow(host);
        host.peer.clearLog();
        QSignalSpy told(host.bridge.get(), &KalderDAWBridge::commandNotSent);
        host.bridge->press(KalderCommand(command), params);
        QCOMPARE(told.size(), 1);
        QCOMPARE(host.bridge->notSentNotice(), notice);
        QCOMPARE(mmcUntilNow(host), before);
        QCOMPARE(host.peer.requestCount(Peer::SelectMemoryLocation), 0);
    }

    // The marker list changed under the press: Pro Tools refuses the recall. The
    // press is told, Pro Tools' own error reaches the page, and the unit stays
    // where Pro Tools is.
    void aRecallProToolsRefusesIsTold()
    {
        ProtoolsHost& host = newHost();
        QVERIFY(linkOnClock(host));
        QJsonArray threeSongs = fourSongs();
        threeSongs.removeLast();
        host.setLocations(threeSongs); // the bridge still holds song 4
        QSignalSpy errors(host.bridge.get(), &KalderDAWBridge::bridgeError);
        host.bridge->press(FROM_KALDER_GOTO_NEXT, { kMaster });
        QTRY_COMPARE_WITH_TIMEOUT(host.bridge->notSentNotice(),
            QStringLiteral("NEXT not sent: refused by Pro Tools"), kLinkTimeoutMs);
        QTRY_VERIFY(!errors.isEmpty());
        QVERIFY2(errors.last().at(0).toString().contains(QLatin1String("no memory location 4")),
            qPrintable(errors.last().at(0).toString()));
        QCOMPARE(host.bridge->currentIndex(), 2);
    }

    // Pro Tools holds a recall past the library's time-out: the press is told
    // "not sent". Pro Tools then performs it after all: the unit moves to the song
    // and the notice goes, since the press was carried out.
    void aHeldRecallCarriedOutLateTakesItsNoticeBack()
    {
        ProtoolsHost& host = newHost();
        QVERIFY(linkOnClock(host));
        host.peer.holdReplies(Peer::SelectMemoryLocation);
        QSignalSpy told(host.bridge.get(), &KalderDAWBridge::commandNotSent);
        QSignalSpy carried(host.bridge.get(), &KalderDAWBridge::commandCarriedOut);
        QVERIFY(host.bridge->takesPresses());
        host.bridge->press(FROM_KALDER_GOTO_NEXT, { kMaster });
        // The library's time-out or the freeze rule, whichever a busy machine
        // reaches first: either way the press is told as not sent.
        QVERIFY(pollUntil(host, [&] { return !told.isEmpty(); }));
        QCOMPARE(host.bridge->notSentNotice(), QStringLiteral("NEXT not sent: Pro Tools is not responding"));
        QCOMPARE(carried.size(), 0);

        host.peer.releaseHeldReplies(Peer::SelectMemoryLocation); // song 4's recall, performed now
        QVERIFY(pollUntil(host, [&] { return host.bridge->notSentNotice().isEmpty(); }));
        QCOMPARE(carried.size(), 1);
        QTRY_COMPARE(lastPlayhead().value(2), QByteArray("3"));
        QCOMPARE(host.bridge->pressesAwaitingOutcome(), 0);
    }

    // Pro Tools is killed and started again with its cursor somewhere: once the
    // new link is up, the unit's song is the one Pro Tools stands in, also when
    // the new cursor equals the last one heard before the drop. Before the kill a
    // NEXT moved the unit to song 4, and Pro Tools died before its cursor told so.
    void afterARestartTheUnitsSongIsProTools_data()
    {
        QTest::addColumn<QString>("cursorAfter");
        QTest::addColumn<QByteArray>("track");
        QTest::newRow("back where it was last heard, song 3") << "300000" << QByteArray("2");
        QTest::newRow("moved to song 2") << "150000" << QByteArray("1");
    }
    void afterARestartTheUnitsSongIsProTools()
    {
        QFETCH(QString, cursorAfter);
        QFETCH(QByteArray, track);
        ProtoolsHost& host = newHost();
        QVERIFY(linkOnClock(host));
        host.bridge->press(FROM_KALDER_GOTO_NEXT, { kMaster });
        QTRY_COMPARE_WITH_TIMEOUT(lastPlayhead().value(2), QByteArray("3"), kLinkTimeoutMs);

        host.peer.close();
        QTRY_VERIFY_WITH_TIMEOUT(!host.bridge->isDAWConnected(), kLinkTimeoutMs);
        host.peer.updateSession([&](Peer::Session& s) { s.cursor = cursorAfter; });
        QVERIFY(host.peer.listen());
        QVERIFY(pollUntil(host, [&] {
            return host.bridge->markerList().size() == 4
                && host.bridge->ptsl()->getCursorPosition().value == cursorAfter
                && lastPlayhead().value(2) == track;
        }));
    }

    // Show-like runs: presses in random order, at random moments (playing,
    // mid-recall, mid-marker-list, right after a connect), among freezes of Pro
    // Tools (0.2-10 s), kills and restarts, on the virtual clock. After every step
    // each press was carried out or told once the link has settled, a freeze
    // reaches the status within 2 s of virtual time, and the unit's DAW code is
    // Pro Tools' state at the end. A failure names its seed (TALVIX_SHOW_SEED
    // replays it).
    void randomShowsEndEveryPress()
    {
        static const QList<QPair<KalderCommand, QVariantList>> kPresses { { FROM_KALDER_GOTO_NEXT,
                                                                              { kMaster } },
            { FROM_KALDER_GOTO_PREV, { kMaster } }, { FROM_KALDER_PLAY, { kMaster, 1 } },
            { FROM_KALDER_PLAY_TRANSPORT, { kMaster } }, { FROM_KALDER_STOP, { kMaster } } };
        constexpr int kSteps = 12;
        constexpr int kStatusWithinMs = 2000;
        const QList<int> kAllCommands { Peer::GetTimelineSelection, Peer::GetTransportState,
            Peer::GetMemoryLocations, Peer::GetSessionName, Peer::SelectMemoryLocation,
            Peer::GetSessionSampleRate, Peer::GetSessionTimeCodeRate, Peer::GetSessionStartTime };
        const QList<int> kPolls { Peer::GetTimelineSelection, Peer::GetTransportState };
        ShowTally tally;
        const QList<quint32> seeds = showSeeds(2);
        for (const quint32 seed : seeds) {
            QRandomGenerator rng(seed);
            ProtoolsHost* live = &newHost();
            QVERIFY2(linkOnClock(*live), QByteArray("seed ") + QByteArray::number(seed));
            const auto press = [&] {
                const auto& [command, params] = kPresses.at(int(rng.bounded(kPresses.size())));
                live->bridge->press(command, params);
            };
            // Every press taken has ended once nothing is in flight any more.
            const auto settled = [&] {
                return pollUntil(*live, [&] {
                    const KalderDAWBridge::PressTally t = live->bridge->pressTally();
                    return live->bridge->pressesAwaitingOutcome() == 0 && t.carriedOut + t.notSent == t.taken;
                });
            };
            for (int step = 0; step < kSteps; ++step) {
                ProtoolsHost& host = *live;
                const QByteArray at = QStringLiteral("seed %1, step %2").arg(seed).arg(step).toUtf8();
                const int roll = int(rng.bounded(100));
                if (roll >= 70 && roll < 80) {
                    // One reply lost among answered ones, a press around it: the
                    // kind is asked again and the press ends either way. (That
                    // Pro Tools stays responding is the manager's own test: here
                    // the virtual clock may run ahead of the replies.)
                    host.peer.setFault(
                        kPolls.at(int(rng.bounded(kPolls.size()))), { Peer::Fault::Silent, {}, 0, 0, 1 });
                    press();
                    QVERIFY2(pollUntil(host,
                                 [&] {
                                     return host.bridge->getConnectionStatus()
                                         == KalderDAWBridge::BOTH_CONNECTED;
                                 }),
                        at);
                } else if (roll >= 80 && roll < 90) {
                    // A DAW switch with a recall held and a press still queued:
                    // both end before the bridge goes, and a new one takes over.
                    host.peer.holdReplies(Peer::SelectMemoryLocation);
                    host.bridge->press(FROM_KALDER_GOTO_NEXT, { kMaster });
                    ProbeBridge* bridge = host.bridge.get();
                    QMetaObject::invokeMethod(
                        bridge, [bridge] { bridge->press(FROM_KALDER_GOTO_PREV, { kMaster }); },
                        Qt::QueuedConnection);
                    host.bridge->closePresses(QStringLiteral("the DAW was switched"));
                    const KalderDAWBridge::PressTally t = host.bridge->pressTally();
                    QVERIFY2(
                        host.bridge->pressesAwaitingOutcome() == 0 && t.carriedOut + t.notSent == t.taken,
                        at);
                    host.peer.releaseHeldReplies(Peer::SelectMemoryLocation);
                    tally.add(t);
                    live = &newHost();
                    QVERIFY2(linkOnClock(*live), at);
                    continue;
                } else if (roll < 40) {
                    press();
                    if (rng.bounded(2) == 0)
                        press(); // mid-recall
                } else if (roll < 55) {
                    // Mid-marker-list: Pro Tools' list changes under a press.
                    QJsonArray songs = fourSongs();
                    if (rng.bounded(2) == 0)
                        songs.removeLast();
                    host.setLocations(songs);
                    press();
                    host.deliverLocations();
                } else if (roll < 70) {
                    if (rng.bounded(2) == 0)
                        press(); // just before the freeze
                    const int freezeMs = int(rng.bounded(200, 10001));
                    for (int command : kAllCommands)
                        host.peer.holdReplies(command);
                    // The freeze starts once no reply is on its way: replies come in
                    // order, so every one sent before this one is in by its end. A
                    // reply still in flight would land while the virtual clock runs
                    // ahead, count as an answer and start the limit again.
                    QVERIFY2(repliesAreIn(host), at);
                    int frozenMs = 0;
                    while (host.bridge->getConnectionStatus() == KalderDAWBridge::BOTH_CONNECTED
                        && frozenMs < freezeMs) {
                        host.clock->advanceMs(PTSLManager::kFastPollIntervalMs);
                        frozenMs += PTSLManager::kFastPollIntervalMs;
                        QCoreApplication::processEvents();
                    }
                    if (freezeMs >= 2 * kStatusWithinMs)
                        QVERIFY2(host.bridge->getConnectionStatus() != KalderDAWBridge::BOTH_CONNECTED, at);
                    press(); // during the freeze
                    for (int command : kAllCommands)
                        host.peer.releaseHeldReplies(command);
                    QVERIFY2(pollUntil(host,
                                 [&] {
                                     return host.bridge->getConnectionStatus()
                                         == KalderDAWBridge::BOTH_CONNECTED;
                                 }),
                        at);
                } else {
                    // Killed and started again; a press right after the connect.
                    host.peer.close();
                    QVERIFY2(
                        QTest::qWaitFor([&] { return !host.bridge->isDAWConnected(); }, kLinkTimeoutMs), at);
                    press();
                    QVERIFY2(host.peer.listen(), at);
                    QVERIFY2(pollUntil(host,
                                 [&] {
                                     return host.bridge->getConnectionStatus()
                                         == KalderDAWBridge::BOTH_CONNECTED;
                                 }),
                        at);
                    press();
                }
                QVERIFY2(settled(), at);
            }
            // The link retries on the bridge's clock: it runs on while the unit is asked.
            ProtoolsHost& host = *live;
            QVERIFY2(pollUntil(host,
                         [&] {
                             return host.bridge->getConnectionStatus() == KalderDAWBridge::BOTH_CONNECTED
                                 && lastPingDaw() == QByteArray("2");
                         }),
                QByteArray("seed ") + QByteArray::number(seed) + " the unit's DAW code");
            tally.add(host.bridge->pressTally());
            m_host.reset();
        }
        tally.print("Pro Tools", int(seeds.size()));
    }

    void droppedConnectionIsReportedAndReconnected()
    {
        ProtoolsHost& host = newHost();
        host.setLocations(fourSongs());
        QVERIFY(host.open());
        QTRY_COMPARE_WITH_TIMEOUT(
            host.bridge->getConnectionStatus(), KalderDAWBridge::BOTH_CONNECTED, kLinkTimeoutMs);
        LogCapture log;
        // The port stays open; only the scripting connection drops, in the middle of a poll's reply.
        host.peer.setFault(Peer::GetTransportState, { Peer::Fault::CloseMidReply, {}, 0, 0, 1 });
        QTRY_VERIFY_WITH_TIMEOUT(!host.bridge->ptsl()->isConnected(), kLinkTimeoutMs);
        QVERIFY(host.bridge->getConnectionStatus() != KalderDAWBridge::BOTH_CONNECTED);
        QVERIFY(!host.bridge->isDAWConnected());
        QVERIFY(log.contains(QtWarningMsg, QStringLiteral("Connection to Pro Tools lost")));

        host.clock->advanceMs(KalderProtoolsBridge::kRetryIntervalMs);
        QTRY_COMPARE(host.peer.requestCount(Peer::RegisterConnection), 2);
        QTRY_COMPARE_WITH_TIMEOUT(
            host.bridge->getConnectionStatus(), KalderDAWBridge::BOTH_CONNECTED, kLinkTimeoutMs);
    }

    // Pro Tools killed and started again at once, with the report that its
    // session was ready still on its way: that late report is of a link that
    // has gone and never stops the retry, which brings the link back.
    void aLateSessionReportNeverStopsTheRetry_data()
    {
        QTest::addColumn<QString>("report");
        QTest::newRow("parameters ready") << QString::fromLatin1(ProtoolsHost::kParametersReadyText);
        QTest::newRow("session open") << QStringLiteral("Session open and ready");
    }
    void aLateSessionReportNeverStopsTheRetry()
    {
        QFETCH(QString, report);
        ProtoolsHost& host = newHost();
        QVERIFY(linkOnClock(host));
        host.peer.close();
        QVERIFY(host.peer.listen()); // before the monitor's next look: it never sees Pro Tools gone
        QVERIFY(pollUntil(host, [&] { return !host.bridge->ptsl()->isConnected(); }));
        host.bridge->onPTSLSessionStateChanged(true, report);
        QVERIFY(pollUntil(host, [&] {
            return host.bridge->getConnectionStatus() == KalderDAWBridge::BOTH_CONNECTED
                && host.bridge->takesPresses();
        }));
    }

    void dawEventsDuringATranslationAreAnnouncedAfter_data()
    {
        QTest::addColumn<QString>("event");
        QTest::newRow("transport") << "transport";
        QTest::newRow("marker list") << "markers";
    }
    void dawEventsDuringATranslationAreAnnouncedAfter()
    {
        QFETCH(QString, event);
        ProtoolsHost& host = newHost();
        host.setLocations(fourSongs());
        QVERIFY(host.open());
        QTRY_COMPARE_WITH_TIMEOUT(trackNames().size(), 4, kLinkTimeoutMs);
        host.bridge->ptsl()->stopMarkerPolling();
        QVERIFY(m_rig->drainUnit());
        const bool transport = event == QLatin1String("transport");
        host.bridge->translateWhile(FROM_KALDER_PANIC, [&] {
            if (transport) {
                host.bridge->onPTSLTransportStateChanged(true, QStringLiteral("TState_TransportPlaying"));
            } else {
                const QJsonArray two { ProtoolsHost::location(QStringLiteral("Late A"), 1, 48000),
                    ProtoolsHost::location(QStringLiteral("Late B"), 2, 96000) };
                host.bridge->onPTSLMarkerListChanged(
                    QString::fromUtf8(QJsonDocument(QJsonObject { { "memory_locations", two } }).toJson()));
            }
        });
        if (transport) {
            QTRY_COMPARE(host.bridge->playback(), PLAYBACK_PLAYING);
            QTRY_COMPARE(lastPlayhead().value(1), QByteArray("2"));
        } else {
            QTRY_COMPARE(host.bridge->markerList().size(), 2);
            QTRY_COMPARE(trackNames(), (QStringList { "LATE A", "LATE B" }));
        }
    }

    void playheadFollowsPtslAndMtc()
    {
        ProtoolsHost& host = newHost();
        host.setLocations(fourSongs());
        QVERIFY(host.open());
        QTRY_COMPARE_WITH_TIMEOUT(trackNames().size(), 4, kLinkTimeoutMs);
        QVERIFY(m_rig->drainUnit());

        host.peer.updateSession(
            [](Peer::Session& s) { s.transport = QStringLiteral("TState_TransportPlaying"); });
        QTRY_COMPARE_WITH_TIMEOUT(lastPlayhead().value(1), QByteArray("2"), kLinkTimeoutMs);
        host.peer.updateSession(
            [](Peer::Session& s) { s.transport = QStringLiteral("TState_TransportStopped"); });
        QTRY_COMPARE_WITH_TIMEOUT(lastPlayhead().value(1), QByteArray("0"), kLinkTimeoutMs);

        // MTC wins over a PTSL report of stopped.
        ScriptedTransport transport(host.peer, m_rig->midi(), host.mtcName);
        QSignalSpy started(&transport, &ScriptedTransport::started);
        host.bridge->ptsl()->togglePlayState();
        QVERIFY(started.wait(kLinkTimeoutMs));
        QTRY_VERIFY_WITH_TIMEOUT(host.bridge->isMTCTrafficDetected(), kLinkTimeoutMs);
        QTRY_COMPARE_WITH_TIMEOUT(lastPlayhead().value(1), QByteArray("2"), kLinkTimeoutMs);
        const int before = unit().receivedCount(kPlayheadStatus);
        host.bridge->onPTSLTransportStateChanged(false, QStringLiteral("TState_TransportStopped"));
        // Everything the host queued has arrived once a later message has.
        const int resets = unit().receivedCount(kResetCueScene);
        master()->resetCueScenes();
        QTRY_VERIFY(unit().receivedCount(kResetCueScene) > resets);
        QCOMPARE(unit().receivedCount(kPlayheadStatus), before);
        host.bridge->ptsl()->togglePlayState();
        QTRY_COMPARE_WITH_TIMEOUT(lastPlayhead().value(1), QByteArray("0"), kLinkTimeoutMs);
    }
};

QTEST_GUILESS_MAIN(tst_KalderProtoolsBridge)
#include "tst_KalderProtoolsBridge.moc"
