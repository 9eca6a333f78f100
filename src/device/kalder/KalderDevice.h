#pragma once

#include "device/kalder/ClockSyncEstimator.h"
#include "device/kalder/KalderDataModel.h"
#include "device/kalder/KalderDeviceEnums.h"
#include "device/kalder/KalderReadAllPlan.h"
#include "device/kalder/KalderWritePlan.h"
#include "device/protocol/VProtocolDevice.h"
#include "midi/MidiEndpointSource.h"

#include <QMap>
#include <QMutex>
#include <QString>
#include <QVariantMap>

#include <atomic>
#include <functional>
#include <memory>
#include <optional>

class CommandSequencer;

// The unit's parameters as of its last PARAMETERS reply.
struct KalderParameterValues
{
    int theme = 0;
    int brightness = 100;
    int altDisplay = 0;
    int kalMode = 0;
    bool midiInActive = false;
    bool showTrackNumber = false;
    bool errorOnDuplicate = true;
    int bankIndex = 0;
    bool bankLock = false;
    int bankLockNumber = 0;
    QVariantList loopCreate;
    bool loopOnBeat = false;
};

// The clock figures and the both-hosts flag of one unit, written on its device
// thread and read from any thread. Shared, so a reader never outlives them.
struct KalderClockFigures
{
    std::atomic<bool> bothHostsPresent {false};
    std::atomic<bool> clockValid {false};
    std::atomic<qint64> clockOffsetUs {0};
    std::atomic<qint64> rttUs {0};
    std::atomic<bool> refAnchored {false};
    std::atomic<qint64> refClockDeltaUs {0};

    qint64 offsetIfValid() const { return clockValid ? clockOffsetUs.load() : 0; }
    qint64 rttIfValid() const { return clockValid ? rttUs.load() : 0; }
    qint64 refDeltaIfAnchored() const { return refAnchored ? refClockDeltaUs.load() : 0; }
};

// One Kalder unit on its device thread: the host's role (master or spare) and
// its source id, the unit's port (A or B) and the sequence range that goes with
// it, the HANDSHAKE and PING payloads, the unit's log tag, and the clock model
// built from the PING replies.
//
// Created on the GUI thread, given its role, persistent id and endpoint source
// there, then moved to its device thread; from then on it is reached only by
// queued calls. The clock figures and the both-hosts flag may be read from any
// thread.
class KalderDevice : public VProtocolDevice
{
    Q_OBJECT
public:
    using DAWType = KalderDeviceEnums::DAWType;
    using PlayStatus = KalderDeviceEnums::PlayStatus;

    static constexpr const char* kDeviceType = "kalder";
    static constexpr quint8 kMasterSourceId = 0x12;
    static constexpr quint8 kSpareSourceId = 0x14;
    static constexpr quint8 kBothHostsId = 0x16;
    static constexpr uchar kPortASequenceMin = 0;
    static constexpr uchar kPortASequenceMax = 63;
    static constexpr uchar kPortBSequenceMin = 64;
    static constexpr uchar kPortBSequenceMax = 127;
    static constexpr quint8 kFirmwarePortA = 0;
    static constexpr quint8 kFirmwarePortB = 1;
    static constexpr quint8 kPingCommandId = 3;
    static constexpr int kTrackTypeCuePoint = 2;
    static constexpr int kDawModeArrangement = 2;

    KalderDevice(int productId, int portAProductId, QObject* parent = nullptr);
    ~KalderDevice() override;

    void initialize(MidiManager* midiManager, quint8 deviceId) override;
    void start() override;

    bool isMaster() const { return m_isMaster.load(); }
    bool isPortA() const { return m_isPortA.load(); }
    quint8 sourceId() const { return isMaster() ? kMasterSourceId : kSpareSourceId; }
    int productId() const { return m_productId; }
    int portAProductId() const { return m_portAProductId; }
    QString persistentId() const { return m_persistentId; }
    QString logTag() const { return m_logTag; }

    // Any thread. Offset and RTT are 0 unless clock sync is valid, the delta is 0
    // unless the reference is anchored; each getter reads its own value.
    bool isClockSyncValid() const { return m_published->clockValid.load(); }
    qint64 clockOffsetUs() const { return m_published->offsetIfValid(); }
    qint64 rttUs() const { return m_published->rttIfValid(); }
    bool isRefTimeValid() const { return m_published->refAnchored.load(); }
    qint64 refClockDeltaUs() const { return m_published->refDeltaIfAnchored(); }
    bool areBothHostsPresent() const { return m_published->bothHostsPresent.load(); }
    // Where those figures are published; the controller hands in its own before the move.
    void setClockFigures(std::shared_ptr<KalderClockFigures> figures);

    // "[kalder:<source>:<id>]" or, with a nickname once the serial is known,
    // "[kalder:<source>:<id>:<nickname>]".
    static QString buildLogTag(
        const QString& persistentId, const QString& serialNumber, const QString& nickname);

    // Reading the unit (any thread may poll these three).
    static constexpr int kProgressIntervalMs = 100;
    static constexpr int kReadRetries = 2; // a standalone read tries a pad or track three times
    static constexpr int kSetlistWriteRetries = 2; // after the erase, a failed step is tried three times
    static constexpr quint8 kMtcSyncCommandId = 78;
    static constexpr int kParamsChangedBit = 0x01;
    static constexpr int kPadsChangedBit = 0x02;
    static constexpr int kSetlistsChangedBit = 0x04;
    static constexpr int kDataChangeMask = kParamsChangedBit | kPadsChangedBit | kSetlistsChangedBit;
    // The model itself, as a QJsonObject: shared, not written out and parsed
    // again on the main thread.
    static inline const QString kSnapshotDocumentKey = QStringLiteral("document");
    // Keys of a snapshot beside it: whether the model holds a whole read of the
    // unit (its parameters, pads and setlists each read to the end at least once;
    // before that it holds defaults), and whether the snapshot ends a read.
    static inline const QString kSnapshotContentReadKey = QStringLiteral("contentRead");
    static inline const QString kSnapshotReadEndedKey = QStringLiteral("readEnded");
    // The parts (kParamsChangedBit…) the snapshot holds as read whole; a part
    // whose last read failed or was cut is not among them.
    static inline const QString kSnapshotPartsReadKey = QStringLiteral("partsRead");
    bool isReadAllInProgress() const { return m_readAllInProgress.load(); }
    // Any thread: a copy of the parameter mirrors, taken under their lock.
    KalderParameterValues currentParameters() const;
    int readAllTotalCommandCount() const { return m_readAllTotal.load(); }
    int readAllCompletedCommandCount() const { return m_readAllCompleted.load(); }
    // Device thread: the unit's content as read so far.
    KalderDataModel* internalModel();
    bool isPadWriteRunning() const { return m_padWriteRunning; }
    bool isSetlistWriteRunning() const { return m_setlistWriteRunning; }

public slots:
    void setIsMaster(bool isMaster);
    void setPersistentId(const QString& persistentId);
    void setNickname(const QString& nickname);
    void setEndpointSource(MidiEndpointSource source);
    void setActiveDAW(KalderDevice::DAWType daw);
    void rebuildLogTag();
    void applyLogTagToThread();
    void reconcilePhysicalPort(quint8 firmwarePortId);
    void handlePingTiming(qint64 t1Us, qint64 t4Us, const QList<QVariant>& payload);

    // Notifications to the unit: fire and forget, each led by the host's source id.
    void sendDAWMode(int mode);
    void sendPlayheadStatus(KalderDevice::PlayStatus status, int trackNumber);
    void resetCueScenes();
    void sendSetlist(const QVariantList& tracks);
    void sendTrackInfo(int index, const QString& name, const QString& key, int duration, int bpm);
    void sendAutoNext();
    void sendSync(int commandToSync, int argument);
    void sendMTCSync(qlonglong tPlayRedodUs, qint64 masterSamplesAtPlay);

    void onProtocolConnected() override;
    void onProtocolAuthenticated() override;
    void onProtocolDisconnected() override;
    bool handleProtocolCommand(const QString& name, quint8 commandId, const QList<QVariant>& values) override;

    // The unit's bootloader and restart.
    void enterDfuMode();
    void reboot();

    // Reading the unit.
    void readContent(bool readParams = true, bool readButtons = true, bool readSetlist = true);
    void requestConfiguration();
    void requestButtonConfigs();
    void requestSetlist();
    void requestSnapshot();
    // The steps of the pad and setlist reads on their own: the pad count alone,
    // and the walks over the pads or tracks the last count named.
    void requestButtonCount();
    void startRequestingButtonConfigs();
    void startRequestingSetlistTracks();
    // The unit has no command of this name: the engine refuses it and nothing is sent.
    void requestSetlistNumber(quint8 setlist);

    // Writing the unit.
    void doWriteConfiguration(const QVariantMap& configuration);
    void doWritePads(const QVariantMap& pads);
    void doWriteSetlist(const QVariantMap& setlistData);
    void writeConfiguration(const QVariantMap& configuration);
    void writeSetlist(const QVariantMap& setlistData);

signals:
    void padConfigsChanged();
    void currentTrackChanged();
    void currentCueChanged();
    void masterModeChanged();
    void playRequested(uint trackNumber, int targetId);
    void stopRequested(int targetId);
    void pauseRequested(int targetId);
    void fastForwardStartRequested();
    void fastForwardStopRequested();
    void rewindStartRequested();
    void rewindStopRequested();
    void nextRequested(int targetId, uint currentTrackCrc);
    void previousRequested(int targetId, uint currentTrackCrc);
    void nextCueListRequested(int targetId);
    void prevCueListRequested(int targetId);
    void gotoTrackRequested(int trackNumber);
    void panicRequested();
    void refreshRequested();
    void clockSyncUpdated(qint64 offsetUs, qint64 rttUs, double jitterMs, double stdDevMs, double percentAbove5ms);
    void refTimeUpdated(qint64 refClockDeltaUs);
    void syncReceived(int sourceId, int commandToSync, int argument, qint64 goTimestampUs);
    void mtcSyncReceived(int sourceId, qlonglong tPlayRedodUs, qint64 masterSamplesAtPlay, qlonglong tRecMonotonicUs);
    void configChangedOnDevice();
    void pingDataChanged(int dataChangeFlag);
    void portIdentityMismatch(uchar pidDerivedPortId, uchar fwReportedPortId);
    void brightnessChanged();
    void themeChanged();
    void altDisplayChanged();
    void kalModeChange();
    void midiInActiveChanged();
    void showTrackNumberChanged();
    void errorOnDuplicateChanged();
    void loopCreateChanged();
    void loopOnBeatChanged();
    void readAllProgressChanged();
    void buttonConfigurationReceived(int buttonIndex, const QVariantMap& buttonData);
    void parametersReceived(const QVariantMap& parameters);
    void configurationWriteAcknowledged();
    // The pads the unit now holds: button index (decimal text) to the pad's map,
    // its name as the unit holds it.
    void padsWriteAcknowledged(const QVariantMap& heldPads);
    void setlistInfoReceived(const QVariantMap& setlistInfo);
    void setlistTrackReceived(int trackIndex, const QVariantMap& trackData);
    void buttonCountReceived(int totalButtons);
    void dataModelSnapshotReady(const QVariantMap& snapshotData);
    // A read of the unit's content ended with everything read.
    void readContentCompleted();
    // Failures the user must hear of, with a text to show.
    void readContentFailed(const QString& reason);
    void configurationWriteFailed(const QString& reason);
    // connectionLost: the link dropped before the unit confirmed the pads.
    void padsWriteFailed(const QList<int>& failedPads, bool connectionLost);
    // `unchanged`: nothing of it reached the unit (its setlists were never
    // erased); otherwise the unit may hold part of them.
    void setlistWriteFailed(const QString& reason, bool unchanged);
    // The setlists the unit now holds, their texts as the unit holds them
    // ({"setlists": [...]}, KalderWritePlan::heldSetlists).
    void setlistWriteCompleted(const QVariantMap& heldSetlists);
    // A write the unit confirmed holds names otherwise than they were given;
    // sent once per write, before its acknowledgement, with a text to show.
    void namesHeldOtherwise(const QString& message);

protected slots:
    void onProtocolHandshakeCompleted(const IVProtocol::DeviceCapabilities& capabilities) override;

private:
    void installPayloadProviders();
    void applySequenceRange(bool portA);
    void handlePing(const QList<QVariant>& values);
    void publishClock();
    void logPingRejection(const PingTimestamps& ts, PingSampleVerdict verdict, qint64 processingUs, qint64 rttUs,
                          int t2Index) const;

    // Inbound commands and replies.
    bool handleInboundCommand(quint8 commandId, const QList<QVariant>& values);
    void handleDataChangeFlags(int flags);
    // `announce` false: the values the unit confirmed for a write, taken quietly.
    void handleParameters(const QList<QVariant>& values, bool announce = true);
    void handleButtonConfig(const QList<QVariant>& values, int buttonIndex);
    void handleSetlistInfo(const QList<QVariant>& values);
    void handleSetlistTrack(const QList<QVariant>& values);

    // Reads.
    // `parts`: what the read covers, as the data-change bits name the parts.
    void beginRead(int total, int parts);
    void finishRead(bool succeeded, const QString& failure = {});
    // Why the last request that failed did, as a read's failure text says it.
    QString lastRequestFailureText() const;
    void logReadSummary() const;
    void scheduleProgressUpdate();
    Q_INVOKABLE void emitProgressOnMainThread();
    void publishDataModelSnapshot(bool readEnded);
    void decodeReadReply(KalderReadAllPlan::Reply reply, int padIndex, const QList<QVariant>& values);
    bool sendRead(const QString& command, const QList<QVariant>& values,
        std::function<void(bool, const QList<QVariant>&)> done);
    void requestSetlistTracks();
    void requestNextButton();
    void requestNextSetlistTrack();
    void onSetlistTrackRead(int track, bool ok, const QList<QVariant>& values);

    // Writes.
    void sendWrite(const QString& command, const QList<QVariant>& values, std::function<void(bool)> done);
    void writeNextPad();
    void writePads(int index, const QVariantMap& pad, std::function<void(bool)> completion);
    void saveButtonConfigs(
        const QList<int>& written, const QVariantMap& heldPads, const QString& namesMessage);
    void finishPadWrite();
    void sendNextSetlistStep();
    void retrySetlistStep(const std::function<void()>& step);
    void endSetlistWrite(bool succeeded, const QString& failure, bool unchanged = false);
    void abandonRunsOnLinkLoss();

    int m_currentTrack = -1;
    std::atomic<bool> m_isMaster {true};
    std::atomic<bool> m_isPortA {false};
    const int m_productId;
    const int m_portAProductId;
    MidiEndpointSource m_endpointSource = MidiEndpointSource::Usb;
    std::atomic<quint8> m_dawType {quint8(DAWType::None)};
    QString m_nickname;
    QString m_persistentId;
    QString m_logTag;

    ClockSyncEstimator m_clock; // device thread only
    std::shared_ptr<KalderClockFigures> m_published = std::make_shared<KalderClockFigures>();

    // Parameter mirrors, as the unit last reported them. Written on the device
    // thread under m_parametersLock, so other threads read whole values.
    template <typename Field, typename Value>
    void storeParameter(Field& field, const Value& value)
    {
        QMutexLocker lock(&m_parametersLock);
        field = value;
    }
    mutable QMutex m_parametersLock;
    int m_brightness = 100;
    int m_theme = 0;
    int m_altDisplay = 0;
    int m_kalmode = 0;
    bool m_midiInActive = false;
    bool m_showTrackNumber = false;
    bool m_errorOnDuplicate = true;
    bool m_bankLock = false;
    int m_bankIndex = 0;
    int m_bankLockNumber = 0;
    QVariantList m_loopCreate {QVariantList {4, 4, 4}, QVariantList {4, 4, 4}, QVariantList {4, 4, 4},
                               QVariantList {4, 4, 4}};
    bool m_loopOnBeat = false;

    // Read bookkeeping (device thread; the three atomics are polled from the GUI thread).
    KalderDataModel* m_dataModel = nullptr;
    std::atomic<bool> m_readAllInProgress {false};
    std::atomic<int> m_readAllTotal {0};
    std::atomic<int> m_readAllCompleted {0};
    bool m_readParams = true;
    bool m_readButtons = true;
    bool m_readSetlist = true;
    int m_readingParts = 0;
    int m_partsRead = 0; // the parts read to the end at least once
    CommandSequencer* m_readAllSequencer = nullptr;
    std::unique_ptr<KalderReadAllPlan> m_readPlan;
    // Every read start makes the replies of earlier reads void.
    quint64 m_readGeneration = 0;
    quint64 m_sequencerGeneration = 0;
    int m_readFailures = 0;
    qint64 m_lastProgressUs = -1;
    qint64 m_readStartUs = 0; // for the one line that sums a read up
    int m_buttonReadIndex = 0;
    int m_buttonCount = 0;
    bool m_isRequestingButtons = false;
    int m_buttonFailureCount = 0;
    int m_setlistCount = 0;
    QMap<int, int> m_trackCounts;
    int m_totalTrackCount = 0;
    int m_setlistReadIndex = 0;
    int m_trackReadIndex = 0;
    bool m_isRequestingSetlist = false;
    int m_trackFailureCount = 0;
    int m_skippedTracks = 0;
    QString m_skippedTrackCause; // why the last skipped track could not be read

    // Write runs: one of each kind at a time; a newer request waits for the end.
    QList<KalderWritePlan::PadEntry> m_padWriteQueue;
    int m_padWriteIndex = 0;
    bool m_padWriteRunning = false;
    QList<int> m_padWriteFailures;
    std::optional<QVariantMap> m_pendingPadWrite;
    QList<KalderWritePlan::Request> m_setlistWriteRequests;
    int m_setlistWriteStep = 0;
    int m_setlistWriteIndex = 0; // setlists confirmed so far, for the failure report
    bool m_setlistWriteRunning = false;
    int m_setlistStepFailures = 0;
    std::optional<QVariantMap> m_pendingSetlistWrite;
    // A setlist write that came while pads were written: it starts when they end.
    std::optional<QVariantMap> m_setlistWriteBehindPads;
    QVariantMap m_setlistWriteHeld; // what the running setlist write leaves on the unit
    QString m_setlistWriteNamesMessage;
    // Completions of requests the engine dropped with the link must not drive a later run.
    quint64 m_writeGeneration = 0;
    int m_configWritesOutstanding = 0;
};
