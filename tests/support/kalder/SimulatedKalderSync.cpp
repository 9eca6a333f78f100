// The unit's side of a synced start of two hosts, and presses on its buttons.
#include "SimulatedKalder.h"

#include <QMetaObject>

using namespace SimKalderWire;

namespace {
constexpr int kSevenBits = 0x7F;
constexpr int kCommandField = 1;
constexpr int kArgumentField = 2;
// Goes out as the argument when the completing request ends after its command field.
constexpr qint64 kNoArgument = -1;
constexpr qint64 kOtherCommandOffset = 1;
} // namespace

void SimulatedKalder::setSyncFault(SyncFault fault)
{
    m_syncFault = fault;
}
void SimulatedKalder::setSyncGoLeadUs(qint64 leadUs)
{
    m_syncGoLeadUs = leadUs;
}
int SimulatedKalder::syncGoCount() const
{
    return m_syncGoCount.load();
}

// Notes the request for its port and releases both hosts once the other port waits for the same
// command. If port A asks for 5 and port B for 7, both wait; when B then asks for 5, the go
// leaves.
void SimulatedKalder::arbitrateSync(const Received& rx)
{
    const int p = rx.port;
    if (rx.fields.size() <= kCommandField)
        return;
    PendingSync& mine = m_pendingSync[p];
    mine.waiting = true;
    mine.command = fieldNumber(rx.fields.at(kCommandField));
    mine.argument
        = rx.fields.size() > kArgumentField ? fieldNumber(rx.fields.at(kArgumentField)) : kNoArgument;

    const PendingSync& other = m_pendingSync[p == PortA ? PortB : PortA];
    if (!other.waiting || other.command != mine.command)
        return;
    // mine refers into m_pendingSync, so its values are copied before the reset wipes them. Both
    // hosts get the argument of the request that came second.
    const qint64 command = mine.command;
    const qint64 argument = mine.argument;
    m_pendingSync[PortA] = {};
    m_pendingSync[PortB] = {};
    // Checked after the reset, so an unanswered pair leaves nothing waiting and is not counted.
    if (m_syncFault == SyncFault::NeverAnswer)
        return;

    // Computed once, so both ports carry the same go time.
    const qint64 goTime = m_syncGoLeadUs > 0 ? unitNowUs() + m_syncGoLeadUs : 0;
    const qint64 source = m_syncFault == SyncFault::AnswerWithOneHostSource ? kMasterSourceId : kBothHosts;
    const qint64 sentCommand
        = m_syncFault == SyncFault::AnswerOtherCommand ? command + kOtherCommandOffset : command;
    // Counts one go per pair of requests, even when only port A is told.
    ++m_syncGoCount;
    sendSyncGo(PortA, source, sentCommand, argument, goTime);
    if (m_syncFault != SyncFault::AnswerPortAOnly)
        sendSyncGo(PortB, source, sentCommand, argument, goTime);
}

void SimulatedKalder::sendSyncGo(int port, qint64 source, qint64 command, qint64 argument, qint64 goTimeUs)
{
    // sendPress() draws from the same counter, so notifications on both ports share one run of
    // numbers, in which 127 is followed by 0.
    const quint8 seq = quint8(m_pressSeq.fetch_add(1) & kSevenBits);
    const QList<QByteArray> frames = buildFrames(m_identity.deviceId, seq, Notification, kSync,
        encodeFields(
            { Field::num(source), Field::num(command), Field::num(argument), Field::num(goTimeUs) }));
    QMetaObject::invokeMethod(
        this,
        [this, port, command, argument, goTimeUs, frames] {
            emit syncGoSent(port, int(command), int(argument), goTimeUs);
            for (const QByteArray& frame : frames)
                emit sendToHost(port, frame);
        },
        Qt::QueuedConnection);
}

void SimulatedKalder::relayMtcSync(const Received& rx)
{
    constexpr int kMtcSyncFields = 3;
    QList<Field> fields;
    // Missing fields become 0, so a message with nothing but a source counts as the end of sync.
    for (int i = 0; i < kMtcSyncFields; ++i)
        fields.append(Field::num(i < rx.fields.size() ? fieldNumber(rx.fields.at(i)) : 0));
    const bool endOfSync = fields.at(1).number == 0 && fields.at(2).number == 0;
    ++m_mtcSyncRelays;
    const int other = rx.port == PortA ? PortB : PortA;
    if (endOfSync)
        sendPress(rx.port, kMtcSync, fields);
    sendPress(other, kMtcSync, fields);
}

void SimulatedKalder::sendPress(int port, quint8 command, const QList<Field>& fields)
{
    // Any value other than PortB goes to port A, which keeps the port within the two that exist.
    const int p = port == PortB ? PortB : PortA;
    const quint8 seq = quint8(m_pressSeq.fetch_add(1) & kSevenBits);
    const QList<QByteArray> frames
        = buildFrames(m_identity.deviceId, seq, Notification, command, encodeFields(fields));
    QMetaObject::invokeMethod(
        this,
        [this, p, frames] {
            for (const QByteArray& frame : frames)
                emit sendToHost(p, frame);
        },
        Qt::QueuedConnection);
}
