#include "device/thread/DeviceThreadController.h"
#include "support/bridge/TestBridge.h"
#include "support/logging/LogCapture.h"

#include <QSignalSpy>
#include <QtTest>

#include <functional>

namespace {
using namespace KalderEnums;
using C = DeviceThreadController;
constexpr uint kNoTrack = 0xFFFFFFFFu;
constexpr const char* kCategory = "KalderDAWBridge";

struct Request
{
    const char* name;
    std::function<void(C*)> emitIt;
    KalderCommand command;
    const char* commandName;
    QVariantList params;
    // While a synced start runs: the warning that drops it, or null when it passes.
    const char* syncWarning;
};

// Every request signal of the unit, what the DAW side must get for it, and how
// a synced start in progress treats it.
const QList<Request>& requests()
{
    static const QList<Request> table = {
        { "play track", [](C* c) { emit c->playRequested(3, 18); }, FROM_KALDER_PLAY, "FROM_KALDER_PLAY",
            { 18, 3u }, "[Sync Debounce] PLAY rejected - sync operation in progress" },
        { "play without track", [](C* c) { emit c->playRequested(kNoTrack, 18); }, FROM_KALDER_PLAY_TRANSPORT,
            "FROM_KALDER_PLAY_TRANSPORT", { 18 },
            "[Sync Debounce] PLAY rejected - sync operation in progress" },
        { "stop", [](C* c) { emit c->stopRequested(18); }, FROM_KALDER_STOP, "FROM_KALDER_STOP", { 18 },
            nullptr },
        { "pause becomes stop", [](C* c) { emit c->pauseRequested(22); }, FROM_KALDER_STOP,
            "FROM_KALDER_STOP", { 22 }, nullptr },
        { "fast forward start", [](C* c) { emit c->fastForwardStartRequested(); }, FROM_KALDER_FAST_FWD_START,
            "FROM_KALDER_FAST_FWD_START", {}, nullptr },
        { "fast forward stop", [](C* c) { emit c->fastForwardStopRequested(); }, FROM_KALDER_FAST_FWD_STOP,
            "FROM_KALDER_FAST_FWD_STOP", {}, nullptr },
        { "rewind start", [](C* c) { emit c->rewindStartRequested(); }, FROM_KALDER_FAST_RWD_START,
            "FROM_KALDER_FAST_RWD_START", {}, nullptr },
        { "rewind stop", [](C* c) { emit c->rewindStopRequested(); }, FROM_KALDER_FAST_RWD_STOP,
            "FROM_KALDER_FAST_RWD_STOP", {}, nullptr },
        { "next", [](C* c) { emit c->nextRequested(18, 0xCAFEF00Du); }, FROM_KALDER_GOTO_NEXT,
            "FROM_KALDER_GOTO_NEXT", { 18, 0xCAFEF00Du },
            "[Sync Debounce] NEXT rejected - sync operation in progress" },
        { "previous", [](C* c) { emit c->previousRequested(20, 7u); }, FROM_KALDER_GOTO_PREV,
            "FROM_KALDER_GOTO_PREV", { 20, 7u },
            "[Sync Debounce] PREV rejected - sync operation in progress" },
        { "next cue list", [](C* c) { emit c->nextCueListRequested(22); }, FROM_KALDER_GOTO_NEXT_CUE_LIST,
            "FROM_KALDER_GOTO_NEXT_CUE_LIST", { 22 },
            "[Sync Debounce] NEXT_CUE_LIST rejected - sync operation in progress" },
        { "previous cue list", [](C* c) { emit c->prevCueListRequested(18); }, FROM_KALDER_GOTO_PREV_CUE_LIST,
            "FROM_KALDER_GOTO_PREV_CUE_LIST", { 18 },
            "[Sync Debounce] PREV_CUE_LIST rejected - sync operation in progress" },
        { "panic", [](C* c) { emit c->panicRequested(); }, FROM_KALDER_PANIC, "FROM_KALDER_PANIC", {},
            nullptr },
        { "go to track", [](C* c) { emit c->gotoTrackRequested(5); }, FROM_KALDER_PLAY, "FROM_KALDER_PLAY",
            { 0, 5 }, nullptr },
        { "refresh", [](C* c) { emit c->refreshRequested(); }, FROM_KALDER_REFRESH, "FROM_KALDER_REFRESH", {},
            nullptr },
    };
    return table;
}

// A bridge wired to a unit's controller that is never started: the test emits
// the controller's request signals itself, and sets the bridge's steady clock.
struct Fixture
{
    std::unique_ptr<C> controller { C::create(QString::fromLatin1(C::kKalderDeviceType), nullptr, 16, 0x5740,
        0x5740, QStringLiteral("usb:commands"), nullptr) };
    TestBridge bridge { [this] { return controller.get(); } };
    qint64 nowUs = 50'000'000;

    Fixture()
    {
        bridge.setSteadyClock([this] { return nowUs; });
        bridge.enableSync(true);
        bridge.clearRecords();
    }
    // Delivers what was queued; the requests reach the bridge only from the event loop.
    static void deliver() { QCoreApplication::sendPostedEvents(); }
};

void compareExactly(const QVariantList& got, const QVariantList& expected)
{
    QCOMPARE(got, expected);
    for (int i = 0; i < got.size(); ++i)
        QCOMPARE(got.at(i).metaType(), expected.at(i).metaType());
}
} // namespace

// The unit's requests through the base's gates to the DAW side: what each
// becomes, which gate drops it, the synced-start checks, the PLAY window after
// an unlock, the generic command road and the per-code rate limit.
class tst_KalderDAWBridgeCommands : public QObject
{
    Q_OBJECT
private slots:
    void requestsPassTheGates_data()
    {
        QTest::addColumn<int>("row");
        for (int i = 0; i < requests().size(); ++i)
            QTest::newRow(requests().at(i).name) << i;
    }
    void requestsPassTheGates()
    {
        QFETCH(int, row);
        const Request& r = requests().at(row);
        Fixture f;

        // Open gates: queued, then translated once with exactly these arguments.
        r.emitIt(f.controller.get());
        QVERIFY(f.bridge.translations().isEmpty());
        f.deliver();
        QCOMPARE(f.bridge.translations().size(), 1);
        const TestBridge::Translation t = f.bridge.translations().first();
        QCOMPARE(t.command, r.command);
        QCOMPARE(t.commandName, QString::fromLatin1(r.commandName));
        compareExactly(t.params, r.params);
        QVERIFY(t.translatingToDAW);
        QVERIFY(!f.bridge.isTranslating());

        // Each closed gate holds it back and tells it "not sent" with the gate's reason, once.
        QSignalSpy told(&f.bridge, &KalderDAWBridge::commandNotSent);
        const auto tallyHolds = [&f] {
            const KalderDAWBridge::PressTally t = f.bridge.pressTally();
            return t.carriedOut + t.notSent + quint64(f.bridge.pressesAwaitingOutcome()) == t.taken;
        };
        const struct
        {
            const char* name;
            std::function<void(bool)> close;
            const char* reason;
        } gates[] = {
            { "controller to DAW", [&f](bool closed) { f.bridge.enableKalderToDAW(!closed); },
                "commands from the unit to the DAW are turned off" },
            { "DAW event", [&f](bool closed) { f.bridge.setHandlingDAWEvent(closed); },
                "it came while a change from the DAW was being taken in" },
            { "sync", [&f](bool closed) { f.bridge.enableSync(!closed); }, "the bridge is turned off" },
        };
        for (const auto& gate : gates) {
            f.bridge.clearRecords();
            told.clear();
            const quint64 taken = f.bridge.pressTally().taken;
            // Shut while the press is on its way: a bridge turned off takes no new ones.
            r.emitIt(f.controller.get());
            gate.close(true);
            f.deliver();
            QVERIFY2(f.bridge.translations().isEmpty(), gate.name);
            QCOMPARE(f.bridge.pressTally().taken, taken + 1);
            QCOMPARE(told.size(), 1);
            QCOMPARE(told.first().at(1).toString(), QString::fromLatin1(gate.reason));
            QVERIFY(tallyHolds());
            gate.close(false);
        }

        // While a synced start runs.
        f.bridge.clearRecords();
        told.clear();
        f.bridge.setSyncPhase(TestBridge::SyncConfirming);
        LogCapture log;
        r.emitIt(f.controller.get());
        f.deliver();
        QVERIFY(tallyHolds());
        if (r.syncWarning) {
            QVERIFY(f.bridge.translations().isEmpty());
            QCOMPARE(log.count(QtWarningMsg, QString::fromLatin1(r.syncWarning)), 1);
            QCOMPARE(told.size(), 1);
            QCOMPARE(told.first().at(1).toString(), QStringLiteral("a synced start is running"));
        } else if (r.command == FROM_KALDER_STOP) {
            // A stop before the go ends the start, then goes to the DAW.
            QCOMPARE(f.bridge.translations().size(), 1);
            QVERIFY(!f.bridge.translations().first().syncActive);
            QCOMPARE(f.bridge.syncState(), TestBridge::SyncIdle);
        } else {
            QCOMPARE(f.bridge.translations().size(), 1);
            QCOMPARE(f.bridge.translations().first().command, r.command);
            QVERIFY(f.bridge.translations().first().syncActive);
        }
    }

    // The window keeps the start's own PLAY, sent again, from starting the song twice:
    // that press is told with the start's outcome, carried out; another PLAY in it is
    // told "not sent".
    void playIsHeldBackRightAfterAnUnlock_data()
    {
        QTest::addColumn<qint64>("unlockUs");
        QTest::addColumn<qint64>("sinceUs");
        QTest::addColumn<uint>("track");
        QTest::addColumn<QString>("warning");
        QTest::addColumn<QString>("told"); // the held-back press's outcome
        const qint64 stamp = 40'000'000;
        const QString other = QStringLiteral("not sent: a synced start has just begun playing");
        QTest::newRow("50 ms after") << stamp << qint64(50'000) << 2u << "within post-unlock window (50ms < 100ms)"
                                     << other;
        QTest::newRow("just inside") << stamp << qint64(99'999) << 2u << "within post-unlock window (99ms < 100ms)"
                                     << other;
        QTest::newRow("the start's own song, 5 ms after")
            << stamp << qint64(5'000) << 0u << "within post-unlock window (5ms < 100ms)" << "carried out";
        QTest::newRow("play without a track, 40 ms after")
            << stamp << qint64(40'000) << 0xFFFFFFFFu << "within post-unlock window (40ms < 100ms)"
            << "carried out";
        QTest::newRow("100 ms after") << stamp << qint64(100'000) << 2u << QString() << QString();
        QTest::newRow("clock before the stamp") << stamp << qint64(-5'000) << 2u << QString() << QString();
        QTest::newRow("no unlock yet") << qint64(0) << qint64(1'000) << 2u << QString() << QString();
    }
    void playIsHeldBackRightAfterAnUnlock()
    {
        QFETCH(qint64, unlockUs);
        QFETCH(qint64, sinceUs);
        QFETCH(uint, track);
        QFETCH(QString, warning);
        QFETCH(QString, told);
        Fixture f;
        // The start that unlocked played song 0.
        f.bridge.setSyncUnlockTimeUs(unlockUs);
        f.nowUs = (unlockUs ? unlockUs : f.nowUs) + sinceUs;
        QSignalSpy carried(&f.bridge, &KalderDAWBridge::commandCarriedOut);
        QSignalSpy notSent(&f.bridge, &KalderDAWBridge::commandNotSent);
        LogCapture log;
        emit f.controller->playRequested(track, 22);
        f.deliver();
        const QString name = track == 0xFFFFFFFFu ? QStringLiteral("FROM_KALDER_PLAY_TRANSPORT")
                                                   : QStringLiteral("FROM_KALDER_PLAY");
        if (warning.isEmpty()) {
            QCOMPARE(f.bridge.translations().size(), 1);
            QCOMPARE(f.bridge.translations().first().commandName, name);
        } else {
            QVERIFY(f.bridge.translations().isEmpty());
            QCOMPARE(log.count(QtWarningMsg, "[Sync Debounce] PLAY rejected - " + warning), 1);
            QCOMPARE(carried.size() + notSent.size(), 1);
            QCOMPARE(notSent.isEmpty() ? QStringLiteral("carried out")
                                       : QStringLiteral("not sent: ") + notSent.first().at(1).toString(),
                told);
        }
        // A go-to is never held back.
        f.bridge.clearRecords();
        emit f.controller->gotoTrackRequested(2);
        f.deliver();
        QCOMPARE(f.bridge.translations().size(), 1);
        const KalderDAWBridge::PressTally t = f.bridge.pressTally();
        QCOMPARE(t.carriedOut + t.notSent + quint64(f.bridge.pressesAwaitingOutcome()), t.taken);
    }

    void genericCommandsPassUnchanged()
    {
        Fixture f;
        f.bridge.connectKalderSignals();
        emit f.controller->commandReceivedWithParams(FROM_KALDER_PAUSE, "FROM_KALDER_PAUSE", { 18 });
        QCOMPARE(f.bridge.translations().size(), 1);
        QCOMPARE(f.bridge.translations().first().command, FROM_KALDER_PAUSE); // a pause stays a pause
        QVERIFY(f.bridge.translations().first().translatingToDAW);

        f.bridge.setSyncPhase(TestBridge::SyncConfirming);
        LogCapture log;
        emit f.controller->commandReceivedWithParams(FROM_KALDER_GOTO_NEXT, "FROM_KALDER_GOTO_NEXT", {});
        QCOMPARE(
            log.count(QtWarningMsg,
                "[Sync Debounce] Command \"FROM_KALDER_GOTO_NEXT\" rejected - sync operation in progress"),
            1);
        emit f.controller->commandReceivedWithParams(FROM_KALDER_PANIC, "FROM_KALDER_PANIC", {});
        QCOMPARE(f.bridge.translations().size(), 2);
        QCOMPARE(f.bridge.translations().last().command, FROM_KALDER_PANIC);

        f.bridge.disconnectKalderSignals();
        emit f.controller->commandReceivedWithParams(FROM_KALDER_PANIC, "FROM_KALDER_PANIC", {});
        QCOMPARE(f.bridge.translations().size(), 2);
    }

    // On the steady clock, which the test moves: a wall clock read instead would
    // not have moved, and the code would stay throttled.
    void rateLimitPerCodeOnTheSteadyClock()
    {
        Fixture f;
        QVERIFY(f.bridge.canSendMessage(7, true));
        f.bridge.recordMessageSent(7, true);
        f.nowUs += 99'000;
        QVERIFY(!f.bridge.canSendMessage(7, true));
        QVERIFY(f.bridge.canSendMessage(8, true));
        QVERIFY(f.bridge.canSendMessage(7, false));
        f.nowUs += 1'000;
        QVERIFY(f.bridge.canSendMessage(7, true));

        // Raw messages never go out, but with a unit they still open the window.
        LogCapture log;
        QVERIFY(!f.bridge.sendToKalder(9, "raw", true));
        QCOMPARE(
            log.count(QtWarningMsg, "sendToKalder() raw message sending not implemented in new architecture"),
            1);
        QVERIFY(!f.bridge.canSendMessage(9, true));
        f.bridge.recordMessageSent(10, false);
        QVERIFY(f.bridge.canSendMessage(10, true));

        TestBridge alone { {} };
        QVERIFY(!alone.sendToKalder(9, "raw", true));
        QVERIFY(alone.canSendMessage(9, true));
    }
    // Every press ends carried out or told "not sent", once; the notice is the
    // last press told, until a later press is carried out or the press itself is
    // carried out after all. Steps: "<press>:<end>" takes a press (NEXT, PREV,
    // PLAY) that ends carried, notsent, held or forgotten; "done:<i>" and
    // "late:<i>" end the i-th held press carried out or not sent; "translated"
    // is a command the bridge reports it translated, which says nothing.
    void everyPressEndsAndTheNoticeFollows_data()
    {
        QTest::addColumn<QStringList>("steps");
        QTest::addColumn<QString>("notice");
        QTest::addColumn<int>("toldNotSent");
        QTest::newRow("carried out") << QStringList { "NEXT:carried" } << QString() << 0;
        QTest::newRow("not sent, then a translation alone")
            << QStringList { "NEXT:notsent", "translated" } << "NEXT not sent: frozen" << 1;
        QTest::newRow("not sent, then a press carried out")
            << QStringList { "NEXT:notsent", "PLAY:carried" } << QString() << 1;
        QTest::newRow("held, not sent, carried out after all")
            << QStringList { "NEXT:held", "late:0", "done:0" } << QString() << 1;
        QTest::newRow("an older press carried out late leaves a newer notice") << QStringList { "NEXT:held",
            "PLAY:notsent", "done:0" } << "PLAY_TRANSPORT not sent: frozen" << 1;
        QTest::newRow("carried out stays carried out")
            << QStringList { "NEXT:held", "done:0", "late:0" } << QString() << 0;
        QTest::newRow("told once") << QStringList { "PREV:held", "late:0", "late:0" }
                                   << "PREV not sent: frozen" << 1;
        QTest::newRow("left without an outcome is told")
            << QStringList { "NEXT:forgotten" } << "NEXT not sent: not handled by the bridge" << 1;
        // Presses told the same line since the notice was last clear read with their count.
        QStringList tenRefused;
        for (int i = 0; i < 10; ++i)
            tenRefused << QStringLiteral("NEXT:notsent");
        QTest::newRow("ten refused presses are counted") << tenRefused << "NEXT not sent: frozen (10 times)" << 10;
        QTest::newRow("each line keeps its own count")
            << QStringList { "NEXT:notsent", "PLAY:notsent", "NEXT:notsent" } << "NEXT not sent: frozen (2 times)"
            << 3;
        QTest::newRow("a press carried out starts the count again")
            << QStringList { "NEXT:notsent", "NEXT:notsent", "PLAY:carried", "NEXT:notsent" }
            << "NEXT not sent: frozen" << 3;
        QTest::newRow("one carried out after all leaves the count")
            << QStringList { "NEXT:held", "late:0", "NEXT:notsent", "NEXT:notsent", "done:0" }
            << "NEXT not sent: frozen (2 times)" << 3;
        QTest::newRow("told once counts once")
            << QStringList { "NEXT:held", "late:0", "late:0", "NEXT:notsent" } << "NEXT not sent: frozen (2 times)"
            << 2;
    }
    void everyPressEndsAndTheNoticeFollows()
    {
        QFETCH(QStringList, steps);
        QFETCH(QString, notice);
        QFETCH(int, toldNotSent);
        using End = TestBridge::PressEnd;
        static const QMap<QString, KalderCommand> kPresses { { "NEXT", FROM_KALDER_GOTO_NEXT },
            { "PREV", FROM_KALDER_GOTO_PREV }, { "PLAY", FROM_KALDER_PLAY_TRANSPORT } };
        static const QMap<QString, End> kEnds { { "carried", End::CarriedOut }, { "notsent", End::NotSent },
            { "held", End::Held }, { "forgotten", End::Forgotten } };
        TestBridge bridge { {} };
        QSignalSpy told(&bridge, &KalderDAWBridge::commandNotSent);
        for (const QString& step : std::as_const(steps)) {
            const QString what = step.section(':', 0, 0);
            const QString how = step.section(':', 1);
            if (what == QLatin1String("translated")) {
                emit bridge.commandTranslated(QStringLiteral("Kalder→DAW"), QStringLiteral("PLAY → Play"));
            } else if (what == QLatin1String("done")) {
                bridge.pressCarriedOut(bridge.heldPresses().at(how.toInt()));
            } else if (what == QLatin1String("late")) {
                bridge.pressNotSent(bridge.heldPresses().at(how.toInt()), QStringLiteral("frozen"));
            } else {
                bridge.setPressEnd(kEnds.value(how), QStringLiteral("frozen"));
                bridge.press(kPresses.value(what));
            }
        }
        QCOMPARE(bridge.notSentNotice(), notice);
        QCOMPARE(told.size(), toldNotSent);
        const KalderDAWBridge::PressTally tally = bridge.pressTally();
        QCOMPARE(tally.carriedOut + tally.notSent + quint64(bridge.pressesAwaitingOutcome()), tally.taken);
    }
};

QTEST_GUILESS_MAIN(tst_KalderDAWBridgeCommands)
#include "tst_KalderDAWBridgeCommands.moc"
