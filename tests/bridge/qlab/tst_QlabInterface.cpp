/*
 * Runs a QLab client through its connection life and its message decoding by playing the other end
 * of the TCP link. Before each test, init() builds a hand-driven clock, a listening peer and a
 * client that shares the clock, so heartbeats, time-outs and retries fall due when a test advances
 * time, while socket traffic still needs the real event loop. Most tests first call
 * connectToPeer() for a bare connection or bringUp() for a responding session, then script the
 * peer and compare signals, received addresses or captured log lines. settle() is the barrier that
 * lets a test claim that something did not happen.
 */
#include "bridge/qlab/QLabCueStateManager.h"
#include "bridge/qlab/QlabInterface.h"
#include "logging/LogBurstLimiter.h"
#include "osc/OscCodec.h"
#include "osc/SlipFraming.h"
#include "support/logging/LogCapture.h"
#include "support/protocol/ManualTimeSource.h"
#include "support/qlab/QlabPeer.h"

#include <QJsonDocument>
#include <QTcpServer>
#include <QTcpSocket>
#include <QtTest>

namespace {
const QString kLocal = QStringLiteral("127.0.0.1");
constexpr int kWaitMs = QlabPeer::kWaitMs;
// What the client sends once a heartbeat has told it the workspace, in this order. bringUp() takes
// the arrival of the last entry as proof that the whole sequence is out, so a message added after
// "/cueLists" means changing that wait too.
const QStringList kProtocolStart { "/alwaysReply", "/listen/cue/start/uniqueID", "/listen/cue/stop/uniqueID",
    "/listen/playhead/uniqueID", "/forgetMeNot", "/updates", "/cueLists" };

// One emission of any of the interface's decoded signals, as "name(arg,...)".
QString describe(const QVariant& v)
{
    // An object with a uniqueID shrinks to that ID, so { "uniqueID": "B" } prints as B; without
    // one it prints as compact JSON, which makes an empty object {}. The expected strings in
    // replay_data() depend on both forms.
    if (v.metaType() == QMetaType::fromType<QJsonObject>()) {
        const QJsonObject o = v.toJsonObject();
        return o.contains("uniqueID") ? o.value("uniqueID").toString()
                                      : QString::fromUtf8(QJsonDocument(o).toJson(QJsonDocument::Compact));
    }
    // Containers are reduced to their size: a two-cue array prints as n=2, a parsed cue list with
    // one list as lists=1, and an argument list with no entries as args=0.
    if (v.metaType() == QMetaType::fromType<QJsonArray>())
        return QStringLiteral("n=%1").arg(v.toJsonArray().size());
    if (v.metaType() == QMetaType::fromType<QLabCueList>())
        return QStringLiteral("lists=%1").arg(v.value<QLabCueList>().cueLists.size());
    if (v.metaType() == QMetaType::fromType<QVariantList>())
        return QStringLiteral("args=%1").arg(v.toList().size());
    // QJsonDocument takes only an object or an array at its top, so a bare value is wrapped in an
    // array first: the string Intro prints as ["Intro"].
    if (v.metaType() == QMetaType::fromType<QJsonValue>())
        return QString::fromUtf8(
            QJsonDocument(QJsonArray { v.toJsonValue() }).toJson(QJsonDocument::Compact));
    // Enum values print as their number, so replay_data() writes playbackStateChanged(1) and would
    // have to change if the enum were renumbered.
    if (v.metaType() == QMetaType::fromType<QlabInterface::PlaybackState>())
        return QString::number(int(v.value<QlabInterface::PlaybackState>()));
    return v.toString();
}

// Spies on every signal that QlabInterface itself declares, found through the meta-object, so a
// newly added signal is recorded without a change here. An unexpected emission then shows up as a
// difference instead of passing unnoticed.
class SignalLog
{
public:
    explicit SignalLog(QlabInterface* qlab)
    {
        const QMetaObject* mo = qlab->metaObject();
        // Starting at methodOffset() leaves out what is inherited from QObject, such as
        // destroyed().
        for (int i = mo->methodOffset(); i < mo->methodCount(); ++i) {
            const QMetaMethod m = mo->method(i);
            if (m.methodType() != QMetaMethod::Signal)
                continue;
            // The leading "2" is the code that the SIGNAL() macro puts before a signature; the
            // string form of QSignalSpy refuses a signature without it.
            auto* spy = new QSignalSpy(qlab, QByteArray("2") + m.methodSignature());
            // The spies are held by pointer because a QSignalSpy cannot be copied or moved, while
            // the vector must move its elements when it grows.
            m_spies.emplace_back(QString::fromLatin1(m.name()), std::unique_ptr<QSignalSpy>(spy));
        }
    }
    // Lists the recorded emissions grouped by signal in order of declaration, not in order of
    // time. A caller that compares the list must sort it or expect that grouping.
    QStringList emissions(const QStringList& ignore = {}) const
    {
        QStringList out;
        for (const auto& [name, spy] : m_spies) {
            if (ignore.contains(name))
                continue;
            for (const QList<QVariant>& args : *spy) {
                QStringList parts;
                for (const QVariant& a : args)
                    parts << describe(a);
                out << QStringLiteral("%1(%2)").arg(name, parts.join(','));
            }
        }
        return out;
    }

private:
    std::vector<std::pair<QString, std::unique_ptr<QSignalSpy>>> m_spies;
};
} // namespace

// The QLab client against a scriptable QLab on 127.0.0.1; its heartbeat,
// time-outs and reconnects run on a virtual clock.
class tst_QlabInterface : public QObject
{
    Q_OBJECT
    std::shared_ptr<ManualTimeSource> m_clock;
    // Declared before m_qlab, so that if cleanup() has not run, the client is still destroyed
    // ahead of its peer.
    std::unique_ptr<QlabPeer> m_peer;
    std::unique_ptr<QlabInterface> m_qlab;

    // Opens the TCP connection and no more: the clock stands still, so no heartbeat falls due and
    // the client stays "not responding". The spy exists before the connect call, and wait() needs
    // the signal to come from the event loop afterwards.
    bool connectToPeer()
    {
        QSignalSpy connected(m_qlab.get(), &QlabInterface::connected);
        m_qlab->connectToQlab(kLocal, m_peer->port(), 0);
        return connected.wait(kWaitMs);
    }
    // Connected, one heartbeat answered with the workspace, protocol sent.
    bool bringUp()
    {
        // Usable both from a fresh client and from one that a test has already connected;
        // connecting twice is skipped because wait() would see no second connected() signal.
        if (!m_qlab->isConnected() && !connectToPeer())
            return false;
        // The spy must be in place before the clock moves, since the move sends the heartbeat
        // whose answer changes the status. The status alone is not enough to return on: the wait
        // for "/cueLists" makes sure the start sequence has reached the peer, so a later
        // clearReceived() does not race with it.
        QSignalSpy status(m_qlab.get(), &QlabInterface::qlabStatusChanged);
        m_clock->advanceMs(QlabInterface::kHeartbeatIntervalMs);
        return (!status.isEmpty() || status.wait(kWaitMs)) && m_qlab->isResponding()
            && m_peer->waitFor("/cueLists");
    }
    // One heartbeat, answered: the reply clock restarts at the clock's now.
    bool answeredHeartbeat()
    {
        // Works only after bringUp(): with a workspace known the heartbeat asks for the running
        // cues, and their arrival is the sign of an answer. Before that the heartbeat asks for
        // "/workspaces", and this wait would run out.
        QSignalSpy replies(m_qlab.get(), &QlabInterface::runningCuesReceived);
        m_clock->advanceMs(QlabInterface::kHeartbeatIntervalMs);
        return replies.wait(kWaitMs);
    }
    // Lets the peer's answers to everything sent so far arrive.
    void settle()
    {
        // TCP keeps order, so once this event is decoded, whatever the peer sent before it has
        // been decoded too. Its path matches none of the specific events and comes out as
        // qlabEventReceived, which replay() must filter out again.
        QSignalSpy events(m_qlab.get(), &QlabInterface::qlabEventReceived);
        m_peer->send("/qlab/event/workspace/settled");
        QVERIFY(events.wait(kWaitMs));
    }

private slots:
    void init()
    {
        // Qt Test calls init() for each data row as well as for each plain test, so no time,
        // workspace or connection carries over between rows.
        m_clock = std::make_shared<ManualTimeSource>();
        m_peer = std::make_unique<QlabPeer>();
        QVERIFY(m_peer->listen());
        m_qlab = std::make_unique<QlabInterface>(nullptr, m_clock);
    }
    void cleanup()
    {
        // The client goes first, so that the peer closing its sockets cannot reach it as a lost
        // connection and start its error handling.
        m_qlab.reset();
        m_peer.reset();
    }

    // A cue-list reply of a large workspace is one long SLIP frame (about 200
    // bytes a cue). Written by a peer of our own: liblo's TCP server drops any
    // message of 64 KiB or more.
    void largeCueListRepliesReachTheCueModel_data()
    {
        // The smallest row is just beyond the limit: 340 cues of about 194 bytes make some 65,800
        // bytes, against the 65,536 checked in the test. The largest, 1550 cues, is about 301,000
        // bytes, or roughly 207 writes of 1460 bytes.
        QTest::addColumn<int>("cues");
        QTest::addColumn<int>("piece"); // bytes a write; 0: the whole frame at once
        QTest::newRow("340 cues, 1460-byte pieces") << 340 << 1460;
        QTest::newRow("700 cues, 1460-byte pieces") << 700 << 1460;
        QTest::newRow("1200 cues, one write") << 1200 << 0;
        QTest::newRow("1550 cues, 1460-byte pieces") << 1550 << 1460;
        QTest::newRow("1550 cues, one write") << 1550 << 0;
    }
    void largeCueListRepliesReachTheCueModel()
    {
        QFETCH(int, cues);
        QFETCH(int, piece);
        QTcpServer peer;
        QVERIFY(peer.listen(QHostAddress::LocalHost, 0));
        // The model has to exist before the reply arrives, because it fills itself from the
        // client's signal. As a local it is destroyed before m_qlab, which it points to.
        QLabCueStateManager model(m_qlab.get(), nullptr, m_clock);
        QSignalSpy loaded(m_qlab.get(), &QlabInterface::cueListStructureReceived);
        m_qlab->connectToQlab(kLocal, peer.serverPort(), 0);
        QVERIFY(peer.waitForNewConnection(kWaitMs));
        QTcpSocket* socket = peer.nextPendingConnection();
        // The peer having accepted does not mean that the client has noticed; QTRY_VERIFY runs the
        // event loop until it has.
        QTRY_VERIFY(m_qlab->isConnected());

        QJsonArray list;
        // The IDs differ only in their last twelve digits, zero-padded to keep a constant length,
        // so the last cue can be looked up by its index further down.
        for (int i = 0; i < cues; ++i)
            list.append(QJsonObject { { "uniqueID", QStringLiteral("8C2A6F0E-3B1D-4E5F-9A7B-%1").arg(i, 12, 10, QLatin1Char('0')) },
                { "number", QString::number(i + 1) },
                { "name", QStringLiteral("Cue %1 - house to half, walk-in music fades").arg(i + 1) },
                { "type", "Audio" }, { "colorName", "none" }, { "flagged", false }, { "armed", true },
                { "cues", QJsonArray() } });
        const QJsonObject reply { { "workspace_id", "WS-1" }, { "status", "ok" },
            { "data", QJsonArray { QJsonObject { { "uniqueID", "LIST-1" }, { "type", "Cue List" }, { "cues", list } } } } };
        const QByteArray json = QJsonDocument(reply).toJson(QJsonDocument::Compact);
        const QByteArray frame = SlipFraming::encode(
            OscCodec::encode(OscMessage { "/reply/cueLists", { OscValue::ofBytes(OscType::String, json) } }));
        // Guards the test itself: if the cue text were shortened, the smallest row could slip
        // under 64 KiB and no longer test a large frame.
        QVERIFY(frame.size() > 64 * 1024);
        const qsizetype step = piece > 0 ? piece : frame.size();
        // The last piece may be shorter, since mid() stops at the end of the data. flush() after
        // each write hands the bytes to the system at once, so the pieces are not first gathered
        // in Qt's write buffer.
        for (qsizetype at = 0; at < frame.size(); at += step) {
            socket->write(frame.mid(at, step));
            socket->flush();
        }
        QVERIFY(loaded.wait(kWaitMs));
        // The list itself counts as a cue, hence one more than was generated: 340 cues give 341.
        // Finding the last cue by ID shows that the tail of the frame was decoded as well.
        QCOMPARE(model.getCueList().getAllCues().size(), cues + 1);
        QVERIFY(model.findCueById(QStringLiteral("8C2A6F0E-3B1D-4E5F-9A7B-%1").arg(cues - 1, 12, 10, QLatin1Char('0'))));
    }

    void heartbeatBringsRespondingThenPollsRunningCues()
    {
        QVERIFY(m_qlab->isQlabAvailable());
        QVERIFY(connectToPeer());
        // Connected and responding are separate states: an open socket does not count until a
        // heartbeat has been answered.
        QVERIFY(!m_qlab->isResponding());
        QVERIFY(bringUp());
        // Compares the complete traffic, so a message that is added, missing or out of order fails
        // here. The workspace query comes first because the rest waits for its answer.
        QCOMPARE(m_peer->addresses(), QStringList { "/workspaces" } + kProtocolStart);
        QCOMPARE(m_qlab->getWorkspaceId(), m_peer->workspaceId());
        QVERIFY(answeredHeartbeat());
        // Once the workspace is known, the heartbeat changes from asking for workspaces to polling
        // the running cues.
        QCOMPARE(m_peer->addresses().last(), QStringLiteral("/runningCues"));
        // A second connect while up changes nothing, even for another port.
        QVERIFY(m_qlab->connectToQlab(kLocal, 1, 0));
        QVERIFY(m_qlab->isConnected());
    }

    void silenceRefusesThenDropsThenReconnects()
    {
        QVERIFY(bringUp());
        QVERIFY(answeredHeartbeat()); // reply clock at t0
        m_peer->setSilent(true);
        QSignalSpy dropped(m_qlab.get(), &QlabInterface::commandDropped);
        QSignalSpy status(m_qlab.get(), &QlabInterface::qlabStatusChanged);

        // Commands are judged by the age of the last reply, well before the heartbeat gives up. At
        // exactly kStaleReplyMs a command still goes out; one millisecond later it is dropped,
        // although isResponding() is still true. The silent peer goes on recording what it
        // receives, so "/go" can be waited for.
        m_clock->advanceMs(QlabInterface::kStaleReplyMs);
        m_qlab->sendGo();
        QVERIFY(m_peer->waitFor("/go"));
        QVERIFY(dropped.isEmpty());
        m_clock->advanceMs(1);
        m_qlab->sendGo();
        QCOMPARE(dropped.size(), 1);
        QCOMPARE(dropped.at(0).at(1).toString(), QStringLiteral("QLab stopped responding"));

        // The time-out runs from the first unanswered heartbeat, at t0 + 1 s.
        m_clock->advanceMs(QlabInterface::kHeartbeatIntervalMs + QlabInterface::kHeartbeatTimeoutMs - 1502);
        // The two sends left the clock at t0 + 1501 ms. Adding 1000 + 3000 - 1502 = 2498 ms makes
        // 3999 ms, the last millisecond before the first time-out; the next step reaches 4000 ms,
        // where the loop below starts its count.
        QVERIFY(m_qlab->isResponding());
        m_clock->advanceMs(1);
        QVERIFY(!m_qlab->isResponding());
        QCOMPARE(status.size(), 1);
        m_qlab->sendStop();
        // The reason text changes with the state: "stopped responding" while the status is still
        // good but the reply is old, "is not responding" once the status has turned false.
        QCOMPARE(dropped.last().at(1).toString(), QStringLiteral("QLab is not responding"));

        // Two more time-outs, each 3 s after the first heartbeat it leaves unanswered;
        // the third drops the session, 10 to 12 s after the last reply (a heartbeat
        // falling due with a time-out may go first or second).
        qint64 sinceReply = 4000;
        // Single milliseconds let the moment of the drop be read off exactly. The bound of 13000
        // ends the loop if the session is never dropped, so the checks after it fail instead of
        // the test hanging.
        while (m_qlab->isConnected() && sinceReply < 13000) {
            m_clock->advanceMs(1);
            ++sinceReply;
        }
        QVERIFY(!m_qlab->isConnected());
        QVERIFY2(sinceReply >= 10000 && sinceReply <= 12000, qPrintable(QString::number(sinceReply)));
        // Dropping the session also clears the count of missed heartbeats, so the next session
        // starts with its full allowance.
        QCOMPARE(m_qlab->missedHeartbeatCount(), 0);
        QCOMPARE(m_peer->acceptedCount(), 1);
        // The peer must answer again before the retry falls due; the accepted count then goes from
        // 1 to 2, which proves a new connection and not the old one revived.
        m_peer->setSilent(false);
        QSignalSpy connected(m_qlab.get(), &QlabInterface::connected);
        m_clock->advanceMs(QlabInterface::kReconnectIntervalMs);
        QVERIFY(connected.wait(kWaitMs));
        QCOMPARE(m_peer->acceptedCount(), 2);
    }

    void lostSessionRetriesEveryReconnectPeriod()
    {
        QVERIFY(bringUp());
        QSignalSpy errors(m_qlab.get(), &QlabInterface::error);
        QSignalSpy connected(m_qlab.get(), &QlabInterface::connected);
        // Kept because the peer has to come back on the same port, the one the client goes on
        // trying.
        const quint16 port = m_peer->port();
        // Listening stops before the connections close, so that no retry can find an open port in
        // between.
        m_peer->stopListening();
        m_peer->closeConnections();
        QVERIFY(errors.wait(kWaitMs));
        QCOMPARE(errors.first().first().toString(), QStringLiteral("TCP connection lost"));
        QVERIFY(!m_qlab->isConnected());
        m_clock->advanceMs(QlabInterface::kReconnectIntervalMs); // refused: nothing listens
        QVERIFY(m_peer->listen(port));
        // One failed attempt must not end the retries: the second period has to bring another
        // attempt, now with a listener present. Two accepted connections in all are the original
        // one and this one.
        m_clock->advanceMs(QlabInterface::kReconnectIntervalMs);
        QVERIFY(connected.wait(kWaitMs));
        QCOMPARE(m_peer->acceptedCount(), 2);
    }

    void disconnectMessageEndsTheSession()
    {
        QVERIFY(bringUp());
        QSignalSpy status(m_qlab.get(), &QlabInterface::qlabStatusChanged);
        QSignalSpy disconnected(m_qlab.get(), &QlabInterface::disconnected);
        m_peer->sendDisconnect();
        QVERIFY(disconnected.wait(kWaitMs));
        // Ending the session reports "not responding" once, with false, in addition to the
        // disconnected() signal.
        QCOMPARE(status.size(), 1);
        QCOMPARE(status.first().first().toBool(), false);
        QVERIFY(!m_qlab->isConnected());
        // After a goodbye from QLab, neither a passing reconnect period nor a sendGo() may put
        // another message in the peer's record.
        const int before = m_peer->received().size();
        m_clock->advanceMs(QlabInterface::kReconnectIntervalMs);
        m_qlab->sendGo();
        QCOMPARE(m_peer->received().size(), before);
    }

    // A reply is a heartbeat only when its status is "ok". A QLab that starts
    // refusing (a workspace with an OSC passcode answers "denied" to everything)
    // is not responding from its first refusal, for as long as it refuses, and
    // says why; a refusal still ends the wait for the reply, so the session is
    // kept rather than dropped every 12 s. Another failure of a heartbeat is no
    // heartbeat either, but names no cause. QLab answering "ok" again ends it.
    void aReplyThatIsNotOkIsNoHeartbeat_data()
    {
        QTest::addColumn<QString>("status");
        QTest::addColumn<QString>("reason"); // what dropped commands say
        QTest::newRow("denied") << "denied" << QString::fromLatin1(QlabInterface::kPasscodeRefusal);
        QTest::newRow("error") << "error"
                               << "QLab is not responding";
        QTest::newRow("anything else") << "busy"
                                       << "QLab is not responding";
    }
    void aReplyThatIsNotOkIsNoHeartbeat()
    {
        QFETCH(QString, status);
        QFETCH(QString, reason);
        QVERIFY(bringUp());
        // These spies are created after bringUp(), so the first "responding" change is not counted
        // and the sizes below cover only what the refusals cause.
        QSignalSpy responding(m_qlab.get(), &QlabInterface::qlabStatusChanged);
        QSignalSpy refusals(m_qlab.get(), &QlabInterface::refusalChanged);
        QSignalSpy dropped(m_qlab.get(), &QlabInterface::commandDropped);
        m_peer->setRefusal(status);
        m_clock->advanceMs(QlabInterface::kHeartbeatIntervalMs);
        // The first refusal must be enough to turn the status false; no time-out has to pass, as
        // the clock has moved by a single heartbeat.
        QVERIFY(responding.wait(kWaitMs));
        QVERIFY(!m_qlab->isResponding());
        // Eight seconds of refusals: still not responding, the session kept.
        m_peer->clearReceived();
        // The record was just cleared, so after s heartbeats there must be s workspace queries.
        // Without settle() in each round the next heartbeat could fall due before the refusal of
        // the last one was read, and count as unanswered.
        for (int s = 1; s <= 8; ++s) {
            m_clock->advanceMs(QlabInterface::kHeartbeatIntervalMs);
            QVERIFY(m_peer->waitFor("/workspaces", s));
            settle(); // its refusal is in, ahead of the event
        }
        QVERIFY(!m_qlab->isResponding());
        QVERIFY(m_qlab->isConnected());
        QCOMPARE(m_peer->acceptedCount(), 1);
        // Repeated refusals are not reported again: one change to "not responding", and for
        // "denied" one refusalChanged. The other statuses leave refusal() empty and raise no such
        // signal.
        QCOMPARE(responding.size(), 1);
        const bool denied = status == QLatin1String("denied");
        QCOMPARE(m_qlab->refusal(), denied ? reason : QString());
        QCOMPARE(refusals.size(), denied ? 1 : 0);
        m_peer->clearReceived();
        m_qlab->sendGo();
        QCOMPARE(dropped.size(), 1);
        QCOMPARE(dropped.first().at(1).toString(), reason);
        settle();
        QCOMPARE(m_peer->count("/go"), 0);

        m_peer->setRefusal(QString());
        m_clock->advanceMs(QlabInterface::kHeartbeatIntervalMs);
        // Recovery needs one accepted heartbeat. For "denied" it brings the second refusalChanged,
        // with the reason empty again; in the other rows the count stays at 0.
        QTRY_VERIFY_WITH_TIMEOUT(m_qlab->isResponding(), kWaitMs);
        QVERIFY(m_qlab->refusal().isEmpty());
        QCOMPARE(refusals.size(), denied ? 2 : 0);
        m_qlab->sendGo();
        QVERIFY(m_peer->waitFor("/go"));
    }

    // QLab tells of a cue edited mid-show; each form of the notice names the
    // cue, and a storm of them about one cue asks for its values once.
    void cueUpdatesAskForTheCueOnce()
    {
        QVERIFY(bringUp());
        // bringUp() has already fetched the cue lists, but this model did not exist then, so the
        // tree is asked for explicitly once the peer has been given one.
        QLabCueStateManager model(m_qlab.get(), nullptr, m_clock);
        m_peer->setCueLists({ QJsonObject { { "uniqueID", "L" }, { "type", "Cue List" },
            { "cues", QJsonArray { QJsonObject { { "uniqueID", "C1" }, { "name", "One" } } } } } });
        QSignalSpy loaded(&model, &QLabCueStateManager::cueListLoaded);
        m_qlab->requestCueLists();
        QVERIFY(loaded.wait(kWaitMs));
        QSignalSpy changed(&model, &QLabCueStateManager::cueChanged);
        // Renamed on the peer before the notices go out, and unknown to the model until it asks;
        // finding "Uno" later therefore proves that a fetch took place.
        m_peer->renameCue("C1", "Uno");
        m_peer->clearReceived();
        // The two address forms alternate, 100 notices each, so the test also shows that they are
        // merged under one cue and not counted apart.
        for (int i = 0; i < 200; ++i)
            m_peer->send(i % 2 ? "/update/workspace/WS-1/cue_id/C1" : "/update/workspace/WS-1/cue/C1");
        settle();
        QCOMPARE(m_peer->count("/cue_id/C1/valuesForKeys"), 0); // the window is still open
        // The window runs on the virtual clock, so the request goes out now and not earlier. For a
        // cue the tree holds it is one values request, with no reload of the whole tree.
        m_clock->advanceMs(QLabCueStateManager::kUpdateWindowMs);
        QVERIFY(changed.wait(kWaitMs));
        QCOMPARE(changed.first().first().toString(), QStringLiteral("C1"));
        QCOMPARE(model.findCueById("C1")->name, QStringLiteral("Uno"));
        QCOMPARE(m_peer->count("/cue_id/C1/valuesForKeys"), 1);
        QCOMPARE(m_peer->count("/cueLists"), 0);

        // A cue the tree lacks is new: the tree is asked for again.
        m_peer->send("/update/workspace/WS-1/cue_id/C9");
        settle();
        m_clock->advanceMs(QLabCueStateManager::kUpdateWindowMs);
        QVERIFY(m_peer->waitFor("/cueLists"));
    }

    void workspaceClosedFallsBackToWorkspacePolling()
    {
        QVERIFY(bringUp());
        // The error answers the next running-cues poll. It must change the status and clear the
        // workspace ID without being passed on as an empty list of running cues.
        m_peer->setRunningCuesError(true);
        QSignalSpy status(m_qlab.get(), &QlabInterface::qlabStatusChanged);
        QSignalSpy running(m_qlab.get(), &QlabInterface::runningCuesReceived);
        m_clock->advanceMs(QlabInterface::kHeartbeatIntervalMs);
        QVERIFY(status.wait(kWaitMs));
        QVERIFY(running.isEmpty());
        QVERIFY(m_qlab->getWorkspaceId().isEmpty());
        // bringUp() already left a "/workspaces" in the record; it has to be cleared or the wait
        // below would succeed on the old one.
        m_peer->clearReceived();
        m_clock->advanceMs(QlabInterface::kHeartbeatIntervalMs);
        QVERIFY(m_peer->waitFor("/workspaces"));
    }

    // Replies, updates and events as QLab sends them, and what each one emits.
    void replay_data()
    {
        QTest::addColumn<QString>("address");
        QTest::addColumn<QVariantList>("args");
        QTest::addColumn<QStringList>("expected");
        // A row with an empty warning has no check on the log, so it says nothing about whether
        // something was logged.
        QTest::addColumn<QString>("warning");
        // A QLab reply carries its JSON as text in a single string argument, so each object
        // becomes a list of one string.
        auto json = [](const QJsonObject& o) {
            return QVariantList { QString::fromUtf8(QJsonDocument(o).toJson(QJsonDocument::Compact)) };
        };
        const QJsonObject a { { "uniqueID", "A" } };
        const QJsonObject b { { "uniqueID", "B" } };
        // The expected lists stand in sorted order because replay() sorts what it got. Here
        // selectedCueChanged comes first by its letters, not because it is emitted first.
        QTest::newRow("several selected: last one, whole array first")
            << "/reply/selectedCues" << json({ { "data", QJsonArray { a, b } } })
            << QStringList { "selectedCueChanged(B)", "selectedCuesReceived(n=2)" } << "";
        QTest::newRow("nothing selected")
            << "/reply/selectedCues" << json({ { "data", QJsonArray {} } })
            << QStringList { "selectedCueChanged({})", "selectedCuesReceived(n=0)" } << "";
        // With 3 as the last element there is no cue to name, so the single-cue signal is left out
        // while the array is still passed on with both elements.
        QTest::newRow("last selected not an object")
            << "/reply/selectedCues" << json({ { "data", QJsonArray { a, 3 } } })
            << QStringList { "selectedCuesReceived(n=2)" } << "";
        QTest::newRow("values without data: the whole object")
            << "/reply/cue_id/A/valuesForKeys" << json({ { "name", "x" } })
            << QStringList { "valuesForKeysReceived(A,{\"name\":\"x\"})" } << "";
        QTest::newRow("values not an object")
            << "/reply/cue_id/A/valuesForKeys" << json({ { "data", QJsonArray {} } }) << QStringList {}
            << "valuesForKeys response is not a JSON object for cue";
        QTest::newRow("a property") << "/reply/cue_id/A/name" << json({ { "data", "Intro" } })
                                    << QStringList { "cuePropertyReceived(A,name,[\"Intro\"])" } << "";
        // Split at the slashes, "/reply/cue_id/A" has four parts including the empty first one;
        // the property name would be the fifth, so there is nothing to report.
        QTest::newRow("four-part cue reply ignored")
            << "/reply/cue_id/A" << json({ { "data", "x" } }) << QStringList {} << "";
        QTest::newRow("running cues error")
            << "/reply/runningCues" << json({ { "status", "error" } }) << QStringList {} << "";
        QTest::newRow("running cues outside the heartbeat, once")
            << "/reply/runningCues" << json({ { "data", QJsonArray { a } } })
            << QStringList { "runningCuesReceived(n=1)" } << "";
        // An empty ID is still passed on as a workspace; only an empty array counts as having
        // none, which the next row covers.
        QTest::newRow("workspace with empty id")
            << "/reply/workspaces" << json({ { "data", QJsonArray { QJsonObject { { "uniqueID", "" } } } } })
            << QStringList { "workspaceReceived()" } << "";
        QTest::newRow("no workspace") << "/reply/workspaces" << json({ { "data", QJsonArray {} } })
                                      << QStringList {} << "no active workspace";
        QTest::newRow("version") << "/reply/version" << json({ { "data", "5.4" } })
                                 << QStringList { "versionReceived(5.4)" } << "";
        QTest::newRow("cue lists") << "/reply/cueLists"
                                   << json({ { "data", QJsonArray { QJsonObject { { "uniqueID", "L" } } } } })
                                   << QStringList { "cueListStructureReceived(lists=1)",
                                          "cueListsReceived(n=1)" }
                                   << "";
        QTest::newRow("cue update") << "/update/workspace/W/cue/C" << QVariantList {}
                                    << QStringList { "cueUpdateDetected(C)" } << "";
        QTest::newRow("cue update by unique id") << "/update/workspace/W/cue_id/C" << QVariantList {}
                                                 << QStringList { "cueUpdateDetected(C)" } << "";
        QTest::newRow("cue update, empty id")
            << "/update/workspace/W/cue/" << QVariantList {} << QStringList {} << "";
        QTest::newRow("cueList path is not a cue event")
            << "/update/workspace/W/cueList/L/cue/C" << QVariantList {} << QStringList {} << "";
        // The arguments are a lone backslash and then the ID, so the position has to come from C7
        // and not from the first argument.
        QTest::newRow("playback position after a backslash")
            << "/update/workspace/W/cueList/L/playbackPosition" << QVariantList { "\\", "C7" }
            << QStringList { "playbackPositionChanged(C7)" } << "";
        QTest::newRow("go event") << "/qlab/event/workspace/go" << QVariantList {}
                                  << QStringList { "playbackStateChanged(1)", "qlabGoReceived(,args=0)" }
                                  << "";
        // The text passed along is what follows the matched word: "go" leaves nothing, "goto"
        // leaves "to", and "cue/start/ABC" leaves "/ABC".
        QTest::newRow("goto event") << "/qlab/event/workspace/goto" << QVariantList {}
                                    << QStringList { "playbackStateChanged(1)", "qlabGoReceived(to,args=0)" }
                                    << "";
        QTest::newRow("cue start") << "/qlab/event/workspace/cue/start/ABC" << QVariantList { "ABC" }
                                   << QStringList { "playbackStateChanged(1)",
                                          "qlabStartReceived(/ABC,args=1)" }
                                   << "";
        QTest::newRow("other event") << "/qlab/event/workspace/cue/load" << QVariantList {}
                                     << QStringList { "qlabEventReceived(cue/load,args=0)" } << "";
        // The path holds both words, and "go" wins: the state becomes 1, with no second emission
        // for "stop".
        QTest::newRow("go and stop: playing") << "/reply/x/go/stop" << json({ { "status", "ok" } })
                                              << QStringList { "playbackStateChanged(1)" } << "";
        QTest::newRow("pause") << "/reply/pause" << json({ { "status", "ok" } })
                               << QStringList { "playbackStateChanged(2)" } << "";
        QTest::newRow("broken JSON") << "/reply/cueLists" << QVariantList { "{\"data\": [" } << QStringList {}
                                     << "JSON parse error:";
        QTest::newRow("JSON not an object") << "/reply/cueLists" << QVariantList { "[1,2]" } << QStringList {}
                                            << "JSON response is not an object";
        QTest::newRow("cue lists data of a wrong type")
            << "/reply/cueLists" << json({ { "data", "lists" } }) << QStringList {} << "";
        QTest::newRow("unknown reply path")
            << "/reply/thump" << json({ { "status", "ok" } }) << QStringList {} << "";
    }
    void replay()
    {
        QFETCH(QString, address);
        QFETCH(QVariantList, args);
        QFETCH(QStringList, expected);
        QFETCH(QString, warning);
        // Connected only: with no heartbeat sent, the peer has nothing to answer and the row's
        // message is the only traffic besides the settling event. The signal log starts
        // afterwards, so connected() is not in it.
        QVERIFY(connectToPeer());
        SignalLog signalLog(m_qlab.get());
        LogCapture log;
        m_peer->send(address, args);
        settle();
        // qlabEventReceived is first left out altogether, then added back for events other than
        // the one settle() sends. The "other event" row needs this, as its own result is a
        // qlabEventReceived.
        QStringList got = signalLog.emissions({ "qlabEventReceived" });
        for (const QString& e : signalLog.emissions())
            if (e.startsWith("qlabEventReceived") && !e.contains("settled"))
                got << e;
        got.sort();
        QCOMPARE(got, expected);
        if (!warning.isEmpty())
            QVERIFY2(log.contains(QtWarningMsg, warning), qPrintable(warning));
    }

    // A peer that answers every poll with something unreadable is logged once
    // a burst, then with the count of the rest.
    void unreadableRepliesAreLoggedOnceABurst()
    {
        constexpr int kReplies = 50;
        QVERIFY(connectToPeer());
        LogCapture log;
        // The two kinds of unreadable text alternate, and one line for all 50 shows that they
        // share a single burst and are not limited separately.
        for (int i = 0; i < kReplies; ++i)
            m_peer->send("/reply/cueLists", { i % 2 ? "[1,2]" : "{\"data\": [" });
        settle();
        QCOMPARE(log.count(QtWarningMsg, "JSON parse error:") + log.count(QtWarningMsg, "not an object"), 1);
        m_clock->advanceMs(LogBurstLimiter::kDefaultWindowMs);
        m_peer->send("/reply/cueLists", { "[1,2]" });
        settle();
        // The count is reported with the first unreadable reply after the window: 50 less the one
        // logged at once leaves 49 held back. That same line carries the new error, which brings
        // the total to 2.
        QVERIFY(log.contains(
            QtWarningMsg, QStringLiteral("Unreadable QLab reply dropped (and %1 more in").arg(kReplies - 1)));
        QCOMPARE(log.count(QtWarningMsg, "not an object") + log.count(QtWarningMsg, "JSON parse error:"), 2);
    }

    void selectNextSendsPlayheadThenThumpOnlyWhenAllowed()
    {
        QVERIFY(connectToPeer());
        QSignalSpy dropped(m_qlab.get(), &QlabInterface::commandDropped);
        // An open connection is not enough for a command: before the first answered heartbeat it
        // is dropped with a reason.
        m_qlab->selectNext();
        QCOMPARE(dropped.size(), 1);
        QCOMPARE(dropped.first().at(1).toString(), QStringLiteral("QLab is not responding"));
        QVERIFY(bringUp());
        m_peer->clearReceived();
        m_qlab->selectNext();
        QVERIFY(m_peer->waitFor("/thump"));
        // The playhead has to move before the thump, so the order matters; as "/thump" comes last,
        // waiting for it means both have arrived.
        QCOMPARE(m_peer->addresses(), (QStringList { "/playhead/next", "/thump" }));
    }

    // Identifiers that would change the address are refused before anything goes out.
    void unsafeIdentifiersAreRefused_data()
    {
        QTest::addColumn<QString>("id");
        int row = 0;
        // The rows are named by number, case 0 to case 10, because several of these strings are
        // empty or hold characters that would not read well as a name.
        for (const char* bad : { "", "a/b", "a b", "a#", "*", "a,b", "a?", "[a]", "{a}", "a\tb", "a\x01" })
            QTest::newRow(qPrintable(QStringLiteral("case %1").arg(row++))) << QString::fromLatin1(bad);
    }
    void unsafeIdentifiersAreRefused()
    {
        QFETCH(QString, id);
        QVERIFY(bringUp());
        // The answers to the start sequence are let in first, so that nothing they trigger can
        // land in the record after it is cleared.
        settle();
        m_peer->clearReceived();
        QSignalSpy dropped(m_qlab.get(), &QlabInterface::commandDropped);
        LogCapture log;
        m_qlab->selectCueByCueID(id);
        m_qlab->startCue(id);
        m_qlab->selectCueByNumber(id);
        m_qlab->requestValuesForKeys(id, { "name" });
        m_qlab->requestCueProperty("A", id);
        // Five calls give three commandDropped signals, so a refused data request is not reported
        // in the way a refused command is. The log has to show at least one warning for each of
        // the five.
        QCOMPARE(dropped.size(), 3);
        QVERIFY(log.count(QtWarningMsg, QString()) >= 5);
        // Messages arrive in the order sent, so once "/go" is there, anything that had slipped out
        // before it would be in the record as well.
        m_qlab->sendGo(); // a marker behind them
        QVERIFY(m_peer->waitFor("/go"));
        QCOMPARE(m_peer->addresses(), QStringList { "/go" });
    }

    void selectByIdNeedsAWorkspace()
    {
        QVERIFY(connectToPeer());
        // Responding through a running-cues answer to the heartbeat, never told a workspace.
        m_peer->setHoldReplies(true);
        QSignalSpy status(m_qlab.get(), &QlabInterface::qlabStatusChanged);
        m_clock->advanceMs(QlabInterface::kHeartbeatIntervalMs);
        QVERIFY(m_peer->waitFor("/workspaces"));
        m_peer->send("/reply/runningCues", { QStringLiteral("{\"data\":[]}") });
        QVERIFY(status.wait(kWaitMs));
        QVERIFY(m_qlab->isResponding());
        QVERIFY(m_qlab->getWorkspaceId().isEmpty());
        QSignalSpy dropped(m_qlab.get(), &QlabInterface::commandDropped);
        // Selecting by ID is dropped because its address would need the workspace ID; sendGo()
        // does not need one and goes out, which also makes it the marker for the address check.
        m_qlab->selectCueByCueID("C1");
        QCOMPARE(dropped.size(), 1);
        m_qlab->sendGo();
        QVERIFY(m_peer->waitFor("/go"));
        // The trailing slash matters: the heartbeat's own "/workspaces" is in the record and must
        // not match.
        for (const QString& a : m_peer->addresses())
            QVERIFY2(!a.startsWith("/workspace/"), qPrintable(a));
    }

    void keyListIsWrittenAsJson()
    {
        // No heartbeat is needed here: unlike commands, a request for values goes out while the
        // client is connected but not yet responding.
        QVERIFY(connectToPeer());
        // A quote and a backslash are the characters JSON must escape; joining the keys by hand
        // would give text that fails to parse or yields other keys.
        const QStringList keys { "name", "odd\"key", "back\\slash" };
        m_qlab->requestValuesForKeys("C1", keys);
        QVERIFY(m_peer->waitFor("/cue_id/C1/valuesForKeys"));
        const QString text = m_peer->received().last().args.value(0).toString();
        QJsonParseError e;
        const QJsonDocument doc = QJsonDocument::fromJson(text.toUtf8(), &e);
        QCOMPARE(e.error, QJsonParseError::NoError);
        QCOMPARE(doc.array().toVariantList(), QVariantList({ "name", "odd\"key", "back\\slash" }));
    }

    void onlyThisMachine()
    {
        // The refusal is immediate: the call returns false and has already emitted its error, so
        // the count is read without running the event loop.
        QSignalSpy errors(m_qlab.get(), &QlabInterface::error);
        QVERIFY(!m_qlab->connectToQlab("192.0.2.1", 53000, 53001));
        QCOMPARE(errors.size(), 1);
        QVERIFY(!m_qlab->isConnected());
    }
};

// The tests need an event loop for sockets and signals but no display, so a core application is
// enough. The moc output is included below because a class with Q_OBJECT defined in a .cpp file
// has no header through which it could be built.
QTEST_GUILESS_MAIN(tst_QlabInterface)
#include "tst_QlabInterface.moc"
