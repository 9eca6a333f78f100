#pragma once

#include "device/kalder/ClockSyncEstimator.h"
#include "device/kalder/KalderDeviceEnums.h"
#include "device/protocol/VProtocolDevice.h"
#include "midi/MidiEndpointSource.h"

#include <QString>

#include <atomic>
#include <memory>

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
    MidiEndpointSource endpointSource() const { return m_endpointSource; }
    DAWType activeDAW() const { return DAWType(m_dawType.load()); }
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
    std::shared_ptr<const KalderClockFigures> clockFigures() const { return m_published; }
    void setClockFigures(std::shared_ptr<KalderClockFigures> figures);

    // "[kalder:<source>:<id>]" or, with a nickname once the serial is known, "[kalder:<source>:<id>:<nickname>]".
    static QString buildLogTag(const QString& persistentId, const QString& serialNumber, const QString& nickname);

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

protected slots:
    void onProtocolHandshakeCompleted(const IVProtocol::DeviceCapabilities& capabilities) override;

private:
    void installPayloadProviders();
    void applySequenceRange(bool portA);
    void handlePing(const QList<QVariant>& values);
    void publishClock();
    void logPingRejection(const PingTimestamps& ts, PingSampleVerdict verdict, qint64 processingUs, qint64 rttUs,
                          int t2Index) const;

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
};
