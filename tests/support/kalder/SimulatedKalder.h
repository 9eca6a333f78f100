#pragma once

#include "support/kalder/SimKalderWire.h"

#include <QHash>
#include <QMutex>
#include <QObject>

#include <atomic>
#include <functional>
#include <optional>

// A Kalder unit in the test process: it answers the host's VProtocol frames on
// whichever of its two ports they arrive, with a configurable identity, firmware
// and clock, and with faults that a test switches on. It lives on the thread
// that created it; frames may be handed to it from any thread and are handled
// there in arrival order. Answers always leave through the event loop, never
// from inside the call that delivered the request.
class SimulatedKalder : public QObject
{
    Q_OBJECT
public:
    enum Port { PortA = 0, PortB = 1 };

    static constexpr quint8 kHandshake = 1;
    static constexpr quint8 kAck = 2;
    static constexpr quint8 kPing = 3;
    static constexpr qint64 kMasterSourceId = 0x12;
    static constexpr qint64 kSpareSourceId = 0x14;
    static constexpr qint64 kBothHosts = 0x16;

    struct Identity
    {
        // Defaults: a unit the embedded compatibility registry accepts for application 1.2.0.
        QByteArray vProtVersion = "3.0.0";
        quint8 deviceId = 0x10;
        QByteArray firmwareVersion = "6.3.8";
        QByteArray hardwareVersion = "2.1";
        QByteArray serialNumber = "1234";
        QByteArray dataModelVersion = "1.0.1";
        QByteArray stdCommandSetVersion = "1.0.0";
        QByteArray devCommandSetVersion = "2.0.0";
        // -1: the port the request came in on; any other value is reported as is.
        int reportedPortId = -1;
        // Fewer than nine fields cut the reply short.
        int handshakeFieldCount = 9;
    };

    // One message received from a host (reassembled when it came in chunks).
    struct Received
    {
        Port port = PortA;
        qint64 atUs = 0; // host steady clock at arrival
        SimKalderWire::Frame frame;
        QList<QByteArray> fields;
    };

    // The unit's answer to a request: the fields of the reply, or an ACK.
    struct Answer
    {
        bool ack = false;
        QList<SimKalderWire::Field> fields;
    };
    // Returns no answer to stay silent on that request.
    using Handler = std::function<std::optional<Answer>(const Received&)>;

    explicit SimulatedKalder(QObject* parent = nullptr);

    void setIdentity(const Identity& identity);
    Identity identity() const;

    // The unit's clock runs at host steady time + offset.
    void setClockOffsetUs(qint64 offsetUs);
    // The host's steady clock as the unit sees it (HostClock::monotonicUs unless
    // a test runs the host on a virtual clock).
    void setHostClock(std::function<qint64()> clock);
    // Extra time between the unit's receive stamp (t2) and its send stamp (t3).
    void setProcessingTimeUs(qint64 processingUs);
    // Data-change bits carried by the next PING reply on each port, then cleared
    // there: the unit tells every host, whichever of them asks first.
    void setDataChangeFlag(int flags);
    // Forces the PING reply's connection state; 0 leaves it to the unit.
    void setConnectionStateOverride(qint64 state);

    // Faults.
    void setSilent(bool silent); // answers nothing at all
    void setIgnoreHandshakes(int count); // stays silent on the next `count` HANDSHAKE frames
    void setPingSilent(bool silent); // answers no PING
    void setReplyDelayMs(int delayMs); // every answer leaves this late
    void setSequenceOffset(int offset); // answers carry seq + offset (7 bits)
    void setDropChunkOfNextReply(int chunkIndex); // leaves out one chunk of the next chunked answer
    // A lossy line: every `n`th answer to a request other than HANDSHAKE and PING is
    // lost (0 loses none). The count starts again with each call.
    void setDropEveryNthReply(int n);
    int droppedReplyCount() const { return m_droppedReplies; }

    // Answers for commands other than HANDSHAKE and PING; without a handler a
    // write is ACKed and a read stays unanswered. An empty handler removes it.
    void setHandler(quint8 command, Handler handler);

    // Called on the unit's thread with a SysEx message that is not a VProtocol
    // frame (such as the boot loader's entry message); without it such a message
    // is logged and dropped.
    using RawHandler = std::function<void(int port, const QByteArray& bytes)>;
    void setRawHandler(RawHandler handler);

    QList<Received> received() const;
    QList<Received> received(quint8 command) const;
    int receivedCount(quint8 command) const;
    void clearReceived();

    static qint64 fieldNumber(const QByteArray& field, bool* ok = nullptr);

    // Synced start of two hosts. Each host sends SYNC [source, command, argument,
    // 0]; once both ports asked for the same command the unit sends SYNC
    // [kBothHosts, command, argument, go time] to both (SYNC_GO). A request for
    // another command replaces the port's earlier one.
    static constexpr quint8 kSync = 79;
    enum class SyncFault {
        None,
        AnswerPortAOnly, // SYNC_GO reaches the host on port A only
        AnswerWithOneHostSource, // both get it, but with the master's source id
        NeverAnswer,
        AnswerOtherCommand, // SYNC_GO names a command nobody asked for
    };
    void setSyncFault(SyncFault fault);
    // MTC_SYNC [source, tPlayRedodUs, masterSamplesAtPlay] goes on to the other
    // host; the end-of-sync (0, 0) goes to both, the sender included.
    static constexpr quint8 kMtcSync = 78;
    int mtcSyncRelayCount() const { return m_mtcSyncRelays.load(); }
    // The go time is the unit's clock this far ahead of the answer; 0 sends go time 0 (at once).
    void setSyncGoLeadUs(qint64 leadUs);
    int syncGoCount() const;

    // A press on the unit: `command` (a FROM_KALDER_* id) as a notification to the
    // host on `port`, sent from the unit's thread. Thread-safe.
    void sendPress(int port, quint8 command, const QList<SimKalderWire::Field>& fields);

public slots:
    // A SysEx message from the host arriving on a port; thread-safe.
    void receiveFromHost(int port, const QByteArray& bytes);

signals:
    // A frame the unit writes to a host on one of its ports.
    void sendToHost(int port, const QByteArray& frame);
    // After a host's message was recorded (and before it is answered).
    void messageReceived(int port, quint8 command, quint8 seq);
    // Right before a SYNC_GO leaves for a host.
    void syncGoSent(int port, int commandToSync, int argument, qint64 goTimeUs);

private:
    void handle(int port, const QByteArray& bytes, qint64 arrivalUs);
    std::optional<Answer> answerHandshake(const Received& rx);
    std::optional<Answer> answerPing(const Received& rx);
    void send(int port, const Received& rx, const Answer& answer);
    qint64 unitNowUs() const;
    void arbitrateSync(const Received& rx);
    void sendSyncGo(int port, qint64 source, qint64 command, qint64 argument, qint64 goTimeUs);
    void relayMtcSync(const Received& rx);

    SimKalderWire::Reassembler m_reassembler[2];
    QHash<quint8, Handler> m_handlers;
    RawHandler m_rawHandler;

    Identity m_identity;
    std::function<qint64()> m_hostClock;
    qint64 m_clockOffsetUs = 0;
    qint64 m_processingUs = 0;
    std::atomic<int> m_dataChange[2] {};
    qint64 m_connectionOverride = 0;
    bool m_silent = false;
    int m_ignoreHandshakes = 0;
    bool m_pingSilent = false;
    int m_replyDelayMs = 0;
    int m_seqOffset = 0;
    int m_dropChunk = -1;
    int m_dropEvery = 0;
    int m_answersSinceDrop = 0;
    std::atomic<int> m_droppedReplies {0};
    qint64 m_lastT2[2] = {0, 0};
    qint64 m_lastPingAtUs[2] = {0, 0};

    struct PendingSync
    {
        bool waiting = false;
        qint64 command = 0;
        qint64 argument = 0;
    };
    PendingSync m_pendingSync[2];
    SyncFault m_syncFault = SyncFault::None;
    qint64 m_syncGoLeadUs = 0;
    std::atomic<int> m_syncGoCount {0};
    std::atomic<int> m_mtcSyncRelays {0};
    std::atomic<int> m_pressSeq {0};

    mutable QMutex m_receivedLock; // guards m_received: tests read it from their thread
    QList<Received> m_received;
};
