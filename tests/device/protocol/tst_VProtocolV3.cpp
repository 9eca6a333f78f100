/*
 * Drives the protocol engine from both sides: tests call its public requests as an owner would,
 * and a helper plays the unit by building real frames and feeding them back. Frames the engine
 * emits are recorded synchronously, so a test can read the sequence number of a request just sent
 * and answer it, spoil the answer or let it time out. Time comes from a manual clock that moves
 * when a test advances it, which makes time-outs, delays and log windows exact to the millisecond.
 * Slots ending in _data fill the rows that the slot of the same name is run over.
 */
#include "device/protocol/TextPayloadCodec.h"
#include "device/protocol/VProtocolCommandRegistry.h"
#include "device/protocol/VProtocolV3.h"
#include "support/logging/LogCapture.h"
#include "support/protocol/ManualTimeSource.h"

#include <QSignalSpy>
#include <QtTest>

namespace {

// Goes into the header of the frames built for the unit side. The receive path does not compare
// it, as incomingCommandsReachTheOwner shows by overwriting that byte with 0x7F.
constexpr uchar kDeviceId = 16;
constexpr uchar kReboot = 4;
constexpr uchar kButton = 40;
constexpr uchar kButtonNumber = 41;
constexpr uchar kSetlistInfo = 32;
constexpr uchar kSetlistTrack = 35;
constexpr uchar kPlay = 82;
constexpr uchar kPanic = 89;
// An id the loaded schema has no command for. Its successor, 0x61, must stay undefined as well,
// because the once-per-id warning test uses both.
constexpr uchar kUnknown = 0x60;
using State = IVProtocol::ConnectionState;
using Type = CommandMessageType;

// Loads the embedded schema on the first call and hands the same object to each later caller, so
// the file is parsed once for the whole run. Callers share it, hence the const reference.
const VProtocolCommandRegistry& registry()
{
    // A function-local static is initialised once, on first use. The object is held by pointer and
    // not deleted, so no destructor runs at program exit while something might still refer to it.
    static VProtocolCommandRegistry* loaded = [] {
        auto* r = new VProtocolCommandRegistry();
        r->loadSchema(QString::fromLatin1(VProtocolCommandRegistry::kEmbeddedSchemaPath));
        return r;
    }();
    return *loaded;
}

// The engine with the state the handshake layer would set.
class TestEngine : public VProtocolV3
{
public:
    using VProtocolV3::setCompatible;
    using VProtocolV3::setConnectionState;
    using VProtocolV3::VProtocolV3;

    // Sets both halves of what the gate asks for: BUTTON is refused when either the state or the
    // compatible flag is missing. The state change is signalled, so tests that count
    // connectionStateChanged create their spy after this call.
    void authenticate()
    {
        setConnectionState(State::Authenticated);
        setCompatible(true);
    }
};

// Records one request's completion.
struct Outcome
{
    // Counting the calls, rather than keeping a flag, lets tests tell a request completed twice
    // from one completed once, and zero from a request still open.
    int calls = 0;
    bool ok = false;
    QVariantList values;

    // The returned closure holds a pointer to this Outcome, so the object must outlive the request
    // or the request must end without a call. Several tests destroy their Outcome before their Rig
    // with a request still open; that relies on the engine dropping open requests silently when it
    // is destroyed, which disconnectAndDestructionDropRequestsSilently checks.
    IVProtocol::CompletionCallback callback()
    {
        return [this](bool success, const QVariantList& v) {
            ++calls;
            ok = success;
            values = v;
        };
    }
};

// The parsed frame plus the signal it left by: critical is true for timeCriticalDataReady and
// false for dataReady.
struct SentFrame
{
    VProtocolFrame frame;
    bool critical = false;
};

// An engine on a virtual clock, with every frame it sends recorded and a unit
// side that answers with real frames.
class Rig
{
public:
    // Connects both outgoing signals to record(), with the engine itself as context, so the
    // connections end with it. The closures capture this Rig, which therefore has to stay where it
    // was built. The engine is left unauthenticated; tests raise the state themselves.
    explicit Rig(const QString& deviceType = QStringLiteral("kalder"))
        : clock(std::make_shared<ManualTimeSource>())
        , engine(kDeviceId, clock)
    {
        engine.initialize(deviceType, registry());
        QObject::connect(
            &engine, &IVProtocol::dataReady, &engine, [this](const QByteArray& f) { record(f, false); });
        QObject::connect(&engine, &IVProtocol::timeCriticalDataReady, &engine,
            [this](const QByteArray& f) { record(f, true); });
    }

    // Parses the frame as a receiver would, so a malformed outgoing frame fails the running test.
    // QCOMPARE returns from this helper alone: the bad frame is not appended and the test goes on,
    // usually to fail again on the size of the list.
    void record(const QByteArray& bytes, bool critical)
    {
        SentFrame sentFrame;
        QCOMPARE(VProtocolFrame::parse(bytes, &sentFrame.frame), VProtocolFrame::ParseError::None);
        sentFrame.critical = critical;
        sent.append(sentFrame);
    }

    // Encodes the values and lets buildMessage split them, so a long payload comes back as several
    // frames with one sequence number. Nothing is sent, which lets tests remove or damage a frame
    // first. For a reply, seq must be the number of the request; for a broadcast it is a free
    // choice.
    QList<QByteArray> unitFrames(uchar commandId, uchar seq, quint8 type, const QVariantList& values) const
    {
        return VProtocolFrame::buildMessage(
            kDeviceId, commandId, TextPayloadCodec::encode(values), type, seq);
    }

    // Hands the frames over in list order, as chunks have to arrive. An arrival time of 0 means
    // none is known, and the engine then takes the time from its own clock.
    void feed(const QList<QByteArray>& frames, qint64 rxUs = 0)
    {
        for (const QByteArray& frame : frames)
            engine.processIncomingMessage(frame, rxUs);
    }

    void unitSends(uchar commandId, uchar seq, quint8 type, const QVariantList& values = {})
    {
        feed(unitFrames(commandId, seq, type, values));
    }

    // An ACK has no payload and does not name the command it answers. The sequence number is its
    // sole link to a request.
    void ack(uchar seq) { unitSends(VProtocolV3::kAckCommandId, seq, VProtocolFrame::Notification); }

    // Needs at least one recorded frame. An ACK, a reply or a time-out may release a queued
    // request and so change the answer, which is why tests copy the number before they feed
    // anything that ends the request.
    uchar lastSeq() const { return sent.last().frame.sequence; }

    // Members are initialised in the order they are declared, and the engine's constructor is
    // given the clock, so the clock has to stay in front of the engine.
    std::shared_ptr<ManualTimeSource> clock;
    TestEngine engine;
    QList<SentFrame> sent;
};

// More fields than any reply of the schema carries.
constexpr int kReplyFieldsAtMost = 40;

// Builds 32 fields: the name, then the numbers 1 to 31. Encoded, each field is followed by one
// 0x03 byte, so the numbers take 9 * 2 + 22 * 3 = 84 bytes and a 40-character name brings the
// payload to 125 bytes, enough for three chunks.
QVariantList buttonFields(const QString& name)
{
    QVariantList values { name };
    for (int i = 1; i < 32; ++i)
        values.append(i);
    return values;
}

// SETLIST_INFO as the unit writes it: the count, then index, tracks, type and name per setlist.
QVariantList setlistInfo(int count, int records, const QString& name = QStringLiteral("Set"))
{
    // The count is written as given and does not follow from the records, so a test can make the
    // two disagree. setlistInfo(2, 1) announces two setlists but carries 1 + 4 = 5 fields where 9
    // would be whole.
    QVariantList values { count };
    for (int i = 0; i < records; ++i)
        values << i << 3 << 0 << name;
    return values;
}

// The shape a Kalder unit's SETLIST_INFO is held to.
PayloadShape setlistInfoShape()
{
    // Holds a payload to its count field plus four fields a record, with a count of at most 255. A
    // count of 0 asks for one field, a count of 8 for 33, and a count of 256 is refused.
    return PayloadShape::counted(1, 0, 4, 255);
}

} // namespace

// The engine: receive path, request gate, lanes, matching, time-outs and re-authentication.
class tst_VProtocolV3 : public QObject
{
    Q_OBJECT
private slots:
    // QtTest runs this slot before the others and skips them if it fails, so an unreadable schema
    // shows up as one clear failure and not as a refusal in test after test.
    void initTestCase() { QVERIFY(registry().isLoaded()); }

    // Only a cue's remaining time (sent again many times a second) is feedback,
    // which the unit's queue may drop first; state, answers and a chunked
    // message are not, since a missing one is never made up by the next.
    void feedbackFramesAreTheRepeatedProgressAlone_data()
    {
        QTest::addColumn<QString>("command");
        QTest::addColumn<QVariantList>("values");
        QTest::addColumn<bool>("feedback");
        QTest::newRow("remaining time") << "QLAB_PLAYING_DURATION" << QVariantList { 18, 20, 31 } << true;
        QTest::newRow("play status") << "QLAB_PLAYING_STATUS" << QVariantList { 18, 1 } << false;
        QTest::newRow("playing track") << "QLAB_CUR_PLAYING_TRACK" << QVariantList { 18, "Intro", 7u, 0u } << false;
        QTest::newRow("cue list") << "QLAB_SEL_CUE_LIST" << QVariantList { 18, "Main", 0u } << false;
    }
    // Takes the notification as the engine really emits it and asks the engine to classify those
    // bytes. A second connection collects them because Rig keeps the parsed form.
    void feedbackFramesAreTheRepeatedProgressAlone()
    {
        QFETCH(QString, command);
        QFETCH(QVariantList, values);
        QFETCH(bool, feedback);
        Rig rig;
        rig.engine.authenticate();
        QList<QByteArray> frames;
        QObject::connect(&rig.engine, &IVProtocol::dataReady, &rig.engine, [&](const QByteArray& f) { frames << f; });
        QVERIFY(rig.engine.sendNotification(command, values));
        QCOMPARE(frames.size(), 1);
        QCOMPARE(rig.engine.isFeedbackFrame(frames.first()), feedback);
        // The same command as a request is not feedback; nor is a cut frame.
        QByteArray asRequest = frames.first();
        // Overwrites the control byte, which carries the message type, and leaves the command id
        // alone. A classification by command id alone would still answer true here.
        asRequest[VProtocolFrame::kControlOffset] = char(VProtocolFrame::RequestWithAck);
        QVERIFY(!rig.engine.isFeedbackFrame(asRequest));
        // One byte less than a header, so the length has to be checked before header fields are
        // read.
        QVERIFY(!rig.engine.isFeedbackFrame(frames.first().left(VProtocolFrame::kHeaderSize - 1)));
    }

    // Compares an engine that was not initialised with one that was: the first reports the device
    // type "standard" and the second the type it was given. Both start without a connection.
    void stateAndIdentity()
    {
        Rig rig;
        VProtocolV3 fresh(kDeviceId, rig.clock);
        QCOMPARE(fresh.deviceType(), QStringLiteral("standard"));
        QCOMPARE(fresh.protocolVersion(), QStringLiteral("3.0"));
        QCOMPARE(fresh.connectionState(), State::Disconnected);
        QCOMPARE(rig.engine.deviceType(), QStringLiteral("kalder"));
        // The number follows from the embedded schema, so adding a command to this device type or
        // removing one changes it.
        QCOMPARE(rig.engine.commandSet().commands.size(), 47);

        // With no handshake answered, the engine's capabilities equal a default-constructed value.
        // The checks below pin those defaults and the keys they appear under in the map.
        const IVProtocol::DeviceCapabilities caps;
        QCOMPARE(rig.engine.capabilities(), caps);
        QCOMPARE(caps.portId, quint8(255));
        QCOMPARE(caps.reservedA, quint8(1));
        QCOMPARE(caps.reservedB, quint16(128));
        const QVariantMap map = caps.toVariantMap();
        QCOMPARE(map.size(), 9);
        QCOMPARE(map.value("portId").toInt(), 255);
        QCOMPARE(map.value("deviceID").toInt(), 0);
        QCOMPARE(map.value("vProtDeviceCommandSetVersion").toString(), QString());

        QSignalSpy states(&rig.engine, &IVProtocol::connectionStateChanged);
        rig.engine.setConnectionState(State::Connected);
        QVERIFY(rig.engine.isConnected() && !rig.engine.isAuthenticated());
        // Setting the state it already has emits nothing. Three calls, Connected, Connected and
        // Authenticated, therefore give two signals.
        rig.engine.setConnectionState(State::Connected);
        rig.engine.setConnectionState(State::Authenticated);
        QVERIFY(rig.engine.isConnected() && rig.engine.isAuthenticated());
        QCOMPARE(states.count(), 2);
        // Reads the version through the meta-object system, which fails if the property is renamed
        // even when the C++ getter still works.
        QCOMPARE(rig.engine.property("protocolVersion").toString(), QStringLiteral("3.0"));
    }

    // Initialising from a registry without a schema takes on the device type but leaves the
    // command set empty, so names cannot be resolved.
    void registryNotLoadedLeavesAnEmptySet()
    {
        Rig rig;
        VProtocolV3 engine(kDeviceId, rig.clock);
        VProtocolCommandRegistry empty;
        // ignoreMessage has to come before the call that logs. It also works as a check, since
        // QtTest fails the test if the message does not turn up.
        QTest::ignoreMessage(QtWarningMsg, "Command registry not loaded!");
        engine.initialize("kalder", empty);
        QCOMPARE(engine.deviceType(), QStringLiteral("kalder"));
        QVERIFY(engine.commandSet().commands.isEmpty());
        QVERIFY(!engine.readCommand("BUTTON", {}, {}));
    }

    // The rows mark out three levels: HANDSHAKE passes even when disconnected and incompatible,
    // command 7 needs the compatible flag but no authentication, and BUTTON needs both. Ids 0 and
    // 9 lie around the exempt ones and show that the exemption is not a range of low numbers.
    void gateRefusesUntilAuthenticatedAndCompatible_data()
    {
        QTest::addColumn<State>("state");
        QTest::addColumn<bool>("compatible");
        QTest::addColumn<int>("commandId");
        QTest::addColumn<bool>("passes");
        QTest::newRow("7 while incompatible") << State::Connected << false << 7 << false;
        QTest::newRow("HANDSHAKE connected") << State::Connected << false << 1 << true;
        QTest::newRow("HANDSHAKE disconnected") << State::Disconnected << false << 1 << true;
        QTest::newRow("7 connected, compatible") << State::Connected << true << 7 << true;
        QTest::newRow("BUTTON not authenticated") << State::Connected << true << 40 << false;
        QTest::newRow("BUTTON authenticated") << State::Authenticated << true << 40 << true;
        QTest::newRow("BUTTON authenticated, incompatible") << State::Authenticated << false << 40 << false;
        QTest::newRow("9 is gated") << State::Connected << true << 9 << false;
        QTest::newRow("0 is gated") << State::Connected << true << 0 << false;
    }

    void gateRefusesUntilAuthenticatedAndCompatible()
    {
        QFETCH(State, state);
        QFETCH(bool, compatible);
        QFETCH(int, commandId);
        QFETCH(bool, passes);
        Rig rig;
        rig.engine.setConnectionState(state);
        rig.engine.setCompatible(compatible);
        Outcome outcome;
        QCOMPARE(
            rig.engine.sendCommand(uchar(commandId), {}, Type::Notification, outcome.callback()), passes);
        // A notification waits for no answer, so its callback runs during the send. A refusal by
        // the gate is reported twice over: the call returns false and the callback is run with
        // false.
        QCOMPARE(outcome.calls, 1);
        QCOMPARE(outcome.ok, passes);
        QCOMPARE(rig.sent.size(), passes ? 1 : 0);
    }

    // A value the codec cannot write would shift every field behind it into its
    // neighbour's place; the send is refused instead.
    void unwritableValuesRefuseTheSend_data()
    {
        // One value of each unwritable kind, a double, a nested list and an invalid QVariant, each
        // paired with a different message type, since the check has to hold for notifications,
        // writes and reads alike.
        QTest::addColumn<QString>("command");
        QTest::addColumn<QVariantList>("payload");
        QTest::addColumn<Type>("type");
        QTest::newRow("double in a notification")
            << QStringLiteral("SYNC") << QVariantList { 18, 1.5, 5 } << Type::Notification;
        QTest::newRow("list in a write")
            << QStringLiteral("SETLIST_NAME") << QVariantList { QVariantList { 1 }, QStringLiteral("Set") }
            << Type::RequestWithAck;
        QTest::newRow("invalid value in a read")
            << QStringLiteral("BUTTON") << QVariantList { QVariant() } << Type::RequestWithReply;
    }

    // Authenticates first, so the gate cannot be what refuses the send. The refusal runs the
    // callback once with false, emits no frame and leaves the lane free for the next request.
    void unwritableValuesRefuseTheSend()
    {
        QFETCH(QString, command);
        QFETCH(QVariantList, payload);
        QFETCH(Type, type);
        Rig rig;
        rig.engine.authenticate();
        Outcome outcome;
        QTest::ignoreMessage(QtWarningMsg,
            QRegularExpression(QStringLiteral("^Command \"%1\" refused: value \\d of type").arg(command)));
        QVERIFY(!rig.engine.sendCommand(command, payload, type, outcome.callback()));
        QCOMPARE(outcome.calls, 1);
        QVERIFY(!outcome.ok);
        QVERIFY(rig.sent.isEmpty());
        QVERIFY(!rig.engine.hasInFlightRequest());
    }

    // Differs from the other refusals: a name that cannot be resolved returns false and the
    // callback is not run. A caller that waits for its callback alone would wait for good, so the
    // return value has to be looked at.
    void unknownNameIsRefusedWithoutCallback()
    {
        Rig rig;
        rig.engine.authenticate();
        Outcome outcome;
        QTest::ignoreMessage(QtWarningMsg, "Unknown command: \"NO_SUCH_COMMAND\"");
        QVERIFY(!rig.engine.readCommand("NO_SUCH_COMMAND", {}, outcome.callback()));
        QCOMPARE(outcome.calls, 0);
        QVERIFY(rig.sent.isEmpty());
    }

    // One request is in flight at a time; the others wait in the order they were made, and the ACK
    // for one lets the next go. writeCommand returns true for a queued write too, so true means
    // accepted and not sent.
    void writesAreSerialisedByTheirAcks()
    {
        Rig rig;
        rig.engine.authenticate();
        QSignalSpy acknowledged(&rig.engine, &IVProtocol::commandAcknowledged);
        Outcome outcomes[3];
        const QStringList commands { "SETLIST_ERASE_ALL", "SETLIST_NAME", "SETLIST_SAVE" };
        for (int i = 0; i < 3; ++i)
            QVERIFY(rig.engine.writeCommand(commands.at(i), { i }, outcomes[i].callback()));
        // Three writes were accepted, yet one frame has left. The other two are held back until
        // the first is answered.
        QCOMPARE(rig.sent.size(), 1);
        QVERIFY(rig.engine.hasInFlightRequest());

        QList<uchar> seqs;
        for (int i = 0; i < 3; ++i) {
            QCOMPARE(rig.sent.size(), i + 1);
            const VProtocolFrame& frame = rig.sent.at(i).frame;
            QCOMPARE(frame.commandId, rig.engine.commandSet().getCommand(commands.at(i))->id);
            QCOMPARE(frame.messageType(), quint8(VProtocolFrame::RequestWithAck));
            QVERIFY(!seqs.contains(frame.sequence));
            seqs.append(frame.sequence);
            QCOMPARE(outcomes[i].calls, 0);
            rig.ack(frame.sequence);
            QCOMPARE(outcomes[i].calls, 1);
            QVERIFY(outcomes[i].ok);
            QCOMPARE(acknowledged.last().at(0).value<uchar>(), frame.commandId);
            QCOMPARE(acknowledged.last().at(1).value<uchar>(), frame.sequence);
        }
        QCOMPARE(rig.sent.size(), 3);
        QVERIFY(!rig.engine.hasInFlightRequest());
    }

    // A reply is matched to the open read and handed to its callback. It is consumed there:
    // commandReceived stays silent, unlike for a PING reply, which reaches both.
    void replyCompletesItsRequest()
    {
        Rig rig;
        rig.engine.authenticate();
        QSignalSpy received(&rig.engine, &IVProtocol::commandReceived);
        Outcome outcome;
        QVERIFY(rig.engine.readCommand("BUTTON_NUMBER", {}, outcome.callback()));
        QCOMPARE(rig.sent.last().frame.messageType(), quint8(VProtocolFrame::RequestWithReply));
        rig.unitSends(kButtonNumber, rig.lastSeq(), VProtocolFrame::RequestWithReply, { 24 });
        QCOMPARE(outcome.calls, 1);
        QVERIFY(outcome.ok);
        QCOMPARE(outcome.values, QVariantList { 24LL });
        QCOMPARE(received.count(), 0);
        QVERIFY(!rig.engine.hasInFlightRequest());

        // The same reply again is stale and dropped.
        rig.unitSends(kButtonNumber, rig.lastSeq(), VProtocolFrame::RequestWithReply, { 24 });
        QCOMPARE(outcome.calls, 1);
    }

    // Each row names one way to spoil an otherwise correct reply. The name is resolved to the
    // actual change in the test, because the frame depends on a sequence number known only after
    // the read is sent.
    void framesThatMatchNothingAreDropped_data()
    {
        QTest::addColumn<QString>("mutation");
        QTest::newRow("reply of another command on the same number") << "other command";
        QTest::newRow("reply on another number") << "other seq";
        QTest::newRow("eight bytes") << "too short";
        QTest::newRow("no end byte") << "truncated";
        QTest::newRow("no start byte") << "no start";
        QTest::newRow("other manufacturer") << "manufacturer";
        QTest::newRow("last chunk without its first") << "last chunk only";
        // What a busy line makes of a reply: a byte of another message inside, or a
        // stray F7 that ended it inside its field.
        QTest::newRow("a status byte in the payload") << "status byte";
        QTest::newRow("cut short inside its field") << "cut inside a field";
    }

    void framesThatMatchNothingAreDropped()
    {
        QFETCH(QString, mutation);
        Rig rig;
        rig.engine.authenticate();
        QSignalSpy received(&rig.engine, &IVProtocol::commandReceived);
        Outcome outcome;
        QVERIFY(rig.engine.readCommand("BUTTON_NUMBER", {}, outcome.callback()));
        const uchar seq = rig.lastSeq();

        // Starts from the correct reply, whose payload is the three bytes "2", "4" and 0x03. Each
        // branch then changes one thing, so a frame that is dropped is dropped for that reason.
        QByteArray frame
            = rig.unitFrames(kButtonNumber, seq, VProtocolFrame::RequestWithReply, { 24 }).first();
        if (mutation == "other command")
            frame = rig.unitFrames(kButton, seq, VProtocolFrame::RequestWithReply, { 24 }).first();
        else if (mutation == "other seq")
            frame[VProtocolFrame::kSequenceOffset] = char((seq + 1) & 0x7F);
        else if (mutation == "too short")
            frame = frame.left(8);
        else if (mutation == "truncated")
            frame.chop(1);
        else if (mutation == "no start")
            frame[0] = char(0x00);
        else if (mutation == "manufacturer")
            frame[2] = char(0x40);
        else if (mutation == "status byte")
            frame.insert(VProtocolFrame::kHeaderSize + 1, char(0x90));
        else if (mutation == "cut inside a field")
            frame = frame.left(VProtocolFrame::kHeaderSize + 1) + char(VProtocolFrame::kSysExEnd);
        else if (mutation == "last chunk only")
            frame[VProtocolFrame::kControlOffset]
                = char(int(VProtocolFrame::RequestWithReply) | int(VProtocolFrame::LastChunk));
        // A frame that is not taken must not fail the read either. The request stays in flight
        // with its callback not run, waiting for a proper reply or its time-out.
        rig.engine.processIncomingMessage(frame, 0);

        QCOMPARE(outcome.calls, 0);
        QVERIFY(rig.engine.hasInFlightRequest());
        QCOMPARE(received.count(), 0);
        // The right reply still completes it afterwards.
        rig.unitSends(kButtonNumber, seq, VProtocolFrame::RequestWithReply, { 24 });
        QCOMPARE(outcome.calls, 1);
        QVERIFY(outcome.ok);
    }

    // A read answered by a bare ACK has no data to give, so it is failed at once instead of being
    // left to time out. commandAcknowledged is not emitted for it.
    void ackNeverCompletesARead()
    {
        Rig rig;
        rig.engine.authenticate();
        QSignalSpy acknowledged(&rig.engine, &IVProtocol::commandAcknowledged);
        Outcome read, write;
        QVERIFY(rig.engine.readCommand("BUTTON", { 3 }, read.callback()));
        QVERIFY(rig.engine.writeCommand("SETLIST_SAVE", {}, write.callback()));
        // The write is still queued at this point, so the last frame sent is the read and this is
        // the read's number.
        const uchar seq = rig.lastSeq();

        QTest::ignoreMessage(
            QtWarningMsg, QRegularExpression("expects a reply with data - the request fails"));
        rig.ack(seq);
        QCOMPARE(read.calls, 1);
        QVERIFY(!read.ok);
        QVERIFY(read.values.isEmpty());
        QCOMPARE(acknowledged.count(), 0);
        // The lane is free again: the queued write went out.
        QCOMPARE(rig.sent.size(), 2);
        // 37 is the id of SETLIST_SAVE, the write that was waiting behind the read.
        QCOMPARE(rig.sent.last().frame.commandId, quint8(37));

        // A late reply to the failed read is stale.
        rig.unitSends(kButton, seq, VProtocolFrame::RequestWithReply, buttonFields("x"));
        QCOMPARE(read.calls, 1);
        QCOMPARE(write.calls, 0);
    }

    // A notification reaches the owner if its command is known and has a notify section. An
    // unknown id is dropped as a notification, yet passed on under its hexadecimal name when the
    // message type is 5. A request type that matches nothing pending is dropped, and an
    // incompatible unit is not listened to even while authenticated.
    void incomingCommandsReachTheOwner_data()
    {
        QTest::addColumn<int>("commandId");
        QTest::addColumn<int>("messageType");
        QTest::addColumn<bool>("compatible");
        QTest::addColumn<QString>("name"); // empty: nothing emitted
        QTest::newRow("notification") << int(kPlay) << 0 << true << "FROM_KALDER_PLAY";
        QTest::newRow("empty payload") << int(kPanic) << 0 << true << "FROM_KALDER_QLAB_PANIC";
        QTest::newRow("command without notify section") << int(kButtonNumber) << 0 << true << "";
        QTest::newRow("unknown notification") << int(kUnknown) << 0 << true << "";
        QTest::newRow("unknown command of type 5") << int(kUnknown) << 5 << true << "0x60";
        QTest::newRow("unmatched RequestWithAck") << int(kPlay) << 1 << true << "";
        QTest::newRow("unit judged incompatible") << int(kPlay) << 0 << false << "";
    }

    void incomingCommandsReachTheOwner()
    {
        QFETCH(int, commandId);
        QFETCH(int, messageType);
        QFETCH(bool, compatible);
        QFETCH(QString, name);
        Rig rig;
        rig.engine.authenticate();
        rig.engine.setCompatible(compatible);
        QSignalSpy received(&rig.engine, &IVProtocol::commandReceived);
        // The warning is announced for the one row that produces it. Announcing it for the others
        // would fail them, because the message would not arrive.
        if (commandId == kUnknown && messageType == 0)
            QTest::ignoreMessage(
                QtWarningMsg, QRegularExpression("^Dropping notification of unknown command \"0x60\""));
        // The size of this list is compared with the emitted one below, so the empty row also
        // checks that no payload gives no values and not one empty value.
        const QVariantList values = commandId == kPanic ? QVariantList {} : QVariantList { 18, 4 };
        QByteArray frame = rig.unitFrames(uchar(commandId), 70, quint8(messageType), values).first();
        frame[VProtocolFrame::kDeviceIdOffset] = char(0x7F); // the device id byte is not checked
        rig.engine.processIncomingMessage(frame, 0);

        QCOMPARE(received.count(), name.isEmpty() ? 0 : 1);
        if (!name.isEmpty()) {
            QCOMPARE(received.first().at(0).toString(), name);
            QCOMPARE(received.first().at(1).value<uchar>(), uchar(commandId));
            QCOMPARE(received.first().at(2).toList().size(), values.size());
        }
    }

    // A port that floods bad frames: each kind is logged once a burst; the count
    // of the rest comes when the burst is over, before the next burst's line.
    void floodsOfBadFramesAreLoggedOnceABurst_data()
    {
        // Each row gives the frames of one bad message, the start of its own log line and the kind
        // named in the later summary. Different lines may share a kind, as the malformed frames
        // do.
        QTest::addColumn<QList<QByteArray>>("frames");
        QTest::addColumn<QString>("line");
        QTest::addColumn<QString>("kind");
        QTest::newRow("not SysEx") << QList<QByteArray> { QByteArray(12, 'x') } << "Invalid SysEx framing"
                                   << "Malformed frame dropped";
        // The length is passed explicitly, so the array holds exactly the start byte and the end
        // byte with nothing between them.
        QTest::newRow("too short") << QList<QByteArray> { QByteArray("\xf0\xf7", 2) } << "Message too short:"
                                   << "Malformed frame dropped";
        QTest::newRow("ACK for nothing pending")
            << Rig().unitFrames(VProtocolV3::kAckCommandId, 9, VProtocolFrame::Notification, {})
            << "Received ACK with seq="
            << "Answer without a pending command dropped";
        // Well-formed chunks whose middle was lost: each message is refused.
        QList<QByteArray> shortened = Rig().unitFrames(kButton, 90, VProtocolFrame::Notification,
            QVariantList { 3 } + buttonFields("A rather long button name for the encore"));
        // Takes out the middle one of three chunks. The first and last still fit together as a
        // message, and the loss shows in the number of fields after reassembly.
        shortened.removeAt(1);
        QTest::newRow("reassembled payload short of fields")
            << shortened << "Reassembled payload of"
            << "Payload short of its fields dropped";
        QTest::newRow("a status byte inside a frame")
            << QList<QByteArray> { QByteArray::fromHex("f0003f6b1009002890f7") } << "Invalid byte in frame body"
            << "Malformed frame dropped";
    }
    // Feeds the same bad message 10000 times without moving the clock, so the whole flood falls
    // into one window. One line is logged for it. After the window has passed, one more message
    // brings out the summary of the 9999 held back and then a line of its own, three warnings in
    // all.
    void floodsOfBadFramesAreLoggedOnceABurst()
    {
        QFETCH(QList<QByteArray>, frames);
        QFETCH(QString, line);
        QFETCH(QString, kind);
        constexpr int kFlood = 10000;
        Rig rig;
        rig.engine.authenticate();
        LogCapture log;
        for (int i = 0; i < kFlood; ++i)
            rig.feed(frames);
        QCOMPARE(log.count(QtWarningMsg, line), 1);
        // The limiter reads the engine's clock, so the window ends here however long the loop took
        // in real time.
        rig.clock->advanceMs(LogBurstLimiter::kDefaultWindowMs);
        rig.feed(frames);
        QStringList lines;
        for (const LogCapture::Entry& e : log.entries())
            if (e.type == QtWarningMsg)
                lines << e.message;
        QCOMPARE(lines.size(), 3);
        QVERIFY2(lines.at(0).startsWith(line), qPrintable(lines.at(0)));
        // The first message had its own line, so the summary counts the flood less one.
        QVERIFY2(lines.at(1).startsWith(kind + QStringLiteral(" (and %1 more in").arg(kFlood - 1)), qPrintable(lines.at(1)));
        QVERIFY2(lines.at(2).startsWith(line), qPrintable(lines.at(2)));
    }

    // A unit's reassembled reply may be kilobytes: its [RX] line carries the
    // start and the size, as a bad frame's does; a short one stays whole.
    void frameLinesCarryThePayloadsStart_data()
    {
        // The short row encodes to 8 bytes and is logged whole. The long one is 2 + 4097 + 84 =
        // 4183 bytes, and its line has to say so in place of showing them.
        QTest::addColumn<QVariantList>("values");
        QTest::addColumn<bool>("cut");
        QTest::newRow("one frame") << QVariantList { 3, QStringLiteral("Intro") } << false;
        QTest::newRow("reassembled, 4 KiB")
            << QVariantList { 3 } + buttonFields(QString(4096, QLatin1Char('n'))) << true;
    }
    // Feeds a broadcast with the frame category switched on and examines the one [RX] line it
    // gives. A chunked message is logged once, after reassembly, and the line has to stay below
    // 400 characters whatever the payload's size.
    void frameLinesCarryThePayloadsStart()
    {
        QFETCH(QVariantList, values);
        QFETCH(bool, cut);
        QLoggingCategory::setFilterRules(QStringLiteral("traffic.frames.debug=true"));
        Rig rig;
        rig.engine.authenticate();
        const QByteArray payload = TextPayloadCodec::encode(values);
        LogCapture log;
        rig.feed(rig.unitFrames(kButton, 90, VProtocolFrame::Notification, values));
        // The filter is global to the process. It is reset before the first check because a
        // failing check returns from the test at once and would leave debug output on for the
        // tests after it.
        QLoggingCategory::setFilterRules(QString());
        const QStringList rx
            = log.messages(QStringLiteral("traffic.frames")).filter(QStringLiteral("[RX]"));
        QCOMPARE(rx.size(), 1);
        const QString line = rx.first();
        QCOMPARE(line.contains(QStringLiteral("... (%1 bytes)").arg(payload.size())), cut);
        QVERIFY2(line.size() < 400, qPrintable(line.left(400)));
        const QString name = values.at(1).toString();
        // The payload starts with the digit 3 and its end byte, "33 03", then the name in hex. For
        // "Intro" the part looked for is "33 03 49 6e 74".
        QVERIFY2(line.contains(QStringLiteral("payload=33 03 ")
                     + QString::fromLatin1(name.left(3).toLatin1().toHex(' '))),
            qPrintable(line));
        // The readable form follows the hex and shows a bar where the payload has its 0x03 bytes.
        QVERIFY2(line.contains(QStringLiteral(" - 3|") + name.left(20)), qPrintable(line));
    }

    // Alternates two unknown ids, three frames each with new sequence numbers. One warning for
    // each id shows that the first id does not use up the warning of the second, and that a new
    // number does not bring a repeat.
    void unknownNotificationsAreDroppedAndReportedOncePerId()
    {
        Rig rig;
        rig.engine.authenticate();
        QSignalSpy received(&rig.engine, &IVProtocol::commandReceived);
        LogCapture log;
        for (int i = 0; i < 3; ++i) {
            rig.unitSends(kUnknown, uchar(70 + i), VProtocolFrame::Notification, { 18 });
            rig.unitSends(kUnknown + 1, uchar(80 + i), VProtocolFrame::Notification, { 18 });
        }
        QCOMPARE(received.count(), 0);
        QCOMPARE(log.count(QtWarningMsg, "unknown command \"0x60\""), 1);
        QCOMPARE(log.count(QtWarningMsg, "unknown command \"0x61\""), 1);
    }

    // Covers both uses of a chunked message, as an answer to a read and as a broadcast. The rows
    // with nothing lost show that these payloads are taken when whole, so a refusal comes from the
    // missing chunk.
    void chunkedPayloadWithALostMiddleChunkIsRefused_data()
    {
        QTest::addColumn<bool>("asReply");
        QTest::addColumn<bool>("dropMiddle");
        QTest::newRow("reply, whole") << true << false;
        QTest::newRow("reply, middle chunk lost") << true << true;
        QTest::newRow("broadcast, whole") << false << false;
        QTest::newRow("broadcast, middle chunk lost") << false << true;
    }

    void chunkedPayloadWithALostMiddleChunkIsRefused()
    {
        QFETCH(bool, asReply);
        QFETCH(bool, dropMiddle);
        Rig rig;
        rig.engine.authenticate();
        QSignalSpy received(&rig.engine, &IVProtocol::commandReceived);
        Outcome outcome;

        // Long enough for three chunks; the middle one holds whole numeric fields.
        const QVariantList fields = buttonFields("A rather long button name for the encore");
        QList<QByteArray> frames;
        if (asReply) {
            // This form of readCommand does not ask the reply to repeat the index, so the fields
            // may start with the name.
            QVERIFY(rig.engine.readCommand("BUTTON", { 3 }, outcome.callback()));
            frames = rig.unitFrames(kButton, rig.lastSeq(), VProtocolFrame::RequestWithReply, fields);
        } else {
            // A broadcast has no request to say which button it is about, so the index goes in
            // front of the fields.
            frames = rig.unitFrames(kButton, 90, VProtocolFrame::Notification, QVariantList { 3 } + fields);
        }
        QCOMPARE(frames.size(), 3);
        if (dropMiddle) {
            frames.removeAt(1);
            QTest::ignoreMessage(QtWarningMsg, QRegularExpression("a chunk was lost, dropping"));
        }
        rig.feed(frames);

        // A refused reply does not complete the read with failure; the callback is simply not run.
        // A refused broadcast is not announced to the owner.
        if (asReply) {
            QCOMPARE(outcome.calls, dropMiddle ? 0 : 1);
            if (!dropMiddle)
                QCOMPARE(outcome.values.size(), 32);
        } else {
            QCOMPARE(received.count(), dropMiddle ? 0 : 1);
        }
    }

    // A counted reply is whole when it carries what its own count says, and only then:
    // a unit with no setlists answers with the count alone.
    void countedRepliesAreJudgedByTheirOwnCount_data()
    {
        // The payload is given as bytes and not as values, because several rows end in the middle
        // of a field, which no list of values can express.
        QTest::addColumn<QByteArray>("payload");
        QTest::addColumn<bool>("taken");
        QTest::addColumn<int>("dropChunk"); // -1: every chunk arrives
        const auto encoded = [](const QVariantList& values) { return TextPayloadCodec::encode(values); };
        const QString longest(24, QLatin1Char('W'));

        QTest::newRow("no setlists: the count alone") << encoded({ 0 }) << true << -1;
        QTest::newRow("one setlist") << encoded(setlistInfo(1, 1)) << true << -1;
        // Each record takes 2 + 2 + 2 + 25 = 31 bytes here, so eight of them and the count make
        // 250 bytes.
        QTest::newRow("eight setlists at their longest names, chunked")
            << encoded(setlistInfo(8, 8, longest)) << true << -1;
        QTest::newRow("the largest count the field holds") << encoded(setlistInfo(255, 255)) << true << -1;
        QTest::newRow("empty") << QByteArray() << false << -1;
        QTest::newRow("a count and none of its records") << encoded({ 2 }) << false << -1;
        // The first four bytes are the count 1 and the index 0, each with its end byte. The fields
        // present are complete, but three of the record are missing.
        QTest::newRow("ends inside a record") << encoded(setlistInfo(1, 1).mid(0, 4)) << false << -1;
        QTest::newRow("fewer records than its count") << encoded(setlistInfo(2, 1)) << false << -1;
        QTest::newRow("more records than its count") << encoded(setlistInfo(0, 1)) << false << -1;
        QTest::newRow("a count that is text") << encoded({ QStringLiteral("two") }) << false << -1;
        QTest::newRow("a count past its field") << encoded({ 256 }) << false << -1;
        QTest::newRow("a negative count") << encoded({ -1 }) << false << -1;
        // The count's digit is there but its 0x03 is not, so the number may have lost further
        // digits and cannot be relied on. The row without setlists above differs by that single
        // byte.
        QTest::newRow("no setlists, ends inside the count") << QByteArray("0") << false << -1;
        // The number of fields looks right in this row. What is missing is the 0x03 after "Set",
        // so the name might go on.
        QTest::newRow("ends inside the last name") << encoded(setlistInfo(1, 1)).chopped(1) << false << -1;
        QTest::newRow("eight setlists, a middle chunk lost")
            << encoded(setlistInfo(8, 8, longest)) << false << 1;
    }

    // Registers the shape, opens a read and answers it with the row's payload. A payload that fits
    // its count completes the read with the decoded values; a misfit logs a warning and leaves the
    // read in flight.
    void countedRepliesAreJudgedByTheirOwnCount()
    {
        QFETCH(QByteArray, payload);
        QFETCH(bool, taken);
        QFETCH(int, dropChunk);
        Rig rig;
        rig.engine.setPayloadShape(QStringLiteral("SETLIST_INFO"), setlistInfoShape());
        rig.engine.authenticate();
        Outcome outcome;
        QVERIFY(rig.engine.readCommand("SETLIST_INFO", {}, outcome.callback()));
        // Goes past unitFrames, which takes values, so that the damaged payload is sent byte for
        // byte while its frames are well formed.
        QList<QByteArray> frames = VProtocolFrame::buildMessage(
            kDeviceId, kSetlistInfo, payload, VProtocolFrame::RequestWithReply, rig.lastSeq());
        if (dropChunk >= 0) {
            // Requires a further chunk behind the one removed. Without that the last chunk would
            // be dropped, and the message would stay unfinished instead of being reassembled
            // short.
            QVERIFY(frames.size() > dropChunk + 1);
            frames.removeAt(dropChunk);
        }
        LogCapture log;
        rig.feed(frames);
        QCOMPARE(outcome.calls, taken ? 1 : 0);
        QCOMPARE(rig.engine.hasInFlightRequest(), !taken);
        if (taken)
            QCOMPARE(outcome.values, TextPayloadCodec::decode(payload));
        else
            QVERIFY(log.contains(QtWarningMsg, "dropping"));
    }

    // Broadcasts: a single one is taken as it comes (an empty one clears the setlists),
    // a reassembled one is held to its count as a reply is.
    void countedBroadcastsAreJudgedByTheirOwnCount_data()
    {
        QTest::addColumn<QVariantList>("values");
        QTest::addColumn<int>("dropChunk");
        QTest::addColumn<bool>("taken");
        QTest::newRow("empty, single frame") << QVariantList() << -1 << true;
        QTest::newRow("no setlists, single frame") << QVariantList { 0 } << -1 << true;
        QTest::newRow("eight setlists, chunked") << setlistInfo(8, 8, QString(24, 'W')) << -1 << true;
        QTest::newRow("eight setlists, a middle chunk lost") << setlistInfo(8, 8, QString(24, 'W')) << 1 << false;
    }

    // The same shape is set as for replies, but it is applied to reassembled broadcasts. The empty
    // payload that is refused as a reply is therefore announced here.
    void countedBroadcastsAreJudgedByTheirOwnCount()
    {
        QFETCH(QVariantList, values);
        QFETCH(int, dropChunk);
        QFETCH(bool, taken);
        Rig rig;
        rig.engine.setPayloadShape(QStringLiteral("SETLIST_INFO"), setlistInfoShape());
        rig.engine.authenticate();
        QSignalSpy received(&rig.engine, &IVProtocol::commandReceived);
        QList<QByteArray> frames = rig.unitFrames(kSetlistInfo, 90, VProtocolFrame::Notification, values);
        if (dropChunk >= 0)
            frames.removeAt(dropChunk);
        LogCapture log;
        rig.feed(frames);
        QCOMPARE(received.count(), taken ? 1 : 0);
    }

    // The split is by command and not by message type: the four rows are sent as the same
    // notification with the same values, and two of them leave by the time-critical signal.
    void criticalCommandsLeaveOnTheTimeCriticalPath_data()
    {
        QTest::addColumn<QString>("command");
        QTest::addColumn<bool>("critical");
        QTest::newRow("SYNC") << "SYNC" << true;
        QTest::newRow("MTC_SYNC") << "MTC_SYNC" << true;
        QTest::newRow("DAW_MODE") << "DAW_MODE" << false;
        QTest::newRow("PLAYHEAD_STATUS") << "PLAYHEAD_STATUS" << false;
    }

    void criticalCommandsLeaveOnTheTimeCriticalPath()
    {
        QFETCH(QString, command);
        QFETCH(bool, critical);
        Rig rig;
        rig.engine.authenticate();
        QVERIFY(rig.engine.sendNotification(command, { 18, 1 }));
        QCOMPARE(rig.sent.size(), 1);
        QCOMPARE(rig.sent.last().critical, critical);
        QCOMPARE(rig.sent.last().frame.messageType(), quint8(VProtocolFrame::Notification));
        // The literal is cut after each end byte because a hex escape takes in all hex digits that
        // follow. Written in one piece, "\x031" would be read as a single escape and not as 0x03
        // and the digit 1.
        QCOMPARE(rig.sent.last().frame.payload,
            QByteArray("18\x03"
                       "1\x03"));
    }

    // Text is treated more mildly than an unwritable value: the character is left out, a warning
    // is logged and the message still goes. The field keeps its end byte, so the two numbers
    // behind it stay in their places.
    void textThatLosesCharactersIsLoggedOnTheWayOut()
    {
        Rig rig;
        rig.engine.authenticate();
        QTest::ignoreMessage(
            QtWarningMsg, QRegularExpression("QLAB_CUR_SEL_TRACK.*loses its non-ASCII characters.*Caf"));
        QVERIFY(rig.engine.sendNotification(
            "QLAB_CUR_SEL_TRACK", { 18, QString::fromUtf8("Caf\xc3\xa9"), 0, 0 }));
        QCOMPARE(rig.sent.last().frame.payload,
            QByteArray("18\x03"
                       "Caf\x03"
                       "0\x03"
                       "0\x03"));
    }

    void longRequestGoesAsChunksWithOneSequenceAndOneTimer()
    {
        Rig rig;
        rig.engine.authenticate();
        Outcome outcome;
        // 2 + 116 + 1 + ... = a 120-byte payload: type "1", a 116-character name
        QVERIFY(rig.engine.writeCommand(
            "SETLIST_NAME", { 1, QString(116, QLatin1Char('n')) }, outcome.callback()));
        QCOMPARE(rig.sent.size(), 3);
        // The low digit is the message type, 1 for RequestWithAck. The high digit is the place in
        // the message: 1 for the first chunk, 2 for a middle one and 3 for the last.
        QCOMPARE(rig.sent.at(0).frame.control, quint8(0x11));
        QCOMPARE(rig.sent.at(1).frame.control, quint8(0x21));
        QCOMPARE(rig.sent.at(2).frame.control, quint8(0x31));
        QCOMPARE(rig.sent.at(0).frame.sequence, rig.sent.at(2).frame.sequence);
        QCOMPARE(rig.sent.at(1).frame.sequence, rig.sent.at(2).frame.sequence);
        // The chunks are one request, so one timer covers them. The two steps below show that it
        // ends at the full time-out and not a millisecond earlier.
        QCOMPARE(rig.clock->activeTimerCount(), 1);
        QCOMPARE(rig.clock->msUntilNextTimer(), qint64(VProtocolV3::kRequestTimeoutMs));

        rig.clock->advanceMs(VProtocolV3::kRequestTimeoutMs - 1);
        QCOMPARE(outcome.calls, 0);
        rig.clock->advanceMs(1);
        QCOMPARE(outcome.calls, 1);
        QVERIFY(!outcome.ok);
    }

    // A time-out fails its request, reports the command by id and name, and frees the lane, so the
    // queued write goes out at the same moment. The count of time-outs in a row goes back to 0 as
    // soon as the second write is acknowledged.
    void timeoutFailsTheRequestAndLetsTheNextGo()
    {
        Rig rig;
        rig.engine.authenticate();
        QSignalSpy timeouts(&rig.engine, &IVProtocol::commandTimeout);
        Outcome first, second;
        QVERIFY(rig.engine.writeCommand("SETLIST_SAVE", {}, first.callback()));
        QVERIFY(rig.engine.writeCommand("BUTTON_SAVE", {}, second.callback()));
        rig.clock->advanceMs(VProtocolV3::kRequestTimeoutMs);
        QCOMPARE(first.calls, 1);
        QVERIFY(!first.ok);
        QCOMPARE(timeouts.count(), 1);
        QCOMPARE(timeouts.first().at(0).value<uchar>(), uchar(37));
        QCOMPARE(timeouts.first().at(1).toString(), QStringLiteral("SETLIST_SAVE"));
        QCOMPARE(rig.engine.consecutiveTimeouts(), 1);
        QCOMPARE(rig.sent.size(), 2);
        QCOMPARE(rig.sent.last().frame.commandId, quint8(42));
        rig.ack(rig.lastSeq());
        QVERIFY(second.ok);
        QCOMPARE(rig.engine.consecutiveTimeouts(), 0);

        // A reported error is a sign of life too.
        QSignalSpy errors(&rig.engine, &IVProtocol::errorOccurred);
        // Raises the count to 1 again, so that the reset by handleError below has something to
        // reset.
        QVERIFY(rig.engine.writeCommand("SETLIST_SAVE", {}, {}));
        rig.clock->advanceMs(VProtocolV3::kRequestTimeoutMs);
        QCOMPARE(rig.engine.consecutiveTimeouts(), 1);
        rig.engine.handleError(37, IVProtocol::ErrorCode::HardwareBusy, "busy");
        QCOMPARE(rig.engine.consecutiveTimeouts(), 0);
        QCOMPARE(errors.count(), 1);
        QCOMPARE(errors.first().at(0).value<IVProtocol::ErrorCode>(), IVProtocol::ErrorCode::HardwareBusy);
    }

    // Queues five writes and lets three time out one after another. The third demotes the engine
    // to Connected, fails the requests still waiting, clears the compatible flag and, after a
    // delay, starts a new handshake.
    void thirdTimeoutInARowReauthenticates()
    {
        Rig rig;
        rig.engine.authenticate();
        QSignalSpy states(&rig.engine, &IVProtocol::connectionStateChanged);
        Outcome writes[4], ping;
        for (Outcome& write : writes)
            QVERIFY(rig.engine.writeCommand("SETLIST_SAVE", {}, write.callback()));
        // A caller failed by the demotion looks at the engine from its callback:
        // it must find it already demoted and emptied, not half reset.
        struct Seen
        {
            // The defaults are the opposite of what is expected, or impossible for a count, so a
            // callback that was not run cannot pass the checks below.
            State state = State::Authenticated;
            bool inFlight = true;
            bool compatible = true;
            int timeouts = -1;
        } seen;
        QVERIFY(rig.engine.writeCommand("SETLIST_SAVE", {}, [&](bool, const QVariantList&) {
            seen = { rig.engine.connectionState(), rig.engine.hasInFlightRequest(), rig.engine.isCompatible(),
                rig.engine.consecutiveTimeouts() };
        }));
        // Time-outs come one after another because a queued write is sent, and its timer started,
        // when the one before it has failed. Five writes thus need one advance each and do not
        // expire together.
        rig.clock->advanceMs(VProtocolV3::kRequestTimeoutMs);
        rig.clock->advanceMs(VProtocolV3::kRequestTimeoutMs);
        QCOMPARE(rig.engine.connectionState(), State::Authenticated);
        QVERIFY(
            rig.engine.sendCommand(VProtocolV3::kPingCommandId, {}, Type::RequestWithReply, ping.callback()));
        // Taken after the PING and before the demotion. The count must not change during it, so
        // the writes still queued are failed without being sent.
        const qsizetype framesBefore = rig.sent.size();

        rig.clock->advanceMs(VProtocolV3::kRequestTimeoutMs); // the third write times out
        QCOMPARE(rig.engine.connectionState(), State::Connected);
        QCOMPARE(states.count(), 1);
        QVERIFY(!rig.engine.isCompatible());
        QVERIFY(!rig.engine.hasInFlightRequest());
        for (const Outcome& write : writes) {
            QCOMPARE(write.calls, 1);
            QVERIFY(!write.ok);
        }
        // The PING is outside the write queue but is given up with it, and its callback too must
        // run exactly once.
        QCOMPARE(ping.calls, 1);
        QCOMPARE(seen.state, State::Connected);
        QVERIFY(!seen.inFlight);
        QVERIFY(!seen.compatible);
        QCOMPARE(seen.timeouts, 0);
        QCOMPARE(rig.sent.size(), framesBefore);

        // The handshake starts again 250 ms later, and not before.
        rig.clock->advanceMs(VProtocolV3::kReauthenticationDelayMs - 1);
        QCOMPARE(rig.sent.size(), framesBefore);
        rig.clock->advanceMs(1);
        QCOMPARE(rig.sent.size(), framesBefore + 1);
        const VProtocolFrame& handshake = rig.sent.last().frame;
        QCOMPARE(handshake.commandId, quint8(VProtocolV3::kHandshakeCommandId));
        QCOMPARE(handshake.control,
            quint8(int(VProtocolFrame::RequestWithReply) | int(VProtocolFrame::SingleFrame)));
        QVERIFY(rig.engine.hasInFlightRequest());
    }

    // Three time-outs leave a delayed handshake pending. Disconnecting has to cancel it; otherwise
    // the engine would send a frame by itself after its owner had closed the connection.
    void disconnectStopsAPendingReauthentication()
    {
        Rig rig;
        rig.engine.authenticate();
        for (int i = 0; i < 3; ++i) {
            QVERIFY(rig.engine.writeCommand("SETLIST_SAVE", {}, {}));
            rig.clock->advanceMs(VProtocolV3::kRequestTimeoutMs);
        }
        QCOMPARE(rig.engine.connectionState(), State::Connected);
        const qsizetype framesBefore = rig.sent.size();
        rig.engine.disconnect();
        rig.clock->advanceMs(10 * VProtocolV3::kReauthenticationDelayMs);
        QCOMPARE(rig.sent.size(), framesBefore);
        QCOMPARE(rig.engine.connectionState(), State::Disconnected);
    }

    // In TTATT the count goes 1, 2, then 0 at the stray ACK, then 1, 2, so it does not reach three
    // although four writes timed out. The last row shows that an engine that is merely connected
    // has nothing to be demoted from.
    void signsOfLifeResetTheTimeoutCount_data()
    {
        QTest::addColumn<QString>("events"); // T: a write times out, A: stray ACK, P: stray PING reply
        QTest::addColumn<State>("state");
        QTest::addColumn<bool>("reauthenticates");
        QTest::newRow("three in a row") << "TTT" << State::Authenticated << true;
        QTest::newRow("ACK between") << "TTATT" << State::Authenticated << false;
        QTest::newRow("PING reply between") << "TTPTT" << State::Authenticated << false;
        QTest::newRow("three while only connected") << "TTTT" << State::Connected << false;
    }

    void signsOfLifeResetTheTimeoutCount()
    {
        QFETCH(QString, events);
        QFETCH(State, state);
        QFETCH(bool, reauthenticates);
        Rig rig;
        rig.engine.setConnectionState(state);
        rig.engine.setCompatible(true);
        // The number lies outside the range set on the next line, so the stray answers cannot
        // match a request. They count as a sign of life all the same.
        constexpr uchar kStraySeq = 100; // outside every range a request is sent from
        rig.engine.setSequenceRange(0, 63);
        for (const QChar event : events) {
            if (event == 'T') {
                // This command passes the gate in the Connected state, where BUTTON is refused, so
                // the last row can produce its time-outs too.
                QVERIFY(rig.engine.sendCommand(kReboot, {}, Type::RequestWithAck, {}));
                rig.clock->advanceMs(VProtocolV3::kRequestTimeoutMs);
            } else if (event == 'A') {
                rig.ack(kStraySeq);
            } else {
                rig.unitSends(VProtocolV3::kPingCommandId, kStraySeq, VProtocolFrame::RequestWithReply);
            }
        }
        // The last row starts out in Connected, so the end state alone would look like a demotion.
        // The starting state has to be part of the test.
        const bool demoted
            = state == State::Authenticated && rig.engine.connectionState() == State::Connected;
        QCOMPARE(demoted, reauthenticates);
    }

    // PING has its own place beside the one request in flight: it is sent at once, on the
    // time-critical path, while the write stays open. A second PING fails the first without
    // counting a time-out, and the write is untouched to the end.
    void newPingSupersedesTheUnansweredOne()
    {
        Rig rig;
        rig.engine.authenticate();
        QSignalSpy timings(&rig.engine, &IVProtocol::pingTimingReceived);
        QSignalSpy received(&rig.engine, &IVProtocol::commandReceived);
        Outcome write, first, second;
        QVERIFY(rig.engine.writeCommand("SETLIST_SAVE", {}, write.callback()));
        const uchar writeSeq = rig.lastSeq();

        // PING never waits behind a request, and a new one gives the old one up.
        QVERIFY(rig.engine.sendCommand(
            VProtocolV3::kPingCommandId, { 18, 2 }, Type::RequestWithReply, first.callback()));
        QCOMPARE(rig.sent.size(), 2);
        QVERIFY(rig.sent.last().critical);
        const uchar firstSeq = rig.lastSeq();
        rig.clock->advanceMs(100);
        QVERIFY(rig.engine.sendCommand(
            VProtocolV3::kPingCommandId, { 18, 2 }, Type::RequestWithReply, second.callback()));
        QCOMPARE(first.calls, 1);
        QVERIFY(!first.ok);
        QCOMPARE(rig.engine.consecutiveTimeouts(), 0);
        const uchar secondSeq = rig.lastSeq();
        QVERIFY(secondSeq != firstSeq && secondSeq != writeSeq);

        // The answer to the old PING matches nothing; the one to the new PING carries its timing.
        rig.unitSends(VProtocolV3::kPingCommandId, firstSeq, VProtocolFrame::RequestWithReply, { 1 });
        QCOMPARE(timings.count(), 0);
        // Stands in for the sending side reporting when the frame really left. The timing signal
        // then carries this time, the arrival time passed to feed and the values of the reply,
        // here one second apart.
        rig.engine.updateSendTimestamp(secondSeq, 5'000'000);
        rig.feed(rig.unitFrames(VProtocolV3::kPingCommandId, secondSeq, VProtocolFrame::RequestWithReply,
                     { 2, 0, 10, 11, 12 }),
            6'000'000);
        QCOMPARE(second.calls, 1);
        QVERIFY(second.ok);
        QCOMPARE(timings.count(), 1);
        QCOMPARE(timings.first().at(0).toLongLong(), 5'000'000);
        QCOMPARE(timings.first().at(1).toLongLong(), 6'000'000);
        QCOMPARE(timings.first().at(2).toList().size(), 5);
        // A PING reply both completes its callback and is announced to the owner. The count of one
        // also shows that the reply to the superseded PING was not announced.
        QCOMPARE(received.count(), 1);
        QCOMPARE(received.first().at(0).toString(), QStringLiteral("PING"));
        QCOMPARE(write.calls, 0);
        QVERIFY(rig.engine.hasInFlightRequest());

        // Without an arrival time the reply is stamped on arrival.
        QVERIFY(rig.engine.sendCommand(VProtocolV3::kPingCommandId, {}, Type::RequestWithReply, {}));
        rig.unitSends(VProtocolV3::kPingCommandId, rig.lastSeq(), VProtocolFrame::RequestWithReply);
        QCOMPARE(timings.last().at(1).toLongLong(), rig.clock->nowUs());
    }

    // A request that got no answer leaves its number out of use while a late answer
    // to it may still come: once the numbers have gone round, that answer finds no
    // request to take it for. Past the bound the number is given again.
    void aLateAnswerIsNeverTakenForANewRequest_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::newRow("a timed-out write's late ACK") << "write";
        QTest::newRow("a timed-out read's late reply") << "read";
        QTest::newRow("a timed-out PING's late reply") << "ping";
        QTest::newRow("a superseded PING's late reply") << "superseded ping";
    }
    // Leaves one request unanswered, then uses up the whole range of 64 numbers and checks that
    // its number is passed over. The clock stands still during those rounds, so the waiting period
    // for the late answer cannot run out meanwhile.
    void aLateAnswerIsNeverTakenForANewRequest()
    {
        QFETCH(QString, kind);
        Rig rig;
        rig.engine.authenticate();
        rig.engine.setSequenceRange(0, 63);
        const auto send = [&](Outcome& outcome) {
            if (kind == "write")
                QVERIFY(rig.engine.writeCommand("SETLIST_SAVE", {}, outcome.callback()));
            else if (kind == "read")
                QVERIFY(rig.engine.readCommand("BUTTON_NUMBER", {}, outcome.callback()));
            else
                QVERIFY(rig.engine.sendCommand(
                    VProtocolV3::kPingCommandId, {}, Type::RequestWithReply, outcome.callback()));
        };
        const auto answer = [&](uchar seq) {
            if (kind == "write")
                rig.ack(seq);
            else if (kind == "read")
                rig.unitSends(kButtonNumber, seq, VProtocolFrame::RequestWithReply, { 24 });
            else
                rig.unitSends(VProtocolV3::kPingCommandId, seq, VProtocolFrame::RequestWithReply, { 1 });
        };

        Outcome unanswered;
        send(unanswered);
        const uchar late = rig.lastSeq();
        // The newer PING fails the older one at once, so no time has to pass. It is answered here
        // to leave nothing pending before the rounds begin.
        if (kind == "superseded ping") {
            Outcome newer;
            send(newer);
            answer(rig.lastSeq());
            QVERIFY(newer.ok);
        } else {
            rig.clock->advanceMs(VProtocolV3::kRequestTimeoutMs);
        }
        QCOMPARE(unanswered.calls, 1);
        QVERIFY(!unanswered.ok);

        // The numbers go round once and more, each request answered at once.
        for (int i = 0; i < 70; ++i) {
            Outcome answered;
            send(answered);
            QVERIFY2(rig.lastSeq() != late, qPrintable(QStringLiteral("request %1").arg(i)));
            answer(rig.lastSeq());
            QVERIFY(answered.ok);
        }
        Outcome next;
        send(next);
        // The late answer is of the right kind for the request now open and differs from the right
        // one by its number alone. It must leave that request waiting.
        answer(late);
        QCOMPARE(next.calls, 0);
        answer(rig.lastSeq());
        QVERIFY(next.ok);

        rig.clock->advanceMs(VProtocolV3::kLateAnswerWindowMs);
        bool givenAgain = false;
        // With the holding time over, 64 requests are enough to meet each number of the range
        // once, the held one included.
        for (int i = 0; i < 64 && !givenAgain; ++i) {
            Outcome answered;
            send(answered);
            givenAgain = rig.lastSeq() == late;
            answer(rig.lastSeq());
        }
        QVERIFY(givenAgain);
    }

    // A read that names what it asks for (its first values) takes only a reply
    // that names the same; the unit's own broadcast on that number still reaches
    // the owner, and the right reply still completes the read.
    void aReplyThatNamesAnotherIndexIsNotTaken_data()
    {
        QTest::addColumn<QString>("command");
        QTest::addColumn<QVariantList>("asked");
        QTest::addColumn<QVariantList>("named");
        QTest::newRow("a reply for another pad") << "BUTTON" << QVariantList { 5 } << QVariantList { 7 };
        QTest::newRow("a reply for another track")
            << "SETLIST_TRACK" << QVariantList { 1, 2 } << QVariantList { 1, 3 };
        QTest::newRow("a reply for another setlist")
            << "SETLIST_TRACK" << QVariantList { 1, 2 } << QVariantList { 0, 2 };
        QTest::newRow("a reply that names no pad")
            << "BUTTON" << QVariantList { 5 } << QVariantList { QStringLiteral("five") };
        QTest::newRow("a reply too short to name its track")
            << "SETLIST_TRACK" << QVariantList { 1, 2 } << QVariantList { 1 };
    }
    void aReplyThatNamesAnotherIndexIsNotTaken()
    {
        QFETCH(QString, command);
        QFETCH(QVariantList, asked);
        QFETCH(QVariantList, named);
        Rig rig;
        rig.engine.authenticate();
        LogCapture log;
        QSignalSpy received(&rig.engine, &IVProtocol::commandReceived);
        const uchar id = command == "BUTTON" ? kButton : kSetlistTrack;
        Outcome read;
        // The third argument says how many leading values the reply has to repeat, here as many as
        // were asked with. For SETLIST_TRACK with { 1, 2 } a reply that starts with 1, 3 is
        // refused, as is one that starts with 0, 2.
        QVERIFY(rig.engine.readCommand(command, asked, int(asked.size()), read.callback()));
        const uchar seq = rig.lastSeq();

        // Replies carry every field of the command; one too short to name its index
        // is refused as cut short before its index is looked at.
        const QVariantList otherFields(kReplyFieldsAtMost, 0);
        rig.unitSends(id, seq, VProtocolFrame::RequestWithReply,
            named.size() >= asked.size() ? named + otherFields : named);
        QCOMPARE(read.calls, 0);
        QVERIFY(rig.engine.hasInFlightRequest());
        QVERIFY(log.contains(QtWarningMsg, "not taken") || log.contains(QtWarningMsg, "cut short"));
        QCOMPARE(received.count(), 0);
        // The same number and index as the refused reply, but sent as a notification. The message
        // type decides: it goes to the owner and does not touch the read.
        rig.unitSends(id, seq, VProtocolFrame::Notification, named + QVariantList { "x" });
        QCOMPARE(read.calls, 0);
        QCOMPARE(received.count(), 1);

        const QVariantList reply
            = asked + QVariantList { QStringLiteral("C#m"), 60, 80, "Song", 1 } + otherFields;
        rig.unitSends(id, seq, VProtocolFrame::RequestWithReply, reply);
        QCOMPARE(read.calls, 1);
        QVERIFY(read.ok);
        QCOMPARE(read.values.first(asked.size()), asked);
        QVERIFY(!rig.engine.hasInFlightRequest());
    }

    // Narrows the range to two numbers, given in the wrong order and put right by the engine.
    // While the read holds one of them, three notifications in turn have to share the other, and
    // so does the PING. The reply then completes the read and not the PING.
    void requestsNeverShareASequenceNumber()
    {
        Rig rig;
        rig.engine.authenticate();
        rig.engine.setSequenceRange(6, 5);
        QCOMPARE(rig.engine.sequenceMin(), uchar(5));
        QCOMPARE(rig.engine.sequenceMax(), uchar(6));
        Outcome read, ping;
        QVERIFY(rig.engine.readCommand("BUTTON_NUMBER", {}, read.callback()));
        const uchar readSeq = rig.lastSeq();
        for (int i = 0; i < 3; ++i) {
            QVERIFY(rig.engine.sendNotification("DAW_MODE", { 18, 1 }));
            QCOMPARE(rig.lastSeq() == readSeq, false);
        }
        QVERIFY(
            rig.engine.sendCommand(VProtocolV3::kPingCommandId, {}, Type::RequestWithReply, ping.callback()));
        QVERIFY(rig.lastSeq() != readSeq);
        rig.unitSends(kButtonNumber, readSeq, VProtocolFrame::RequestWithReply, { 24 });
        QVERIFY(read.ok);
        QCOMPARE(ping.calls, 0);
    }

    // Steps to the top of the range and checks that the next number is its bottom. The walk is
    // limited to 64 steps, the size of the range, so a sequence that never reached 127 would fail
    // the test and not hang it.
    void sequenceNumbersWrapInsideTheirRange()
    {
        Rig rig;
        rig.engine.setSequenceRange(127, 64);
        QCOMPARE(rig.engine.sequenceMin(), uchar(64));
        QCOMPARE(rig.engine.sequenceMax(), uchar(127));
        uchar seq = rig.engine.nextSequence();
        for (int i = 0; i < 64 && seq != 127; ++i) {
            QVERIFY(seq >= 64 && seq <= 127);
            seq = rig.engine.nextSequence();
        }
        QCOMPARE(seq, uchar(127));
        QCOMPARE(rig.engine.nextSequence(), uchar(64));
        // 0x85 becomes 5 and 0x83 becomes 3. The bounds are then in the wrong order and are
        // exchanged, which gives the range 3 to 5.
        rig.engine.setSequenceRange(0x85, 0x83); // masked to 7 bits
        QCOMPARE(rig.engine.sequenceMin(), uchar(3));
        QCOMPARE(rig.engine.sequenceMax(), uchar(5));
    }

    // Ending the connection on purpose drops the open and the queued request without running their
    // callbacks, unlike the demotion after three time-outs, which fails them. Owners that
    // disconnect have to clear their own waiting state.
    void disconnectAndDestructionDropRequestsSilently()
    {
        // Declared outside the inner block so that they outlive the Rig. They can then be checked
        // after the engine is gone.
        Outcome read, queued;
        {
            Rig rig;
            rig.engine.authenticate();
            QSignalSpy states(&rig.engine, &IVProtocol::connectionStateChanged);
            QVERIFY(rig.engine.readCommand("BUTTON_NUMBER", {}, read.callback()));
            QVERIFY(rig.engine.writeCommand("SETLIST_SAVE", {}, queued.callback()));
            const uchar seq = rig.lastSeq();
            rig.engine.disconnect();
            QCOMPARE(rig.engine.connectionState(), State::Disconnected);
            QCOMPARE(states.count(), 1);
            QVERIFY(!rig.engine.hasInFlightRequest());
            QCOMPARE(rig.clock->activeTimerCount(), 0);

            // Frames that arrive now are not even looked at.
            QSignalSpy received(&rig.engine, &IVProtocol::commandReceived);
            rig.unitSends(kButtonNumber, seq, VProtocolFrame::RequestWithReply, { 24 });
            rig.unitSends(kPlay, 1, VProtocolFrame::Notification, { 18 });
            QCOMPARE(received.count(), 0);
            // Runs far past the time-out to show that nothing left over from before the disconnect
            // fires late.
            rig.clock->advanceMs(10 * VProtocolV3::kRequestTimeoutMs);
        }
        QCOMPARE(read.calls, 0);
        QCOMPARE(queued.calls, 0);

        // The same without a disconnect: here the engine is destroyed while a read is in flight.
        Outcome open;
        {
            Rig rig;
            rig.engine.authenticate();
            QVERIFY(rig.engine.readCommand("BUTTON_NUMBER", {}, open.callback()));
        }
        QCOMPARE(open.calls, 0);
    }

    // The state changes to Connected as soon as the handshake is asked for, but the frame leaves
    // after the start delay. A second call in between returns true and adds neither a frame nor a
    // state change. The payload is what the provider returns.
    void handshakeAttemptStartsAfterItsDelay()
    {
        Rig rig;
        rig.engine.setHandshakePayloadProvider([] { return QVariantList { 18 }; });
        QSignalSpy states(&rig.engine, &IVProtocol::connectionStateChanged);
        QVERIFY(rig.engine.initiateHandshake());
        QVERIFY(rig.engine.initiateHandshake()); // already under way: one attempt only
        QCOMPARE(rig.engine.connectionState(), State::Connected);
        QCOMPARE(states.count(), 1);
        rig.clock->advanceMs(VProtocolV3::kHandshakeStartDelayMs - 1);
        QVERIFY(rig.sent.isEmpty());
        rig.clock->advanceMs(1);
        QCOMPARE(rig.sent.size(), 1);
        QCOMPARE(rig.sent.first().frame.commandId, quint8(VProtocolV3::kHandshakeCommandId));
        QCOMPARE(rig.sent.first().frame.payload, QByteArray("18\x03"));
    }
};

// Runs the tests under a QCoreApplication, so no display is needed. The moc output is included
// below because the Q_OBJECT class is defined in this source and not in a header.
QTEST_GUILESS_MAIN(tst_VProtocolV3)
#include "tst_VProtocolV3.moc"
