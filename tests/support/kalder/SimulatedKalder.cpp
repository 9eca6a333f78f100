/*
 * Plays the unit's side of the protocol. receiveFromHost() stamps the arrival time and queues the
 * bytes for handle(), which parses and reassembles them, records the message and picks an answer:
 * a built-in reply, a test's handler or a plain acknowledgement. send() then queues the frames for
 * sendToHost, so both steps need a running event loop on the unit's thread. The setters change the
 * identity, the clock or faults such as silence and lost replies.
 */
#include "SimulatedKalder.h"

#include "platform/hostclock/HostClock.h"

#include <QMetaObject>
#include <QTimer>

using namespace SimKalderWire;

namespace {
// A host that pinged within this time counts as present for "both hosts".
constexpr qint64 kHostPresenceUs = 3000000;
constexpr int kSevenBits = 0x7F;
} // namespace

SimulatedKalder::SimulatedKalder(QObject* parent)
    : QObject(parent)
    , m_hostClock([] { return qint64(HostClock::monotonicUs()); })
{
}

void SimulatedKalder::setHostClock(std::function<qint64()> clock) { m_hostClock = std::move(clock); }

void SimulatedKalder::setIdentity(const Identity& identity) { m_identity = identity; }
SimulatedKalder::Identity SimulatedKalder::identity() const { return m_identity; }
void SimulatedKalder::setClockOffsetUs(qint64 offsetUs) { m_clockOffsetUs = offsetUs; }
void SimulatedKalder::setProcessingTimeUs(qint64 processingUs) { m_processingUs = processingUs; }
void SimulatedKalder::setDataChangeFlag(int flags)
{
    // Set for each port separately, because answerPing() clears just the flag of the port that
    // asked; each port thus reports the change once.
    for (std::atomic<int>& pending : m_dataChange)
        pending.store(flags);
}
void SimulatedKalder::setConnectionStateOverride(qint64 state) { m_connectionOverride = state; }
void SimulatedKalder::setSilent(bool silent) { m_silent = silent; }
void SimulatedKalder::setIgnoreHandshakes(int count) { m_ignoreHandshakes = count; }
void SimulatedKalder::setPingSilent(bool silent) { m_pingSilent = silent; }
void SimulatedKalder::setReplyDelayMs(int delayMs) { m_replyDelayMs = delayMs; }
void SimulatedKalder::setSequenceOffset(int offset) { m_seqOffset = offset; }
void SimulatedKalder::setDropChunkOfNextReply(int chunkIndex) { m_dropChunk = chunkIndex; }
void SimulatedKalder::setDropEveryNthReply(int n)
{
    // Zero or less turns dropping off. The counts restart with each call, so the first loss is the
    // nth answer from here.
    m_dropEvery = qMax(0, n);
    m_answersSinceDrop = 0;
    m_droppedReplies = 0;
}
void SimulatedKalder::setHandler(quint8 command, Handler handler)
{
    // An empty handler gives the command back to the unit's own behaviour.
    if (handler)
        m_handlers.insert(command, std::move(handler));
    else
        m_handlers.remove(command);
}

void SimulatedKalder::setRawHandler(RawHandler handler) { m_rawHandler = std::move(handler); }

QList<SimulatedKalder::Received> SimulatedKalder::received() const
{
    // The copy is made under the lock, so a caller can walk it while new messages are recorded.
    QMutexLocker lock(&m_receivedLock);
    return m_received;
}

QList<SimulatedKalder::Received> SimulatedKalder::received(quint8 command) const
{
    QList<Received> out;
    for (const Received& rx : received()) {
        if (rx.frame.command == command)
            out.append(rx);
    }
    return out;
}

int SimulatedKalder::receivedCount(quint8 command) const { return received(command).size(); }

void SimulatedKalder::clearReceived()
{
    QMutexLocker lock(&m_receivedLock);
    m_received.clear();
}

qint64 SimulatedKalder::fieldNumber(const QByteArray& field, bool* ok)
{
    // A failed read gives 0, the same as a real zero; ok tells them apart.
    qint64 v = 0;
    const bool good = Field::str(field).toNumber(&v);
    if (ok)
        *ok = good;
    return good ? v : 0;
}

void SimulatedKalder::receiveFromHost(int port, const QByteArray& bytes)
{
    // Stamped at arrival, before any queueing, as a unit stamps its receive time.
    const qint64 arrivalUs = m_hostClock();
    // Queued, so the message is handled on this object's thread and not inside the host's own
    // write call.
    QMetaObject::invokeMethod(this, [this, port, bytes, arrivalUs] { handle(port, bytes, arrivalUs); },
                              Qt::QueuedConnection);
}

void SimulatedKalder::handle(int port, const QByteArray& bytes, qint64 arrivalUs)
{
    // A port value other than PortB counts as port A, so just two indexes reach the per-port
    // state.
    const int p = port == PortB ? PortB : PortA;
    Frame frame;
    if (!parseFrame(bytes, &frame)) {
        if (m_rawHandler)
            m_rawHandler(p, bytes);
        else
            qWarning("SimulatedKalder: not a VProtocol frame: %s", qPrintable(hex(bytes)));
        return;
    }
    Frame whole;
    // Each port has its own reassembler, so chunked messages on the two ports may interleave.
    if (!m_reassembler[p].feed(frame, &whole))
        return;

    Received rx;
    rx.port = Port(p);
    // For a chunked message this is the arrival of its last chunk.
    rx.atUs = arrivalUs;
    rx.frame = whole;
    rx.fields = splitFields(whole.payload);
    {
        // The lock ends before the signal below, so a slot that calls received() can take it.
        QMutexLocker lock(&m_receivedLock);
        m_received.append(rx);
    }
    emit messageReceived(p, whole.command, whole.seq);

    // Checked after recording, so a test can still see what the host sent to a silent unit.
    if (m_silent)
        return;
    if (whole.command == kSync && !m_handlers.contains(kSync)) {
        arbitrateSync(rx);
        return;
    }
    if (whole.command == kMtcSync && !m_handlers.contains(kMtcSync)) {
        relayMtcSync(rx);
        return;
    }
    // Handshake and ping are matched before the handler lookup, so a handler set for them is not
    // called. For other commands a handler decides; without one, just a request that wants an
    // acknowledgement gets an answer.
    std::optional<Answer> answer;
    if (whole.command == kHandshake) {
        answer = answerHandshake(rx);
    } else if (whole.command == kPing) {
        answer = answerPing(rx);
    } else if (const auto it = m_handlers.constFind(whole.command); it != m_handlers.constEnd()) {
        answer = (*it)(rx);
    } else if (whole.messageType == RequestWithAck) {
        answer = Answer {true, {}};
    }
    if (!answer)
        return;
    // Handshakes and pings are neither dropped nor counted. With n = 3, the third, sixth and ninth
    // of the other answers are lost.
    const bool lossy = m_dropEvery > 0 && whole.command != kHandshake && whole.command != kPing;
    if (lossy && ++m_answersSinceDrop >= m_dropEvery) {
        m_answersSinceDrop = 0;
        ++m_droppedReplies;
        return;
    }
    send(p, rx, *answer);
}

std::optional<SimulatedKalder::Answer> SimulatedKalder::answerHandshake(const Received& rx)
{
    // A count of 2 leaves two handshakes unanswered and answers the third.
    if (m_ignoreHandshakes > 0) {
        --m_ignoreHandshakes;
        return std::nullopt;
    }
    const Identity& id = m_identity;
    // A negative reported port means the port the handshake came in on.
    const qint64 port = id.reportedPortId >= 0 ? id.reportedPortId : qint64(rx.port);
    QList<Field> fields = {Field::str(id.vProtVersion),
                           Field::num(id.deviceId),
                           Field::str(id.firmwareVersion),
                           Field::str(id.hardwareVersion),
                           Field::str(id.serialNumber),
                           Field::str(id.dataModelVersion),
                           Field::str(id.stdCommandSetVersion),
                           Field::str(id.devCommandSetVersion),
                           Field::num(port)};
    // Fields are cut from the end, so a count of 6 stops after the data model version. Counts
    // outside 0 to 9 are clamped.
    fields = fields.mid(0, qBound(0, id.handshakeFieldCount, int(fields.size())));
    return Answer {false, fields};
}

std::optional<SimulatedKalder::Answer> SimulatedKalder::answerPing(const Received& rx)
{
    const int p = rx.port;
    const qint64 t2 = rx.atUs + m_clockOffsetUs;
    // Stored even when the ping goes unanswered, so the other port's reply still carries this T2
    // and counts this host as present.
    m_lastT2[p] = t2;
    m_lastPingAtUs[p] = rx.atUs;
    if (m_pingSilent)
        return std::nullopt;

    qint64 state = m_connectionOverride;
    // An override of 0 means none is set. For a ping on port A at 5,000,000 us, a last ping on
    // port B at 3,000,000 gives both hosts; one at 2,000,000 is too old, as the gap must stay
    // under 3,000,000. The reply then names the ping's first field, or the master when it has
    // none.
    if (state == 0) {
        const int other = p == PortA ? PortB : PortA;
        const bool otherPresent = m_lastPingAtUs[other] != 0 && rx.atUs - m_lastPingAtUs[other] < kHostPresenceUs;
        const qint64 sender = rx.fields.isEmpty() ? kMasterSourceId : fieldNumber(rx.fields.at(0));
        state = otherPresent ? kBothHosts : sender;
    }
    // Read and cleared in one step, so a flag set from another thread in between is not lost.
    const int change = m_dataChange[p].exchange(0);
    // t3 is filled in when the reply actually leaves (see send()).
    return Answer {false,
                   {Field::num(state), Field::num(change), Field::num(m_lastT2[PortA]), Field::num(m_lastT2[PortB]),
                    Field::num(0)}};
}

void SimulatedKalder::send(int port, const Received& rx, const Answer& answer)
{
    // Wraps within seven bits: sequence 127 with an offset of 1 gives 0.
    const quint8 seq = quint8((rx.frame.seq + m_seqOffset) & kSevenBits);
    const quint8 command = answer.ack ? kAck : rx.frame.command;
    const quint8 type = rx.frame.messageType;
    const bool isPing = rx.frame.command == kPing && !answer.ack;
    const int dropChunk = m_dropChunk;
    // Sequence number and answer are fixed now, while the clock and the device id are read when
    // the reply leaves.
    auto emitNow = [this, port, seq, command, type, isPing, answer, dropChunk] {
        QList<Field> fields = answer.fields;
        // With a reply delay of 20 ms, T3 therefore lies at least 20 ms after T2 on a clock that
        // moves with the delay.
        if (isPing && fields.size() == 5)
            fields[4] = Field::num(unitNowUs() + m_processingUs);
        const QList<QByteArray> frames = buildFrames(m_identity.deviceId, seq, type, command, encodeFields(fields));
        // A reply of one frame is sent whole and leaves the setting in place for the next chunked
        // one.
        if (frames.size() > 1 && dropChunk >= 0)
            m_dropChunk = -1;
        for (int i = 0; i < frames.size(); ++i) {
            if (frames.size() > 1 && i == dropChunk)
                continue;
            emit sendToHost(port, frames.at(i));
        }
    };
    if (m_replyDelayMs > 0)
        QTimer::singleShot(m_replyDelayMs, this, emitNow);
    else
        QMetaObject::invokeMethod(this, emitNow, Qt::QueuedConnection);
}

// Adds the same offset as T2, so T2 and T3 are on one clock.
qint64 SimulatedKalder::unitNowUs() const { return m_hostClock() + m_clockOffsetUs; }
