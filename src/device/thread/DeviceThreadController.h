#pragma once

#include "device/protocol/IProtocolTimeSource.h"
#include "device/protocol/IVProtocol.h"
#include "device/kalder/KalderEnums.h"
#include "midi/MidiEndpointSource.h"

#include <QObject>
#include <QPointer>
#include <QVariantMap>

#include <atomic>
#include <memory>

class KalderDevice;
class MidiManager;
class MidiTxScheduler;
class QThread;
class VProtocolDevice;
struct KalderClockFigures;

// The GUI-thread facade of one connected unit. Runs the unit's device object,
// its protocol engine, timers and transmit scheduler on a thread of their own
// ("DeviceThread_<type>"), forwards every request to it as a queued signal,
// re-publishes what it reports, and keeps a GUI-thread copy of its state.
//
// GUI thread: create, start, stop, the destructor, every slot and property.
// The clock getters may be called from any thread.
class DeviceThreadController : public QObject
{
    Q_OBJECT
    Q_PROPERTY(bool isConnected READ isConnected NOTIFY connectionChanged)
    Q_PROPERTY(bool isResponding READ isResponding NOTIFY connectionChanged)
    Q_PROPERTY(bool isAuthenticated READ isAuthenticated NOTIFY protocolStateChanged)
    Q_PROPERTY(bool isRunning READ isRunning NOTIFY runningChanged)
    Q_PROPERTY(bool isMaster READ isMaster NOTIFY masterModeChanged)
    Q_PROPERTY(QString deviceName READ deviceName NOTIFY deviceInfoChanged)
    Q_PROPERTY(QString deviceType READ deviceType CONSTANT)
    Q_PROPERTY(QVariantMap capabilities READ capabilities NOTIFY capabilitiesChanged)
    Q_PROPERTY(IVProtocol::ConnectionState protocolState READ protocolState NOTIFY protocolStateChanged)
    Q_PROPERTY(bool isCompatible READ isCompatible NOTIFY compatibilityChanged)
    Q_PROPERTY(bool isHandshakeFailed READ isHandshakeFailed NOTIFY compatibilityChanged)
public:
    static constexpr int kStopWaitMs = 3000;
    static constexpr const char* kKalderDeviceType = "kalder";

    static DeviceThreadController* create(const QString& deviceType, MidiManager* midiManager, quint8 deviceId,
                                          int productId, int portAProductId, const QString& persistentId,
                                          QObject* parent);
    ~DeviceThreadController() override;

    void start();
    // Blocks until the device is torn down on its thread and the thread has ended,
    // or kStopWaitMs have passed (the thread then ends on its own; it is never killed).
    void stop();

    bool isConnected() const { return m_connected; }
    // Connected, and not gone silent: after its heartbeat ran out, or its
    // handshake went unanswered, a unit reads as not responding until its next
    // handshake reply.
    bool isResponding() const { return m_connected && !m_heartbeatLost; }
    // False after a request other than PING went unanswered, until the unit
    // answers a request again: its PINGs alone do not show it answering. Requests
    // still go to it; this is what the unit is shown as.
    bool answersRequests() const { return !m_requestsUnanswered; }
    bool isAuthenticated() const { return m_protocolState == IVProtocol::ConnectionState::Authenticated; }
    bool isRunning() const;
    // Why the last start left no thread running (the system refused it); empty otherwise.
    QString startFailure() const { return m_startFailure; }
    bool isMaster() const { return m_master; }
    QString deviceName() const { return m_deviceName; }
    QString deviceType() const { return m_deviceType; }
    QVariantMap capabilities() const { return m_capabilities; }
    IVProtocol::ConnectionState protocolState() const { return m_protocolState; }
    bool isCompatible() const { return m_compatible; }
    bool isHandshakeFailed() const { return m_handshakeFailed; }
    quint8 deviceId() const { return m_deviceId; }
    QObject* device() const;

    // Any thread; 0 or false without a running Kalder.
    qint64 clockOffsetUs() const;
    qint64 rttUs() const;
    bool isClockSyncValid() const;
    qint64 refClockDeltaUs() const;
    bool isRefTimeValid() const;
    bool areBothDevicesConnected() const;

    // Timers and clock of the device and its engine; set before start(). Tests
    // pass a faster or virtual clock.
    void setTimeSource(std::shared_ptr<IProtocolTimeSource> timeSource);
    // The pacing period of the unit's outgoing frames; set before start(). Tests
    // shorten it, so that thousands of requests do not wait out the unit's pace.
    void setTxTickMs(int tickMs) { m_txTickMs = tickMs; }
    // The deepest the unit's transmit queue has been since the thread started
    // (0 when it is not running). GUI thread.
    int txQueuePeak() const;
    // How long stop() waits for the thread (kStopWaitMs unless a test shortens it).
    void setStopWaitMs(int waitMs) { m_stopWaitMs = waitMs; }

public slots:
    void setMasterMode(bool isMaster);
    void setEndpointSource(MidiEndpointSource source);
    void registerDirectMidiTarget(MidiManager* midiManager);
    void unregisterDirectMidiTarget(MidiManager* midiManager);
    VProtocolDevice* deviceForSignalConnection() const;

    void sendCommand(const QString& commandName, const QVariantList& payload = {},
                     int type = int(CommandMessageType::RequestWithAck));
    void sendNotification(const QString& commandName, const QVariantList& payload = {});
    void handleMidiData(const QByteArray& data);
    void setActiveDAW(int dawType);
    void sendPlayheadStatus(int status, int trackNumber);
    void sendSetlist(const QVariantList& tracks);
    void resetCueScenes();
    void sendDAWMode();
    void sendAutoNext();
    void sendSync(int commandToSync, int argument);
    void sendMTCSync(qlonglong tPlayRedodUs, qint64 masterSamplesAtPlay);
    void readConfiguration();
    void writeConfiguration(const QVariantMap& config);
    void readPads();
    void writePads(const QVariantMap& padConfigs);
    void readSetlist();
    void writeSetlist(const QVariantMap& setlist);
    void readContent(bool readParams = true, bool readButtons = true, bool readSetlist = true);
    void enterDfuMode();
    void requestSnapshot();

signals:
    void connectionChanged();
    void runningChanged();
    void masterModeChanged();
    void deviceInfoChanged();
    void capabilitiesChanged();
    void protocolStateChanged();
    void compatibilityChanged();
    void stateChanged(KalderEnums::OperationalState state);
    void commandReceived(const QString& commandName, const QVariantMap& payload);
    void commandReceivedWithParams(KalderEnums::KalderCommand command, const QString& commandName,
                                   const QList<QVariant>& parameters);
    void errorOccurred(const QString& error);
    // start() could not start the unit's thread: nothing runs for it.
    void startFailed(const QString& reason);

    // The unit's requests, emitted on the device thread.
    void playRequested(uint trackNumber, int targetId);
    void stopRequested(int targetId);
    void pauseRequested(int targetId);
    void nextRequested(int targetId, uint currentTrackCrc);
    void previousRequested(int targetId, uint currentTrackCrc);
    void nextCueListRequested(int targetId);
    void prevCueListRequested(int targetId);
    void gotoTrackRequested(int trackNumber);
    void fastForwardStartRequested();
    void fastForwardStopRequested();
    void rewindStartRequested();
    void rewindStopRequested();
    void refreshRequested();
    void syncReceived(int sourceId, int commandToSync, int argument, qint64 goTimestampUs);
    void mtcSyncReceived(int sourceId, qlonglong tPlayRedodUs, qint64 masterSamplesAtPlay, qlonglong tRecMonotonicUs);
    void panicRequested();
    void pingDataChanged(int dataChangeFlag);

    // Requests on their way to the device thread.
    void doSendCommand(const QString& commandName, const QVariantList& payload, int type);
    void doSendNotification(const QString& commandName, const QVariantList& payload);
    void doHandleMidi(const QByteArray& data, qlonglong arrivalTimestampUs);
    void doStart();
    void doStop();
    void doSetMasterMode(bool isMaster);
    void doSetActiveDAW(int dawType);
    void doSendPlayheadStatus(int status, int trackNumber);
    void doSendSetlist(const QVariantList& tracks);
    void doResetCueScenes();
    void doSendDAWMode(int mode);
    void doSendAutoNext();
    void doSendSync(int commandToSync, int argument);
    void doSendMTCSync(qlonglong tPlayRedodUs, qint64 masterSamplesAtPlay);
    void doReadConfiguration();
    void doWriteConfiguration(const QVariantMap& config);
    void doReadPads();
    void doWritePads(const QVariantMap& padConfigs);
    void doReadSetlist();
    void doWriteSetlist(const QVariantMap& setlist);
    void doReadContent(bool readParams, bool readButtons, bool readSetlist);
    void doEnterDfuMode();
    void doRequestSnapshot();

private slots:
    void onDeviceConnectionChanged();
    void onDeviceInfoChanged();
    void onDeviceCapabilitiesChanged();
    void onDeviceProtocolStateChanged();
    void onDeviceHandshakeFailed();
    void onDeviceHeartbeatLost();
    void onDeviceRequestsAnsweredChanged(bool answered);
    void onDeviceCommandReceived(const QString& commandName, const QVariantMap& payload);
    void onDeviceError(const QString& error);

private:
    DeviceThreadController(const QString& deviceType, MidiManager* midiManager, quint8 deviceId, int productId,
                           int portAProductId, const QString& persistentId, QObject* parent);
    void connectDeviceSignals(KalderDevice* kalder);
    void connectRequests(KalderDevice* kalder);

    const QString m_deviceType;
    quint8 m_deviceId = 1;
    QPointer<MidiManager> m_midiManager; // not owned; outlives the thread
    QThread* m_thread = nullptr;
    VProtocolDevice* m_device = nullptr; // lives on m_thread
    MidiTxScheduler* m_scheduler = nullptr; // lives on m_thread
    QPointer<MidiManager> m_directTargetManager; // the manager that posts to m_device
    std::shared_ptr<IProtocolTimeSource> m_timeSource;
    int m_txTickMs = 0; // 0: the scheduler's own

    bool m_connected = false;
    bool m_heartbeatLost = false;
    // The unit left its last request unanswered (it may still answer PINGs).
    bool m_requestsUnanswered = false;
    QString m_deviceName;
    QString m_startFailure;
    QVariantMap m_capabilities;
    IVProtocol::ConnectionState m_protocolState = IVProtocol::ConnectionState::Disconnected;
    bool m_compatible = false;
    bool m_handshakeFailed = false;
    bool m_master = true;
    const int m_productId;
    const int m_portAProductId;
    MidiEndpointSource m_endpointSource = MidiEndpointSource::Usb;
    const QString m_persistentId;
    std::atomic<bool> m_stopping {false};
    int m_stopWaitMs = kStopWaitMs;

    // The running Kalder's clock figures, for readers on any thread.
    const std::shared_ptr<KalderClockFigures> m_clockFigures;
    std::atomic<bool> m_hasKalder {false};
};
