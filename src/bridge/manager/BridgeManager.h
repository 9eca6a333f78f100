#pragma once

#include "bridge/manager/BridgeFactory.h"

#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QVariantMap>

#include <atomic>

class BridgeCommandQueue;
class BridgeWorkerThread;
class DeviceThreadController;
class IBridgeModuleHost;
class IDeviceManagementService;
class KalderCubaseBridge;
class KalderDAWBridge;
class KalderLogicBridge;
class KalderOscBridge;
class KalderProtoolsBridge;
class KalderQlabBridge;
class KnownDeviceRegistry;
struct BridgeCommand;
struct BridgeSettings;

// Owns the one active DAW bridge and decides what it connects: the chosen DAW
// type (stored as "app/currentDAW") and the bridged unit, which it remembers in
// the bridge's known-device registry, selects again when it returns (healing a
// stale id by serial number) and drops when it leaves or loses authentication.
// Combines the DAW side and the unit side into one status. Owns the command
// queue and its worker thread. GUI thread, except the worker's handler.
class BridgeManager : public QObject
{
    Q_OBJECT
    Q_PROPERTY(int dawType READ dawTypeInt WRITE setDAWTypeInt NOTIFY dawTypeChanged)
    Q_PROPERTY(QString currentDAW READ currentDAW NOTIFY dawTypeChanged)
    Q_PROPERTY(bool dawConnected READ isDawConnected NOTIFY dawConnectionChanged)
    Q_PROPERTY(bool dawResponding READ isDawResponding NOTIFY dawRespondingChanged)
    Q_PROPERTY(int connectionStatus READ connectionStatusInt NOTIFY connectionStatusChanged)
    Q_PROPERTY(bool syncEnabled READ isSyncEnabled WRITE setSyncEnabled NOTIFY syncEnabledChanged)
    Q_PROPERTY(bool kalderToDAWEnabled READ isKalderToDAWEnabled WRITE setKalderToDAWEnabled NOTIFY
            kalderToDAWEnabledChanged)
    Q_PROPERTY(bool dawToKalderEnabled READ isDAWToKalderEnabled WRITE setDAWToKalderEnabled NOTIFY
            dawToKalderEnabledChanged)
    Q_PROPERTY(QString lastError READ lastError NOTIFY lastErrorChanged)
    Q_PROPERTY(QString notSentNotice READ notSentNotice NOTIFY notSentNoticeChanged)
    Q_PROPERTY(QString bridgeSelectedDeviceId READ bridgeSelectedDeviceId WRITE setBridgeSelectedDeviceId
            NOTIFY bridgeSelectedDeviceIdChanged)

public:
    enum DAWType {
        DAW_NONE = 0,
        DAW_QLAB = 1,
        DAW_PROTOOLS = 2,
        DAW_LOGIC = 3,
        DAW_ABLETON = 4,
        DAW_REAPER = 5,
        DAW_CUBASE = 6,
        DAW_OSC = 7,
    };
    Q_ENUM(DAWType)

    enum ConnectionStatus { BOTH_DISCONNECTED = 0, DEVICE_ONLY = 1, DAW_ONLY = 2, BOTH_CONNECTED = 3 };
    Q_ENUM(ConnectionStatus)

    static constexpr int kQueueCapacity = 100;
    static constexpr unsigned long kWorkerStopWaitMs = 3000;
    static inline const QString kCurrentDAWKey = QStringLiteral("app/currentDAW");
    // The generic OSC bridge: UDP to the local host.
    static inline const QString kOscHost = QStringLiteral("127.0.0.1");
    static constexpr quint16 kOscTargetPort = 8000;
    static constexpr quint16 kOscReceivePort = 8001;

    // `settings` is the module's record, worked on in place; it outlives the manager.
    BridgeManager(IBridgeModuleHost* host, BridgeSettings& settings, QObject* parent = nullptr);
    ~BridgeManager() override;

    // Replaces the table of bridges (the product's by default); for the next bridge made.
    void setBridgeFactory(const BridgeFactory& factory) { m_factory = factory; }
    void setKnownDeviceRegistry(KnownDeviceRegistry* registry);

    DAWType dawType() const { return m_dawType; }
    int dawTypeInt() const { return int(m_dawType); }
    void setDAWType(DAWType type);
    // Refuses values outside 0 to 7.
    void setDAWTypeInt(int type);
    QString currentDAW() const { return dawTypeName(m_dawType); }
    static QString dawTypeName(DAWType type);

    KalderDAWBridge* currentBridge() const { return m_bridge; }
    // The active bridge while the type is `type`, else null (a QLab bridge is not the OSC bridge).
    KalderDAWBridge* bridgeOfType(DAWType type) const;
    // The active bridge as its class, while the type is that bridge's, else null.
    KalderQlabBridge* qlabBridge() const;
    KalderProtoolsBridge* protoolsBridge() const;
    KalderLogicBridge* logicBridge() const;
    KalderCubaseBridge* cubaseBridge() const;
    // Null while the type is DAW_QLAB, although the QLab bridge is an OSC bridge.
    KalderOscBridge* oscBridge() const;

    bool isDawConnected() const { return m_dawConnected; }
    bool isDawResponding() const { return m_dawResponding; }
    ConnectionStatus connectionStatus() const { return m_connectionStatus; }
    int connectionStatusInt() const { return int(m_connectionStatus); }

    bool isSyncEnabled() const;
    bool isKalderToDAWEnabled() const;
    bool isDAWToKalderEnabled() const;
    void setSyncEnabled(bool enabled);
    void setKalderToDAWEnabled(bool enabled);
    void setDAWToKalderEnabled(bool enabled);

    QString bridgeSelectedDeviceId() const;
    void setBridgeSelectedDeviceId(const QString& id);

    // The bridge's last error, for the views; cleared by a new DAW choice and by the DAW connecting.
    QString lastError() const { return m_lastError; }
    // The last press the DAW did not carry out ("NEXT not sent: Pro Tools is not
    // responding"); empty once a later press is carried out or the DAW changes.
    QString notSentNotice() const { return m_notSentNotice; }

    Q_INVOKABLE void connectToDAW();
    Q_INVOKABLE void disconnectFromDAW();
    Q_INVOKABLE bool queueCommand(const QString& commandName, const QVariantMap& payload);
    Q_INVOKABLE QVariantMap queueStatistics() const;

    // What every bridge's controller getter yields: the selected unit's controller, or null.
    DeviceThreadController* selectedDeviceController() const;

signals:
    void dawTypeChanged();
    void dawConnectionChanged(bool connected);
    void dawRespondingChanged(bool responding);
    void connectionStatusChanged(BridgeManager::ConnectionStatus status);
    void syncEnabledChanged(bool enabled);
    void kalderToDAWEnabledChanged(bool enabled);
    void dawToKalderEnabledChanged(bool enabled);
    void bridgeSelectedDeviceIdChanged();
    // The selected unit arrived, completed its handshake, with its id unchanged.
    void selectedDeviceConnected();
    void bridgeError(const QString& error);
    void lastErrorChanged();
    void notSentNoticeChanged();
    void commandTranslated(const QString& direction, const QString& command);
    void bridgeReady();
    void commandStarted(const QString& commandName);
    void commandCompleted(const QString& commandName, bool success, int durationMs);

private slots:
    void onBridgeConnectionStatusChanged(int status);
    void onSelectedDeviceAuthLost();

private:
    void createBridge(DAWType type);
    // `reason` is what the presses it still holds are told.
    void destroyBridge(const QString& reason);
    void connectBridgeSignals();
    void disconnectBridgeSignals();
    void applySettings();
    void updateConnectionStatus();
    void initializeWorkerThread();
    void shutdownWorkerThread();
    bool processCommand(const BridgeCommand& command);
    void onDeviceConnectedForAutoSelect(const QString& id);
    void onDeviceDisconnectedForSelection(const QString& id);
    void onDeviceConnectionChanged(const QString& id, bool connected);

    // Forgets the selected unit but keeps it in the registry, so it returns by itself.
    void clearSelectionKeepingKnown();
    // A remembered unit that is attached but not authenticated: selected again
    // once it authenticates, which the service does not announce a second time.
    void watchForAuthentication(const QString& id);
    void stopWatchingForAuthentication();
    void onWatchedDeviceStateChanged(const QString& id);
    // Tells the selected unit the DAW code of what is linked now.
    void announceActiveDAW();
    void setLastError(const QString& error);
    void setNotSentNotice(const QString& notice);
    void unwatchSelectedController();
    void setDirectionFlag(bool& field, bool enabled, const char* label, void (KalderDAWBridge::*apply)(bool),
                          void (BridgeManager::*changed)(bool));

    IBridgeModuleHost* m_host;
    IDeviceManagementService* m_deviceService = nullptr;
    KnownDeviceRegistry* m_knownDeviceRegistry = nullptr;
    BridgeSettings& m_settings;
    BridgeFactory m_factory;
    KalderDAWBridge* m_bridge = nullptr;
    // Beside m_bridge for the worker thread, which only asks whether a bridge is active.
    std::atomic<bool> m_bridgeActive { false };
    DAWType m_dawType = DAW_NONE;
    ConnectionStatus m_connectionStatus = BOTH_DISCONNECTED;
    bool m_kalderConnected = false;
    bool m_dawConnected = false;
    bool m_dawResponding = false;
    BridgeCommandQueue* m_commandQueue = nullptr;
    BridgeWorkerThread* m_workerThread = nullptr;
    // The watch on a unit waiting to authenticate again, and its id.
    QList<QMetaObject::Connection> m_authWatch;
    QString m_authWatchId;
    QString m_lastError;
    QString m_notSentNotice;
};
