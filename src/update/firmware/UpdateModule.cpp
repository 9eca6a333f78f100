/*
 * Builds, wires and tears down the parts of the firmware-update flow behind one object.
 * initialize() stores the host, loads the settings and then creates the parts, in an order where
 * later steps use objects made earlier. USB arrivals go from the host's scanner to the DFU
 * controller, whose deviceAdded reaches the update manager, and the manager's progress and status
 * leave again as signals of this object. shutdown() saves the settings while the host is still set
 * and then deletes the parts. Getters that need a part return a neutral value while it is absent.
 */
#include "update/firmware/UpdateModule.h"

#include "device/protocol/QtProtocolTimeSource.h"
#include "device/service/IDeviceManagementService.h"
#include "midi/UsbDeviceScanner.h"
#include "registry/CompatibilityRegistry.h"
#include "update/FirmwareDownloadManager.h"
#include "update/IUpdateModuleHost.h"
#include "update/firmware/DfuDeviceListModel.h"
#include "update/firmware/DfuUtilController.h"
#include "update/firmware/UpdateManager.h"

#include <QCoreApplication>
#include <QLoggingCategory>
#include <QMutex>

Q_LOGGING_CATEGORY(lcUpdateModule, "update.module")

namespace {
QMutex instanceLock;
UpdateModule* theInstance = nullptr; // guarded by instanceLock
} // namespace

UpdateModule::UpdateModule(QObject* parent)
    : QObject(parent)
{
    qCDebug(lcUpdateModule) << "UpdateModule created";
}

UpdateModule::~UpdateModule()
{
    // Destruction runs the same teardown, so settings are saved and shutdownComplete is emitted
    // even when the owner did not call shutdown() first.
    if (m_initialized)
        shutdown();
    qCDebug(lcUpdateModule) << "UpdateModule destroyed";
}

UpdateModule* UpdateModule::instance()
{
    // The lock gives two threads that ask at once the same object. It is created without a parent
    // and not initialized, so a caller still has to run initialize().
    QMutexLocker locker(&instanceLock);
    if (!theInstance)
        theInstance = new UpdateModule;
    return theInstance;
}

void UpdateModule::destroyInstance()
{
    // The lock stays held while the destructor runs and QMutex is not recursive, so a slot reached
    // from shutdownComplete must not call instance(). After the reset, a later instance() builds a
    // new, uninitialized object.
    QMutexLocker locker(&instanceLock);
    delete theInstance;
    theInstance = nullptr;
}

bool UpdateModule::initialize(IUpdateModuleHost* host)
{
    // A repeated call keeps the first host and ignores the one passed now; it still returns true
    // because the module is up.
    if (m_initialized) {
        qCWarning(lcUpdateModule) << "UpdateModule already initialized";
        return true;
    }
    if (!host) {
        qCCritical(lcUpdateModule) << "Cannot initialize UpdateModule: host is null";
        emit errorOccurred(QStringLiteral("Cannot initialize UpdateModule: host interface is null"));
        return false;
    }
    qCInfo(lcUpdateModule).noquote() << "Initializing UpdateModule v" + VERSION;
    // Set before loadSettings(), which returns early without a host. The manager and the run limit
    // below then start from the stored values.
    m_host = host;
    // The user's MANUAL choice is kept: it is a stored preference like any other.
    loadSettings();

    const std::shared_ptr<IProtocolTimeSource> time
        = m_timeSource ? m_timeSource : QtProtocolTimeSource::shared();
    m_manager = new UpdateManager(host, m_settings, this, time);
    connect(m_manager, &UpdateManager::updateError, this, &UpdateModule::errorOccurred);

    m_downloadManager = new FirmwareDownloadManager(host, this);
    // Whoever starts an update, the download manager's file is flashed only while it
    // still has the registry's digest.
    m_manager->setFirmwareCheck(
        [downloads = m_downloadManager](const QString& path, const QByteArray& contents) {
            // The captured QPointer turns null when the download manager is deleted; the check
            // then answers true instead of calling into a deleted object.
            return !downloads || downloads->checkBeforeFlash(path, contents);
        });

    // Firmware the registry does not pair with this application is flashed only
    // once the user has been asked.
    m_manager->setListedFirmware([] {
        // Looked up on each call, so the answer follows the registry's content at that moment and
        // not at initialization.
        return CompatibilityRegistry::instance()->compatibleVersions(
            QLatin1String(CompatibilityRegistry::kAppFirmwareAxis), QCoreApplication::applicationVersion());
    });

    m_dfuController = new DfuUtilController(DfuUtilController::resolveDfuUtilPath(), time, this);
    m_dfuController->setRunLimitSeconds(m_settings.dfuFlashTimeoutSeconds);
    // A missing binary is logged and nothing more: the wiring goes on and initialize() still
    // returns true.
    if (!m_dfuController->isBinaryAvailable())
        qCWarning(lcUpdateModule) << "dfu-util binary not found — DFU flashing unavailable";

    m_listModel = new DfuDeviceListModel(this);
    m_listModel->setScanner(m_dfuController);
    m_listModel->setApplicationController(nullptr);
    qCDebug(lcUpdateModule) << "DFU device list model created";
    connect(m_listModel, &DfuDeviceListModel::countChanged, this, &UpdateModule::dfuDeviceCountChanged);

    // Connected before the pass over present devices below, so a deviceAdded emitted during that
    // pass is not missed.
    connect(m_dfuController, &DfuUtilController::deviceAdded, m_manager, &UpdateManager::onDfuDeviceDetected);
    m_manager->setDfuController(m_dfuController);
    qCDebug(lcUpdateModule) << "Connected DfuUtilController to UpdateManager";
    qCDebug(lcUpdateModule) << "DfuUtilController created";

    IDeviceManagementService* service = host->deviceManagementService();
    // A host without device management, or a service without a scanner, is accepted; the
    // controller then gets no USB notifications from here.
    UsbDeviceScanner* scanner = service ? service->usbScanner() : nullptr;
    if (scanner) {
        connect(
            scanner, &UsbDeviceScanner::deviceLeft, m_dfuController, &DfuUtilController::handleUsbDeviceLeft);
        connect(scanner, &UsbDeviceScanner::deviceArrived, m_dfuController,
            &DfuUtilController::handleUsbDeviceArrived);
        qCDebug(lcUpdateModule) << "USB disconnect/reconnect bypass wired to DfuUtilController";
        // Devices that arrived before the connections above were made had no listener here, so
        // they are handed to the controller one by one.
        const QList<UsbDeviceInfo> present = scanner->dfuDevices();
        for (const UsbDeviceInfo& device : present)
            m_dfuController->handleUsbDeviceArrived(device);
    }

    connect(m_manager, &UpdateManager::progressChanged, this, &UpdateModule::dfuProgressChanged);
    connect(m_manager, &UpdateManager::statusMessageChanged, this, &UpdateModule::dfuStatusMessageChanged);
    connect(m_manager, &UpdateManager::isUpdatingChanged, this, &UpdateModule::isDfuUpdatingChanged);
    connect(m_manager, &UpdateManager::dfuMatchVersionChanged, this, &UpdateModule::dfuMatchVersionChanged);
    connect(m_manager, &UpdateManager::dfuDeviceAutoSelected, this, &UpdateModule::dfuDeviceAutoSelected);

    // Set after the wiring, so isReady() stays false until the parts are connected, and before the
    // signal, so its slots already see the module as initialized.
    m_initialized = true;
    qCInfo(lcUpdateModule) << "UpdateModule initialized successfully";
    emit initialized();
    return true;
}

void UpdateModule::shutdown()
{
    if (!m_initialized) {
        qCDebug(lcUpdateModule) << "UpdateModule not initialized, nothing to shutdown";
        return;
    }
    qCInfo(lcUpdateModule) << "Shutting down UpdateModule";
    // Has to come before m_host is cleared, because saveSettings() writes through it.
    saveSettings();
    // The list model goes before the controller it was given as scanner, and so does the manager
    // that holds the same controller. The QPointers become null by themselves on delete, which the
    // null checks in the getters rely on.
    delete m_listModel.data();
    delete m_downloadManager.data();
    delete m_manager.data();
    // The module itself lives as long as the process: its controller goes now, and
    // with it a dfu-util still running and the folder of its erase, verify and flash files.
    if (m_dfuController && m_dfuController->isOperationInProgress())
        m_dfuController->cancelOperation();
    delete m_dfuController.data();
    m_host = nullptr;
    m_initialized = false;
    qCInfo(lcUpdateModule) << "UpdateModule shutdown complete";
    emit shutdownComplete();
}

void UpdateModule::loadSettings()
{
    if (!m_host) {
        qCWarning(lcUpdateModule) << "Cannot load settings: host is null";
        return;
    }
    qCDebug(lcUpdateModule) << "Loading settings from host";
    const QVariant stored = m_host->loadSetting(UpdateSettings::SETTINGS_KEY, QVariant());
    // The exact type is compared too, because canConvert alone also admits types that merely
    // convert to a map.
    if (stored.isValid() && stored.canConvert<QVariantMap>() && stored.typeId() == QMetaType::QVariantMap) {
        m_settings.fromVariantMap(stored.toMap());
        qCInfo(lcUpdateModule) << "Settings loaded successfully";
        return;
    }
    // m_settings is left untouched on both paths, which on a fresh object means the defaults
    // declared in UpdateSettings.
    if (stored.isValid())
        qCWarning(lcUpdateModule) << "Stored update settings are not a map, using defaults:"
                                  << stored.typeName();
    else
        qCInfo(lcUpdateModule) << "No stored settings found, using defaults";
}

void UpdateModule::saveSettings()
{
    if (!m_host) {
        qCWarning(lcUpdateModule) << "Cannot save settings: host is null";
        return;
    }
    qCDebug(lcUpdateModule) << "Saving settings to host";
    if (m_host->saveSetting(UpdateSettings::SETTINGS_KEY, m_settings.toVariantMap()))
        qCDebug(lcUpdateModule) << "Settings saved successfully";
    else
        qCWarning(lcUpdateModule) << "Settings not saved: the settings file cannot be written";
}

void UpdateModule::setSettings(const UpdateSettings& settings)
{
    // Equal settings cause no signal and no write, so a view may hand back the values it has just
    // read.
    if (settings == m_settings)
        return;
    m_settings = settings;
    qCDebug(lcUpdateModule) << "Settings updated";
    emit settingsChanged();
    saveSettings();
    // Before initialize() and after shutdown() both pointers are null, and the change stays in
    // m_settings.
    if (m_dfuController)
        m_dfuController->setRunLimitSeconds(m_settings.dfuFlashTimeoutSeconds);
    if (m_manager)
        m_manager->applySettings(m_settings);
}

void UpdateModule::setFirmwareAutoMode(bool enabled)
{
    // Changes this one field without passing through setSettings(), so settingsChanged is not
    // emitted and neither the manager nor the controller is called.
    if (m_settings.firmwareAutoMode == enabled)
        return;
    m_settings.firmwareAutoMode = enabled;
    saveSettings();
    emit firmwareAutoModeChanged();
}

int UpdateModule::dfuDeviceCount() const
{
    return m_dfuController ? m_dfuController->deviceCount() : 0;
}

bool UpdateModule::isDfuUpdating() const
{
    return m_manager && m_manager->isUpdating();
}

int UpdateModule::dfuProgress() const
{
    return m_manager ? m_manager->progress() : 0;
}

QString UpdateModule::dfuStatusMessage() const
{
    return m_manager ? m_manager->statusMessage() : QString();
}

QList<DfuDeviceInfo> UpdateModule::dfuDevices() const
{
    // The controller already exists while initialize() is still running, so the flag is tested as
    // well as the pointer.
    return m_dfuController && m_initialized ? m_dfuController->devices() : QList<DfuDeviceInfo>();
}

void UpdateModule::recordExpectedDfuTransition(const QString& serialNumber, uint32_t usbLocationId)
{
    // Without a manager the announcement is dropped; it is not kept for a later initialize().
    if (m_manager)
        m_manager->recordExpectedDfuTransition(serialNumber, usbLocationId);
}

QObject* UpdateModule::updateManager() const
{
    return m_manager;
}
