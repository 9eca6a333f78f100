#include "bridge/osc/KalderOscBridge.h"
#include "support/bridge/ShowSeeds.h"
#include "support/logging/LogCapture.h"
#include "support/protocol/ManualTimeSource.h"

#include <QRandomGenerator>
#include <QSignalSpy>
#include <QUdpSocket>
#include <QtTest>

#include <limits>

namespace {
using namespace KalderEnums;
using Status = KalderDAWBridge::ConnectionStatus;

// A transport that records what is sent and starts and stops when told.
class FakeTransport : public IOscTransport
{
public:
    struct Sent
    {
        QString address;
        QVariantList args;
    };

    void start() override
    {
        m_running = true;
        emit started();
    }
    void stop() override
    {
        m_running = false;
        emit stopped();
    }
    bool isRunning() const override { return m_running; }
    void sendMessage(const QString& address, const QVariantList& args) override
    {
        sent.append({ address, args });
    }

    QStringList addresses() const
    {
        QStringList list;
        for (const Sent& s : sent)
            list << s.address;
        return list;
    }
    // The epochs of the pings sent so far.
    QList<int> pings() const
    {
        QList<int> epochs;
        for (const Sent& s : sent)
            if (s.address == QLatin1String("/talvix/ping"))
                epochs << s.args.value(0).toInt();
        return epochs;
    }
    void peerSends(const QString& path, const QVariantList& args) { emit messageReceived(path, args); }

    QList<Sent> sent;

private:
    bool m_running = false;
};

// Opens the protected steps the base runs for the tests, and records what
// leaves for the unit (there is none here) with the virtual time it left at.
class OpenOscBridge : public KalderOscBridge
{
public:
    struct ToUnit
    {
        QString command;
        QVariantList values;
        qint64 atUs = 0;
    };
    using KalderOscBridge::disconnectDAWSignals;
    using KalderOscBridge::KalderOscBridge;
    using KalderOscBridge::runPress;
    using KalderOscBridge::sendCurrentStateToKalder;
    using KalderOscBridge::translateKalderToDAW;

    std::shared_ptr<ManualTimeSource> clock;
    QList<ToUnit> toUnit;
    int count(const QString& command) const
    {
        int n = 0;
        for (const ToUnit& t : toUnit)
            n += t.command == command ? 1 : 0;
        return n;
    }
    const ToUnit* last(const QString& command) const
    {
        for (qsizetype i = toUnit.size() - 1; i >= 0; --i)
            if (toUnit.at(i).command == command)
                return &toUnit.at(i);
        return nullptr;
    }

protected:
    void handToUnit(const QString& command, const QVariantList& values) override
    {
        toUnit.append({ command, values, clock ? clock->nowUs() : 0 });
        KalderOscBridge::handToUnit(command, values);
    }
};

const QString kProgress = QStringLiteral("/talvix/playback/progress");
const QString kState = QStringLiteral("/talvix/playback/state");
const QString kDuration = QStringLiteral("QLAB_PLAYING_DURATION");
const QString kStatus = QStringLiteral("QLAB_PLAYING_STATUS");
} // namespace

// The generic OSC bridge without a unit (no getter): commands out, the peer's
// messages in, and the liveness of the peer on a virtual clock.
class tst_KalderOscBridge : public QObject
{
    Q_OBJECT
    std::shared_ptr<ManualTimeSource> m_clock;
    std::unique_ptr<FakeTransport> m_transport;
    std::unique_ptr<OpenOscBridge> m_bridge;

    // The link up and the peer's pong in: presses go out from here on.
    void answeringPeer()
    {
        m_bridge->connectToDAW();
        m_transport->peerSends(QStringLiteral("/talvix/pong"), { m_bridge->lastPingEpoch() });
        QVERIFY(m_bridge->isDAWResponding());
        m_transport->sent.clear();
    }

private slots:
    void init()
    {
        m_clock = std::make_shared<ManualTimeSource>();
        m_transport = std::make_unique<FakeTransport>();
        m_bridge = std::make_unique<OpenOscBridge>([] { return nullptr; }, m_transport.get());
        m_bridge->setTimeSource(m_clock);
        m_bridge->clock = m_clock;
    }
    void cleanup()
    {
        m_bridge.reset();
        m_transport.reset();
    }

    void commands_data()
    {
        QTest::addColumn<int>("command");
        QTest::addColumn<QVariantList>("params");
        QTest::addColumn<QString>("address"); // empty: nothing sent
        QTest::addColumn<QString>("logged");
        QTest::newRow("play drops its parameters")
            << int(FROM_KALDER_PLAY) << QVariantList { 22, 5u } << "/play"
            << "[Kalder→DAW] \"FROM_KALDER_PLAY\" → \"/play\"";
        QTest::newRow("play transport") << int(FROM_KALDER_PLAY_TRANSPORT) << QVariantList { 22 } << "/play"
                                        << "";
        QTest::newRow("next") << int(FROM_KALDER_GOTO_NEXT) << QVariantList { 22, 7u } << "/next"
                              << "";
        QTest::newRow("rewind stop") << int(FROM_KALDER_FAST_RWD_STOP) << QVariantList {} << "/rewind/stop"
                                     << "";
        QTest::newRow("out of range") << 99 << QVariantList {} << ""
                                      << "No OSC path mapped for command:";
    }
    void commands()
    {
        QFETCH(int, command);
        QFETCH(QVariantList, params);
        QFETCH(QString, address);
        QFETCH(QString, logged);
        const auto cmd = static_cast<KalderCommand>(command);
        const QString name = QString::fromLatin1(QMetaEnum::fromType<KalderCommand>().valueToKey(command));
        answeringPeer();
        QSignalSpy translated(m_bridge.get(), &KalderDAWBridge::commandTranslated);
        LogCapture log;
        m_bridge->translateKalderToDAW(cmd, name, params);
        if (!logged.isEmpty())
            QVERIFY2(log.containsMessage("KalderOscBridge", logged),
                qPrintable(log.messages("KalderOscBridge").join('\n')));
        if (address.isEmpty()) {
            QVERIFY(m_transport->sent.isEmpty());
            QCOMPARE(translated.count(), 0);
            return;
        }
        QCOMPARE(m_transport->addresses(), QStringList { address });
        QVERIFY(m_transport->sent.first().args.isEmpty());
        QCOMPARE(translated.count(), 1);
        QCOMPARE(translated.first(),
            (QVariantList { "Kalder→DAW", QStringLiteral("%1 → %2").arg(name, address) }));
    }

    // What the bridge must not act on: each only logs, sends nothing, forwards
    // nothing and leaves the peer unanswered.
    void edgeCases_data()
    {
        QTest::addColumn<int>("command"); // -1: none, the peer sends `path`
        QTest::addColumn<QString>("path");
        QTest::addColumn<QVariantList>("args");
        QTest::addColumn<QString>("logged");
        QTest::newRow("empty panic path")
            << int(FROM_KALDER_PANIC) << "" << QVariantList {}
            << "[Kalder→DAW] No OSC path mapped for command: \"FROM_KALDER_PANIC\"";
        QTest::newRow("unknown command") << int(FROM_KALDER_UNKNOWN) << "" << QVariantList {}
                                         << "[Kalder→DAW] Unknown command dropped: \"FROM_KALDER_UNKNOWN\"";
        QTest::newRow("pong in other letter case")
            << -1 << "/Talvix/Pong" << QVariantList { 1 } << "Unhandled inbound OSC path: \"/Talvix/Pong\"";
        QTest::newRow("epoch mismatch")
            << -1 << "/talvix/pong" << QVariantList { 7 } << "Pong epoch mismatch: expected 1 got 7";
        QTest::newRow("state request received") << -1 << "/talvix/request/state" << QVariantList {}
                                                << "Unhandled inbound OSC path: \"/talvix/request/state\"";
    }
    void edgeCases()
    {
        QFETCH(int, command);
        QFETCH(QString, path);
        QFETCH(QVariantList, args);
        QFETCH(QString, logged);
        OscCommandPaths paths;
        paths.panic.clear();
        m_bridge->setCommandPaths(paths);
        m_bridge->connectToDAW(); // sends ping 1
        QSignalSpy translated(m_bridge.get(), &KalderDAWBridge::commandTranslated);
        LogCapture log;
        if (command >= 0) {
            const QString name
                = QString::fromLatin1(QMetaEnum::fromType<KalderCommand>().valueToKey(command));
            m_bridge->translateKalderToDAW(static_cast<KalderCommand>(command), name, {});
        } else {
            m_transport->peerSends(path, args);
        }
        QVERIFY2(log.containsMessage("KalderOscBridge", logged),
            qPrintable(log.messages("KalderOscBridge").join('\n')));
        QCOMPARE(m_transport->addresses(), QStringList { "/talvix/ping" });
        QCOMPARE(translated.count(), 0);
        QVERIFY(!m_bridge->isDAWResponding());
        m_clock->advanceMs(KalderOscBridge::kPongTimeoutMs); // the watchdog still runs from ping 1
        QVERIFY(log.containsMessage("KalderOscBridge", "Pong watchdog fired"));
    }

    // A press goes out only to a peer known to answer; to one gone, closed or
    // silent past its watchdog it is told "not sent", and nothing is left on the
    // wire for a frozen peer to carry out when it wakes. The next press that goes
    // out takes the notice away.
    void pressesGoOutOnlyToAnAnsweringPeer_data()
    {
        QTest::addColumn<QString>("peer");
        QTest::addColumn<QString>("reason"); // empty: carried out
        QTest::newRow("never started") << "idle"
                                       << "the OSC target is not connected";
        QTest::newRow("port closed") << "stopped"
                                     << "the OSC target is not connected";
        QTest::newRow("silent past the watchdog") << "frozen"
                                                  << "the OSC target is not responding";
        QTest::newRow("started, never answered") << "unheard"
                                                 << "the OSC target is not responding";
        QTest::newRow("answering") << "answering"
                                   << "";
    }
    void pressesGoOutOnlyToAnAnsweringPeer()
    {
        QFETCH(QString, peer);
        QFETCH(QString, reason);
        if (peer == QLatin1String("unheard")) {
            m_bridge->connectToDAW();
            QCOMPARE(m_bridge->getConnectionStatus(), Status::BOTH_DISCONNECTED);
            QVERIFY(!m_bridge->isDAWResponding()); // what the page shows
        } else if (peer != QLatin1String("idle")) {
            answeringPeer();
        }
        if (peer == QLatin1String("stopped"))
            m_transport->stop();
        if (peer == QLatin1String("frozen")) {
            m_clock->advanceMs(KalderOscBridge::kPingIntervalMs); // a ping the peer never answers
            m_clock->advanceMs(KalderOscBridge::kPongTimeoutMs);
            QVERIFY(!m_bridge->isDAWResponding());
        }
        m_transport->sent.clear();
        QSignalSpy carried(m_bridge.get(), &KalderDAWBridge::commandCarriedOut);
        m_bridge->runPress(FROM_KALDER_GOTO_NEXT, QStringLiteral("FROM_KALDER_GOTO_NEXT"), { 22, 7u });
        m_bridge->runPress(FROM_KALDER_PLAY_TRANSPORT, QStringLiteral("FROM_KALDER_PLAY_TRANSPORT"), { 22 });
        const QStringList expected = reason.isEmpty() ? QStringList { "/next", "/play" } : QStringList {};
        QCOMPARE(m_transport->addresses(), expected);
        QCOMPARE(
            m_bridge->notSentNotice(), reason.isEmpty() ? QString() : "PLAY_TRANSPORT not sent: " + reason);
        QCOMPARE(carried.size(), reason.isEmpty() ? 2 : 0);
        if (reason.isEmpty())
            return;

        // Back: the peer answers (again), and a press carried out clears the notice.
        if (peer != QLatin1String("frozen") && peer != QLatin1String("unheard"))
            answeringPeer();
        m_transport->peerSends(QStringLiteral("/talvix/pong"), { m_bridge->lastPingEpoch() });
        QVERIFY(m_bridge->isDAWResponding());
        m_transport->sent.clear();
        m_bridge->runPress(FROM_KALDER_GOTO_NEXT, QStringLiteral("FROM_KALDER_GOTO_NEXT"), { 22, 7u });
        QCOMPARE(m_transport->addresses(), QStringList { "/next" });
        QVERIFY(m_bridge->notSentNotice().isEmpty());
    }

    // The unit's signals go (the unit unplugged, or sync switched off): the peer
    // keeps answering every ping, and the DAW side stays up, following the peer
    // alone; the peer's other messages no longer reach for a unit.
    void dawSideFollowsThePeerAlone_data()
    {
        QTest::addColumn<QString>("how");
        QTest::newRow("unit unplugged") << "unplugged";
        QTest::newRow("sync switched off") << "sync off";
    }
    void dawSideFollowsThePeerAlone()
    {
        QFETCH(QString, how);
        answeringPeer();
        if (how == QLatin1String("unplugged")) {
            m_bridge->disconnectDAWSignals(); // what the base does when the unit's signals go
        } else {
            m_bridge->enableSync(true);
            m_bridge->enableSync(false);
        }
        QSignalSpy status(m_bridge.get(), &KalderDAWBridge::connectionStatusChanged);
        for (int elapsed = 0; elapsed < 3 * KalderOscBridge::kPongTimeoutMs;
             elapsed += KalderOscBridge::kPingIntervalMs) {
            m_clock->advanceMs(KalderOscBridge::kPingIntervalMs);
            m_transport->peerSends(QStringLiteral("/talvix/pong"), { m_bridge->lastPingEpoch() });
        }
        QVERIFY(m_bridge->isDAWResponding());
        QCOMPARE(status.size(), 0);
        m_bridge->runPress(FROM_KALDER_GOTO_NEXT, QStringLiteral("FROM_KALDER_GOTO_NEXT"), { 22, 7u });
        QVERIFY(m_transport->addresses().contains(QStringLiteral("/next")));

        // Unplugged for good: the link closes, and with it what the peer says.
        m_bridge->disconnectFromDAW();
        QVERIFY(!m_bridge->isDAWResponding());
        m_transport->peerSends(QStringLiteral("/talvix/pong"), { m_bridge->lastPingEpoch() });
        QVERIFY(!m_bridge->isDAWResponding());
    }

    // Show-like runs on the virtual clock: presses in random order among freezes
    // of the peer (0.2-10 s), kills and restarts of its port, and DAW switches
    // (a new bridge), some presses with the unit's commands off (told so). After
    // every press it was carried out or told, and carried
    // out only while the peer was known to answer; after every step the status is
    // the peer's within the heartbeat's bound (kept at 3 s: a peer gone silent
    // shows linked for up to 4 s), and an answering peer shows so within 2 s. A
    // failure names its seed (TALVIX_SHOW_SEED replays it).
    void randomShowsEndEveryPress()
    {
        static const QList<KalderCommand> kPresses { FROM_KALDER_GOTO_NEXT, FROM_KALDER_GOTO_PREV,
            FROM_KALDER_PLAY_TRANSPORT, FROM_KALDER_PLAY, FROM_KALDER_STOP, FROM_KALDER_FAST_FWD_START };
        constexpr int kSteps = 60;
        constexpr int kTickMs = 100;
        constexpr int kSilentShownWithinMs
            = KalderOscBridge::kPongTimeoutMs + KalderOscBridge::kPingIntervalMs;
        constexpr int kAnsweringShownWithinMs = 2000;
        constexpr int kFloodPerTick = 10000 * kTickMs / 1000;
        // Each of the two kinds once at the start of the tick and once as its newest.
        constexpr int kMostToUnitPerTick = 2 * (kTickMs / UnitFeedbackThrottle::kIntervalMs + 1);
        ShowTally tally;
        quint64 floods = 0, flooded = 0, floodToUnit = 0; // for the record of a long run
        const QList<quint32> seeds = showSeeds(20);
        for (const quint32 seed : seeds) {
            tally.add(m_bridge->pressTally());
            cleanup();
            init();
            answeringPeer();
            QRandomGenerator rng(seed);
            enum class Peer { Answering, Frozen, Down };
            Peer peer = Peer::Answering;
            qint64 nowMs = 0;
            qint64 changedAtMs = 0; // when the peer last changed state
            qint64 backAtMs = 0; // when a frozen or killed peer comes back
            // An answering peer may flood progress (10,000 a second) between its
            // state changes; its last state after the flood reaches the unit
            // within a second, and what reaches the unit stays a few a tick.
            bool flood = false;
            qint64 floodEndsAtMs = 0;
            int progress = 0;
            int lastState = -1;
            qint64 lastStateAtMs = -1; // when the peer sent lastState; -1: arrived
            const auto stateArrived = [&] {
                const OpenOscBridge::ToUnit* got = m_bridge->last(kStatus);
                return got && got->values.value(0).toInt() == lastState;
            };
            const auto advance = [&](int ms) {
                for (int left = ms; left > 0; left -= kTickMs) {
                    const int toUnitBefore = int(m_bridge->toUnit.size());
                    if (flood && peer == Peer::Answering && m_transport->isRunning()) {
                        for (int i = 0; i < kFloodPerTick; ++i, ++progress)
                            m_transport->peerSends(kProgress, { float(progress), 100.0f, 200.0f });
                        flooded += kFloodPerTick;
                        if (rng.bounded(4) == 0) {
                            lastState = int(rng.bounded(2));
                            lastStateAtMs = nowMs;
                            m_transport->peerSends(kState, { lastState });
                        }
                    }
                    m_clock->advanceMs(qMin(left, kTickMs));
                    nowMs += qMin(left, kTickMs);
                    const int toUnitNow = int(m_bridge->toUnit.size()) - toUnitBefore;
                    QVERIFY(toUnitNow <= kMostToUnitPerTick);
                    if (flood)
                        floodToUnit += toUnitNow;
                    if (flood && nowMs >= floodEndsAtMs) {
                        flood = false;
                        if (peer == Peer::Answering && m_transport->isRunning()) {
                            lastState = int(rng.bounded(2));
                            lastStateAtMs = nowMs;
                            m_transport->peerSends(kState, { lastState });
                        }
                    }
                    if (lastStateAtMs >= 0 && stateArrived())
                        lastStateAtMs = -1;
                    if (lastStateAtMs >= 0 && peer == Peer::Answering && nowMs - lastStateAtMs > 1000)
                        QFAIL(qPrintable(QStringLiteral("seed %1: state not at the unit 1 s after it was sent")
                                             .arg(seed)));
                    if (peer != Peer::Answering && nowMs >= backAtMs) {
                        if (peer == Peer::Down)
                            m_bridge->connectToDAW();
                        peer = Peer::Answering;
                        changedAtMs = nowMs;
                    }
                    if (peer == Peer::Answering && m_transport->isRunning())
                        m_transport->peerSends(QStringLiteral("/talvix/pong"), { m_bridge->lastPingEpoch() });
                }
            };
            for (int step = 0; step < kSteps; ++step) {
                const QByteArray at = QStringLiteral("seed %1, step %2").arg(seed).arg(step).toUtf8();
                const int roll = int(rng.bounded(100));
                if (roll < 8) {
                    // A press from the unit with its commands to the peer turned off: through
                    // the base's gates, told why, and counted like every other.
                    const KalderDAWBridge::PressTally before = m_bridge->pressTally();
                    m_bridge->enableSync(true); // the bridge is on; no unit here to bind
                    m_bridge->enableKalderToDAW(false);
                    QVERIFY2(QMetaObject::invokeMethod(
                                 m_bridge.get(), "onNextRequested", Q_ARG(int, 22), Q_ARG(uint, 1u)),
                        at);
                    m_bridge->enableKalderToDAW(true);
                    const KalderDAWBridge::PressTally after = m_bridge->pressTally();
                    QVERIFY2(after.taken == before.taken + 1 && after.notSent == before.notSent + 1, at);
                    QVERIFY2(m_bridge->pressesAwaitingOutcome() == 0, at);
                    QVERIFY2(m_bridge->notSentNotice().contains(QLatin1String("are turned off")),
                        at + " " + m_bridge->notSentNotice().toUtf8());
                } else if (roll < 50) {
                    const KalderCommand command = kPresses.at(int(rng.bounded(kPresses.size())));
                    const bool answering = m_bridge->isDAWConnected() && m_bridge->isDAWResponding();
                    const KalderDAWBridge::PressTally before = m_bridge->pressTally();
                    m_bridge->runPress(command, QString(), { 22, 1u });
                    const KalderDAWBridge::PressTally after = m_bridge->pressTally();
                    QVERIFY2(after.taken == before.taken + 1, at);
                    QVERIFY2(after.carriedOut + after.notSent == after.taken, at);
                    QVERIFY2(m_bridge->pressesAwaitingOutcome() == 0, at);
                    QVERIFY2((after.carriedOut > before.carriedOut) == answering, at);
                    QVERIFY2(m_bridge->notSentNotice().isEmpty() == answering, at);
                    if (peer != Peer::Answering && nowMs - changedAtMs > kSilentShownWithinMs)
                        QVERIFY2(after.carriedOut == before.carriedOut, at);
                } else if (roll < 70) {
                    advance(int(rng.bounded(200, 2000))); // the show plays on
                } else if (roll < 85) {
                    if (peer == Peer::Answering) {
                        peer = Peer::Frozen;
                        changedAtMs = nowMs;
                        backAtMs = nowMs + rng.bounded(200, 10001);
                    }
                } else if (roll < 90) {
                    if (peer == Peer::Answering) {
                        m_transport->stop(); // what waited for the unit goes with the link
                        lastStateAtMs = -1;
                        flood = false;
                        peer = Peer::Down;
                        changedAtMs = nowMs;
                        backAtMs = nowMs + rng.bounded(200, 10001);
                    }
                } else if (roll < 95) {
                    if (peer == Peer::Answering && !flood) {
                        flood = true;
                        ++floods;
                        floodEndsAtMs = nowMs + rng.bounded(500, 3001);
                    }
                } else {
                    // Another DAW chosen and this one again: a new bridge, no notice.
                    tally.add(m_bridge->pressTally());
                    m_bridge.reset();
                    m_transport = std::make_unique<FakeTransport>();
                    m_bridge = std::make_unique<OpenOscBridge>([] { return nullptr; }, m_transport.get());
                    m_bridge->setTimeSource(m_clock);
                    m_bridge->clock = m_clock;
                    flood = false;
                    lastStateAtMs = -1;
                    QVERIFY2(m_bridge->notSentNotice().isEmpty(), at);
                    answeringPeer();
                    peer = Peer::Answering;
                    changedAtMs = nowMs;
                }
                const bool shown = m_bridge->isDAWConnected() && m_bridge->isDAWResponding();
                if (peer != Peer::Answering && nowMs - changedAtMs > kSilentShownWithinMs)
                    QVERIFY2(!shown, at);
                if (peer == Peer::Answering && nowMs - changedAtMs >= kAnsweringShownWithinMs)
                    QVERIFY2(shown, at);
            }
        }
        tally.add(m_bridge->pressTally());
        tally.print("generic OSC", int(seeds.size()));
        qInfo("generic OSC floods: %llu, %llu messages from the peer, %llu notifications to the unit during them",
            static_cast<unsigned long long>(floods), static_cast<unsigned long long>(flooded),
            static_cast<unsigned long long>(floodToUnit));
    }

    // A peer floods 10,000 progress messages a second for 10 s, with a state
    // change now and then: what reaches the unit is coalesced to the newest of
    // each kind, a few frames a second, not the 100,000; the newest progress
    // arrives, and a state sent when the flood ends reaches the unit within a
    // second of it.
    void aFloodReachesTheUnitCoalesced()
    {
        constexpr int kTickMs = 10;
        constexpr int kPerTick = 100;
        constexpr int kTicks = 1000;
        constexpr int kMostPerKind = kTicks * kTickMs / UnitFeedbackThrottle::kIntervalMs + 1;
        answeringPeer();
        int sent = 0;
        for (int t = 0; t < kTicks; ++t) {
            for (int i = 0; i < kPerTick; ++i, ++sent)
                m_transport->peerSends(kProgress, { float(sent), 100.0f, float(sent % 1000) });
            if (t % 25 == 0)
                m_transport->peerSends(kState, { (t / 25) % 2 });
            m_clock->advanceMs(kTickMs);
        }
        QVERIFY2(m_bridge->count(kDuration) <= kMostPerKind, qPrintable(QString::number(m_bridge->count(kDuration))));
        QVERIFY(m_bridge->count(kStatus) <= kMostPerKind);
        QCOMPARE(m_bridge->last(kDuration)->values, (QVariantList { 100, (sent - 1) % 1000 }));
        QCOMPARE(m_bridge->last(kStatus)->values, QVariantList { ((kTicks - 1) / 25) % 2 });

        const qint64 endUs = m_clock->nowUs();
        m_transport->peerSends(kState, { 7 });
        while (m_bridge->last(kStatus)->values != QVariantList { 7 } && m_clock->nowUs() - endUs < 1'000'000)
            m_clock->advanceMs(kTickMs);
        QCOMPARE(m_bridge->last(kStatus)->values, QVariantList { 7 });
        QVERIFY(m_bridge->last(kStatus)->atUs - endUs <= 1'000'000);

        // Quiet again: the next message leaves at once, and nothing waits once the link closes.
        m_clock->advanceMs(UnitFeedbackThrottle::kIntervalMs);
        const int before = m_bridge->count(kStatus);
        m_transport->peerSends(kState, { 1 });
        QCOMPARE(m_bridge->count(kStatus), before + 1);
        m_transport->peerSends(kState, { 0 });
        m_bridge->disconnectFromDAW();
        m_clock->advanceMs(UnitFeedbackThrottle::kIntervalMs);
        QCOMPARE(m_bridge->count(kStatus), before + 1);
    }

    void inbound_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QVariantList>("args");
        QTest::addColumn<QString>("translated"); // empty: none
        QTest::addColumn<bool>("unhandled");
        QTest::newRow("state") << "/talvix/playback/state" << QVariantList { 1 } << "playback/state:1"
                               << false;
        QTest::newRow("current") << "/talvix/playback/current" << QVariantList { "Intro", "123", 0xFF0000 }
                                 << "playback/current:Intro" << false;
        QTest::newRow("selected") << "/talvix/playback/selected" << QVariantList { "Outro", "9", 0 }
                                  << "playback/selected:Outro" << false;
        QTest::newRow("progress") << "/talvix/playback/progress" << QVariantList { 10.5f, 20.9f, 31.4f }
                                  << "playback/progress elapsed:10.5" << false;
        QTest::newRow("progress, float shortest form")
            << "/talvix/playback/progress" << QVariantList { 20.9f, 1.0f, 2.0f }
            << "playback/progress elapsed:20.9" << false;
        QTest::newRow("current with two arguments")
            << "/talvix/playback/current" << QVariantList { "Intro", "1" } << "" << false;
        QTest::newRow("state without arguments")
            << "/talvix/playback/state" << QVariantList {} << "" << false;
        QTest::newRow("trailing slash") << "/talvix/playback/state/" << QVariantList { 1 } << "" << true;
    }
    void inbound()
    {
        QFETCH(QString, path);
        QFETCH(QVariantList, args);
        QFETCH(QString, translated);
        QFETCH(bool, unhandled);
        m_bridge->connectToDAW();
        QSignalSpy spy(m_bridge.get(), &KalderDAWBridge::commandTranslated);
        LogCapture log;
        m_transport->peerSends(path, args);
        QCOMPARE(spy.count(), translated.isEmpty() ? 0 : 1);
        if (!translated.isEmpty())
            QCOMPARE(spy.first(), (QVariantList { "DAW→Kalder", translated }));
        QCOMPARE(log.containsMessage(
                     "KalderOscBridge", QStringLiteral("Unhandled inbound OSC path: \"%1\"").arg(path)),
            unhandled);
    }

    // Numbers from the peer that no int (or colour) holds are refused with one
    // warning, never cast: nothing is translated or passed on.
    void outOfRangeArgumentsAreRefused_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QVariantList>("args");
        const double nan = std::numeric_limits<double>::quiet_NaN();
        const float inf = std::numeric_limits<float>::infinity();
        QTest::newRow("state 1e300") << "/talvix/playback/state" << QVariantList { 1e300 };
        QTest::newRow("state NaN") << "/talvix/playback/state" << QVariantList { nan };
        QTest::newRow("state beyond int")
            << "/talvix/playback/state" << QVariantList { qlonglong(5000000000LL) };
        QTest::newRow("remaining 1e30") << "/talvix/playback/progress" << QVariantList { 1.0f, 1e30f, 2.0f };
        QTest::newRow("total infinite") << "/talvix/playback/progress" << QVariantList { 1.0f, 2.0f, inf };
        QTest::newRow("colour 1e20") << "/talvix/playback/current" << QVariantList { "Intro", "1", 1e20 };
        QTest::newRow("pong 1e300") << "/talvix/pong" << QVariantList { 1e300 };
    }
    void outOfRangeArgumentsAreRefused()
    {
        QFETCH(QString, path);
        QFETCH(QVariantList, args);
        m_bridge->connectToDAW();
        QSignalSpy spy(m_bridge.get(), &KalderDAWBridge::commandTranslated);
        LogCapture log;
        m_transport->peerSends(path, args);
        QCOMPARE(spy.count(), 0);
        QCOMPARE(log.count(QtWarningMsg, "argument out of range"), 1);
        QVERIFY(!m_bridge->isDAWResponding());
    }

    // From started() a ping each second; the watchdog starts at the first
    // unanswered ping and is not pushed back by later ones; each change of the
    // peer's liveness recomputes the status at once.
    void livenessFollowsThePongs()
    {
        QSignalSpy status(m_bridge.get(), &KalderDAWBridge::connectionStatusChanged);
        m_bridge->connectToDAW();
        QVERIFY(m_bridge->isDAWConnected());
        QCOMPARE(m_transport->pings(), QList<int> { 1 });

        m_transport->peerSends("/talvix/pong", { 1 });
        QVERIFY(m_bridge->isDAWResponding());
        QCOMPARE(m_bridge->getConnectionStatus(), Status::DAW_ONLY);

        m_clock->advanceMs(KalderOscBridge::kPingIntervalMs); // ping 2 goes unanswered
        QCOMPARE(m_transport->pings(), (QList<int> { 1, 2 }));
        LogCapture log;
        m_transport->peerSends("/talvix/pong", { 1 }); // late answer to an old ping
        QVERIFY(log.containsMessage("KalderOscBridge", "Pong epoch mismatch: expected 2 got 1"));

        m_clock->advanceMs(KalderOscBridge::kPongTimeoutMs - 1);
        QCOMPARE(m_transport->pings(), (QList<int> { 1, 2, 3, 4 }));
        QCOMPARE(m_bridge->getConnectionStatus(), Status::DAW_ONLY);
        m_clock->advanceMs(1);
        QVERIFY(!m_bridge->isDAWResponding());
        QCOMPARE(m_bridge->getConnectionStatus(), Status::BOTH_DISCONNECTED);
        QVERIFY(log.containsMessage("KalderOscBridge", "Pong watchdog fired — OSC DAW not responding"));

        // Pings go on, so a peer that comes back is seen again.
        m_clock->advanceMs(KalderOscBridge::kPingIntervalMs);
        m_transport->peerSends("/talvix/pong", { m_bridge->lastPingEpoch() });
        QCOMPARE(m_bridge->getConnectionStatus(), Status::DAW_ONLY);
        QCOMPARE(status.count(), 3);

        // A stop ends the pings and the watchdog.
        m_transport->stop();
        QCOMPARE(m_bridge->getConnectionStatus(), Status::BOTH_DISCONNECTED);
        const int sent = m_transport->pings().size();
        m_clock->advanceMs(10 * KalderOscBridge::kPongTimeoutMs);
        QCOMPARE(m_transport->pings().size(), sent);
        QCOMPARE(m_clock->activeTimerCount(), 0);
    }

    // A silent peer is warned about once, however many pings go unanswered,
    // and again only after it answered in between.
    void silentPeerIsWarnedOnce()
    {
        m_bridge->connectToDAW();
        m_transport->peerSends("/talvix/pong", { m_bridge->lastPingEpoch() });
        LogCapture log;
        m_clock->advanceMs(10 * KalderOscBridge::kPongTimeoutMs);
        QVERIFY(!m_bridge->isDAWResponding());
        QCOMPARE(log.count(QtWarningMsg, "OSC peer not responding"), 1);
        m_transport->peerSends("/talvix/pong", { m_bridge->lastPingEpoch() });
        QCOMPARE(m_bridge->getConnectionStatus(), Status::DAW_ONLY);
        m_clock->advanceMs(2 * KalderOscBridge::kPongTimeoutMs);
        QCOMPARE(log.count(QtWarningMsg, "OSC peer not responding"), 2);
    }

    void answeredPingsKeepThePeerResponding()
    {
        m_bridge->connectToDAW();
        QSignalSpy status(m_bridge.get(), &KalderDAWBridge::connectionStatusChanged);
        for (int i = 0; i < 10; ++i) {
            m_transport->peerSends("/talvix/pong", { m_bridge->lastPingEpoch() });
            m_clock->advanceMs(KalderOscBridge::kPingIntervalMs);
        }
        QCOMPARE(status.count(), 1);
        QCOMPARE(m_bridge->getConnectionStatus(), Status::DAW_ONLY);
    }

    void connectAndDisconnect()
    {
        m_bridge->connectToDAW();
        LogCapture log;
        m_bridge->connectToDAW();
        QVERIFY(log.containsMessage("KalderOscBridge", "connectToDAW(): transport already running"));
        QCOMPARE(m_transport->pings(), QList<int> { 1 });

        m_bridge->sendCurrentStateToKalder();
        QCOMPARE(m_transport->sent.last().address, QStringLiteral("/talvix/request/state"));

        QSignalSpy errors(m_bridge.get(), &KalderDAWBridge::bridgeError);
        emit m_transport->error("TCP connection lost");
        QCOMPARE(errors.count(), 1);
        QVERIFY(m_bridge->isDAWConnected());

        m_bridge->disconnectFromDAW();
        QVERIFY(!m_transport->isRunning());
        QVERIFY(!m_bridge->isDAWConnected());
        QCOMPARE(m_clock->activeTimerCount(), 0);
        // Unwired: what the transport reports now does not reach the bridge.
        m_transport->start();
        QVERIFY(!m_bridge->isDAWConnected());
        const int sentBefore = m_transport->sent.size();
        m_bridge->sendCurrentStateToKalder();
        QCOMPARE(m_transport->sent.size(), sentBefore);
    }

    // A receive port another program holds is the bridge's error, not only a log line.
    void aReceivePortInUseIsTheBridgesError()
    {
        QUdpSocket holder;
        QVERIFY(holder.bind(QHostAddress::LocalHost, 0, QAbstractSocket::DontShareAddress));
        const quint16 port = holder.localPort();
        KalderOscBridge bridge([] { return nullptr; }, OscServer::UDP, QStringLiteral("127.0.0.1"), 9, port);
        QSignalSpy errors(&bridge, &KalderDAWBridge::bridgeError);
        bridge.connectToDAW();
        QCOMPARE(errors.count(), 1);
        const QString message = errors.first().first().toString();
        QVERIFY2(message.contains(QString::number(port)) && message.contains("already uses it"),
            qPrintable(message));
        QVERIFY(!bridge.isDAWConnected());
    }
};

QTEST_GUILESS_MAIN(tst_KalderOscBridge)
#include "tst_KalderOscBridge.moc"
