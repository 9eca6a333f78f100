// PTSLManager against the scripted Pro Tools peer: registration, every command's
// body and session id, session parameters, polling, transport and marker commands,
// and the faults of a peer that answers badly, late or never.
#include "bridge/protools/PTSLManager.h"
#include "support/logging/LogCapture.h"
#include "support/protocol/ManualTimeSource.h"
#include "support/ptsl/ScriptedProTools.h"

#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonObject>
#include <QSignalSpy>
#include <QTest>

#include <thread>

using namespace PTSLC_CPP;
using Peer = ScriptedProTools;

// Lets a Fault be a column of a test table and be read back with QFETCH. It has to stand at global
// scope, ahead of the first use in a table.
Q_DECLARE_METATYPE(ScriptedProTools::Fault)

namespace {
// Ends an unanswered request well within the 5 seconds that the QTRY macros wait by default, so
// the tests of a silent peer can wait for the time-out itself.
constexpr int kLibraryTimeoutMs = 400;
const QString kReady = QStringLiteral("Session ready with all parameters");

// Bodies are compared as objects, so key order and spacing don't matter. Text that is no JSON
// object gives an empty object, so an empty text and {} both equal an empty body.
QJsonObject object(const QString& text)
{
    return QJsonDocument::fromJson(text.toUtf8()).object();
}

const QString kSessionClosed = QStringLiteral("Session closed");

// Disconnects the manager when the next posted call reaches it, before the call
// runs: a result that was posted while the connection still stood.
class DisconnectAtNextDelivery : public QObject
{
public:
    // Calls already waiting are delivered before the filter goes in, so that the first one it sees
    // was posted after this point. The filter must live on the manager's thread, as Qt requires.
    explicit DisconnectAtNextDelivery(PTSLManager* manager)
        : m_manager(manager)
    {
        QCoreApplication::sendPostedEvents();
        manager->installEventFilter(this);
    }
    // A call posted to the manager's thread arrives as a MetaCall event, and a filter sees it
    // before the manager does.
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (!m_done && watched == m_manager && event->type() == QEvent::MetaCall) {
            // Set before disconnecting, so that a call delivered during the disconnect does not
            // start a second one.
            m_done = true;
            m_manager->disconnect();
        }
        // False lets the event go on: the posted call still runs, now on a manager that is already
        // disconnected.
        return false;
    }

private:
    PTSLManager* m_manager;
    bool m_done = false;
};

// Counts the emissions whose second argument is exactly this message, for signals of the form
// (bool, text). An emission with fewer arguments yields an empty value and does not match a
// message.
int countMessages(const QSignalSpy& spy, const QString& message)
{
    int count = 0;
    for (const QList<QVariant>& args : spy)
        count += args.value(1).toString() == message ? 1 : 0;
    return count;
}

// Moves the clock a poll interval at a time, from `sinceFreezeMs` after the
// freeze began, until the manager calls Pro Tools not responding (or twice the
// time a freeze must take to be told): how long after the freeze that was.
qint64 advanceUntilNotResponding(ManualTimeSource& clock, const PTSLManager& m, qint64 sinceFreezeMs = 0)
{
    // The result grows in steps of the poll interval, so it can exceed the true moment by up to
    // one step. The loop also ends when the manager never changes its mind; callers therefore
    // check isResponding themselves before they trust the figure.
    qint64 elapsedMs = sinceFreezeMs;
    while (m.isResponding() && elapsedMs <= 2 * PTSLManager::kFreezeReportedWithinMs) {
        clock.advanceMs(PTSLManager::kFastPollIntervalMs);
        elapsedMs += PTSLManager::kFastPollIntervalMs;
    }
    return elapsedMs;
}

// A manager wired to a scripted peer, with a short library time-out and a virtual clock.
struct Rig
{
    // Members are destroyed in reverse order: the manager goes first, while the peer and the clock
    // it works with still exist.
    Peer peer;
    // Shared with the manager, so that a test moves the very clock the manager reads.
    std::shared_ptr<ManualTimeSource> clock = std::make_shared<ManualTimeSource>();
    std::unique_ptr<PTSLManager> manager = std::make_unique<PTSLManager>();

    Rig()
    {
        peer.listen();
        manager->setTimeSource(clock);
        // The configuration arrives const, so a copy takes the shorter time-out; everything else
        // in it stays as the manager chose it.
        manager->setClientFactory([](const ClientConfig& config) {
            ClientConfig shorter = config;
            shorter.requestTimeoutMs = kLibraryTimeoutMs;
            return std::make_unique<CppPTSLClient>(shorter);
        });
    }

    // Connects, registers and waits for the session parameters.
    bool connect()
    {
        // Made before the connect, so that no signal is missed, and new on each call, so that a
        // reconnect waits for its own ready message and is not satisfied by an earlier one.
        QSignalSpy states(manager.get(), &PTSLManager::sessionStateChanged);
        if (!manager->connectToProTools(peer.address()))
            return false;
        // Both conditions are needed: the ready message tells that the three parameters are in,
        // and isConnecting that the connect itself has finished. A session that never gets ready
        // makes this return false.
        return QTest::qWaitFor([&] { return countMessages(states, kReady) > 0 && !manager->isConnecting(); });
    }
    // Replies are read and posted in order: once this round trip is back, every
    // reply the peer sent before it has been handled.
    bool sync()
    {
        // The wait ends at the first response of any sendRequest, so no other such request may be
        // under way when a test syncs. The polls are no trouble, as they do not raise this signal.
        QSignalSpy responses(manager.get(), &PTSLManager::responseReceived);
        manager->sendRequest(PTSLManager::GetSubCounterFormat);
        return responses.wait();
    }
    // A first completed poll marks the session open.
    bool openSession()
    {
        // The name poll is the one used here because it is answered with or without markers, and
        // because it also loads parameters that are still missing.
        manager->pollSessionName();
        return QTest::qWaitFor([&] { return manager->isSessionReady(); });
    }
    // Connected, the session open and the marker polls running, with the
    // library's own request time-out, so that it never ends a held or lost
    // request before the manager's freeze rule judges it.
    bool pollWithTheLibrarysOwnTimeout()
    {
        // Replaced before the connect, so that the client made for this connection already has the
        // library's time-out.
        manager->setClientFactory(
            [](const ClientConfig& config) { return std::make_unique<CppPTSLClient>(config); });
        if (!connect() || !openSession())
            return false;
        manager->startMarkerPolling(1000);
        // Lets the answers to the first polls land, so that a test starts its faults and holds
        // from a quiet state.
        return sync();
    }
};
} // namespace

// Each test builds its own Rig, so no peer, clock or manager is shared between tests and they can
// run in any order. The tests that judge time move the virtual clock; the waits for replies run in
// real time.
class tst_PTSLManager : public QObject
{
    Q_OBJECT

private slots:
    // Lets a signal spy store the position argument, which the tests read back with
    // value<CursorPosition>().
    void initTestCase() { qRegisterMetaType<CursorPosition>(); }

    void everyCommandCarriesItsBodyAndSessionId();
    void sessionIdIsEmptyWhileNoneIsKnown();
    void registrationOutcomes_data();
    void registrationOutcomes();
    void connectWhileConnectingIsRefused();
    void sessionReadyOnceInAnyReplyOrder_data();
    void sessionReadyOnceInAnyReplyOrder();
    void unusableParameterKeepsSessionNotReady();
    void failedParametersAreFetchedAgain_data();
    void failedParametersAreFetchedAgain();
    void pollsEmitOnlyOnChange();
    void slowPeerNeverSeesTwoPollsOfOneKind();
    void pauseAndMtcGates();
    void noSessionErrorResetsEveryTime();
    void pollsSurviveDisconnectAndReconnect();
    void pollPastItsDeadlineIsAskedAgainAndItsLateReplyCounts();
    void oneLostReplyNeverTakesALiveProToolsDown_data();
    void oneLostReplyNeverTakesALiveProToolsDown();
    void transportCheckResults_data();
    void transportCheckResults();
    void resultsArriveOnManagerThread();
    void recallFailureSignalsBeforeCallback();
    void disconnectSignalsAndKeepsLastValues();
    void disconnectReadiesWaitingBlockingCall();
    void cachedValuesReadFromOtherThreads();
    void destroyingWhileRepliesAreInFlight();
    void sessionNamePollRunsFromRegistration();
    void lostConnectionIsReported_data();
    void lostConnectionIsReported();
    void resultsPostedBeforeDisconnectAreDropped_data();
    void resultsPostedBeforeDisconnectAreDropped();
    void memoryLocationsBeyondTheAskedPageAreCut();
    void unansweredRequestsMeanNotResponding();
    void unansweredCommandsEndTheirCallersWait_data();
    void unansweredCommandsEndTheirCallersWait();
    void mtcPlaybackKeepsTheFreezeRule();
    void pausedPollsKeepTheFreezeRule();
};

// Sends each command at least once, then goes through the peer's log and compares every request
// with the table of expected bodies.
void tst_PTSLManager::everyCommandCarriesItsBodyAndSessionId()
{
    Rig rig;
    rig.peer.updateSession([](Peer::Session& s) {
        s.memoryLocations
            = QJsonArray { QJsonObject { { "number", 12 }, { "name", "Verse" }, { "start_time", "96000" } } };
    });
    QVERIFY(rig.connect());
    QVERIFY(rig.openSession());
    PTSLManager& m = *rig.manager;

    // Counts only the answers to the two sendRequest calls; the three polls before them must not
    // add to it.
    QSignalSpy responses(&m, &PTSLManager::responseReceived);
    m.pollMarkerList();
    m.pollCursorPosition();
    m.pollTransportState();
    m.sendRequest(PTSLManager::GetTrackList);
    m.sendRequest(PTSLManager::GetSubCounterFormat);
    bool recalled = false;
    m.recallMarkerAsync(12, [&](bool ok) { recalled = ok; });
    QTRY_VERIFY(recalled);
    QTRY_COMPARE(responses.size(), 2);
    m.togglePlayState();
    // The toggle returns before the peer has acted, hence the waits. The transport must be seen
    // playing before the move below, or its stop would prove nothing.
    QTRY_COMPARE(rig.peer.requestCount(Peer::TogglePlayState), 1);
    QTRY_COMPARE(rig.peer.session().transport, QStringLiteral("TState_TransportPlaying"));
    // Playing: the move stops the transport first.
    m.setPlayheadPosition(48000);
    // Checked without waiting: setPlayheadPosition must have had its effect on the peer by the
    // time it returns.
    QCOMPARE(rig.peer.session().cursor.toString(), QStringLiteral("48000"));
    QCOMPARE(rig.peer.session().transport, QStringLiteral("TState_TransportStopped"));

    const QJsonObject none;
    const QJsonObject timeline { { "time_scale", "Samples" } };
    // The page asked for, from 0 and 1000 long, is the limit that the tests with more locations
    // build on.
    const QJsonObject page { { "pagination_request", QJsonObject { { "offset", 0 }, { "limit", 1000 } } } };
    const QJsonObject tracks { { "track_filter_list",
                                   QJsonArray {
                                       QJsonObject { { "filter", "Selected" }, { "is_inverted", true } } } },
        { "is_filter_list_additive", true },
        { "pagination_request", QJsonObject { { "limit", 0 }, { "offset", 0 } } } };
    // The times are sample counts written as text. In and out are the same, so the move sets a
    // point and not a range.
    const QJsonObject move { { "play_start_marker_time", "48000" }, { "in_time", "48000" },
        { "out_time", "48000" }, { "pre_roll_start_time", "0" }, { "post_roll_stop_time", "0" },
        { "pre_roll_enabled", false }, { "post_roll_enabled", false },
        { "location_type", "TLType_Samples" } };
    // Twelve commands with their bodies; registration is the thirteenth and is checked on its own
    // in the loop. A command missing here fails the test, so a new request of the manager needs an
    // entry.
    const QMap<int, QJsonObject> bodies { { Peer::GetTrackList, tracks },
        { Peer::GetSessionSampleRate, none }, { Peer::GetSessionTimeCodeRate, none },
        { Peer::GetSessionName, none }, { Peer::GetSessionStartTime, none },
        { Peer::GetTransportState, none }, { Peer::TogglePlayState, none },
        { Peer::GetMemoryLocations, page }, { Peer::SetTimelineSelection, move },
        { Peer::GetTimelineSelection, timeline },
        { Peer::SelectMemoryLocation, QJsonObject { { "number", 12 } } },
        { Peer::GetSubCounterFormat, none } };

    const auto log = rig.peer.requests();
    QSet<int> seen;
    for (const Peer::Request& request : log) {
        seen.insert(request.command);
        // Registration comes before any session id is known, so the field must be absent, not
        // merely empty. Its body is compared as exact text.
        if (request.command == Peer::RegisterConnection) {
            QVERIFY(!request.hasSessionId);
            QCOMPARE(request.body,
                QStringLiteral(R"({"company_name":"My Company","application_name":)"
                               R"("Qt Pro Tools Client","application_version":"1.0.0"})"));
            continue;
        }
        // The command number is the failure message, since the loop would not otherwise show which
        // request was wrong.
        QVERIFY2(request.hasSessionId && request.sessionId == QStringLiteral("ptsl-session-7f3a"),
            qPrintable(QString::number(request.command)));
        QVERIFY2(bodies.contains(request.command), qPrintable(QString::number(request.command)));
        QCOMPARE(object(request.body), bodies.value(request.command));
        // The object comparison above ignores spacing; this one holds the text to its exact form,
        // with the blank after the colon.
        if (request.command == Peer::SelectMemoryLocation)
            QCOMPARE(request.body, QStringLiteral(R"({"number": 12})"));
    }
    // Guards the loop itself: a command that was never sent would otherwise go unchecked without
    // failing anything.
    QCOMPARE(seen.size(), 13);
}

// Without an id from the registration, later requests still carry the field, with an empty value.
// This differs from the registration request, which has no such field at all.
void tst_PTSLManager::sessionIdIsEmptyWhileNoneIsKnown()
{
    Rig rig;
    rig.peer.updateSession([](Peer::Session& s) { s.registration = Peer::Session::NoSessionIdInBody; });
    QVERIFY(rig.connect());
    const auto fetched = rig.peer.requests(Peer::GetSessionSampleRate);
    QCOMPARE(fetched.size(), 1);
    QVERIFY(fetched[0].hasSessionId);
    QCOMPARE(fetched[0].sessionId, QString());
}

// The message column is compared as a beginning, so a row can leave out the part that varies, such
// as the address. An empty message means that no status signal may come.
void tst_PTSLManager::registrationOutcomes_data()
{
    QTest::addColumn<int>("registration");
    QTest::addColumn<ScriptedProTools::Fault>("fault");
    QTest::addColumn<bool>("refused");
    QTest::addColumn<bool>("connected");
    QTest::addColumn<QString>("message");
    QTest::addColumn<QString>("sessionId");
    using F = Peer::Fault;
    // Zero times stands for no fault: the test sets a fault only where times is not 0.
    const F none { F::StatusOnly, {}, int(TaskStatus::Completed), 0, 0 };
    QTest::newRow("session id in body")
        << int(Peer::Session::SessionIdInBody) << none << false << true << "Connected to Pro Tools"
        << "ptsl-session-7f3a";
    // The session id is expected here too, although the body is not an object.
    QTest::newRow("body not an object")
        << int(Peer::Session::BodyNotObject) << none << false << true << "Connected to Pro Tools"
        << "ptsl-session-7f3a";
    QTest::newRow("failed with text") << 0 << F { F::Fail, QStringLiteral("PT_Denied"), 0, 0, -1 } << false
                                      << false << "Failed to register: PT_Denied (Status: Failed (4))"
                                      << "";
    QTest::newRow("failed without text")
        << 0 << F { F::Fail, {}, 0, 0, -1 } << false << false << "Registration failed with status: Failed (4)"
        << "";
    // No fault is set in this row; the test closes the peer before the connect instead.
    QTest::newRow("refused") << 0 << none << true << false << "Failed to connect: Cannot connect to"
                             << "";
    // Never answered: ends at the library's time-out, with no signal, and clears connecting.
    QTest::newRow("never answered") << 0 << F { F::Silent, {}, 0, 0, -1 } << false << false << ""
                                    << "";
    QTest::newRow("non-final status")
        << 0 << F { F::StatusOnly, {}, int(TaskStatus::Pending), 0, -1 } << false << false << ""
        << "";
}

// Follows a connect from the call to its outcome: in flight, then the signals, then either a
// command with the right session id or a second attempt.
void tst_PTSLManager::registrationOutcomes()
{
    QFETCH(int, registration);
    QFETCH(ScriptedProTools::Fault, fault);
    QFETCH(bool, refused);
    QFETCH(bool, connected);
    QFETCH(QString, message);
    QFETCH(QString, sessionId);
    Rig rig;
    // The table stores the registration kind as a plain int, so it is cast back here.
    rig.peer.updateSession(
        [&](Peer::Session& s) { s.registration = Peer::Session::Registration(registration); });
    if (fault.times != 0)
        rig.peer.setFault(Peer::RegisterConnection, fault);
    if (refused)
        rig.peer.close();
    QSignalSpy status(rig.manager.get(), &PTSLManager::connectionStatusChanged);
    QSignalSpy errors(rig.manager.get(), &PTSLManager::errorOccurred);

    // Held, so that the connect is seen in flight however fast the peer answers.
    if (!refused)
        rig.peer.holdReplies(Peer::RegisterConnection);
    // True says only that the attempt has begun. It is expected for a refused connection as well,
    // whose failure comes later as a signal.
    QVERIFY(rig.manager->connectToProTools(rig.peer.address()));
    if (!refused) {
        // While the peer holds the registration reply, the manager must count as connecting and
        // not yet as connected.
        QTRY_COMPARE(rig.peer.heldReplyCount(Peer::RegisterConnection), 1);
        QVERIFY(rig.manager->isConnecting());
        QVERIFY(!rig.manager->isConnected());
        rig.peer.releaseHeldReplies(Peer::RegisterConnection);
    }
    QTRY_VERIFY(!rig.manager->isConnecting());
    if (!message.isEmpty())
        QTRY_COMPARE(status.size(), 1);
    // Delivers what is still queued, so that a second or unwanted signal shows in the exact counts
    // below.
    QCoreApplication::processEvents();
    QCOMPARE(rig.manager->isConnected(), connected);
    if (message.isEmpty()) {
        QCOMPARE(status.size(), 0);
    } else {
        QCOMPARE(status[0][0].toBool(), connected);
        QVERIFY2(status[0][1].toString().startsWith(message), qPrintable(status[0][1].toString()));
        // A failure with a message raises exactly one error next to the status signal; a success
        // raises none.
        QCOMPARE(errors.size(), connected ? 0 : 1);
    }
    if (connected) {
        // The id is not read from the manager but from the next command that reaches the peer.
        rig.manager->pollSessionName();
        QTRY_COMPARE(rig.peer.requestCount(Peer::GetSessionName), 1);
        QCOMPARE(rig.peer.requests(Peer::GetSessionName)[0].sessionId, sessionId);
    } else {
        // A retry is possible at once.
        QVERIFY(rig.manager->connectToProTools(rig.peer.address()));
        // The fault or the closed peer is still in place, so this attempt fails as well; what
        // counts is that it starts and ends.
        QTRY_VERIFY(!rig.manager->isConnecting());
    }
}

// The second call returns false and opens no second connection, and it must not disturb the first,
// which then completes as usual.
void tst_PTSLManager::connectWhileConnectingIsRefused()
{
    Rig rig;
    rig.peer.holdReplies(Peer::RegisterConnection);
    QVERIFY(rig.manager->connectToProTools(rig.peer.address()));
    QTRY_COMPARE(rig.peer.heldReplyCount(Peer::RegisterConnection), 1);
    QVERIFY(!rig.manager->connectToProTools(rig.peer.address()));
    QCOMPARE(rig.peer.connectionCount(), 1);
    // Made after the refused call and before the release, so the single signal it counts belongs
    // to the first attempt.
    QSignalSpy status(rig.manager.get(), &PTSLManager::connectionStatusChanged);
    rig.peer.releaseHeldReplies(Peer::RegisterConnection);
    QTRY_COMPARE(status.size(), 1);
    QVERIFY(status[0][0].toBool());
}

// In the three orders each parameter comes last once, so each of them is in turn the one that
// completes the session.
void tst_PTSLManager::sessionReadyOnceInAnyReplyOrder_data()
{
    QTest::addColumn<QList<int>>("order");
    const int sr = Peer::GetSessionSampleRate, tc = Peer::GetSessionTimeCodeRate,
              st = Peer::GetSessionStartTime;
    QTest::newRow("rate, timecode, start") << QList<int> { sr, tc, st };
    QTest::newRow("start, rate, timecode") << QList<int> { st, sr, tc };
    QTest::newRow("timecode, start, rate") << QList<int> { tc, st, sr };
}

// Holds all three parameter replies and releases them one at a time. The ready message may come
// only after the last, once, and on the manager's own thread.
void tst_PTSLManager::sessionReadyOnceInAnyReplyOrder()
{
    QFETCH(QList<int>, order);
    Rig rig;
    for (int command : order)
        rig.peer.holdReplies(command);
    QSignalSpy states(rig.manager.get(), &PTSLManager::sessionStateChanged);
    QThread* managerThread = rig.manager->thread();
    QThread* emittedOn = nullptr;
    // A direct connection runs in the thread that emits, which is what makes emittedOn meaningful;
    // a queued one would show the manager's thread in any case.
    QObject::connect(
        rig.manager.get(), &PTSLManager::sessionStateChanged, rig.manager.get(),
        [&](bool, const QString&) { emittedOn = QThread::currentThread(); }, Qt::DirectConnection);
    QVERIFY(rig.manager->connectToProTools(rig.peer.address()));
    // All three requests must be out before any is answered: the manager does not wait for one
    // parameter before asking for the next.
    for (int command : order)
        QTRY_COMPARE(rig.peer.heldReplyCount(command), 1);

    for (int i = 0; i < order.size(); ++i) {
        rig.peer.releaseHeldReplies(order[i]);
        // Each value that is not the last is awaited before the count is checked, otherwise the
        // check could pass merely because the reply had not been handled yet.
        if (i + 1 < order.size()) {
            // Not ready before the last: wait for the value to land in the cache.
            if (order[i] == Peer::GetSessionSampleRate)
                QTRY_COMPARE(rig.manager->getSessionSampleRate(), 48000);
            else if (order[i] == Peer::GetSessionTimeCodeRate)
                QTRY_COMPARE(rig.manager->getSessionFrameRate().fps, 25.0);
            else // the start time has no getter: at least the reply has left the peer
                QTRY_COMPARE(rig.peer.outstanding(order[i]), 0);
            QCOMPARE(countMessages(states, kReady), 0);
        }
    }
    QTRY_COMPARE(countMessages(states, kReady), 1);
    QCOMPARE(emittedOn, managerThread);
    QVERIFY(!rig.manager->isSessionReady()); // no poll has completed yet
    QVERIFY(rig.openSession());
    // The first poll opens the session with a message of its own and must not repeat the ready
    // message.
    QCOMPARE(countMessages(states, kReady), 1);
    QCOMPARE(countMessages(states, QStringLiteral("Session open and ready")), 1);
}

// The start time comes as a number where the other replies carry text, and is not accepted. The
// two other parameters are still stored, so one bad value costs only the ready state.
void tst_PTSLManager::unusableParameterKeepsSessionNotReady()
{
    Rig rig;
    rig.peer.updateSession([](Peer::Session& s) {
        s.startTime = 42;
        s.timeCodeRate = QStringLiteral("STCR_Fps2997Drop");
    });
    QSignalSpy states(rig.manager.get(), &PTSLManager::sessionStateChanged);
    QVERIFY(rig.manager->connectToProTools(rig.peer.address()));
    QTRY_COMPARE(rig.manager->getSessionSampleRate(), 48000);
    // The rate's name carries both facts: 2997 becomes 29.97 frames and Drop sets the flag, while
    // raw keeps the name unchanged.
    QTRY_COMPARE(rig.manager->getSessionFrameRate().fps, 29.97);
    QVERIFY(rig.manager->getSessionFrameRate().dropFrame);
    QCOMPARE(rig.manager->getSessionFrameRate().raw, QStringLiteral("STCR_Fps2997Drop"));
    // The absence of a message proves something only once the connect has ended and the queue is
    // empty.
    QTRY_VERIFY(!rig.manager->isConnecting());
    QCoreApplication::processEvents();
    QCOMPARE(countMessages(states, kReady), 0);
}

// Four ways for a parameter to fail, the last by time-out. The times given here do not matter, as
// the test replaces them.
void tst_PTSLManager::failedParametersAreFetchedAgain_data()
{
    QTest::addColumn<ScriptedProTools::Fault>("fault");
    using F = Peer::Fault;
    QTest::newRow("failed reply") << F { F::Fail, QStringLiteral("PT_Busy"), 0, 0, 1 };
    QTest::newRow("non-final reply") << F { F::StatusOnly, {}, int(TaskStatus::InProgress), 0, 1 };
    QTest::newRow("body not JSON") << F { F::NonJsonBody, {}, 0, 0, 1 };
    QTest::newRow("never answered") << F { F::Silent, {}, 0, 0, 1 };
}

// The start time fails twice and succeeds at the third request. Until then each name poll must ask
// again, even if the name has not changed; afterwards it must not.
void tst_PTSLManager::failedParametersAreFetchedAgain()
{
    QFETCH(ScriptedProTools::Fault, fault);
    Rig rig;
    // Bad at the registration and at the first name poll (a new name).
    fault.times = 2;
    rig.peer.setFault(Peer::GetSessionStartTime, fault);
    QSignalSpy states(rig.manager.get(), &PTSLManager::sessionStateChanged);
    QVERIFY(rig.manager->connectToProTools(rig.peer.address()));
    // Not Rig::connect, which waits for the ready message that cannot come yet.
    QTRY_VERIFY(rig.manager->isConnected());
    QTRY_COMPARE(rig.peer.requestCount(Peer::GetSessionStartTime), 1);
    rig.manager->pollSessionName();
    QTRY_COMPARE(rig.peer.requestCount(Peer::GetSessionStartTime), 2);
    // Makes sure that the name poll's answer has been handled, so that the next poll is not held
    // back as a second one of its kind.
    QVERIFY(rig.sync());
    QVERIFY(!rig.manager->isSessionReady());

    // The same name again: the parameters that failed are asked for again.
    rig.manager->pollSessionName();
    QTRY_COMPARE(rig.peer.requestCount(Peer::GetSessionStartTime), 3);
    QTRY_COMPARE(countMessages(states, kReady), 1);
    QTRY_VERIFY(rig.manager->isSessionReady());

    // Once loaded, the same name asks nothing more.
    rig.manager->pollSessionName();
    // Two round trips: the first sees the name reply handled, the second would let a parameter
    // request sent because of it reach the peer. Only then is a count of 3 final.
    QVERIFY(rig.sync());
    QVERIFY(rig.sync());
    QCOMPARE(rig.peer.requestCount(Peer::GetSessionName), 3);
    QCOMPARE(rig.peer.requestCount(Peer::GetSessionStartTime), 3);
}

// The first answers count as changes, since nothing was known before. After that a signal must
// mean a new value, with one exception: the marker list after polling was stopped and started.
void tst_PTSLManager::pollsEmitOnlyOnChange()
{
    Rig rig;
    rig.peer.updateSession([](Peer::Session& s) { s.cursor = 48000; });
    QVERIFY(rig.connect());
    QVERIFY(rig.openSession());
    PTSLManager& m = *rig.manager;
    QSignalSpy cursor(&m, &PTSLManager::cursorPositionChanged);
    QSignalSpy transport(&m, &PTSLManager::transportStateChanged);
    QSignalSpy markers(&m, &PTSLManager::markerListChanged);

    // Asks for cursor, transport and markers, then waits until all the answers have been handled,
    // so the exact counts below can be taken at once.
    const auto pollAll = [&] {
        m.performPolling();
        m.pollMarkerList();
        return rig.sync();
    };
    QVERIFY(pollAll());
    QTRY_COMPARE(cursor.size(), 1);
    QTRY_COMPARE(transport.size(), 1);
    QTRY_COMPARE(markers.size(), 1);
    QCOMPARE(cursor[0][0].value<CursorPosition>().value, QStringLiteral("48000"));
    QCOMPARE(cursor[0][0].value<CursorPosition>().type, int(CursorPosition::Samples));
    QCOMPARE(transport[0][0].toBool(), false);

    // The same answers again: nothing new. The same digits as a string are the same position.
    rig.peer.updateSession([](Peer::Session& s) { s.cursor = QStringLiteral("48000"); });
    QVERIFY(pollAll());
    QCOMPARE(cursor.size(), 1);
    QCOMPARE(transport.size(), 1);
    QCOMPARE(markers.size(), 1);

    // The form of the value decides its type: plain digits are samples, text with colons is
    // timecode.
    rig.peer.updateSession([](Peer::Session& s) {
        s.cursor = QStringLiteral("01:00:00:00");
        s.transport = QStringLiteral("TState_TransportRecording");
    });
    QVERIFY(pollAll());
    QTRY_COMPARE(cursor.size(), 2);
    QTRY_COMPARE(transport.size(), 2);
    QCOMPARE(cursor[1][0].value<CursorPosition>().type, int(CursorPosition::Timecode));
    // Recording counts as playing; the second argument keeps the two apart.
    QCOMPARE(transport[1][0].toBool(), true);
    QCOMPARE(transport[1][1].toString(), QStringLiteral("TState_TransportRecording"));

    // A restart of polling announces the unchanged marker list again.
    m.startMarkerPolling(1000);
    QVERIFY(m.isPollingActive());
    QVERIFY(rig.sync());
    QCOMPARE(markers.size(), 1);
    m.stopMarkerPolling();
    m.startMarkerPolling(1000);
    // The clock has not moved, so the start itself asks for the markers without waiting for an
    // interval.
    QTRY_COMPARE(markers.size(), 2);
    m.startMarkerPolling(1000); // a second start changes nothing
    m.stopMarkerPolling();
    QVERIFY(!m.isPollingActive());
}

// Replies are held while five rounds of polls are called. The cursor is asked for twice a round,
// by performPolling and by pollCursorPositionNow, so ten calls must lead to one request.
void tst_PTSLManager::slowPeerNeverSeesTwoPollsOfOneKind()
{
    Rig rig;
    QVERIFY(rig.connect());
    QVERIFY(rig.openSession());
    for (int command : { 82, 59, 69, 42 })
        rig.peer.holdReplies(command);
    for (int tick = 0; tick < 5; ++tick) {
        rig.manager->performPolling();
        rig.manager->pollMarkerList();
        rig.manager->pollSessionName();
        rig.manager->pollCursorPositionNow();
    }
    QTRY_COMPARE(rig.peer.heldReplyCount(82), 1);
    QTRY_COMPARE(rig.peer.heldReplyCount(69), 1);
    for (int command : { 82, 59, 69, 42 }) {
        // Outstanding is one for each kind, whatever number of calls was made; the calls in
        // between are dropped and not queued.
        QCOMPARE(rig.peer.outstanding(command), 1);
        rig.peer.releaseHeldReplies(command);
    }
    // Answered: the next tick polls again.
    QVERIFY(rig.sync());
    rig.manager->performPolling();
    QTRY_COMPARE(rig.peer.requestCount(82), 2);
    // Covers the whole run, with the connect, the held polls and the last round, not just this
    // moment.
    for (int command : { 82, 59, 69, 42 })
        QCOMPARE(rig.peer.maxOutstanding(command), 1);
}

// Two gates with different reach. A pause stops every regular poll but lets pollCursorPositionNow
// through; MTC rests the cursor poll only and leaves markers and session name running.
void tst_PTSLManager::pauseAndMtcGates()
{
    Rig rig;
    QVERIFY(rig.connect());
    QVERIFY(rig.openSession());
    PTSLManager& m = *rig.manager;
    // The connect and the first poll have sent requests of their own; the exact counts below start
    // from here.
    rig.peer.clearLog();

    m.pausePolling();
    m.performPolling();
    m.pollMarkerList();
    m.pollSessionName();
    m.pollCursorPositionNow();
    // Of the four calls made while paused, only the last may reach the peer.
    QTRY_COMPARE(rig.peer.requestCount(82), 1);
    m.resumePolling();

    m.setMTCActive(true);
    m.performPolling();
    m.pollMarkerList();
    m.pollSessionName();
    QTRY_COMPARE(rig.peer.requestCount(69), 1);
    QTRY_COMPARE(rig.peer.requestCount(42), 1);
    m.setMTCActive(false);
    // Requests travel in order, so after this round trip the peer has seen everything sent before
    // it. Had the paused marker and name polls gone out, 69 and 42 would stand at 2.
    QVERIFY(rig.sync());

    QCOMPARE(rig.peer.requestCount(82), 1);
    QCOMPARE(rig.peer.requestCount(59), 1); // the liveness request that stands in for the polls during MTC
    QCOMPARE(rig.peer.requestCount(69), 1);
    QCOMPARE(rig.peer.requestCount(42), 1);
}

// A peer without an open session answers polls with an error. This is a state and not a failure:
// the connection stays, no error is raised, but the session values are cleared and each such
// answer is announced.
void tst_PTSLManager::noSessionErrorResetsEveryTime()
{
    Rig rig;
    QVERIFY(rig.connect());
    QVERIFY(rig.openSession());
    PTSLManager& m = *rig.manager;
    QSignalSpy states(&m, &PTSLManager::sessionStateChanged);
    QSignalSpy errors(&m, &PTSLManager::errorOccurred);
    rig.peer.updateSession([](Peer::Session& s) { s.open = false; });

    const QString noSession = QStringLiteral("No session open in Pro Tools");
    m.pollMarkerList();
    QTRY_COMPARE(countMessages(states, noSession), 1);
    QVERIFY(!m.isSessionReady());
    // The values of the closed session must not linger, so rate and frame rate fall back to 0.
    QCOMPARE(m.getSessionSampleRate(), 0);
    QCOMPARE(m.getSessionFrameRate().fps, 0.0);
    QVERIFY(m.isConnected());
    // Cursor and transport stop until a poll completes again.
    rig.peer.clearLog();
    m.performPolling();
    m.pollSessionName();
    // The message comes again for the second poll although nothing has changed since the first.
    QTRY_COMPARE(countMessages(states, noSession), 2);
    // performPolling was called above, but without an open session it must not ask for the cursor.
    QCOMPARE(rig.peer.requestCount(82), 0);
    QCOMPARE(errors.size(), 0);

    // The session comes back under the same name: parameters load again.
    rig.peer.updateSession([](Peer::Session& s) { s.open = true; });
    // The name is the one known before. An unchanged name normally loads nothing, so this works
    // only if the reset has forgotten the parameters.
    m.pollSessionName();
    QTRY_VERIFY(m.isSessionReady());
}

// A poll left unanswered blocks others of its kind. If that mark outlived the connection, the new
// one would never poll cursor or markers.
void tst_PTSLManager::pollsSurviveDisconnectAndReconnect()
{
    Rig rig;
    QVERIFY(rig.connect());
    QVERIFY(rig.openSession());
    rig.peer.holdReplies(Peer::GetTimelineSelection);
    rig.peer.holdReplies(Peer::GetMemoryLocations);
    rig.manager->performPolling();
    rig.manager->pollMarkerList();
    QTRY_COMPARE(rig.peer.heldReplyCount(Peer::GetTimelineSelection), 1);
    QTRY_COMPARE(rig.peer.heldReplyCount(Peer::GetMemoryLocations), 1);

    // Disconnected with both replies still held, so the manager gets no answer that could free the
    // two kinds in the usual way.
    rig.manager->disconnect();
    rig.peer.releaseHeldReplies(Peer::GetTimelineSelection);
    rig.peer.releaseHeldReplies(Peer::GetMemoryLocations);
    QVERIFY(rig.connect());
    QVERIFY(rig.openSession());
    rig.manager->performPolling();
    rig.manager->pollMarkerList();
    // The log runs across both connections: one request from before the disconnect and one from
    // after it.
    QTRY_COMPARE(rig.peer.requestCount(Peer::GetTimelineSelection), 2);
    QTRY_COMPARE(rig.peer.requestCount(Peer::GetMemoryLocations), 2);
}

// Holds the cursor replies and walks the clock over the deadline: no new request one millisecond
// before it, a second one exactly on it.
void tst_PTSLManager::pollPastItsDeadlineIsAskedAgainAndItsLateReplyCounts()
{
    Rig rig;
    QVERIFY(rig.connect());
    QVERIFY(rig.openSession());
    PTSLManager& m = *rig.manager;
    QSignalSpy cursor(&m, &PTSLManager::cursorPositionChanged);
    rig.peer.holdReplies(Peer::GetTimelineSelection);
    m.pollCursorPosition();
    QTRY_COMPARE(rig.peer.heldReplyCount(Peer::GetTimelineSelection), 1);

    rig.clock->advanceMs(PTSLManager::kPollDeadlineMs - 1);
    m.pollCursorPosition();
    rig.clock->advanceMs(1);
    m.pollCursorPosition();
    QTRY_COMPARE(rig.peer.heldReplyCount(Peer::GetTimelineSelection), 2);
    // Three calls and two requests: the one just before the deadline must have sent nothing.
    QCOMPARE(rig.peer.requestCount(Peer::GetTimelineSelection), 2);

    // The first reply comes late, before any other: the newest news, so it counts.
    rig.peer.updateSession([](Peer::Session& s) { s.cursor = QStringLiteral("777"); });
    // Releases one of the two held replies. The new position shows in it although it was set after
    // the request, so the peer fills in the cursor when the reply leaves.
    rig.peer.releaseHeldReplies(Peer::GetTimelineSelection, 1);
    QTRY_COMPARE(cursor.size(), 1);
    QCOMPARE(cursor[0][0].value<CursorPosition>().value, QStringLiteral("777"));
    // The second is still within its deadline: not asked a third time.
    m.pollCursorPosition();
    QCOMPARE(rig.peer.requestCount(Peer::GetTimelineSelection), 2);

    rig.peer.updateSession([](Peer::Session& s) { s.cursor = QStringLiteral("888"); });
    rig.peer.releaseHeldReplies(Peer::GetTimelineSelection);
    QTRY_COMPARE(cursor.size(), 2);
    QCOMPARE(cursor[1][0].value<CursorPosition>().value, QStringLiteral("888"));
}

// One reply lost (Pro Tools answers everything else): the kind is asked again
// at the next tick past its deadline, and Pro Tools stays responding.
void tst_PTSLManager::oneLostReplyNeverTakesALiveProToolsDown_data()
{
    QTest::addColumn<int>("command");
    QTest::addColumn<bool>("mtc");
    QTest::newRow("transport while MTC plays") << int(Peer::GetTransportState) << true;
    QTest::newRow("transport") << int(Peer::GetTransportState) << false;
    QTest::newRow("cursor") << int(Peer::GetTimelineSelection) << false;
}

// Loses a single reply, measures how soon the kind is asked again, then runs on for four times the
// limit to show that the loss has no late effect.
void tst_PTSLManager::oneLostReplyNeverTakesALiveProToolsDown()
{
    QFETCH(int, command);
    QFETCH(bool, mtc);
    Rig rig;
    QVERIFY(rig.pollWithTheLibrarysOwnTimeout());
    PTSLManager& m = *rig.manager;
    m.setMTCActive(mtc);
    // Advances one poll interval and waits for the answers, so that each tick starts with nothing
    // under way except the lost request.
    const auto tick = [&] {
        rig.clock->advanceMs(PTSLManager::kFastPollIntervalMs);
        return rig.sync();
    };
    QVERIFY(tick());
    QSignalSpy responding(&m, &PTSLManager::respondingChanged);
    QSignalSpy cursor(&m, &PTSLManager::cursorPositionChanged);

    // The fault holds for one request: the next of this kind is swallowed and the one after it
    // answered.
    rig.peer.setFault(command, { Peer::Fault::Silent, {}, 0, 0, 1 });
    const int before = rig.peer.requestCount(command);
    QVERIFY(tick());
    QCOMPARE(rig.peer.requestCount(command), before + 1); // the one that is lost
    // A new position, so that a cursor reply becomes visible as a signal. For the cursor row it
    // can come only from the repeated request.
    rig.peer.updateSession([](Peer::Session& s) { s.cursor = QStringLiteral("96000"); });
    int sinceLostMs = 0;
    // Ends at the first repeat, or past the not-responding limit if there is none, so a failure
    // does not hang the test.
    while (rig.peer.requestCount(command) == before + 1 && sinceLostMs <= PTSLManager::kNotRespondingMs) {
        QVERIFY(tick());
        sinceLostMs += PTSLManager::kFastPollIntervalMs;
    }
    // One interval is allowed on top of the deadline because polls go out only on ticks: a
    // deadline that passes between two ticks is noticed at the next.
    QVERIFY2(sinceLostMs <= PTSLManager::kPollDeadlineMs + PTSLManager::kFastPollIntervalMs,
        qPrintable(QStringLiteral("asked again after %1 ms").arg(sinceLostMs)));
    // While MTC plays the cursor is not polled, so no change can be expected there.
    if (!mtc)
        QTRY_COMPARE(cursor.size(), 1);

    for (int elapsedMs = 0; elapsedMs < 4 * PTSLManager::kNotRespondingMs;
         elapsedMs += PTSLManager::kFastPollIntervalMs)
        QVERIFY(tick());
    QVERIFY(m.isResponding());
    QCOMPARE(responding.size(), 0);
}

// The result column holds 1 for playing, 0 for not playing and 2 for the no-answer callback. A
// final answer that can't be used counts as not playing; a status that is not final, or no reply,
// counts as no answer.
void tst_PTSLManager::transportCheckResults_data()
{
    QTest::addColumn<QString>("state");
    QTest::addColumn<ScriptedProTools::Fault>("fault");
    QTest::addColumn<int>("result"); // 2: no final answer
    using F = Peer::Fault;
    const F none { F::Fail, {}, 0, 0, 0 };
    QTest::newRow("half speed") << "TState_TransportPlayingHalfSpeed" << none << 1;
    QTest::newRow("recording") << "TState_TransportRecording" << none << 1;
    // The state is compared with its case, so the same words in lower case do not mean playing.
    QTest::newRow("other case") << "tstate_transportplaying" << none << 0;
    QTest::newRow("stopped") << "TState_TransportStopped" << none << 0;
    // The peer's state says playing in this and the later rows, so a 0 or a 2 there can come only
    // from the fault.
    QTest::newRow("failed") << "TState_TransportPlaying"
                            << F { F::Fail, QStringLiteral("PT_NoOpenedSession"), 0, 0, -1 } << 0;
    QTest::newRow("body not an object")
        << "TState_TransportPlaying" << F { F::NonJsonBody, {}, 0, 0, -1 } << 0;
    QTest::newRow("queued") << "TState_TransportPlaying" << F { F::StatusOnly, {}, 0, 0, -1 } << 2;
    QTest::newRow("no response") << "TState_TransportPlaying" << F { F::StatusOnly, {}, -1, 0, -1 } << 2;
    QTest::newRow("never answered") << "TState_TransportPlaying" << F { F::Silent, {}, 0, 0, -1 } << 2;
}

// Checks that exactly one of the two callbacks runs, once, and that a failed check raises no error
// and does not close the session.
void tst_PTSLManager::transportCheckResults()
{
    QFETCH(QString, state);
    QFETCH(ScriptedProTools::Fault, fault);
    QFETCH(int, result);
    Rig rig;
    QVERIFY(rig.connect()); // no session open yet: the check still goes out
    rig.peer.updateSession([&](Peer::Session& s) { s.transport = state; });
    if (fault.times != 0)
        rig.peer.setFault(Peer::GetTransportState, fault);
    QSignalSpy errors(rig.manager.get(), &PTSLManager::errorOccurred);
    QSignalSpy states(rig.manager.get(), &PTSLManager::sessionStateChanged);
    // Starts at a value no callback sets, so the wait below ends only when one has run.
    int got = -1;
    int calls = 0;
    rig.manager->checkTransportPlayingAsync(
        [&](bool playing) {
            got = playing ? 1 : 0;
            ++calls;
        },
        [&] {
            got = 2;
            ++calls;
        });
    QTRY_COMPARE(got, result);
    // Gives a second callback the time to arrive before the count is taken.
    QVERIFY(rig.sync());
    QCOMPARE(calls, 1);
    QCOMPARE(errors.size(), 0);
    // The failed row answers with the very error that makes a poll announce a missing session; a
    // transport check must not do so.
    QCOMPARE(countMessages(states, QStringLiteral("No session open in Pro Tools")), 0);
}

// Callbacks must run on the manager's thread, whoever called, and never before the call has
// returned. Callers rely on both: the first spares them locking, the second lets them finish their
// own set-up.
void tst_PTSLManager::resultsArriveOnManagerThread()
{
    Rig rig;
    QThread* managerThread = rig.manager->thread();
    QThread* transportThread = nullptr;
    QThread* recallThread = nullptr;
    // Starts as true so that a callback which failed to run, or reported success, is told apart
    // from the expected false.
    bool recallResult = true;
    bool returned = false;

    // Connected, session not ready: the recall fails later, never inside the call.
    QVERIFY(rig.connect());
    rig.manager->recallMarkerAsync(3, [&](bool ok) {
        recallThread = QThread::currentThread();
        recallResult = ok;
        // Runs inside the callback: it fails if the manager reported the missing session directly
        // from within recallMarkerAsync.
        QVERIFY(returned);
    });
    returned = true;
    QTRY_VERIFY(recallThread);
    QCOMPARE(recallThread, managerThread);
    QVERIFY(!recallResult);
    // The session is not open yet, so the recall is refused locally and the peer hears nothing of
    // it.
    QCOMPARE(rig.peer.requestCount(Peer::SelectMemoryLocation), 0);

    // Called from another thread, as the device thread does.
    std::thread device([&] {
        rig.manager->checkTransportPlayingAsync([&](bool) { transportThread = QThread::currentThread(); });
        rig.manager->pollCursorPositionNow();
    });
    // Both calls return without waiting for an answer, so the thread can be joined here before
    // this thread's event loop runs again.
    device.join();
    QTRY_VERIFY(transportThread);
    QCOMPARE(transportThread, managerThread);

    // Not connected at all: togglePlayState sends and signals nothing.
    rig.manager->disconnect();
    QSignalSpy errors(rig.manager.get(), &PTSLManager::errorOccurred);
    rig.manager->togglePlayState();
    QCoreApplication::processEvents();
    QCOMPARE(errors.size(), 0);
    QCOMPARE(rig.peer.requestCount(Peer::TogglePlayState), 0);
}

// A caller that reacts to the false must already find the error reported, so the signal comes
// first. Both write to one list, which records their order.
void tst_PTSLManager::recallFailureSignalsBeforeCallback()
{
    Rig rig;
    QVERIFY(rig.connect());
    QVERIFY(rig.openSession());
    rig.peer.setFault(
        Peer::SelectMemoryLocation, { Peer::Fault::Fail, QStringLiteral("PT_NoOpenedSession"), 0, 0, 1 });
    QStringList order;
    QObject::connect(rig.manager.get(), &PTSLManager::errorOccurred, rig.manager.get(),
        [&](const QString& error) { order << error; });
    rig.manager->recallMarkerAsync(5, [&](bool ok) { order << (ok ? "true" : "false"); });
    QTRY_COMPARE(order.size(), 2);
    QCOMPARE(order[0], QStringLiteral("Failed to recall marker 5: PT_NoOpenedSession"));
    QCOMPARE(order[1], QStringLiteral("false"));
    // The peer's answer names a missing session, yet only the polls judge that: a failed recall
    // leaves the session open.
    QVERIFY(rig.manager->isSessionReady());
}

// A disconnect clears the session parameters but keeps the last cursor and transport state, so
// these getters may still return values from a closed connection.
void tst_PTSLManager::disconnectSignalsAndKeepsLastValues()
{
    Rig rig;
    QSignalSpy status(rig.manager.get(), &PTSLManager::connectionStatusChanged);
    QSignalSpy states(rig.manager.get(), &PTSLManager::sessionStateChanged);
    // No connection has been made yet, so there is nothing to report.
    rig.manager->disconnect(); // no client: nothing
    QCOMPARE(status.size() + states.size(), 0);

    rig.peer.updateSession([](Peer::Session& s) { s.cursor = QStringLiteral("1000"); });
    QVERIFY(rig.connect());
    QVERIFY(rig.openSession());
    rig.manager->performPolling();
    QTRY_COMPARE(rig.manager->getCursorPosition().value, QStringLiteral("1000"));
    QTRY_COMPARE(rig.manager->getTransportState(), QStringLiteral("TState_TransportStopped"));
    status.clear();
    states.clear();

    rig.manager->disconnect();
    // Checked without running the event loop: both signals are emitted before disconnect returns.
    QCOMPARE(status.size(), 1);
    QCOMPARE(status[0], (QList<QVariant> { false, QStringLiteral("Disconnected from Pro Tools") }));
    QCOMPARE(states.size(), 1);
    QCOMPARE(states[0], (QList<QVariant> { false, QStringLiteral("Session closed") }));
    QVERIFY(!rig.manager->isConnected());
    QCOMPARE(rig.manager->getSessionSampleRate(), 0);
    QCOMPARE(rig.manager->getCursorPosition().value, QStringLiteral("1000"));
    QCOMPARE(rig.manager->getTransportState(), QStringLiteral("TState_TransportStopped"));
}

// One thread waits in a blocking call while another disconnects. The call must end because of the
// disconnect, not because its time-out ran out.
void tst_PTSLManager::disconnectReadiesWaitingBlockingCall()
{
    constexpr int kLongLibraryTimeoutMs = 120000;
    // Half the library time-out of 120 seconds, so a call that waited for its own time-out would
    // clearly exceed it.
    constexpr int kBoundMs = 60000;
    Rig rig;
    rig.manager->setClientFactory([](const ClientConfig& config) {
        ClientConfig longer = config;
        longer.requestTimeoutMs = kLongLibraryTimeoutMs;
        return std::make_unique<CppPTSLClient>(longer);
    });
    QVERIFY(rig.connect());
    rig.peer.holdReplies(Peer::GetTransportState);
    std::atomic<bool> done { false };
    std::thread caller([&] {
        rig.manager->checkTransportPlaying();
        done = true;
    });
    // The disconnect must meet a call that is truly waiting, so the held reply is awaited first.
    QTRY_COMPARE(rig.peer.heldReplyCount(Peer::GetTransportState), 1);
    QVERIFY(!done);
    // The blocking call holds the client lock while it waits: disconnect must not wait for it.
    QElapsedTimer disconnecting;
    disconnecting.start();
    rig.manager->disconnect();
    caller.join();
    QVERIFY(done);
    // Taken after the join, so the time covers both the disconnect and the end of the blocking
    // call.
    QVERIFY(disconnecting.elapsed() < kBoundMs);
}

void tst_PTSLManager::cachedValuesReadFromOtherThreads()
{
    // Readers on other threads while polls replace the cursor and the rates.
    Rig rig;
    QVERIFY(rig.connect());
    QVERIFY(rig.openSession());
    std::atomic<bool> stop { false };
    std::atomic<int> reads { 0 };
    std::thread reader([&] {
        while (!stop) {
            const CursorPosition position = rig.manager->getCursorPosition();
            const FrameRateInfo rate = rig.manager->getSessionFrameRate();
            // Both conditions hold for any text. They are there to touch the strings that the
            // polls replace at the same moment and to count a completed read.
            if (position.value.size() >= 0 && rate.raw.size() >= 0)
                ++reads;
        }
    });
    for (int round = 0; round < 20; ++round) {
        rig.peer.updateSession([round](Peer::Session& s) {
            s.cursor = QString::number(round * 1000);
            // The name alternates between Show 0 and Show 1, so each name poll can bring a new
            // name and have the parameters loaded again, which replaces the frame rate under the
            // reader.
            s.name = QStringLiteral("Show %1").arg(round % 2);
        });
        rig.manager->performPolling();
        rig.manager->pollSessionName();
        // Waits for this round's position, so the cursor is really replaced from round to round
        // while the reader runs.
        QTRY_COMPARE(rig.manager->getCursorPosition().value, QString::number(round * 1000));
    }
    stop = true;
    reader.join();
    QVERIFY(reads > 0);
}

// Destroys the manager while replies of two connections may still be coming in. There is little to
// compare; the test passes by not crashing.
void tst_PTSLManager::destroyingWhileRepliesAreInFlight()
{
    Rig rig;
    // A small delay keeps answers under way while the next steps run.
    rig.peer.setReplyDelayMs(Peer::GetMemoryLocations, 5);
    rig.peer.setReplyDelayMs(Peer::GetTransportState, 5);
    QVERIFY(rig.connect());
    QVERIFY(rig.openSession());
    for (int i = 0; i < 10; ++i) {
        rig.manager->pollMarkerList();
        rig.manager->checkTransportPlayingAsync([](bool) {});
    }
    // Ten marker polls, one request: the first is still unanswered when the others are called.
    QTRY_COMPARE(rig.peer.requestCount(Peer::GetMemoryLocations), 1);
    // A reconnect with the old client's replies still coming, then destruction.
    QVERIFY(rig.manager->connectToProTools(rig.peer.address()));
    rig.manager.reset();
    // A stray posted call would reach a dead manager here.
    QCoreApplication::sendPostedEvents();
    QCoreApplication::processEvents();
}

// With no session the parameters fail and the markers are not being polled. Only a name poll that
// runs by itself from the registration on can notice that a session was opened later.
void tst_PTSLManager::sessionNamePollRunsFromRegistration()
{
    // Pro Tools just launched: no session yet, so no parameters and no first poll.
    Rig rig;
    rig.peer.updateSession([](Peer::Session& s) { s.open = false; });
    QSignalSpy states(rig.manager.get(), &PTSLManager::sessionStateChanged);
    QVERIFY(rig.manager->connectToProTools(rig.peer.address()));
    QTRY_VERIFY(rig.manager->isConnected());
    QTRY_VERIFY(!rig.manager->isConnecting());
    // The start time has been asked for and refused, while the name has not been polled yet: the
    // clock stands still.
    QTRY_COMPARE(rig.peer.requestCount(Peer::GetSessionStartTime), 1);
    QCOMPARE(rig.peer.requestCount(Peer::GetSessionName), 0);

    rig.peer.updateSession([](Peer::Session& s) { s.open = true; });
    // Moving the clock is enough; no test code calls a poll here.
    rig.clock->advanceMs(5000);
    QTRY_COMPARE(rig.peer.requestCount(Peer::GetSessionName), 1);
    QTRY_COMPARE(countMessages(states, kReady), 1);
    QTRY_VERIFY(rig.manager->isSessionReady());
}

void tst_PTSLManager::lostConnectionIsReported_data()
{
    QTest::addColumn<bool>("midReply");
    QTest::newRow("peer closes mid-reply") << true; // a request under way ends unanswered
    QTest::newRow("peer gone while idle") << false; // the next request cannot be sent
}

// A connection lost without a disconnect call must be reported once, close the session, leave a
// warning in the log and allow a new connect.
void tst_PTSLManager::lostConnectionIsReported()
{
    QFETCH(bool, midReply);
    Rig rig;
    QVERIFY(rig.connect());
    QVERIFY(rig.openSession());
    QSignalSpy status(rig.manager.get(), &PTSLManager::connectionStatusChanged);
    QSignalSpy states(rig.manager.get(), &PTSLManager::sessionStateChanged);
    LogCapture log;
    if (midReply) {
        rig.peer.setFault(Peer::GetTransportState, { Peer::Fault::CloseMidReply, {}, 0, 0, 1 });
        rig.manager->pollTransportState();
    } else {
        rig.peer.close();
        // An idle manager has no request that could fail, so one is sent to make it notice.
        rig.manager->pollSessionName();
    }

    QTRY_COMPARE(status.size(), 1);
    QCOMPARE(status[0], (QList<QVariant> { false, QStringLiteral("Connection to Pro Tools lost") }));
    QVERIFY(!rig.manager->isConnected());
    QVERIFY(!rig.manager->isSessionReady());
    QCOMPARE(states.last(), (QList<QVariant> { false, kSessionClosed }));
    QVERIFY(log.contains(QtWarningMsg, QStringLiteral("Connection to Pro Tools lost")));
    // Reported once, and a new connection comes up.
    rig.manager->pollMarkerList();
    QCoreApplication::processEvents();
    QCOMPARE(status.size(), 1);
    // After the cut reply the peer still listens; only the closed one has to be started again.
    if (!midReply)
        QVERIFY(rig.peer.listen());
    QVERIFY(rig.connect());
    QVERIFY(rig.manager->isConnected());
}

void tst_PTSLManager::resultsPostedBeforeDisconnectAreDropped_data()
{
    QTest::addColumn<QString>("what");
    QTest::newRow("completed poll") << "poll";
    QTest::newRow("no-session poll") << "noSession";
    QTest::newRow("generic request") << "request";
    QTest::newRow("session parameter") << "parameter";
}

// A result can already be in the manager's queue when the connection ends. The filter disconnects
// just before that result is delivered, and the result must then change nothing and announce
// nothing.
void tst_PTSLManager::resultsPostedBeforeDisconnectAreDropped()
{
    QFETCH(QString, what);
    Rig rig;
    const int held = what == QLatin1String("request") ? Peer::GetSubCounterFormat
        : what == QLatin1String("parameter")          ? Peer::GetSessionSampleRate
                                                      : Peer::GetSessionName;
    if (what == QLatin1String("parameter")) {
        // The parameters are requested during the connect, so this hold must be in place before
        // it; the other cases first need a complete connection.
        rig.peer.holdReplies(held);
        QVERIFY(rig.manager->connectToProTools(rig.peer.address()));
        // The other parameter is in and the connect has ended, so the next call posted should be
        // the held one and not a leftover of the connect.
        QTRY_COMPARE(rig.manager->getSessionFrameRate().fps, 25.0);
        QTRY_VERIFY(!rig.manager->isConnecting());
    } else {
        QVERIFY(rig.connect());
        if (what == QLatin1String("noSession"))
            rig.peer.setFault(held, { Peer::Fault::Fail, QStringLiteral("PT_NoOpenedSession"), 0, 0, 1 });
        rig.peer.holdReplies(held);
        if (what == QLatin1String("request"))
            rig.manager->sendRequest(PTSLManager::GetSubCounterFormat);
        else
            rig.manager->pollSessionName();
    }
    QTRY_COMPARE(rig.peer.heldReplyCount(held), 1);
    QSignalSpy states(rig.manager.get(), &PTSLManager::sessionStateChanged);
    QSignalSpy responses(rig.manager.get(), &PTSLManager::responseReceived);

    // In place before the release, so the reply's own posted call is the one that triggers the
    // disconnect.
    DisconnectAtNextDelivery disconnectFirst(rig.manager.get());
    rig.peer.releaseHeldReplies(held);
    QTRY_VERIFY(!states.isEmpty());
    QCoreApplication::processEvents();
    // The result ran after the disconnect: the session stays closed and the cache empty.
    QCOMPARE(states.last(), (QList<QVariant> { false, kSessionClosed }));
    // Exactly one message, that of the disconnect. A result that still counted would add a second
    // one or, for the request, a response.
    QCOMPARE(states.size(), 1);
    QCOMPARE(responses.size(), 0);
    QCOMPARE(rig.manager->getSessionSampleRate(), 0);
    QVERIFY(!rig.manager->isConnected());
}

void tst_PTSLManager::memoryLocationsBeyondTheAskedPageAreCut()
{
    constexpr int kAsked = 1000;
    Rig rig;
    QJsonArray many;
    // Numbers start at 1, so the 1000 locations kept end with number 1000 and the one cut off is
    // 1001.
    for (int i = 0; i < kAsked + 1; ++i)
        many.append(QJsonObject { { "number", i + 1 }, { "name", QStringLiteral("S%1").arg(i) },
            { "start_time", QString::number(i * 1000) }, { "reference", "MLR_Absolute" } });
    rig.peer.updateSession([&](Peer::Session& s) { s.memoryLocations = many; });
    QVERIFY(rig.connect());
    LogCapture log;
    QSignalSpy markers(rig.manager.get(), &PTSLManager::markerListChanged);
    rig.manager->pollMarkerList();
    QTRY_COMPARE(markers.size(), 1);
    // The signal carries the list as text. It is already cut when announced, so no receiver sees
    // more than the page asked for, and the cut leaves a warning.
    const QJsonArray announced = object(markers[0][0].toString()).value("memory_locations").toArray();
    QCOMPARE(announced.size(), kAsked);
    QCOMPARE(announced.last().toObject().value("number").toInt(), kAsked);
    QVERIFY(log.contains(QtWarningMsg, QStringLiteral("more than the")));
}

// Pro Tools frozen with its port open: the polls go out and nothing comes back.
// Past the limit the manager reports it not responding, once, and responding
// again with the first answer.
void tst_PTSLManager::unansweredRequestsMeanNotResponding()
{
    Rig rig;
    QVERIFY(rig.pollWithTheLibrarysOwnTimeout());
    PTSLManager& m = *rig.manager;
    QVERIFY(m.isResponding());
    QSignalSpy responding(&m, &PTSLManager::respondingChanged);
    LogCapture log;
    const QList<int> polls { Peer::GetTimelineSelection, Peer::GetTransportState, Peer::GetMemoryLocations,
        Peer::GetSessionName };
    for (int command : polls)
        rig.peer.holdReplies(command);

    rig.clock->advanceMs(PTSLManager::kFastPollIntervalMs); // the polls go out
    rig.clock->advanceMs(PTSLManager::kNotRespondingMs);
    QVERIFY(m.isResponding());
    rig.clock->advanceMs(PTSLManager::kFastPollIntervalMs);
    QVERIFY(!m.isResponding());
    QCOMPARE(responding.size(), 1);
    QCOMPARE(responding.at(0).at(0).toBool(), false);
    // Four more limits pass in silence without a second signal or a second log line: only the
    // change is reported.
    rig.clock->advanceMs(4 * PTSLManager::kNotRespondingMs);
    QCOMPARE(responding.size(), 1);
    QCOMPARE(log.count(QtWarningMsg, QStringLiteral("Pro Tools is not responding")), 1);

    for (int command : polls)
        rig.peer.releaseHeldReplies(command);
    // Several replies are released and one signal is expected: the first brings the state back and
    // the others find it already so.
    QTRY_COMPARE(responding.size(), 2);
    QCOMPARE(responding.at(1).at(0).toBool(), true);
    QVERIFY(m.isResponding());
}

// The asynchronous commands end their caller's wait on every outcome: a
// request Pro Tools never answers ends when the library gives up on it, with
// the caller's no-answer step, or as a failure for a caller without one.
void tst_PTSLManager::unansweredCommandsEndTheirCallersWait_data()
{
    QTest::addColumn<int>("command");
    QTest::addColumn<bool>("withNoAnswerStep");
    QTest::newRow("transport check") << int(Peer::GetTransportState) << true;
    QTest::newRow("transport check, no step") << int(Peer::GetTransportState) << false;
    QTest::newRow("recall") << int(Peer::SelectMemoryLocation) << true;
    QTest::newRow("recall, no step") << int(Peer::SelectMemoryLocation) << false;
}

// Runs with the short time-out of the Rig, which is what ends the request here. Exactly one
// outcome must arrive, on the manager's thread.
void tst_PTSLManager::unansweredCommandsEndTheirCallersWait()
{
    QFETCH(int, command);
    QFETCH(bool, withNoAnswerStep);
    Rig rig;
    QVERIFY(rig.connect());
    QVERIFY(rig.openSession());
    rig.peer.setFault(command, { Peer::Fault::Silent, {}, 0, 0, -1 });
    QThread* ranOn = nullptr;
    QStringList outcomes;
    const auto result = [&](bool ok) {
        ranOn = QThread::currentThread();
        outcomes << (ok ? "true" : "false");
    };
    // Left empty in the rows without a step; the manager must then report false through the result
    // callback.
    std::function<void()> noAnswer;
    if (withNoAnswerStep) {
        noAnswer = [&] {
            ranOn = QThread::currentThread();
            outcomes << "no answer";
        };
    }
    if (command == Peer::GetTransportState)
        rig.manager->checkTransportPlayingAsync(result, noAnswer);
    else
        rig.manager->recallMarkerAsync(2, result, noAnswer);
    QTRY_COMPARE(outcomes.size(), 1);
    QCOMPARE(outcomes.first(), withNoAnswerStep ? QStringLiteral("no answer") : QStringLiteral("false"));
    QCOMPARE(ranOn, rig.manager->thread());
    // A command that got no answer is not sent again, unlike a poll. Neither the connect nor the
    // first poll asks for the transport, so the count holds for both commands.
    QCOMPARE(rig.peer.requestCount(command), 1);
}

// While MTC plays, the cursor and transport polls rest, and one light request
// at the fast poll's pace stands in for them: a freeze is reported once a request has waited the
// limit, and the first answer after it brings the link back.
void tst_PTSLManager::mtcPlaybackKeepsTheFreezeRule()
{
    Rig rig;
    QVERIFY(rig.pollWithTheLibrarysOwnTimeout());
    PTSLManager& m = *rig.manager;
    m.setMTCActive(true);
    rig.peer.clearLog();

    // One per liveness interval, answered: the peer hears no cursor polls and little else.
    constexpr int kSeconds = 4;
    // Four seconds of virtual time in steps of the fast poll interval, each answered before the
    // next. The expected number of transport requests is those 4000 ms divided by the liveness
    // interval.
    for (int tick = 0; tick < kSeconds * 1000 / PTSLManager::kFastPollIntervalMs; ++tick) {
        rig.clock->advanceMs(PTSLManager::kFastPollIntervalMs);
        QVERIFY(rig.sync());
    }
    QCOMPARE(rig.peer.requestCount(Peer::GetTimelineSelection), 0);
    QCOMPARE(rig.peer.requestCount(Peer::GetTransportState),
        kSeconds * 1000 / PTSLManager::kMtcLivenessIntervalMs);
    // With every request answered in time, the request that stands in for the polls must not
    // overlap with itself.
    QCOMPARE(rig.peer.maxOutstanding(Peer::GetTransportState), 1);
    QVERIFY(m.isResponding());

    QSignalSpy responding(&m, &PTSLManager::respondingChanged);
    rig.peer.holdReplies(Peer::GetTransportState);
    // The freeze starts just after an answer: the next request goes out within an
    // interval and is found unanswered once it has waited the limit.
    const qint64 elapsedMs = advanceUntilNotResponding(*rig.clock, m);
    QVERIFY(!m.isResponding());
    // The page follows the status: within the time the show allows, MTC or not.
    QVERIFY2(elapsedMs <= PTSLManager::kFreezeReportedWithinMs,
        qPrintable(QStringLiteral("not responding after %1 ms").arg(elapsedMs)));
    QCOMPARE(responding.size(), 1);
    // Asked again past each deadline until then, never piled up.
    QVERIFY(rig.peer.maxOutstanding(Peer::GetTransportState) <= PollSlot::kMaxAwaited);

    // Back: the request in flight is answered, and that is the sign of life.
    rig.peer.releaseHeldReplies(Peer::GetTransportState);
    QTRY_VERIFY(m.isResponding());
    QCOMPARE(responding.size(), 2);
}

// A synced start rests the polls while its own requests go out: a recall left
// unanswered past the limit is a freeze all the same, and its answer ends it.
void tst_PTSLManager::pausedPollsKeepTheFreezeRule()
{
    Rig rig;
    QVERIFY(rig.pollWithTheLibrarysOwnTimeout());
    PTSLManager& m = *rig.manager;
    m.pausePolling();
    QSignalSpy responding(&m, &PTSLManager::respondingChanged);
    rig.peer.holdReplies(Peer::SelectMemoryLocation);
    bool answered = false;
    m.recallMarkerAsync(3, [&](bool) { answered = true; });
    // The recall must be with the peer before the clock moves, so that its wait covers the whole
    // time counted.
    QTRY_COMPARE(rig.peer.heldReplyCount(Peer::SelectMemoryLocation), 1);

    rig.clock->advanceMs(PTSLManager::kNotRespondingMs);
    QVERIFY(m.isResponding());
    // The limit has already passed on the clock and is handed in, so the result is again the time
    // since the freeze began.
    const qint64 elapsedMs = advanceUntilNotResponding(*rig.clock, m, PTSLManager::kNotRespondingMs);
    QVERIFY(!m.isResponding());
    QVERIFY2(elapsedMs <= PTSLManager::kFreezeReportedWithinMs,
        qPrintable(QStringLiteral("not responding after %1 ms").arg(elapsedMs)));
    QCOMPARE(responding.size(), 1);

    // One reply does two things: it shows that the peer is alive again and it ends the wait of the
    // recall's caller, late but not lost.
    rig.peer.releaseHeldReplies(Peer::SelectMemoryLocation);
    QTRY_VERIFY(m.isResponding());
    QTRY_VERIFY(answered);
    QCOMPARE(responding.size(), 2);
}

// A core application without a display: the signals, posted calls and waits of these tests need an
// event loop.
QTEST_GUILESS_MAIN(tst_PTSLManager)
#include "tst_PTSLManager.moc"
