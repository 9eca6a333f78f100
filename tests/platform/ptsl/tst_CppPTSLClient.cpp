// The client library stand-in against the scripted Pro Tools peer: frames on the
// wire, callbacks and futures, bad replies, time-outs, lost connections, cancel.
#include "platform/ptsl/CppPTSLClient.h"
#include "support/logging/LogCapture.h"
#include "support/ptsl/ScriptedProTools.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QTest>

#include <atomic>
#include <future>
#include <vector>
#include <chrono>
#include <thread>

using namespace PTSLC_CPP;
using Peer = ScriptedProTools;

// QTest columns and QFETCH carry their values as QVariant, which needs the type declared.
Q_DECLARE_METATYPE(ScriptedProTools::Fault)

namespace {
// Used where no usable reply comes and only the time-out can end the request, so the test waits
// for it in full.
constexpr int kShortTimeoutMs = 300;
// Upper limit for waiting on a future. It is far above the short time-out, so reaching it means
// the request got stuck.
constexpr auto kBound = std::chrono::seconds(10);

// Takes the address from the peer, so the tests call listen() first. Limits a test does not choose
// are passed as 0.
ClientConfig configFor(const Peer& peer, int requestTimeoutMs = 0, std::size_t maxReplyBytes = 0)
{
    ClientConfig config;
    config.address = peer.address().toStdString();
    config.requestTimeoutMs = requestTimeoutMs;
    config.maxReplyBytes = maxReplyBytes;
    return config;
}

// Sets an empty session id, which is not the same as setting none: the peer then sees a frame that
// has a session id with no text in it.
CppPTSLRequest sessionRequest(CommandId id, const std::string& body = "{}")
{
    CppPTSLRequest request(id, body);
    request.SetSessionId("");
    return request;
}

// Waits no longer than kBound. A stuck future gives a Queued response, so the caller's status
// check fails instead of the test hanging. get() uses the future up, so call this once for each.
CppPTSLResponse waitFor(std::future<CppPTSLResponse>& future)
{
    if (future.wait_for(kBound) != std::future_status::ready)
        return CppPTSLResponse(CommandId {}, TaskStatus::Queued, {}, "test: future never became ready");
    return future.get();
}
} // namespace

class tst_CppPTSLClient : public QObject
{
    Q_OBJECT

private slots:
    void requestFramesCarryCommandSessionAndBody();
    void callbackRunsOnLibraryThreadBeforeFutureIsReady();
    void constructorThrowsClearly_data();
    void constructorThrowsClearly();
    void badRepliesFailTheirRequest_data();
    void badRepliesFailTheirRequest();
    void oversizeReplyFailsAndStreamRecovers();
    void everyRequestEnds_data();
    void everyRequestEnds();
    void floodsOfBadFramesAreLoggedOnceABurst_data();
    void floodsOfBadFramesAreLoggedOnceABurst();
    void lostConnectionEndsRequestsAndRefusesNewOnes();
    void cancelReadiesFuturesAndSilencesCallbacks();
    void cancelWaitsForRunningCallback();
    void responseHandlerSeesEveryResponseUntilEmptied();
    void registrationSessionIdComesFromReplyFrame();
};

void tst_CppPTSLClient::requestFramesCarryCommandSessionAndBody()
{
    // The peer is declared before the client, here and in the other tests, so the client is
    // destroyed first, while its peer still exists.
    Peer peer;
    QVERIFY(peer.listen());
    CppPTSLClient client(configFor(peer));

    // No session id is set on this request, and the peer must see the frame without one.
    CppPTSLRequest registration(CommandId::RegisterConnection, R"({"company_name":"x"})");
    auto first = client.SendRequest(registration);
    CppPTSLRequest named(CommandId::GetSessionName, "{}");
    named.SetSessionId("abc");
    auto second = client.SendRequest(named);
    auto third = client.SendRequest(sessionRequest(CommandId::GetTransportState));

    // All the requests are already sent at this point, so each reply has to find its own future.
    QCOMPARE(waitFor(first).GetStatus(), TaskStatus::Completed);
    const CppPTSLResponse name = waitFor(second);
    QCOMPARE(name.GetStatus(), TaskStatus::Completed);
    QCOMPARE(name.GetCommandId(), CommandId::GetSessionName);
    QCOMPARE(QJsonDocument::fromJson(QByteArray::fromStdString(name.GetResponseBodyJson()))["session_name"]
                 .toString(),
        QStringLiteral("Concert"));
    QCOMPARE(waitFor(third).GetStatus(), TaskStatus::Completed);

    // Read after every future is ready, so the peer has received all three frames and the log is
    // complete.
    const auto log = peer.requests();
    QCOMPARE(log.size(), 3);
    QCOMPARE(log[0].command, int(Peer::RegisterConnection));
    QVERIFY(!log[0].hasSessionId);
    QCOMPARE(log[0].body, QStringLiteral(R"({"company_name":"x"})"));
    QCOMPARE(log[1].command, int(Peer::GetSessionName));
    QVERIFY(log[1].hasSessionId);
    QCOMPARE(log[1].sessionId, QStringLiteral("abc"));
    QVERIFY(log[2].hasSessionId);
    QCOMPARE(log[2].sessionId, QString());
    // The id ties a reply to its request, so successive requests need different ones.
    QVERIFY(log[0].id != log[1].id && log[1].id != log[2].id);
}

void tst_CppPTSLClient::callbackRunsOnLibraryThreadBeforeFutureIsReady()
{
    Peer peer;
    QVERIFY(peer.listen());
    peer.setReplyDelayMs(Peer::GetTransportState, 20);
    CppPTSLClient client(configFor(peer));

    std::atomic<bool> callbackEnded { false };
    // Not atomic: the callback writes it before callbackEnded, and the test reads it once the
    // future is ready, which comes after the callback.
    std::thread::id callbackThread;
    auto future
        = client.SendRequest(sessionRequest(CommandId::GetTransportState), [&](const CppPTSLResponse& r) {
              callbackThread = std::this_thread::get_id();
              // A slow callback: the future must still wait for it.
              std::this_thread::sleep_for(std::chrono::milliseconds(30));
              // Stored last, so true means that the callback ran to its end and saw a completed
              // response.
              callbackEnded = r.GetStatus() == TaskStatus::Completed;
          });
    QCOMPARE(waitFor(future).GetStatus(), TaskStatus::Completed);
    // Had the future become ready before the callback returned, its 30 ms sleep would leave this
    // still false.
    QVERIFY(callbackEnded);
    QVERIFY(callbackThread != std::this_thread::get_id());
}

void tst_CppPTSLClient::constructorThrowsClearly_data()
{
    QTest::addColumn<QString>("address");
    QTest::addColumn<QString>("fragment");
    // The address here is a marker, not a host: the test replaces it with a port that has just
    // been closed.
    QTest::newRow("refused") << QStringLiteral("refused") << QStringLiteral("refused");
    QTest::newRow("no port") << QStringLiteral("localhost") << QStringLiteral("expected host:port");
    // Ports end at 65535, so 70000 is a number but not a port.
    QTest::newRow("bad port") << QStringLiteral("localhost:70000") << QStringLiteral("bad port");
    // The text is a well-formed host and port, so only the loopback check can reject it.
    QTest::newRow("not loopback") << QStringLiteral("192.0.2.1:31416")
                                  << QStringLiteral("not a loopback address");
}

void tst_CppPTSLClient::constructorThrowsClearly()
{
    QFETCH(QString, address);
    QFETCH(QString, fragment);
    QString text = address;
    if (address == QLatin1String("refused")) {
        // A port that was just free: nothing listens there any more.
        Peer peer;
        QVERIFY(peer.listen());
        text = peer.address();
        peer.close();
    }
    ClientConfig config;
    config.address = text.toStdString();
    try {
        CppPTSLClient client(config);
        QFAIL("the constructor did not throw");
    } catch (const std::exception& error) {
        // Only a fragment is compared, ignoring case, so the rest of the message may change
        // freely.
        QVERIFY2(QString::fromUtf8(error.what()).contains(fragment, Qt::CaseInsensitive), error.what());
    }
}

void tst_CppPTSLClient::badRepliesFailTheirRequest_data()
{
    QTest::addColumn<ScriptedProTools::Fault>("fault");
    QTest::addColumn<int>("status");
    QTest::addColumn<QString>("error");
    // Tells whether the client must log a problem. A failure that the peer itself reports in a
    // proper reply is not one.
    QTest::addColumn<bool>("logged");
    using F = Peer::Fault;
    // The members of a fault are its kind, error text, status, size and the number of replies it
    // applies to. With 1, only the first reply is bad.
    QTest::newRow("failed") << F { F::Fail, QStringLiteral("PT_Busy"), 0, 0, 1 } << int(TaskStatus::Failed)
                            << QStringLiteral("PT_Busy") << false;
    // A reply ends its request even when its status is not a final one, and the status is handed
    // on as it came.
    QTest::newRow("non-final status") << F { F::StatusOnly, {}, int(TaskStatus::InProgress), 0, 1 }
                                      << int(TaskStatus::InProgress) << QString() << false;
    QTest::newRow("payload not JSON")
        << F { F::NonJsonFrame, {}, 0, 0, 1 } << int(TaskStatus::Failed)
        << QStringLiteral("Malformed reply: reply is not a JSON object") << true;
    // No task status has the value 9, so the client reports Failed instead of passing the number
    // on.
    QTest::newRow("status outside TaskStatus") << F { F::BadStatus, {}, 9, 0, 1 } << int(TaskStatus::Failed)
                                               << QStringLiteral("is not a task status") << true;
    // Members of the wrong type do not fail the request; the status stays Completed and the body
    // reads as empty.
    QTest::newRow("members of the wrong type")
        << F { F::WrongTypes, {}, 0, 0, 1 } << int(TaskStatus::Completed) << QString() << false;
}

void tst_CppPTSLClient::badRepliesFailTheirRequest()
{
    QFETCH(ScriptedProTools::Fault, fault);
    QFETCH(int, status);
    QFETCH(QString, error);
    QFETCH(bool, logged);
    Peer peer;
    QVERIFY(peer.listen());
    peer.setFault(Peer::GetSessionName, fault);
    CppPTSLClient client(configFor(peer));
    // Created after the client has connected, so only messages from the exchange below are
    // counted.
    LogCapture log;

    auto future = client.SendRequest(sessionRequest(CommandId::GetSessionName));
    const CppPTSLResponse response = waitFor(future);
    QCOMPARE(int(response.GetStatus()), status);
    // An empty error text is contained in any string, so rows without one check nothing here.
    QVERIFY2(QString::fromStdString(response.GetResponseErrorJson()).contains(error),
        response.GetResponseErrorJson().c_str());
    // Failed replies are judged by their error text alone. Of the others, the wrong-type reply
    // gives an empty body and the status-only one an empty JSON object.
    if (response.GetStatus() != TaskStatus::Failed)
        QCOMPARE(response.GetResponseBodyJson(), fault.kind == Peer::Fault::WrongTypes ? "" : "{}");
    // Checked right after the future is ready, so the client has to log the problem before it ends
    // the request.
    QCOMPARE(log.problemCount() > 0, logged);

    // The link goes on: the next request is answered normally.
    auto next = client.SendRequest(sessionRequest(CommandId::GetSessionName));
    QCOMPARE(waitFor(next).GetStatus(), TaskStatus::Completed);
}

void tst_CppPTSLClient::oversizeReplyFailsAndStreamRecovers()
{
    constexpr std::size_t kLimit = 64 * 1024;
    Peer peer;
    QVERIFY(peer.listen());
    // The reply is 196608 bytes against a limit of 65536, so it is well past the limit and not
    // just at its edge.
    peer.setFault(Peer::GetMemoryLocations, { Peer::Fault::Oversize, {}, 0, qsizetype(3 * kLimit), 1 });
    CppPTSLClient client(configFor(peer, 0, kLimit));
    LogCapture log;

    auto big = client.SendRequest(sessionRequest(CommandId::GetMemoryLocations));
    // Sent before the big reply is dealt with, on the same connection. It can complete only if the
    // client gets past the oversize frame and finds where the next one starts.
    auto after = client.SendRequest(sessionRequest(CommandId::GetSessionName));
    const CppPTSLResponse failed = waitFor(big);
    QCOMPARE(failed.GetStatus(), TaskStatus::Failed);
    QVERIFY(
        QString::fromStdString(failed.GetResponseErrorJson()).contains(QStringLiteral("exceeds the limit")));
    QCOMPARE(waitFor(after).GetStatus(), TaskStatus::Completed);
    QVERIFY(log.contains(QtWarningMsg, QStringLiteral("exceeds the limit")));
}

void tst_CppPTSLClient::everyRequestEnds_data()
{
    QTest::addColumn<ScriptedProTools::Fault>("fault");
    QTest::addColumn<QString>("logged");
    using F = Peer::Fault;
    // Nothing arrives in this row, so no log text is expected.
    QTest::newRow("never answered") << F { F::Silent, {}, 0, 0, 1 } << QString();
    QTest::newRow("frame too short for an id")
        << F { F::ShortFrame, {}, 0, 0, 1 } << QStringLiteral("too short");
    QTest::newRow("reply to an unknown id")
        << F { F::UnknownId, {}, 0, 0, 1 } << QStringLiteral("unknown request");
}

// In each row the client gets nothing it can tie to the request: no frame, a frame without an id,
// or an id it does not know. Only the time-out can end the request, and it must reach both the
// callback and the future.
void tst_CppPTSLClient::everyRequestEnds()
{
    QFETCH(ScriptedProTools::Fault, fault);
    QFETCH(QString, logged);
    Peer peer;
    QVERIFY(peer.listen());
    peer.setFault(Peer::GetTransportState, fault);
    CppPTSLClient client(configFor(peer, kShortTimeoutMs));
    LogCapture log;

    // Starts as Queued, so the check below cannot pass unless the callback has run.
    std::atomic<int> callbackStatus { int(TaskStatus::Queued) };
    auto future = client.SendRequest(sessionRequest(CommandId::GetTransportState),
        [&](const CppPTSLResponse& r) { callbackStatus = int(r.GetStatus()); });
    const CppPTSLResponse response = waitFor(future);
    QCOMPARE(response.GetStatus(), TaskStatus::NoResponseReceived);
    // Needs no further wait, since the callback also runs before the future is ready when a
    // request times out.
    QCOMPARE(callbackStatus.load(), int(TaskStatus::NoResponseReceived));
    QVERIFY(
        QString::fromStdString(response.GetResponseErrorJson()).contains(QStringLiteral("No reply within")));
    if (!logged.isEmpty())
        QVERIFY(log.contains(QtWarningMsg, logged));
}

void tst_CppPTSLClient::floodsOfBadFramesAreLoggedOnceABurst_data()
{
    QTest::addColumn<ScriptedProTools::Fault>("fault");
    QTest::addColumn<QString>("logged");
    using F = Peer::Fault;
    QTest::newRow("frames too short for an id") << F { F::ShortFrame, {}, 0, 0, 1 } << QStringLiteral("too short");
    QTest::newRow("replies to unknown ids")
        << F { F::UnknownId, {}, 0, 0, 1 } << QStringLiteral("unknown request");
}

void tst_CppPTSLClient::floodsOfBadFramesAreLoggedOnceABurst()
{
    QFETCH(ScriptedProTools::Fault, fault);
    QFETCH(QString, logged);
    constexpr int kFlood = 50;
    // Raises the row's count from 1 to 50, so that each request of the flood gets a bad frame.
    fault.times = kFlood;
    Peer peer;
    QVERIFY(peer.listen());
    peer.setFault(Peer::GetTransportState, fault);
    CppPTSLClient client(configFor(peer, kShortTimeoutMs));
    LogCapture log;

    // All the requests go out before the first wait, so the bad frames arrive close together as
    // one burst.
    std::vector<std::future<CppPTSLResponse>> flood;
    for (int i = 0; i < kFlood; ++i)
        flood.push_back(client.SendRequest(sessionRequest(CommandId::GetTransportState)));
    for (auto& future : flood)
        QCOMPARE(waitFor(future).GetStatus(), TaskStatus::NoResponseReceived);
    // The futures end through their time-outs, which does not prove that the peer has read every
    // request, so its count is awaited separately.
    QTRY_COMPARE(peer.requestCount(Peer::GetTransportState), kFlood);
    // Fifty bad frames must leave a single warning; one for each frame would flood the log.
    QCOMPARE(log.count(QtWarningMsg, logged), 1);
}

void tst_CppPTSLClient::lostConnectionEndsRequestsAndRefusesNewOnes()
{
    Peer peer;
    QVERIFY(peer.listen());
    peer.holdReplies(Peer::GetSessionName);
    peer.setFault(Peer::GetTransportState, { Peer::Fault::CloseMidReply, {}, 0, 0, 1 });
    CppPTSLClient client(configFor(peer));

    auto waiting = client.SendRequest(sessionRequest(CommandId::GetSessionName));
    // The first request has to be waiting at the peer before the next one makes it cut the
    // connection. Otherwise the test would not show that an unrelated pending request ends too.
    QTRY_COMPARE(peer.heldReplyCount(Peer::GetSessionName), 1);
    auto cut = client.SendRequest(sessionRequest(CommandId::GetTransportState));

    // This request had part of its reply when the connection went; it ends like the one that had
    // received nothing.
    QCOMPARE(waitFor(cut).GetStatus(), TaskStatus::NoResponseReceived);
    const CppPTSLResponse other = waitFor(waiting);
    QCOMPARE(other.GetStatus(), TaskStatus::NoResponseReceived);
    QVERIFY(QString::fromStdString(other.GetResponseErrorJson()).contains(QStringLiteral("Connection lost")));
    QVERIFY(!client.IsConnected());
    // Once the connection is gone, SendRequest throws at the call instead of returning a future
    // that no reply can complete.
    QVERIFY_THROWS_EXCEPTION(
        std::runtime_error, client.SendRequest(sessionRequest(CommandId::GetSessionName)));
}

void tst_CppPTSLClient::cancelReadiesFuturesAndSilencesCallbacks()
{
    Peer peer;
    QVERIFY(peer.listen());
    peer.holdReplies(Peer::GetSessionName);
    CppPTSLClient client(configFor(peer));

    std::atomic<int> calls { 0 };
    auto first = client.SendRequest(
        sessionRequest(CommandId::GetSessionName), [&](const CppPTSLResponse&) { ++calls; });
    auto second = client.SendRequest(
        sessionRequest(CommandId::GetSessionName), [&](const CppPTSLResponse&) { ++calls; });
    // Both requests must have reached the peer, so that there are late replies to release after
    // the cancel.
    QTRY_COMPARE(peer.heldReplyCount(Peer::GetSessionName), 2);

    client.CancelRequests(false);
    // A zero wait only looks at the state, so the futures must already be ready when
    // CancelRequests returns.
    QCOMPARE(first.wait_for(std::chrono::seconds(0)), std::future_status::ready);
    QCOMPARE(second.wait_for(std::chrono::seconds(0)), std::future_status::ready);
    QCOMPARE(first.get().GetStatus(), TaskStatus::NoResponseReceived);

    // The late replies are dropped: once a later request is answered, they have been read.
    peer.releaseHeldReplies(Peer::GetSessionName);
    auto later = client.SendRequest(sessionRequest(CommandId::GetTransportState));
    QCOMPARE(waitFor(later).GetStatus(), TaskStatus::Completed);
    // Covers both steps: neither the cancel itself nor the late replies may run a callback.
    QCOMPARE(calls.load(), 0);
}

void tst_CppPTSLClient::cancelWaitsForRunningCallback()
{
    Peer peer;
    QVERIFY(peer.listen());
    CppPTSLClient client(configFor(peer));

    std::promise<void> entered;
    std::atomic<bool> cancelStarted { false };
    std::atomic<bool> callbackEnded { false };
    auto future = client.SendRequest(sessionRequest(CommandId::GetSessionName), [&](const CppPTSLResponse&) {
        // A promise can be set only once, so a second run of this callback would throw.
        entered.set_value();
        // Keeps the callback running until the other thread is about to cancel, so the cancel
        // meets a callback in progress.
        while (!cancelStarted)
            std::this_thread::yield();
        // Still busy when the cancel comes in.
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        callbackEnded = true;
    });
    QCOMPARE(entered.get_future().wait_for(kBound), std::future_status::ready);
    // Not atomic: the canceller writes it and the test reads it after join(), which orders the
    // two.
    bool endedWhenCancelReturned = false;
    std::thread canceller([&] {
        // The flag has to be set before the cancel. The other way round, the cancel would wait for
        // the callback while the callback waited for the flag, and neither would end.
        cancelStarted = true;
        client.CancelRequests(false);
        // Recorded as soon as the cancel returns. Looking only after join() could hide a cancel
        // that returned too early, because the callback might have finished meanwhile.
        endedWhenCancelReturned = callbackEnded;
    });
    canceller.join();
    QVERIFY(endedWhenCancelReturned);
    // The reply had already arrived when the cancel came, so this request keeps its Completed
    // status.
    QCOMPARE(waitFor(future).GetStatus(), TaskStatus::Completed);
}

void tst_CppPTSLClient::responseHandlerSeesEveryResponseUntilEmptied()
{
    Peer peer;
    QVERIFY(peer.listen());
    CppPTSLClient client(configFor(peer));
    // Atomic because the test thread reads what the handler counts elsewhere.
    std::atomic<int> seen { 0 };
    client.OnResponseReceived = [&](std::shared_ptr<CppPTSLResponse> response) {
        if (response && response->GetStatus() == TaskStatus::Completed)
            ++seen;
    };
    auto a = client.SendRequest(sessionRequest(CommandId::GetSessionName));
    auto b = client.SendRequest(sessionRequest(CommandId::GetTransportState));
    waitFor(a);
    waitFor(b);
    // No wait is needed before this check: the handler has to run before the response's future
    // becomes ready.
    QCOMPARE(seen.load(), 2);

    // Both requests have ended, so no response is on its way while the handler is being replaced.
    client.OnResponseReceived = nullptr;
    auto c = client.SendRequest(sessionRequest(CommandId::GetSessionName));
    QCOMPARE(waitFor(c).GetStatus(), TaskStatus::Completed);
    // An empty handler is skipped: the third request still completes and the count stays at 2.
    QCOMPARE(seen.load(), 2);
}

void tst_CppPTSLClient::registrationSessionIdComesFromReplyFrame()
{
    Peer peer;
    QVERIFY(peer.listen());
    // The registration reply carries a plain JSON string as its body, so the session id cannot be
    // found there and has to come from the frame.
    peer.updateSession([](Peer::Session& s) {
        s.registration = Peer::Session::BodyNotObject;
        s.id = QStringLiteral("frame-session");
    });
    CppPTSLClient client(configFor(peer));
    QCOMPARE(client.GetSessionId(), std::string());
    auto future = client.SendRequest(CppPTSLRequest(CommandId::RegisterConnection, "{}"));
    // The body is passed on as raw JSON text, so the quotes around the string are part of it.
    QCOMPARE(waitFor(future).GetResponseBodyJson(), std::string("\"registered\""));
    // Read straight after the future is ready, so the client must store the id before it completes
    // the registration.
    QCOMPARE(client.GetSessionId(), std::string("frame-session"));
}

QTEST_GUILESS_MAIN(tst_CppPTSLClient)
#include "tst_CppPTSLClient.moc"
