// The synced start of two Pro Tools hosts: two bridges, two scripted peers, one
// unit with the master on port A and the spare on port B. The master's peer plays
// and sends MTC; the spare's Pro Tools chases what arrives on its MMC output.
#include "ProtoolsTestHost.h"

#include "bridge/mmcmtc/MmcCodec.h"
#include "bridge/timecode/TimeConverter.h"
#include "platform/hostclock/HostClock.h"
#include "support/bridge/BridgeRig.h"
#include "support/bridge/ShowSeeds.h"
#include "support/kalder/TestRegistries.h"
#include "support/logging/LogCapture.h"
#include "support/ptsl/ScriptedTransport.h"

#include <QMutex>
#include <QRandomGenerator>
#include <QtTest>

namespace {
using namespace KalderEnums;
using Peer = ScriptedProTools;
using State = KalderDAWBridge::SyncPlayState;
using SimKalderWire::Field;
constexpr quint8 kPlayPress = 82;
constexpr quint8 kNextPress = 88;
constexpr quint8 kPlayheadStatus = 67;
constexpr qint64 kBoth = SimulatedKalder::kBothHosts;
constexpr int kSyncTimeoutMs = 10000;
constexpr int kSlowReplyMs = 1200;
constexpr int kSampleRate = 48000;
constexpr int kFps = 25;
constexpr int kSessionStartSeconds = 59 * 60 + 50; // the scripted peer's session start
constexpr qint64 kFullFrameToArrivalUs = 320000; // lead plus two quarter frames at 25 fps
constexpr qint64 kStampToleranceUs = 1000;
constexpr Byte kFullFrame[] = { 0xF0, 0x7F, 0x7F, 0x01, 0x01 };

QJsonArray fourSongs()
{
    QJsonArray list;
    for (int i = 0; i < 4; ++i)
        list.append(
            ProtoolsHost::location(QStringLiteral("Song %1").arg(i + 1), i + 1, kSampleRate * (2 * i + 1)));
    return list;
}

bool isFullFrame(const std::vector<Byte>& bytes)
{
    return bytes.size() == 10 && std::equal(std::begin(kFullFrame), std::end(kFullFrame), bytes.begin());
}

struct SyncReport
{
    int source = 0;
    qint64 tPlayRedodUs = 0;
    qint64 samples = 0;
    qint64 tRecUs = 0;
};
} // namespace

class tst_KalderProtoolsBridgeSync : public QObject
{
    Q_OBJECT
    std::unique_ptr<BridgeRig> m_rig;
    std::unique_ptr<ProtoolsHost> m_master;
    std::unique_ptr<ProtoolsHost> m_spare;
    std::unique_ptr<ScriptedTransport> m_transport;
    QMutex m_reportLock; // guards m_spareReports: written on the spare's device thread
    QList<SyncReport> m_spareReports;
    QList<std::shared_ptr<QStringList>> m_told; // kept until the case's hosts are gone

    SimulatedKalder& unit() { return m_rig->unit(); }
    void pressPlayForBoth(int track)
    {
        unit().sendPress(SimulatedKalder::PortA, kPlayPress, { Field::num(kBoth), Field::num(track) });
        unit().sendPress(SimulatedKalder::PortB, kPlayPress, { Field::num(kBoth), Field::num(track) });
    }
    bool bothIdle()
    {
        return m_master->bridge->syncState() == State::SyncIdle
            && m_spare->bridge->syncState() == State::SyncIdle;
    }
    // Runs each host's confirmation on its virtual clock once it is confirming:
    // its cursor reads and its settle time, one pass at a time, with Pro Tools'
    // answers between them.
    bool settle()
    {
        for (ProtoolsHost* host : { m_master.get(), m_spare.get() }) {
            if (!QTest::qWaitFor(
                    [host] { return host->bridge->syncState() >= State::SyncConfirming; }, kSyncTimeoutMs))
                return false;
            if (!confirm(host))
                return false;
        }
        return true;
    }
    static bool confirm(ProtoolsHost* host)
    {
        return QTest::qWaitFor(
            [host] {
                if (host->bridge->syncState() != State::SyncConfirming)
                    return true;
                host->clock->advanceMs(KalderProtoolsBridge::kConfirmPassMs);
                return false;
            },
            kSyncTimeoutMs);
    }
    // PLAYHEAD_STATUS from a port, by status.
    QList<QByteArray> playheadStatuses(SimulatedKalder::Port port)
    {
        QList<QByteArray> statuses;
        for (const SimulatedKalder::Received& rx : unit().received(kPlayheadStatus)) {
            if (rx.port == port)
                statuses << rx.fields.value(1);
        }
        return statuses;
    }
    QList<QByteArray> masterPlayheadStatuses() { return playheadStatuses(SimulatedKalder::PortA); }
    QList<QByteArray> playheadStatuses(ProtoolsHost* host)
    {
        return playheadStatuses(host == m_master.get() ? SimulatedKalder::PortA : SimulatedKalder::PortB);
    }
    // Whether `host` sent an MMC Pause after its first `from` messages, judged
    // once everything it sent so far has been heard.
    bool pauseSentSince(ProtoolsHost* host, qsizetype from)
    {
        host->bridge->sendSentinel();
        const bool heard = QTest::qWaitFor(
            [host] {
                const QList<std::vector<Byte>> sent = host->mmcSent();
                return !sent.isEmpty() && sent.last() == std::vector<Byte> { ProbeBridge::kSentinel };
            },
            kSyncTimeoutMs);
        const QList<std::vector<Byte>> sent = host->mmcSent();
        for (qsizetype i = from; heard && i < sent.size(); ++i) {
            if (sent.at(i).size() == 6 && sent.at(i)[4] == MmcCodec::kPause)
                return true;
        }
        return false;
    }
    // The told outcomes of `host`'s presses, as "PLAY: carried out".
    QStringList* toldOf(ProtoolsHost* host)
    {
        auto told = std::make_shared<QStringList>();
        connect(host->bridge.get(), &KalderDAWBridge::commandCarriedOut, this,
            [told](const QString& command) { *told << command + ": carried out"; });
        connect(host->bridge.get(), &KalderDAWBridge::commandNotSent, this,
            [told](const QString& command, const QString& reason) {
                *told << command + ": not sent: " + reason;
            });
        m_told.append(told);
        return told.get();
    }
    QList<SyncReport> spareReports()
    {
        QMutexLocker lock(&m_reportLock);
        return m_spareReports;
    }

private slots:
    void initTestCase()
    {
        QVERIFY(loadTestRegistries());
        m_rig = std::make_unique<BridgeRig>(true);
        QVERIFY(m_rig->start());
        connect(
            m_rig->spare().controller.get(), &DeviceThreadController::mtcSyncReceived, this,
            [this](int source, qlonglong tPlay, qint64 samples, qlonglong tRec) {
                QMutexLocker lock(&m_reportLock);
                m_spareReports.append({ source, tPlay, samples, tRec });
            },
            Qt::DirectConnection);
    }
    void init()
    {
        unit().setHandler(SimulatedKalder::kMtcSync, {});
        QVERIFY(m_rig->drainUnit());
        DeviceThreadController* master = m_rig->master().controller.get();
        DeviceThreadController* spare = m_rig->spare().controller.get();
        m_master = std::make_unique<ProtoolsHost>(m_rig->midi(), [master] { return master; });
        m_spare = std::make_unique<ProtoolsHost>(m_rig->midi(), [spare] { return spare; });
        for (ProtoolsHost* host : { m_master.get(), m_spare.get() }) {
            host->setLocations(fourSongs());
            QVERIFY(host->open());
            QVERIFY(
                QTest::qWaitFor([host] { return host->bridge->markerList().size() == 4; }, kSyncTimeoutMs));
        }
        m_transport = std::make_unique<ScriptedTransport>(m_master->peer, m_rig->midi(), m_master->mtcName);
        QMutexLocker lock(&m_reportLock);
        m_spareReports.clear();
    }
    void cleanup()
    {
        // Whatever a case left running ends before the hosts go.
        (void)QTest::qWaitFor([this] { return bothIdle(); }, kSyncTimeoutMs);
        m_transport.reset();
        m_master.reset();
        m_spare.reset();
        m_told.clear();
        HostClock::setTimebaseForTesting(1, 1);
    }
    void cleanupTestCase() { m_rig.reset(); }

    void masterAndSpareStartTogether_data()
    {
        QTest::addColumn<quint32>("numer");
        QTest::addColumn<quint32>("denom");
        QTest::newRow("unit timebase") << 1u << 1u;
        QTest::newRow("125/3 timebase") << 125u << 3u;
    }
    void masterAndSpareStartTogether()
    {
        QFETCH(quint32, numer);
        QFETCH(quint32, denom);
        HostClock::setTimebaseForTesting(numer, denom);
        // The spare's Pro Tools chases the time code it is sent.
        QVERIFY(m_spare->mmcTap->forwardTo(m_spare->mtcName));

        const int relaysBefore = unit().mtcSyncRelayCount();
        pressPlayForBoth(2);
        QVERIFY(settle());
        QVERIFY(QTest::qWaitFor(
            [this] { return m_spare->bridge->syncState() == State::SyncExecuting; }, kSyncTimeoutMs));
        QVERIFY(QTest::qWaitFor([this] { return bothIdle(); }, kSyncTimeoutMs));
        QCOMPARE(unit().mtcSyncRelayCount() - relaysBefore, 2); // the master's report, the spare's (0, 0)

        // The master launched its Pro Tools; the spare's was started by the burst alone.
        QCOMPARE(m_master->peer.requestCount(Peer::TogglePlayState), 1);
        QCOMPARE(m_spare->peer.requestCount(Peer::TogglePlayState), 0);
        QCOMPARE(m_master->peer.requests(Peer::SelectMemoryLocation).size(), 1);
        QCOMPARE(m_spare->peer.requests(Peer::SelectMemoryLocation).size(), 1);

        const QList<SyncReport> reports = spareReports();
        QVERIFY(!reports.isEmpty());
        const SyncReport report = reports.first();
        QCOMPARE(report.source, int(SimulatedKalder::kMasterSourceId));
        QVERIFY(qAbs(report.samples - kSampleRate * 5) <= kSampleRate);

        MidiTap::Message frame;
        for (const MidiTap::Message& m : m_spare->mmcTap->received()) {
            if (isFullFrame(m.bytes)) {
                frame = m;
                break;
            }
        }
        QVERIFY(!frame.bytes.empty());
        const qint64 stampUs = HostClock::hostTimeToMonotonicUs(frame.stamp);
        QVERIFY2(qAbs(stampUs - report.tRecUs - kFullFrameToArrivalUs) <= kStampToleranceUs,
            qPrintable(QStringLiteral("full frame %1 us after the arrival").arg(stampUs - report.tRecUs)));
        // Its time code is where the master is 300 ms after the arrival, to the frame.
        const qint64 delta = m_rig->spare().controller->refClockDeltaUs();
        const qint64 playedUs = qMax<qint64>(0, report.tRecUs + delta - report.tPlayRedodUs);
        const qint64 expected
            = report.samples + (playedUs + KalderProtoolsBridge::kBurstLeadUs) * kSampleRate / 1000000;
        // The spare's session starts at 00:59:50:00, as the master's: its time code
        // is that start plus the position.
        const qint64 carried
            = ((frame.bytes[5] & 0x1F) * 3600 + frame.bytes[6] * 60 + frame.bytes[7] - kSessionStartSeconds)
                * qint64(kSampleRate)
            + frame.bytes[8] * (kSampleRate / kFps);
        QVERIFY2(qAbs(carried - expected) <= 2 * kSampleRate / kFps,
            qPrintable(QStringLiteral("burst at %1, master at %2").arg(carried).arg(expected)));
    }

    // Each side's synced start (a PLAY, or a NEXT while both play) is told on
    // that side, carried out only once its own Pro Tools reports playing, and its
    // unit is shown what Pro Tools does. A Pro Tools that did not answer the move
    // is never sent the play toggle, so nothing starts when it thaws.
    void eachSideIsToldHowItsStartEnded_data()
    {
        QTest::addColumn<QString>("press");
        QTest::addColumn<QString>("frozen"); // "master", "spare" or none
        QTest::addColumn<QString>("master"); // the master's outcome
        QTest::addColumn<QString>("spare");
        const QString played = QStringLiteral("carried out");
        const QString unmoved = QStringLiteral("not sent: Pro Tools did not answer the move in time");
        const QString masterLost = QStringLiteral("not sent: the master host did not start");
        const QString gone = QStringLiteral("not sent: Pro Tools is not connected");
        QTest::newRow("both start") << "PLAY"
                                    << "" << played << played;
        // Frozen since the press: not yet known as not responding when the start gives up.
        QTest::newRow("master frozen") << "PLAY"
                                       << "master" << unmoved << masterLost;
        QTest::newRow("spare frozen") << "PLAY"
                                      << "spare" << played << unmoved;
        QTest::newRow("spare slow") << "PLAY"
                                    << "spare slow" << played << unmoved;
        QTest::newRow("master slow") << "PLAY"
                                     << "master slow" << unmoved << masterLost;
        QTest::newRow("spare killed") << "PLAY"
                                      << "spare killed" << played << gone;
        QTest::newRow("master killed mid-start") << "PLAY"
                                                 << "master killed mid-start" << gone << masterLost;
        QTest::newRow("NEXT: both start") << "NEXT"
                                          << "" << played << played;
        QTest::newRow("NEXT: master slow") << "NEXT"
                                           << "master slow" << unmoved << masterLost;
        QTest::newRow("NEXT: spare slow") << "NEXT"
                                          << "spare slow" << played << unmoved;
    }
    void eachSideIsToldHowItsStartEnded()
    {
        QFETCH(QString, press);
        QFETCH(QString, frozen);
        QFETCH(QString, master);
        QFETCH(QString, spare);
        const QString gone = QStringLiteral("not sent: Pro Tools is not connected");
        QVERIFY(m_spare->mmcTap->forwardTo(m_spare->mtcName));
        QMap<ProtoolsHost*, QStringList> told;
        for (ProtoolsHost* host : { m_master.get(), m_spare.get() }) {
            connect(host->bridge.get(), &KalderDAWBridge::commandCarriedOut, this,
                [&told, host](const QString& command) { told[host] << command + ": carried out"; });
            connect(host->bridge.get(), &KalderDAWBridge::commandNotSent, this,
                [&told, host](const QString& command, const QString& reason) {
                    told[host] << command + ": not sent: " + reason;
                });
        }
        const bool next = press == QLatin1String("NEXT");
        if (next) {
            // A NEXT while both play starts the next song on both in sync.
            for (ProtoolsHost* host : { m_master.get(), m_spare.get() }) {
                host->peer.updateSession(
                    [](Peer::Session& s) { s.transport = QStringLiteral("TState_TransportPlaying"); });
                QVERIFY(QTest::qWaitFor(
                    [host] { return host->bridge->playback() == PLAYBACK_PLAYING; }, kSyncTimeoutMs));
            }
        }
        ProtoolsHost* stuck = frozen.startsWith(QLatin1String("master")) ? m_master.get()
            : frozen.startsWith(QLatin1String("spare"))                  ? m_spare.get()
                                                                         : nullptr;
        const bool midStart = frozen.endsWith(QLatin1String("mid-start"));
        if (frozen.endsWith(QLatin1String("slow"))) {
            for (int command :
                { Peer::GetTransportState, Peer::SelectMemoryLocation, Peer::GetTimelineSelection })
                stuck->peer.setReplyDelayMs(command, kSlowReplyMs);
        } else if (frozen.endsWith(QLatin1String("killed"))) {
            stuck->peer.close();
            QVERIFY(QTest::qWaitFor([stuck] { return !stuck->bridge->isDAWConnected(); }, kSyncTimeoutMs));
        } else if (stuck && !midStart) {
            stuck->peer.setSilent(true);
        }
        QMap<ProtoolsHost*, int> statusesBefore;
        QVERIFY(m_rig->settleUnit());
        for (ProtoolsHost* host : { m_master.get(), m_spare.get() })
            statusesBefore[host] = playheadStatuses(host).size();

        if (next) {
            for (const SimulatedKalder::Port port : { SimulatedKalder::PortA, SimulatedKalder::PortB })
                unit().sendPress(port, kNextPress, { Field::num(kBoth), Field::num(0) });
        } else {
            pressPlayForBoth(2);
        }
        for (ProtoolsHost* host : { m_master.get(), m_spare.get() }) {
            if (host == stuck && !midStart)
                continue;
            QVERIFY(QTest::qWaitFor(
                [host] { return host->bridge->syncState() >= State::SyncConfirming; }, kSyncTimeoutMs));
            if (host == stuck) {
                host->peer.close(); // Pro Tools quits while the start is being prepared
                continue;
            }
            confirm(host);
        }
        QVERIFY(QTest::qWaitFor([&] { return told.value(m_master.get()).size() == 1; }, kSyncTimeoutMs));
        QVERIFY(QTest::qWaitFor([&] { return told.value(m_spare.get()).size() == 1; }, kSyncTimeoutMs));
        QCOMPARE(told.value(m_master.get()), QStringList { press + ": " + master });
        QCOMPARE(told.value(m_spare.get()), QStringList { press + ": " + spare });
        m_master->clock->advanceMs(KalderProtoolsBridge::kMasterGuardMs); // a spare that never reports
        QVERIFY2(QTest::qWaitFor([this] { return bothIdle(); }, kSyncTimeoutMs),
            qPrintable(QStringLiteral("master %1, spare %2")
                           .arg(int(m_master->bridge->syncState()))
                           .arg(int(m_spare->bridge->syncState()))));
        QCOMPARE(m_master->bridge->pressesAwaitingOutcome(), 0);
        QCOMPARE(m_spare->bridge->pressesAwaitingOutcome(), 0);
        // Each unit side shows what its Pro Tools does: playing only where it started.
        QVERIFY(m_rig->settleUnit());
        for (ProtoolsHost* host : { m_master.get(), m_spare.get() }) {
            const QString outcome = host == m_master.get() ? master : spare;
            const QList<QByteArray> statuses = playheadStatuses(host).mid(statusesBefore.value(host));
            // A Pro Tools that is gone is told by the DAW code alone, nothing in its name.
            if (outcome == gone && statuses.isEmpty())
                continue;
            QVERIFY2(!statuses.isEmpty(), host == m_master.get() ? "master" : "spare");
            QCOMPARE(
                statuses.last(), outcome == QLatin1String("carried out") ? QByteArray("2") : QByteArray("0"));
        }
        if (stuck && frozen == QLatin1String(stuck == m_master.get() ? "master" : "spare")) {
            // Its page follows: a Pro Tools that answers nothing is shown not responding.
            QTRY_COMPARE_WITH_TIMEOUT(
                stuck->bridge->getConnectionStatus(), KalderDAWBridge::KALDER_ONLY, kSyncTimeoutMs);
        }
        if (stuck == m_master.get() && frozen == QLatin1String("master")) {
            // Thawed: it was never told to play, so it stays where it is.
            m_master->peer.setSilent(false);
            QCOMPARE(m_master->peer.requestCount(Peer::TogglePlayState), 0);
            QVERIFY(!m_transport->isPlaying());
        }
    }

    // The master's Pro Tools froze after the move, with the play toggle in it:
    // past the window the start is told not sent. When Pro Tools thaws and
    // performs that toggle after all, it is stopped rather than left playing
    // alone; a play that is not that toggle's (a later press, or play pressed in
    // Pro Tools itself) is never stopped.
    void aStartAfterItsWindowIsStopped_data()
    {
        QTest::addColumn<QString>("after");
        QTest::addColumn<bool>("stopped");
        QTest::newRow("its toggle performed") << "thaw" << true;
        QTest::newRow("a PLAY press, then playing") << "press" << false;
        QTest::newRow("played in Pro Tools") << "played" << false;
    }
    void aStartAfterItsWindowIsStopped()
    {
        QFETCH(QString, after);
        QFETCH(bool, stopped);
        const QStringList& told = *toldOf(m_master.get());
        m_master->peer.holdReplies(Peer::TogglePlayState);
        pressPlayForBoth(1);
        QVERIFY(settle());
        QTRY_COMPARE_WITH_TIMEOUT(m_master->peer.heldReplyCount(Peer::TogglePlayState), 1, kSyncTimeoutMs);
        m_master->clock->advanceMs(KalderProtoolsBridge::kStartWindowMs);
        QCOMPARE(told,
            QStringList { QStringLiteral("PLAY: not sent: Pro Tools did not start within %1 ms")
                              .arg(KalderProtoolsBridge::kStartWindowMs) });

        const qsizetype sentBefore = m_master->mmcSent().size();
        const auto pauseSent = [&] { return pauseSentSince(m_master.get(), sentBefore); };
        if (after == QLatin1String("thaw")) {
            m_master->peer.releaseHeldReplies(Peer::TogglePlayState);
            QVERIFY(QTest::qWaitFor([this] { return m_transport->isPlaying(); }, kSyncTimeoutMs));
        } else {
            if (after == QLatin1String("press")) {
                // A PLAY of this host alone: located and played by MMC.
                m_master->bridge->press(FROM_KALDER_PLAY, { 0, 2 });
                QCOMPARE(told.size(), 2);
                QCOMPARE(told.last(), QStringLiteral("PLAY: carried out"));
            }
            m_master->peer.updateSession(
                [](Peer::Session& s) { s.transport = QStringLiteral("TState_TransportPlaying"); });
            QVERIFY(QTest::qWaitFor(
                [this] { return m_master->bridge->playback() == PLAYBACK_PLAYING; }, kSyncTimeoutMs));
        }
        // A stop goes out before the bridge takes the report of playing.
        if (stopped)
            QVERIFY(QTest::qWaitFor(pauseSent, kSyncTimeoutMs));
        else
            QVERIFY(!pauseSent());
        QCOMPARE(told.size(), after == QLatin1String("press") ? 2 : 1); // the late start takes nothing back
        // Nor does the spare hear of it: no report of where the master plays. The
        // starts' guards run on the hosts' clocks: time moves on there while they wait.
        QVERIFY(QTest::qWaitFor(
            [this] {
                for (ProtoolsHost* h : { m_master.get(), m_spare.get() })
                    if (h->bridge->syncState() != State::SyncIdle)
                        h->clock->advanceMs(PTSLManager::kFastPollIntervalMs);
                return bothIdle();
            },
            kSyncTimeoutMs));
        QCOMPARE(spareReports().size(), 0);
    }

    // The spare's Pro Tools froze once its burst had gone out: past the window
    // its start is told not sent. When it thaws and chases the burst after all,
    // it is stopped rather than left playing alone, out of step with the master.
    void aSpareThatChasesItsBurstLateIsStopped()
    {
        const QStringList& told = *toldOf(m_spare.get());
        pressPlayForBoth(1);
        QVERIFY(settle());
        std::vector<Byte> burst;
        QVERIFY(QTest::qWaitFor(
            [&] {
                for (const std::vector<Byte>& bytes : m_spare->mmcSent()) {
                    if (isFullFrame(bytes))
                        burst = bytes;
                }
                return !burst.empty();
            },
            kSyncTimeoutMs));
        m_spare->peer.setSilent(true);
        QVERIFY(QTest::qWaitFor([this] { return !m_spare->bridge->ptsl()->isResponding(); }, kSyncTimeoutMs));
        m_spare->clock->advanceMs(KalderProtoolsBridge::kStartWindowMs);
        QCOMPARE(told,
            QStringList { QStringLiteral("PLAY: not sent: Pro Tools did not start within %1 ms")
                              .arg(KalderProtoolsBridge::kStartWindowMs) });
        QVERIFY(QTest::qWaitFor([this] { return bothIdle(); }, kSyncTimeoutMs));

        m_spare->peer.setSilent(false);
        const qsizetype sentBefore = m_spare->mmcSent().size();
        QVERIFY(m_spare->mmcTap->sendTo(m_spare->mtcName, burst));
        QVERIFY(QTest::qWaitFor(
            [this] { return m_spare->bridge->playback() == PLAYBACK_PLAYING; }, kSyncTimeoutMs));
        QVERIFY(pauseSentSince(m_spare.get(), sentBefore));
        QCOMPARE(told.size(), 1);
    }

    // The master's Pro Tools refused the move, though it stands at the song: at
    // the GO it is not told to play, and its start ends there. Nothing played, so
    // a PLAY right after is carried out, not held back as one just after a start.
    void aStartThatLaunchedNothingHoldsNoPlayBack()
    {
        const QStringList& told = *toldOf(m_master.get());
        // The window is read on the master's clock, counted from now.
        const std::shared_ptr<ManualTimeSource> clock = m_master->clock;
        const qint64 base = TimeConverter::monotonicUs() - clock->nowUs();
        m_master->bridge->setSteadyClock([clock, base] { return base + clock->nowUs(); });
        constexpr int kTrack = 1;
        m_master->peer.updateSession(
            [](Peer::Session& s) { s.cursor = QString::number(kSampleRate * (2 * kTrack + 1)); });
        m_master->peer.setFault(Peer::SelectMemoryLocation, { Peer::Fault::Fail, QStringLiteral("busy") });
        const int goesBefore = unit().syncGoCount();
        pressPlayForBoth(kTrack);
        QVERIFY(settle());
        QVERIFY(QTest::qWaitFor([&] { return !told.isEmpty(); }, kSyncTimeoutMs));
        QCOMPARE(told,
            QStringList { QStringLiteral("PLAY: not sent: Pro Tools did not answer the move in time") });
        QVERIFY(QTest::qWaitFor(
            [this] { return m_master->bridge->syncState() == State::SyncIdle; }, kSyncTimeoutMs));
        QCOMPARE(m_master->peer.requestCount(Peer::TogglePlayState), 0);
        QVERIFY(unit().syncGoCount() > goesBefore); // it ended after the GO, not in a fallback

        m_master->clock->advanceMs(KalderDAWBridge::kPostUnlockWindowUs / 2 / 1000);
        unit().sendPress(SimulatedKalder::PortA, kPlayPress,
            { Field::num(SimulatedKalder::kMasterSourceId), Field::num(kTrack) });
        QVERIFY(QTest::qWaitFor([&] { return told.size() == 2; }, kSyncTimeoutMs));
        QCOMPARE(told.last(), QStringLiteral("PLAY: carried out"));
    }

    // Show-like runs of synced starts on both hosts: each side frozen, slow or
    // answering, single replies lost, and DAW switches (a new bridge) with a
    // recall held and a press queued. After every step each side's presses have
    // all ended, once, on that side.
    void randomShowsEndEveryPress()
    {
        constexpr int kSteps = 2;
        const QList<int> kMoveCommands { Peer::GetTransportState, Peer::SelectMemoryLocation,
            Peer::GetTimelineSelection };
        const auto ended = [this] {
            for (ProtoolsHost* host : { m_master.get(), m_spare.get() }) {
                const KalderDAWBridge::PressTally t = host->bridge->pressTally();
                if (host->bridge->pressesAwaitingOutcome() != 0 || t.carriedOut + t.notSent != t.taken)
                    return false;
            }
            return true;
        };
        // The PLAY window after an unlock runs on the hosts' clocks here, so that a
        // step's press is never one the window drops, whatever the machine's load.
        const auto onHostClocks = [this] {
            for (ProtoolsHost* h : { m_master.get(), m_spare.get() }) {
                const std::shared_ptr<ManualTimeSource> clock = h->clock;
                h->bridge->setSteadyClock([clock] { return clock->nowUs(); });
            }
        };
        const auto pastPlayWindow = [this] {
            for (ProtoolsHost* h : { m_master.get(), m_spare.get() })
                h->clock->advanceMs(KalderDAWBridge::kPostUnlockWindowUs / 1000 + 1);
        };
        onHostClocks();
        ShowTally tally;
        const QList<quint32> seeds = showSeeds(2);
        for (const quint32 seed : seeds) {
            QRandomGenerator rng(seed);
            QVERIFY(m_spare->mmcTap->forwardTo(m_spare->mtcName));
            for (int step = 0; step < kSteps; ++step) {
                const QByteArray at = QStringLiteral("seed %1, step %2").arg(seed).arg(step).toUtf8();
                ProtoolsHost* host = rng.bounded(2) == 0 ? m_master.get() : m_spare.get();
                const int roll = int(rng.bounded(100));
                if (roll < 60) {
                    const int fault = int(rng.bounded(4)); // none, frozen, slow, one lost reply
                    if (fault == 1) {
                        host->peer.setSilent(true);
                    } else if (fault == 2) {
                        for (int command : kMoveCommands)
                            host->peer.setReplyDelayMs(command, kSlowReplyMs);
                    } else if (fault == 3) {
                        host->peer.setFault(kMoveCommands.at(int(rng.bounded(kMoveCommands.size()))),
                            { Peer::Fault::Silent, {}, 0, 0, 1 });
                    }
                    const KalderDAWBridge::PressTally before = host->bridge->pressTally();
                    // Now and then the PLAYs come right after the last start's unlock,
                    // and a NEXT from the unit while the start runs: each is told too.
                    if (rng.bounded(4) != 0)
                        pastPlayWindow();
                    pressPlayForBoth(int(rng.bounded(1, 4)));
                    const bool nextDuring = rng.bounded(3) == 0;
                    if (nextDuring) {
                        for (const SimulatedKalder::Port port : { SimulatedKalder::PortA, SimulatedKalder::PortB })
                            unit().sendPress(port, kNextPress, { Field::num(kBoth), Field::num(0) });
                    }
                    const quint64 presses = nextDuring ? 2 : 1;
                    QVERIFY2(QTest::qWaitFor(
                                 [&] {
                                     for (ProtoolsHost* h : { m_master.get(), m_spare.get() }) {
                                         if (h->bridge->syncState() == State::SyncConfirming)
                                             h->clock->advanceMs(KalderProtoolsBridge::kConfirmPassMs);
                                         // Guards and the start's window run on the host's clock.
                                         if (h->bridge->syncState() == State::SyncExecuting
                                             || h->bridge->pressesAwaitingOutcome() > 0)
                                             h->clock->advanceMs(PTSLManager::kFastPollIntervalMs);
                                     }
                                     return host->bridge->pressTally().taken >= before.taken + presses
                                         && bothIdle() && ended();
                                 },
                                 kSyncTimeoutMs),
                        at);
                    host->peer.setSilent(false);
                    for (int command : kMoveCommands)
                        host->peer.setReplyDelayMs(command, 0);
                    host->peer.clearFaults();
                } else if (roll < 70) {
                    // The host's commands to its DAW are turned off: the press is told why.
                    const KalderDAWBridge::PressTally before = host->bridge->pressTally();
                    QSignalSpy told(host->bridge.get(), &KalderDAWBridge::commandNotSent);
                    host->bridge->enableKalderToDAW(false);
                    unit().sendPress(host == m_master.get() ? SimulatedKalder::PortA : SimulatedKalder::PortB,
                        kNextPress, { Field::num(kBoth), Field::num(0) });
                    QVERIFY2(QTest::qWaitFor(
                                 [&] { return host->bridge->pressTally().taken > before.taken && ended(); },
                                 kSyncTimeoutMs),
                        at);
                    QVERIFY2(!told.isEmpty()
                            && told.last().at(1).toString().contains(QLatin1String("are turned off")),
                        at);
                    host->bridge->enableKalderToDAW(true);
                } else {
                    // A DAW switch on one host with a recall held and a press queued.
                    host->peer.holdReplies(Peer::SelectMemoryLocation);
                    host->bridge->press(FROM_KALDER_GOTO_NEXT, { 0 });
                    ProbeBridge* bridge = host->bridge.get();
                    QMetaObject::invokeMethod(
                        bridge, [bridge] { bridge->press(FROM_KALDER_GOTO_PREV, { 0 }); },
                        Qt::QueuedConnection);
                    bridge->closePresses(QStringLiteral("the DAW was switched"));
                    QVERIFY2(ended(), at);
                    host->peer.releaseHeldReplies(Peer::SelectMemoryLocation);
                    const bool master = host == m_master.get();
                    DeviceThreadController* c = (master ? m_rig->master() : m_rig->spare()).controller.get();
                    auto fresh = std::make_unique<ProtoolsHost>(m_rig->midi(), [c] { return c; });
                    fresh->setLocations(fourSongs());
                    QVERIFY2(fresh->open(), at);
                    QVERIFY2(QTest::qWaitFor(
                                 [&] { return fresh->bridge->markerList().size() == 4; }, kSyncTimeoutMs),
                        at);
                    tally.add(host->bridge->pressTally());
                    if (master) {
                        m_transport.reset();
                        m_master = std::move(fresh);
                        m_transport = std::make_unique<ScriptedTransport>(
                            m_master->peer, m_rig->midi(), m_master->mtcName);
                    } else {
                        m_spare = std::move(fresh);
                        QVERIFY(m_spare->mmcTap->forwardTo(m_spare->mtcName));
                    }
                    onHostClocks();
                }
                QVERIFY2(ended(), at);
            }
            // The next seed starts from hosts that take presses again.
            for (ProtoolsHost* h : { m_master.get(), m_spare.get() })
                QVERIFY(QTest::qWaitFor([h] { return h->bridge->takesPresses(); }, kSyncTimeoutMs));
        }
        for (ProtoolsHost* h : { m_master.get(), m_spare.get() })
            tally.add(h->bridge->pressTally());
        tally.print("synced start, two Pro Tools hosts", int(seeds.size()));
    }

    void masterGuardUnlocksWhenTheSpareStaysSilent()
    {
        // The unit loses every MTC_SYNC: the spare never hears of the master's start.
        unit().setHandler(
            SimulatedKalder::kMtcSync, [](const SimulatedKalder::Received&) { return std::nullopt; });
        pressPlayForBoth(1);
        QVERIFY(settle());
        QVERIFY(QTest::qWaitFor([this] { return m_transport->isPlaying(); }, kSyncTimeoutMs));
        // The spare falls back on its own time-out; the master waits for its guard.
        QVERIFY(QTest::qWaitFor(
            [this] { return m_spare->bridge->syncState() == State::SyncIdle; }, kSyncTimeoutMs));
        QCOMPARE(m_master->bridge->syncState(), State::SyncExecuting);
        m_master->clock->advanceMs(KalderProtoolsBridge::kMasterGuardMs - 1);
        QCOMPARE(m_master->bridge->syncState(), State::SyncExecuting);
        m_master->clock->advanceMs(1);
        QCOMPARE(m_master->bridge->syncState(), State::SyncIdle);
        QCOMPARE(m_spare->peer.requestCount(Peer::TogglePlayState), 0);
    }

    // The master's Pro Tools takes its play toggle late, after its guard unlocked
    // and a STOP went out: the start is over, so its time code is no start of the
    // master's to report to the spare.
    void aStopEndsTheMastersWaitForItsFirstTimecode()
    {
        m_master->peer.holdReplies(Peer::TogglePlayState);
        pressPlayForBoth(1);
        QVERIFY(settle());
        QTRY_COMPARE_WITH_TIMEOUT(m_master->peer.heldReplyCount(Peer::TogglePlayState), 1, kSyncTimeoutMs);
        m_master->clock->advanceMs(KalderProtoolsBridge::kMasterGuardMs);
        QCOMPARE(m_master->bridge->syncState(), State::SyncIdle);
        m_master->bridge->press(FROM_KALDER_STOP, { 0 });

        m_master->peer.releaseHeldReplies(Peer::TogglePlayState);
        QVERIFY(QTest::qWaitFor([this] { return m_master->bridge->isMTCTrafficDetected(); }, kSyncTimeoutMs));
        QVERIFY(m_rig->settleUnit());
        int reports = 0;
        for (const SimulatedKalder::Received& rx : unit().received(SimulatedKalder::kMtcSync))
            reports += rx.port == SimulatedKalder::PortA ? 1 : 0;
        QCOMPARE(reports, 0);
    }

    // The master's Pro Tools plays and sends MTC while the start is synced: the
    // unit hears of it only once the start is over.
    void noPlayheadStatusDuringASyncedStart()
    {
        unit().setHandler(
            SimulatedKalder::kMtcSync, [](const SimulatedKalder::Received&) { return std::nullopt; });
        QVERIFY(m_rig->drainUnit());
        pressPlayForBoth(1);
        QVERIFY(settle());
        QVERIFY(QTest::qWaitFor([this] { return m_transport->isPlaying(); }, kSyncTimeoutMs));
        QVERIFY(QTest::qWaitFor(
            [this] { return m_master->bridge->playback() == PLAYBACK_PLAYING; }, kSyncTimeoutMs));
        QCOMPARE(m_master->bridge->syncState(), State::SyncExecuting);
        QVERIFY(m_rig->settleUnit());
        QCOMPARE(masterPlayheadStatuses(), QList<QByteArray>());
        m_master->clock->advanceMs(KalderProtoolsBridge::kMasterGuardMs);
        QCOMPARE(m_master->bridge->syncState(), State::SyncIdle);
        QVERIFY(m_rig->settleUnit());
        QCOMPARE(masterPlayheadStatuses(), QList<QByteArray> { "2" });
    }

    void spareGuardReportsForAProToolsThatNeverPlays()
    {
        // No chase: the spare's burst is heard by nobody.
        pressPlayForBoth(1);
        QVERIFY(settle());
        QVERIFY(QTest::qWaitFor(
            [this] {
                for (const auto& bytes : m_spare->mmcSent()) {
                    if (isFullFrame(bytes))
                        return true;
                }
                return false;
            },
            kSyncTimeoutMs));
        m_spare->clock->advanceMs(KalderProtoolsBridge::kSpareGuardMs - 1);
        QCOMPARE(m_spare->bridge->syncState(), State::SyncExecuting);
        m_spare->clock->advanceMs(1);
        // Its forced (0, 0) unlocks both, the master before its own guard.
        QVERIFY(QTest::qWaitFor([this] { return bothIdle(); }, kSyncTimeoutMs));
        QCOMPARE(m_master->clock->msUntilNextTimer(), -1); // its guard was stopped, not fired
    }

    // A cleanup while the cursor is still read ends the confirmation: no later
    // pass runs, and no confirmation comes of it.
    void cleanupDuringConfirmationEndsIt()
    {
        // The recall fails, so the cursor never reaches the song and the reads go on.
        m_master->peer.setFault(Peer::SelectMemoryLocation, { Peer::Fault::Fail, QStringLiteral("busy") });
        pressPlayForBoth(3);
        QVERIFY(QTest::qWaitFor(
            [this] { return m_master->bridge->syncState() == State::SyncConfirming; }, kSyncTimeoutMs));
        m_master->bridge->syncCleanup();
        // Past the reads' limit and the settle cap: a confirmation left running
        // would have sent SYNC_REQ by now.
        m_master->clock->advanceMs(
            KalderProtoolsBridge::kConfirmLimitMs + KalderProtoolsBridge::kSettleCapMs);
        QCOMPARE(m_master->bridge->syncState(), State::SyncConfirming);
    }

    void spareTakesAStartOnlyFromTheMaster_data()
    {
        QTest::addColumn<int>("source");
        QTest::addColumn<bool>("taken");
        QTest::newRow("master") << int(SimulatedKalder::kMasterSourceId) << true;
        QTest::newRow("spare") << int(SimulatedKalder::kSpareSourceId) << false;
        QTest::newRow("both") << int(kBoth) << false;
    }
    void spareTakesAStartOnlyFromTheMaster()
    {
        QFETCH(int, source);
        QFETCH(bool, taken);
        m_spare->bridge->executeAsAtAGo();
        QVERIFY(m_spare->bridge->isWaitingForSyncMTC());
        emit m_rig->spare().controller->mtcSyncReceived(
            source, TimeConverter::monotonicUs(), kSampleRate * 3, TimeConverter::monotonicUs());
        QCOMPARE(m_spare->bridge->isWaitingForSyncMTC(), !taken);
        m_spare->bridge->abandonStart();
    }

    // MTC_SYNC is handled on the spare's device thread: the handler works with
    // the controller that delivered it, and never asks the getter there, which
    // reads the bridge manager's selection that the GUI thread writes.
    void mtcSyncHandlerAsksNoGetterOnTheDeviceThread()
    {
        DeviceThreadController* spare = m_rig->spare().controller.get();
        QThread* const gui = QThread::currentThread();
        auto offThread = std::make_shared<std::atomic<int>>(0);
        ProbeBridge bridge([spare, gui, offThread] {
            if (QThread::currentThread() != gui)
                ++*offThread;
            return spare;
        });
        bridge.enableSync(true);
        bridge.refreshKalderConnection();
        LogCapture log;
        const int before = unit().mtcSyncRelayCount();
        m_rig->master().controller->sendMTCSync(TimeConverter::monotonicUs(), kSampleRate * 3);
        m_rig->master().controller->sendMTCSync(0, 0);
        QVERIFY(QTest::qWaitFor([&] { return unit().mtcSyncRelayCount() - before == 2; }, kSyncTimeoutMs));
        QTRY_COMPARE_WITH_TIMEOUT(
            log.count(QtInfoMsg, "[Sync] MTC_SYNC received but the spare is not waiting"), 2,
            kSyncTimeoutMs); // this bridge's and the host's
        QTRY_COMPARE_WITH_TIMEOUT(
            log.count(QtInfoMsg, "[Sync] End-of-sync broadcast received"), 2, kSyncTimeoutMs);
        QVERIFY(m_rig->flushDeviceThreads());
        QCOMPARE(offThread->load(), 0);
    }
};

QTEST_GUILESS_MAIN(tst_KalderProtoolsBridgeSync)
#include "tst_KalderProtoolsBridgeSync.moc"
