/*
 * Runs the bridge feature as one process-wide module. Initialization builds the known-device
 * registry first, then loads the settings, then creates the manager that works on both, and last
 * the views' controller if the host qualifies; shutdown saves and takes these down in reverse. The
 * manager edits the settings record in place, and its change signals lead back here, where the
 * record is written through the host. Other manager signals are passed on as the module's own, and
 * the status getters ask the manager, giving a neutral value while there is none.
 */
#include "bridge/manager/BridgeModule.h"

#include "bridge/manager/BridgeManager.h"
#include "bridge/manager/DAWBridgeController.h"
#include "bridge/manager/IBridgeModuleHost.h"
#include "device/service/DeviceRecordText.h"
#include "device/service/IDeviceManagementService.h"
#include "device/service/KnownDeviceRegistry.h"
#include "midi/UsbDeviceScanner.h"

#include <QLoggingCategory>
#include <QMetaEnum>
#include <QMutexLocker>

Q_LOGGING_CATEGORY(lcBridgeModule, "bridge.module")

BridgeModule* BridgeModule::s_instance = nullptr;
// Guards the s_instance pointer only, not the module's state.
QMutex BridgeModule::s_instanceMutex;

namespace {
const char* typeName(int type)
{
    const char* name = QMetaEnum::fromType<BridgeManager::DAWType>().valueToKey(type);
    return name ? name : "Unknown";
}
} // namespace

// Creates the module on first use, without a parent, so it lives until destroyInstance(). The lock
// is held during construction and is not recursive: a constructor that called instance() would
// deadlock.
BridgeModule* BridgeModule::instance()
{
    QMutexLocker lock(&s_instanceMutex);
    if (!s_instance)
        s_instance = new BridgeModule();
    return s_instance;
}

// Harmless when no module exists: the copied pointer is null and deleting it does nothing. A later
// instance() call then makes a fresh, uninitialized module.
void BridgeModule::destroyInstance()
{
    BridgeModule* module = nullptr;
    {
        QMutexLocker lock(&s_instanceMutex);
        module = s_instance;
    }
    // Not under the lock: shutting down still reaches instance() (the views'
    // controller unbinds from the manager), which must find this module.
    delete module;
    QMutexLocker lock(&s_instanceMutex);
    s_instance = nullptr;
}

BridgeModule::BridgeModule(QObject* parent)
    : QObject(parent)
{
    qCDebug(lcBridgeModule) << "BridgeModule created";
}

// The explicit shutdown matters because QObject deletes children only after this class's members
// are gone, and the manager, a child, holds a reference to m_settings.
BridgeModule::~BridgeModule()
{
    if (m_initialized)
        shutdown();
    qCDebug(lcBridgeModule) << "BridgeModule destroyed";
}

// inherits() compares class names up the meta-object chain, so a subclass of the controller passes
// too; a null host gives false.
bool BridgeModule::isApplicationController(QObject* host)
{
    return host && host->inherits(kApplicationControllerClass);
}

// Fails only on a null host. A second call returns true but keeps the first host; shutdown() must
// come before another host can be taken.
bool BridgeModule::initialize(IBridgeModuleHost* host)
{
    if (m_initialized) {
        qCWarning(lcBridgeModule) << "BridgeModule already initialized";
        return true;
    }
    if (!host) {
        qCCritical(lcBridgeModule) << "Cannot initialize BridgeModule: host is null";
        emit errorOccurred(QStringLiteral("Cannot initialize BridgeModule: host interface is null"));
        return false;
    }
    qCInfo(lcBridgeModule) << "Initializing BridgeModule v" << version();
    // Set before loadSettings(), which gives up without a host.
    m_host = host;

    m_knownDeviceRegistry = new KnownDeviceRegistry(kRegistryGroup, this);
    IDeviceManagementService* service = host->deviceManagementService();
    // Both checks capture the raw service pointer, so the service must stay alive for as long as
    // the registry may call them.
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
    // Must run before the persisted unit is added below: one entry in the registry is enough to
    // make the migration skip itself.
    migrateKnownDevices();
    loadSettings();

    m_bridgeManager = new BridgeManager(host, m_settings, this);
    m_bridgeManager->setKnownDeviceRegistry(m_knownDeviceRegistry);

    // The unit is only remembered here, not selected; the manager selects it once it is there.
    // Without a service its serial number and name can't be looked up, so nothing is added.
    const QString persisted = m_settings.bridgeSelectedDeviceId;
    if (!persisted.isEmpty() && service) {
        const MidiDeviceInfo info = service->deviceInfo(persisted);
        const QString displayName = DeviceRecordText::displayName(info);
        m_knownDeviceRegistry->addDevice(persisted, info.effectiveSerialNumber(), displayName);
        qCInfo(lcBridgeModule) << "Persisted device added to scoped KDR for deferred selection:" << displayName;
    }

    // Written as they change, as the per-DAW options are: a quit that never
    // reaches the shutdown (a crash, a kill) loses nothing the user set.
    connect(m_bridgeManager, &BridgeManager::syncEnabledChanged, this, &BridgeModule::saveSettings);
    connect(m_bridgeManager, &BridgeManager::kalderToDAWEnabledChanged, this, &BridgeModule::saveSettings);
    connect(m_bridgeManager, &BridgeManager::dawToKalderEnabledChanged, this, &BridgeModule::saveSettings);
    connect(
        m_bridgeManager, &BridgeManager::bridgeSelectedDeviceIdChanged, this, &BridgeModule::saveSettings);
    connect(m_bridgeManager, &BridgeManager::bridgeError, this, &BridgeModule::bridgeError);
    connect(m_bridgeManager, &BridgeManager::connectionStatusChanged, this, &BridgeModule::connectionStatusChanged);
    connect(m_bridgeManager, &BridgeManager::commandTranslated, this, &BridgeModule::commandTranslated);
    // Not tied to saveSettings() like the signals above, because the manager's DAW choice is
    // stored under its own key, "app/currentDAW".
    connect(m_bridgeManager, &BridgeManager::dawTypeChanged, this, &BridgeModule::currentDAWChanged);
    connect(m_bridgeManager, &BridgeManager::lastErrorChanged, this, &BridgeModule::lastErrorChanged);
    connect(m_bridgeManager, &BridgeManager::notSentNoticeChanged, this, &BridgeModule::notSentNoticeChanged);

    // The host's class is checked by name: the application controller is built
    // above this layer. The controller gets it as a QObject.
    auto* hostObject = dynamic_cast<QObject*>(host);
    // The host interface is no QObject itself, so the cast crosses to the object's QObject side
    // and yields null if it has none. A host that doesn't qualify costs only the controller;
    // initialization still succeeds.
    if (isApplicationController(hostObject)) {
        m_dawBridgeController = new DAWBridgeController(hostObject, this);
        qCDebug(lcBridgeModule) << "DAWBridgeController created";
    } else {
        qCWarning(lcBridgeModule) << "Host is not ApplicationController, DAWBridgeController not created";
    }

    // Set before the signal, so a slot that calls initialize() again gets the early return.
    m_initialized = true;
    qCInfo(lcBridgeModule) << "BridgeModule initialized successfully";
    emit initialized();
    return true;
}

// Copies the entries of the default registry group into the bridge's own, as long as that one is
// empty. No flag records the copy; having entries is the mark. The old entries are only read,
// never removed here.
void BridgeModule::migrateKnownDevices()
{
    if (!m_knownDeviceRegistry->knownDevices().isEmpty())
        return;
    const KnownDeviceRegistry legacy(KnownDeviceRegistry::DEFAULT_GROUP);
    const QList<KnownDevice> entries = legacy.knownDevices();
    if (entries.isEmpty()) {
        qCDebug(lcBridgeModule) << "No legacy knownDevices to migrate";
        return;
    }
    qCInfo(lcBridgeModule) << "Migrating" << entries.size() << "legacy knownDevices into knownDevices_bridge";
    for (const KnownDevice& entry : entries)
        m_knownDeviceRegistry->addDevice(entry.persistentId, entry.serialNumber, entry.displayName);
    qCInfo(lcBridgeModule) << "Migration complete";
}

void BridgeModule::shutdown()
{
    if (!m_initialized) {
        qCDebug(lcBridgeModule) << "BridgeModule not initialized, nothing to shutdown";
        return;
    }
    qCInfo(lcBridgeModule) << "Shutting down BridgeModule";
    // Needs m_host, so it comes before the pointer is cleared.
    saveSettings();
    // Goes before the manager, from which it unbinds while being destroyed; the registry goes
    // after the manager, which holds a plain pointer to it.
    delete m_dawBridgeController;
    m_dawBridgeController = nullptr;
    delete m_bridgeManager;
    m_bridgeManager = nullptr;
    delete m_knownDeviceRegistry;
    m_knownDeviceRegistry = nullptr;
    m_host = nullptr;
    m_initialized = false;
    qCInfo(lcBridgeModule) << "BridgeModule shutdown complete";
    emit shutdownComplete();
}

void BridgeModule::loadSettings()
{
    if (!m_host) {
        qCWarning(lcBridgeModule) << "Cannot load settings: host is null";
        return;
    }
    qCDebug(lcBridgeModule) << "Loading settings from host";
    const QVariant stored = m_host->loadSetting(BridgeSettings::kSettingsKey, QVariant());
    // The invalid default passed above tells "nothing stored" apart from a stored value of the
    // wrong kind; both end in defaults, but only the second is warned about.
    if (stored.isValid() && stored.canConvert<QVariantMap>()) {
        m_settings.loadFromVariantMap(stored.toMap());
        qCInfo(lcBridgeModule) << "Settings loaded successfully";
        return;
    }
    if (stored.isValid())
        qCWarning(lcBridgeModule) << "Stored bridge settings are not a map, ignoring them";
    // Resets values left from an earlier initialize and shutdown round.
    m_settings = BridgeSettings();
    qCInfo(lcBridgeModule) << "No stored settings found, using defaults";
}

// Writes the whole record each time, whichever value changed. A failed write is only logged, and
// the values in memory stay in force.
void BridgeModule::saveSettings()
{
    if (!m_host) {
        qCWarning(lcBridgeModule) << "Cannot save settings: host is null";
        return;
    }
    qCDebug(lcBridgeModule) << "Saving settings to host";
    if (m_host->saveSetting(BridgeSettings::kSettingsKey, m_settings.toVariantMap()))
        qCInfo(lcBridgeModule) << "Settings saved successfully";
    else
        qCWarning(lcBridgeModule) << "Settings not saved: the settings file cannot be written";
}

void BridgeModule::setSettings(const BridgeSettings& settings)
{
    if (settings == m_settings)
        return;
    // Assigned in place: the manager's reference stays valid and reads the new values.
    m_settings = settings;
    qCDebug(lcBridgeModule) << "Settings updated";
    emit settingsChanged();
    saveSettings();
}

// Status 2 (DAW only) and 3 (both) give true, 0 and 1 give false; isKalderConnected() answers true
// for 1 and 3.
bool BridgeModule::isDAWConnected() const
{
    const int status = connectionStatus();
    return status == BridgeManager::DAW_ONLY || status == BridgeManager::BOTH_CONNECTED;
}

bool BridgeModule::isKalderConnected() const
{
    const int status = connectionStatus();
    return status == BridgeManager::DEVICE_ONLY || status == BridgeManager::BOTH_CONNECTED;
}

// Before initialize() and after shutdown() there is no manager, and the answer is 0, so both
// connection getters are false.
int BridgeModule::connectionStatus() const
{
    return m_bridgeManager ? m_bridgeManager->connectionStatusInt() : BridgeManager::BOTH_DISCONNECTED;
}

QString BridgeModule::notSentNotice() const
{
    return m_bridgeManager ? m_bridgeManager->notSentNotice() : QString();
}

QString BridgeModule::lastError() const
{
    return m_bridgeManager ? m_bridgeManager->lastError() : QString();
}

int BridgeModule::currentDAW() const
{
    return m_bridgeManager ? m_bridgeManager->dawTypeInt() : BridgeManager::DAW_NONE;
}

// A refused number such as 9 leaves the type as it was, so both debug lines name the same DAW.
void BridgeModule::setCurrentDAW(int daw)
{
    qCDebug(lcBridgeModule) << "setCurrentDAW called with:" << daw;
    if (!m_bridgeManager) {
        qCWarning(lcBridgeModule) << "BridgeManager is null in setCurrentDAW!";
        return;
    }
    qCDebug(lcBridgeModule) << "Current DAW before change:" << typeName(m_bridgeManager->dawTypeInt());
    // The views offer only the listed types; a number outside them is refused there.
    m_bridgeManager->setDAWTypeInt(daw);
    qCDebug(lcBridgeModule) << "Current DAW after change:" << typeName(m_bridgeManager->dawTypeInt());
}

// The order follows DAWType, so an index is also the value for setCurrentDAW(): index 2,
// "ProTools", is DAW_PROTOOLS. Keep new names in enum order without gaps.
QStringList BridgeModule::supportedDAWTypes() const
{
    return { QStringLiteral("None"), QStringLiteral("QLab"), QStringLiteral("ProTools"), QStringLiteral("Logic") };
}
