#pragma once

#include "config/KalderSettings.h"

#include <QObject>
#include <QString>

class IKalderModuleHost;
class KalderManager;
class KnownDeviceRegistry;

// The controller configuration module: owns the KalderManager and the module's
// own known-device registry ("knownDevices_kalder"), and keeps the selected
// unit across runs. A process-wide singleton, GUI thread only.
class KalderModule : public QObject
{
    Q_OBJECT

public:
    static inline const QString kRegistryGroup = QStringLiteral("knownDevices_kalder");
    static inline const QString kSettingsGroup = QStringLiteral("kalder");
    static inline const QString kSelectedDeviceKey = QStringLiteral("configSelectedDeviceId");

    static KalderModule* instance();
    static void destroyInstance();
    static QString version() { return QStringLiteral("1.0.0"); }

    ~KalderModule() override;

    bool initialize(IKalderModuleHost* host);
    bool isInitialized() const { return m_initialized; }
    void shutdown();

    IKalderModuleHost* host() const { return m_host; }
    KalderManager* kalderManager() const { return m_kalderManager; }
    KnownDeviceRegistry* knownDeviceRegistry() const { return m_knownDeviceRegistry; }
    KalderSettings settings() const { return m_settings; }
    void setSettings(const KalderSettings& settings);
    void loadSettings();
    void saveSettings();

signals:
    void initialized();
    void shutdownComplete();
    void settingsChanged();
    void errorOccurred(const QString& error);

private:
    explicit KalderModule(QObject* parent = nullptr);
    void migrateKnownDevices();

    static KalderModule* s_instance;

    IKalderModuleHost* m_host = nullptr;
    KalderManager* m_kalderManager = nullptr;
    KnownDeviceRegistry* m_knownDeviceRegistry = nullptr;
    KalderSettings m_settings;
    // The stored selection waits for its unit; until the manager selects
    // anything, saving keeps it instead of the manager's empty id.
    bool m_selectionPending = false;
    bool m_initialized = false;
};
