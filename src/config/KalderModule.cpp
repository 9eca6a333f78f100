/*
 * Brings the configuration module up and down and stores which unit was selected. initialize()
 * builds the registry, fills it from the legacy group, creates the manager that uses it, and then
 * reads the stored selection; shutdown() saves first and deletes the manager before the registry.
 * The stored selection is not applied here: its unit is added to the registry as a known device,
 * and a pending flag keeps saveSettings() from overwriting the stored id until the manager reports
 * a selection.
 */
#include "config/KalderModule.h"

#include "config/IKalderModuleHost.h"
#include "config/KalderManager.h"
#include "device/service/DeviceRecordText.h"
#include "device/service/IDeviceManagementService.h"
#include "device/service/KnownDeviceRegistry.h"
#include "midi/UsbDeviceScanner.h"
#include "settings/SettingsWriteCheck.h"

#include <QLoggingCategory>
#include <QSettings>

Q_LOGGING_CATEGORY(lcKalderModule, "kalder.module")

KalderModule* KalderModule::s_instance = nullptr;

KalderModule* KalderModule::instance()
{
    if (!s_instance)
        s_instance = new KalderModule();
    return s_instance;
}

// Deletes the singleton, which shuts down first if it is still initialized; a later instance()
// builds a new one that needs initialize() again.
void KalderModule::destroyInstance()
{
    delete s_instance;
    s_instance = nullptr;
}

KalderModule::KalderModule(QObject* parent)
    : QObject(parent)
{
    qCDebug(lcKalderModule) << "KalderModule created";
}

KalderModule::~KalderModule()
{
    if (m_initialized)
        shutdown();
    if (s_instance == this)
        s_instance = nullptr;
    qCDebug(lcKalderModule) << "KalderModule destroyed";
}

bool KalderModule::initialize(IKalderModuleHost* host)
{
    // A second call changes nothing, not even the host, and still counts as success; another host
    // needs shutdown() first.
    if (m_initialized) {
        qCWarning(lcKalderModule) << "KalderModule already initialized";
        return true;
    }
    if (!host) {
        qCCritical(lcKalderModule) << "Cannot initialize KalderModule with null host";
        emit errorOccurred(QStringLiteral("Initialization failed: null host"));
        return false;
    }
    qCInfo(lcKalderModule) << "Initializing KalderModule...";
    m_host = host;
    m_knownDeviceRegistry = new KnownDeviceRegistry(kRegistryGroup, this);
    IDeviceManagementService* service = host->deviceManagementService();
    // Both checks keep the raw service pointer, so the service has to outlive the registry, which
    // shutdown() deletes.
    if (service) {
        // An entry whose own unit is attached is never healed onto another unit's id.
        m_knownDeviceRegistry->setPresenceCheck([service](const QString& id) {
            return service->isDeviceConnected(id) || service->isDeviceAvailable(id);
        });
        // Units of one serial are told apart by place only: none takes another's entry.
        m_knownDeviceRegistry->setSharedSerialCheck([service](const QString& serial) {
            const UsbDeviceScanner* scanner = service->usbScanner();
            return scanner && scanner->isSharedSerial(serial);
        });
    }
    // Has to run before the persisted unit is added below: migration only fills an empty registry,
    // so one entry added earlier would leave the legacy entries behind.
    migrateKnownDevices();
    m_kalderManager = new KalderManager(host, this);
    m_kalderManager->setKnownDeviceRegistry(m_knownDeviceRegistry);
    loadSettings();
    const QString persisted = m_settings.configSelectedDeviceId;
    m_selectionPending = !persisted.isEmpty();
    connect(m_kalderManager, &KalderManager::configSelectedDeviceIdChanged, this,
        [this] { m_selectionPending = false; });
    if (!persisted.isEmpty() && service) {
        const MidiDeviceInfo info = service->deviceInfo(persisted);
        const QString displayName = DeviceRecordText::displayName(info);
        m_knownDeviceRegistry->addDevice(persisted, info.effectiveSerialNumber(), displayName);
        qCInfo(lcKalderModule) << "Persisted device added to scoped KDR for deferred selection:" << displayName;
    }
    m_initialized = true;
    qCInfo(lcKalderModule) << "KalderModule initialized successfully";
    emit initialized();
    return true;
}

void KalderModule::migrateKnownDevices()
{
    if (!m_knownDeviceRegistry || !m_knownDeviceRegistry->knownDevices().isEmpty())
        return;
    const KnownDeviceRegistry legacy(KnownDeviceRegistry::DEFAULT_GROUP);
    const QList<KnownDevice> entries = legacy.knownDevices();
    if (entries.isEmpty()) {
        qCDebug(lcKalderModule) << "No legacy knownDevices to migrate";
        return;
    }
    qCInfo(lcKalderModule) << "Migrating" << entries.size() << "legacy knownDevices into knownDevices_kalder";
    for (const KnownDevice& entry : entries)
        m_knownDeviceRegistry->addDevice(entry.persistentId, entry.serialNumber, entry.displayName);
    qCInfo(lcKalderModule) << "Migration complete";
}

// Updates the value in memory and signals only a real change; nothing is stored until
// saveSettings().
void KalderModule::setSettings(const KalderSettings& settings)
{
    if (settings.configSelectedDeviceId == m_settings.configSelectedDeviceId)
        return;
    m_settings.configSelectedDeviceId = settings.configSelectedDeviceId;
    emit settingsChanged();
}

void KalderModule::loadSettings()
{
    qCDebug(lcKalderModule) << "Loading KalderModule settings...";
    QSettings store;
    store.beginGroup(kSettingsGroup);
    m_settings.configSelectedDeviceId = store.value(kSelectedDeviceKey, QString()).toString();
    store.endGroup();
    qCDebug(lcKalderModule) << "Settings loaded:"
                      << "configSelectedDeviceId=" << m_settings.configSelectedDeviceId;
}

void KalderModule::saveSettings()
{
    // Example: with "A" stored and the manager still at an empty id, "A" is written back; after
    // the manager's first change its own id is written, even an empty one.
    if (m_kalderManager && !m_selectionPending)
        m_settings.configSelectedDeviceId = m_kalderManager->configSelectedDeviceId();
    qCDebug(lcKalderModule) << "Saving KalderModule settings...";
    QSettings store;
    store.beginGroup(kSettingsGroup);
    store.setValue(kSelectedDeviceKey, m_settings.configSelectedDeviceId);
    store.endGroup();
    if (SettingsWriteCheck::commit(store, kSettingsGroup))
        qCDebug(lcKalderModule) << "Settings saved";
}

void KalderModule::shutdown()
{
    if (!m_initialized)
        return;
    qCInfo(lcKalderModule) << "Shutting down KalderModule...";
    // Saving has to come first, while the manager can still be asked for its selected id. The
    // manager goes before the registry because it was given a pointer to it.
    saveSettings();
    delete m_kalderManager;
    m_kalderManager = nullptr;
    delete m_knownDeviceRegistry;
    m_knownDeviceRegistry = nullptr;
    m_host = nullptr;
    m_initialized = false;
    qCInfo(lcKalderModule) << "KalderModule shutdown complete";
    emit shutdownComplete();
}
