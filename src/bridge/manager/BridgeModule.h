#pragma once

#include "bridge/manager/BridgeModuleRoles.h"
#include "bridge/manager/DAWBridgeController.h"
#include "bridge/manager/BridgeSettings.h"

#include <QMutex>
#include <QObject>
#include <QStringList>
#include <QtQml/qqmlregistration.h>

class BridgeManager;
class IBridgeModuleHost;
class KnownDeviceRegistry;

// The DAW bridge layer as a module of the application: owns the bridge
// settings, the bridge's own known-device registry ("knownDevices_bridge"),
// the BridgeManager and, for the application controller as host, the
// DAWBridgeController; re-publishes the manager's state for the views. A
// process-wide singleton, GUI thread only.
class BridgeModule : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON
    Q_PROPERTY(DAWBridgeController* dawBridgeController READ dawBridgeController CONSTANT)
    Q_PROPERTY(bool isDAWConnected READ isDAWConnected NOTIFY connectionStatusChanged)
    Q_PROPERTY(bool isKalderConnected READ isKalderConnected NOTIFY connectionStatusChanged)
    Q_PROPERTY(int connectionStatus READ connectionStatus NOTIFY connectionStatusChanged)
    Q_PROPERTY(int currentDAW READ currentDAW WRITE setCurrentDAW NOTIFY currentDAWChanged)
    Q_PROPERTY(QString lastError READ lastError NOTIFY lastErrorChanged)
    Q_PROPERTY(QString notSentNotice READ notSentNotice NOTIFY notSentNoticeChanged)

public:
    static inline const QString kRegistryGroup = QStringLiteral("knownDevices_bridge");
    // The class whose hosts get a DAWBridgeController.
    static constexpr const char* kApplicationControllerClass = "ApplicationController";

    static BridgeModule* instance();
    static void destroyInstance();
    static QString version() { return QStringLiteral("1.0.0"); }

    ~BridgeModule() override;

    bool initialize(IBridgeModuleHost* host);
    void shutdown();
    bool isInitialized() const { return m_initialized; }
    IBridgeModuleHost* host() const { return m_host; }
    BridgeManager* bridgeManager() const { return m_bridgeManager; }
    DAWBridgeController* dawBridgeController() const { return m_dawBridgeController; }
    KnownDeviceRegistry* knownDeviceRegistry() const { return m_knownDeviceRegistry; }
    // For DeviceManagementService::setBridgeRoleSource.
    IBridgeRoleSource* bridgeRoleSource() { return &m_roles; }

    void loadSettings();
    void saveSettings();
    BridgeSettings settings() const { return m_settings; }
    void setSettings(const BridgeSettings& settings);

    bool isDAWConnected() const;
    bool isKalderConnected() const;
    int connectionStatus() const;
    int currentDAW() const;
    // What the bridge page shows as the bridge's error; empty when none.
    QString lastError() const;
    // The last press the DAW did not carry out, for the bridge page; empty when none.
    QString notSentNotice() const;
    void setCurrentDAW(int daw);

    QStringList supportedDAWTypes() const;

signals:
    void initialized();
    void shutdownComplete();
    void settingsChanged();
    void errorOccurred(const QString& error);
    void connectionStatusChanged();
    void commandTranslated(const QString& direction, const QString& command);
    void bridgeError(const QString& error);
    void currentDAWChanged();
    void lastErrorChanged();
    void notSentNoticeChanged();

private:
    explicit BridgeModule(QObject* parent = nullptr);
    void migrateKnownDevices();
    static bool isApplicationController(QObject* host);

    static BridgeModule* s_instance;
    static QMutex s_instanceMutex;

    IBridgeModuleHost* m_host = nullptr;
    BridgeManager* m_bridgeManager = nullptr;
    DAWBridgeController* m_dawBridgeController = nullptr;
    BridgeSettings m_settings;
    KnownDeviceRegistry* m_knownDeviceRegistry = nullptr;
    bool m_initialized = false;
    BridgeModuleRoles m_roles { *this };
};
