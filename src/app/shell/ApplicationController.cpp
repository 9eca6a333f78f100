/*
 * Builds the application's long-lived objects in one constructor, wires their signals together and
 * takes them down in a fixed order in the destructor. Device events from the device service pass
 * through slots here, which tell the Kalder manager, re-emit counts and run the compatibility
 * evaluations again; a refreshed registry triggers the same evaluations. The bridge, update and
 * Kalder modules are process-wide instances that are only used further once their initialize() has
 * succeeded. Problems reach the user by three routes: a queue of notices, the log and crash
 * messages kept as members, and tray messages. Outside text shown as a notice or tray message goes
 * through UrlRedaction first.
 */
#include "app/shell/ApplicationController.h"

#include "app/logging/GoogleCloudLogger.h"
#include "app/logging/LogFile.h"
#include "app/logging/LogFileNotices.h"
#include "app/logging/Logger.h"
#include "app/settings/SettingsFileScreen.h"
#include "app/shell/BitwigExtensionReader.h"
#include "app/shell/CleanExitRecord.h"
#include "app/shell/QuitGuard.h"
#include "app/shell/ScriptDiscovery.h"
#include "app/shell/StoredSettings.h"
#include "app/shell/SystemTrayManager.h"
#include "app/ui/LocalFilePath.h"
#include "bridge/manager/BridgeManager.h"
#include "bridge/manager/BridgeModule.h"
#include "config/KalderManager.h"
#include "config/KalderModule.h"
#include "daw/DAWInstallationModel.h"
#include "device/protocol/QtProtocolTimeSource.h"
#include "device/protocol/VProtocolCommandRegistry.h"
#include "device/service/DeviceListModel.h"
#include "device/service/DeviceManagementService.h"
#include "device/service/DeviceRecordText.h"
#include "device/service/ManualEndpointRegistry.h"
#include "files/BoundedRead.h"
#include "logging/UrlRedaction.h"
#include "registry/CompatibilityRegistry.h"
#include "settings/SettingsWriteCheck.h"
#include "update/CompatibilityRegistryRefresher.h"
#include "update/FileIntegrityChecker.h"
#include "update/firmware/DfuUtilController.h"
#include "update/firmware/UpdateManager.h"
#include "update/firmware/UpdateModule.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLoggingCategory>
#include <QSettings>
#include <QStandardPaths>
#include <QSysInfo>
#include <QTimer>
#include <QUuid>

Q_LOGGING_CATEGORY(lcController, "app.controller")

ApplicationController* ApplicationController::s_instance = nullptr;

namespace {
// Holds the factory in a function-local static, which is built on first use. A caller can
// therefore set it before any controller exists, without depending on the order in which static
// objects of different source files are initialised. The reference lets
// setScriptUpdateManagerFactory() assign to the same object the constructor reads.
ApplicationController::ScriptUpdateManagerFactory& scriptUpdateManagerFactory()
{
    static ApplicationController::ScriptUpdateManagerFactory factory;
    return factory;
}

const char kSchemaPath[] = ":/TalvixLink/TalvixLinkContent/assets/vprotocol_v3.json";
const char kBitwigDefaultSuffix[] = "/Documents/Bitwig Studio/Extensions/Talvix Controllers";
const char kCrashSummary[] = "TalvixLink crashed during the previous session (machineId: %1, sessionId: %2)";
const char kCrashFirstLine[] = "TalvixLink encountered an unexpected shutdown during the previous session.";
const char kCrashSentLine[] = "A crash report has been sent automatically.";
const char kCrashHeldNoSpaceLine[]
    = "The crash report could not be saved: the disk is full. It is saved once space is free, "
      "but lost if TalvixLink quits before then.";
const char kCrashHeldLine[] = "The crash report could not be saved (%1). TalvixLink tries again while it "
                              "runs, but it is lost if TalvixLink quits before then.";
const char kCrashNotKeptLine[] = "The crash report could not be saved (%1) and was not kept.";
const char kMissingPreviousLog[] = "(previous session log file not found)";
// One MiB above the log's own bound, as room for the line that carries the file past that bound.
// Raise it along with LogFile::kDefaultMaxBytes only if lines can grow longer than that margin.
constexpr qint64 kMaxPreviousLogBytes = LogFile::kDefaultMaxBytes + 1024 * 1024;
// The pages the window shows from the resources are a few KiB.
constexpr qint64 kMaxTextPageBytes = 1024 * 1024;
// The two ends of the range accepted for a stored DAW selection. The constructor casts the number
// it reads to BridgeManager::DAWType, so a type added beyond DAW_OSC needs the upper end moved, or
// its stored value falls outside the range.
constexpr int kLowestDawType = BridgeManager::DAW_NONE;
constexpr int kHighestDawType = BridgeManager::DAW_OSC;

// Turns a Latin-1 key constant into the QString that the settings calls take. In saveSetting() and
// loadSetting() a parameter of the same name hides this helper, so there the word means the
// caller's key.
QString key(const char* text)
{
    return QString::fromLatin1(text);
}

const char* onOff(bool enabled)
{
    return enabled ? "enabled" : "disabled";
}
} // namespace

// Has to run before the controller is constructed: the constructor looks at the factory once, and
// a factory set later does not reach a controller that already exists. An empty factory is
// accepted and means no script updater is made.
void ApplicationController::setScriptUpdateManagerFactory(ScriptUpdateManagerFactory factory)
{
    scriptUpdateManagerFactory() = std::move(factory);
}

// The order of the steps matters. Notices are hooked up before settings are touched, managers
// exist before the list, tray and quit watchers that use them, and the logging switches are
// applied before a crash report may be handed to the cloud logger. The registry refresher starts
// near the end, when its signals have their receivers.
ApplicationController::ApplicationController(bool debugMode, const QString& appVersion, QObject* parent)
    : QObject(parent)
    , m_machineId(QString::fromLatin1(QSysInfo::machineUniqueId()))
    , m_sessionId(QUuid::createUuid().toString(QUuid::WithoutBraces))
    , m_isDebugMode(debugMode)
    , m_appVersion(appVersion)
    , m_bitwigReader(new BitwigExtensionReader(this))
    , m_scriptTimeSource(QtProtocolTimeSource::shared())
{
    // Before anything here writes a setting: its failure is shown once, as a notice.
    connect(
        SettingsWriteCheck::instance(), &SettingsWriteCheck::writeFailed, this, [this](const QString& file) {
            showApplicationNotice(
                QLatin1String(kSettingsNotSavedTitle), QLatin1String(kSettingsNotSavedText).arg(file));
        });
    // The connection above only hears of later failures. One that happened before this controller
    // existed is picked up from the state SettingsWriteCheck keeps.
    if (const QString failed = SettingsWriteCheck::instance()->failedFile(); !failed.isEmpty())
        showApplicationNotice(
            QLatin1String(kSettingsNotSavedTitle), QLatin1String(kSettingsNotSavedText).arg(failed));
    for (const SettingsFileScreen::Outcome& screened : SettingsFileScreen::userSettingsOutcomes())
        showSettingsScreenNotice(screened);

    QSettings settings;
    // In debug mode the stored value is not even read, so display selection is on whatever the
    // settings say.
    m_displaySelectionEnabled
        = debugMode || StoredSettings::readBool(settings, key(kDisplaySelectionKey), false);

    qCInfo(lcController) << "=== ApplicationController Initializing ===";
    // Set before the managers are built, so that code running during their setup can already get
    // this object from create().
    s_instance = this;
    // Everything below relies on this call: the device list needs m_deviceService, and the quit
    // watchers skip any module that is not initialised by then.
    initializeManagers();

    m_deviceList = new DeviceListModel(this);
    m_deviceList->setDeviceService(m_deviceService);
    m_deviceList->setKnownDeviceRegistry(m_deviceService->knownDeviceRegistry());

    m_tray = new SystemTrayManager(this, this);
    // Both watchers fetch the quit guard from m_tray, so they must follow its creation, and both
    // read module state set up by initializeManagers().
    watchFlashForQuit();
    watchUnitsForQuit();

    // DAW_NONE serves as fallback and as lowest value. The selection is read and logged even if
    // the bridge module failed to start, but only handed on when its manager can be used.
    const int savedDaw = StoredSettings::readInt(
        settings, key(kCurrentDawKey), kLowestDawType, kLowestDawType, kHighestDawType);
    qCDebug(lcController) << "Loaded saved DAW selection:" << savedDaw;
    if (BridgeModule::instance()->isInitialized())
        BridgeModule::instance()->bridgeManager()->setDAWType(BridgeManager::DAWType(savedDaw));

    // Must come before checkPreviousCrash(), which hands its report to the same GoogleCloudLogger
    // that is switched on or off here.
    readLoggingSettings();

    // Assigned directly, without emitting reaperScriptFolderChanged. The script updater is given
    // the folder explicitly further down.
    m_reaperScriptFolder = StoredSettings::readString(settings, key(kReaperFolderKey), QString());
    qCDebug(lcController) << "Loaded Reaper script folder:" << m_reaperScriptFolder;
    // Without a stored folder the default hangs off the home directory: a home of /Users/me gives
    // /Users/me/Documents/Bitwig Studio/Extensions/Talvix Controllers.
    m_bitwigExtensionFolder = StoredSettings::readString(
        settings, key(kBitwigFolderKey), QDir::homePath() + QLatin1String(kBitwigDefaultSuffix));
    qCDebug(lcController) << "Bitwig extension folder:" << m_bitwigExtensionFolder;
    qCInfo(lcController) << "=== Talvix Link ApplicationController Started ===";

    m_integrityChecker = new FileIntegrityChecker(this);
    const QList<FileIntegrityChecker::CacheEntry> cache = m_integrityChecker->checkConsistency();
    // The count is used for the log line only; startup goes on the same way whether or not entries
    // are absent.
    const auto missing
        = std::count_if(cache.begin(), cache.end(), [](const auto& entry) { return !entry.present; });
    if (missing > 0)
        qCInfo(lcController) << "File integrity check found" << missing
                             << "missing cache files at startup. The app will re-download them as needed.";

    checkPreviousCrash();

    // Queued: the failing write may be on any thread, this one's included.
    connect(LogFileNotices::instance(), &LogFileNotices::writeFailed, this,
        &ApplicationController::onLogFileWriteFailed, Qt::QueuedConnection);
    // Covers a log that began failing before the connection above was made. The slot is called
    // directly here, which works because the tray it shows its message in was created earlier.
    if (const LogFile* log = Logger::logFile(); log && log->isFailing())
        onLogFileWriteFailed(log->fileName(), log->failureReason());

    connect(this, &ApplicationController::reaperScriptFolderChanged, this,
        &ApplicationController::evaluateScriptCompatibility);
    connect(m_bitwigReader, &BitwigExtensionReader::extensionChanged, this,
        &ApplicationController::onBitwigExtensionRead);

    // The factory may be unset, or may return null; either way the block below is skipped and the
    // controller runs without a script updater.
    if (scriptUpdateManagerFactory())
        m_scriptUpdater = scriptUpdateManagerFactory()(this);
    if (m_scriptUpdater) {
        m_scriptUpdater->setReaperScriptFolder(m_reaperScriptFolder);
        connect(m_scriptUpdater, &IScriptUpdateManager::updateStateChanged, this,
            &ApplicationController::scriptUpdateStateChanged);
        connect(m_scriptUpdater, &IScriptUpdateManager::downloadProgressChanged, this,
            &ApplicationController::scriptDownloadProgressChanged);
        // An error text is announced through the same signal as a state change, so a reader of
        // either refreshes both on scriptUpdateStateChanged.
        connect(m_scriptUpdater, &IScriptUpdateManager::errorMessageChanged, this,
            &ApplicationController::scriptUpdateStateChanged);
        connect(m_scriptUpdater, &IScriptUpdateManager::updateCompleted, this,
            &ApplicationController::onScriptUpdateCompleted);
    }

    // The registry refresh: at once from the event loop, then every 24 hours.
    m_refresher = new CompatibilityRegistryRefresher(this);
    connect(m_refresher, &CompatibilityRegistryRefresher::registryLoadFailedChanged, this,
        &ApplicationController::registryLoadFailedChanged);
    // New registry data can change the outcome for scripts, the Bitwig extension and firmware
    // alike, so all three are evaluated again even though no device or folder has changed.
    connect(m_refresher, &CompatibilityRegistryRefresher::registryUpdated, this, [this] {
        evaluateScriptCompatibility();
        evaluateBitwigCompatibility();
        evaluateFirmwareOutdatedState();
    });
    // Started after the connections above, so that its first result finds them in place.
    m_refresher->start();

    // Gives a first result from what is known now, without waiting for the refresh, which only
    // runs from the event loop.
    evaluateFirmwareOutdatedState();
    evaluateBitwigCompatibility();
}

// Brings up the schema, the device service and then the bridge, update and Kalder modules. A step
// that fails is logged and the next one still runs, so code elsewhere has to check isInitialized()
// before it uses a module's manager.
void ApplicationController::initializeManagers()
{
    qCDebug(lcController) << "Initializing core managers...";
    VProtocolCommandRegistry* schema = VProtocolCommandRegistry::instance();
    if (schema->loadSchema(QString::fromLatin1(kSchemaPath))) {
        qCDebug(lcController) << "VProtocol command registry loaded successfully";
        qCDebug(lcController) << "- Version:" << schema->version();
        qCDebug(lcController) << "- Device types:" << schema->availableDeviceTypes();
    } else {
        qCWarning(lcController) << "Failed to load VProtocol command registry from:" << kSchemaPath;
    }

    // Connected before initialize() is called further down, so that devices, scan changes and a
    // MIDI failure reported during that call already reach the controller.
    m_deviceService = new DeviceManagementService(this);
    connect(m_deviceService, &IDeviceManagementService::deviceListChanged, this,
        &ApplicationController::onDeviceListChanged);
    connect(m_deviceService, &IDeviceManagementService::deviceConnected, this,
        &ApplicationController::onManagedDeviceConnected);
    connect(m_deviceService, &IDeviceManagementService::deviceDisconnected, this,
        &ApplicationController::onManagedDeviceDisconnected);
    connect(m_deviceService, &IDeviceManagementService::deviceSerialNumberChanged, this,
        &ApplicationController::deviceSerialNumberChanged);
    connect(m_deviceService, &IDeviceManagementService::deviceMetadataChanged, this,
        &ApplicationController::availableDevicesChanged);
    connect(m_deviceService, &IDeviceManagementService::deviceNicknameChanged, this,
        &ApplicationController::deviceNicknameChanged);
    // The id is ignored because the notice names no device; only the description of what was
    // adjusted is passed to the user.
    connect(m_deviceService, &IDeviceManagementService::deviceNicknameAdjusted, this,
        [this](const QString&, const QString& adjustment) {
            showApplicationNotice(QStringLiteral("Nickname adjusted"),
                QStringLiteral("The nickname was saved with %1.").arg(adjustment));
        });
    connect(m_deviceService, &IDeviceManagementService::verifyingDeviceCountChanged, this,
        &ApplicationController::verifyingDeviceCountChanged);
    connect(m_deviceService, &IDeviceManagementService::midiInitializationFailed, this,
        &ApplicationController::onMidiInitializationFailed);
    connect(m_deviceService, &IDeviceManagementService::midiScanChanged, this,
        &ApplicationController::availableDevicesChanged);

    // The service reads both while it connects units, so they go in before it starts.
    m_deviceService->setBridgeRoleSource(BridgeModule::instance()->bridgeRoleSource());
    m_deviceService->setFirmwareUpdateFlow(UpdateModule::instance());
    // A failure is only logged. The service object stays in place, because the device list, the
    // name lookups and the destructor go on using the pointer.
    if (m_deviceService->initialize())
        qCDebug(lcController) << "DeviceManagementService initialized successfully";
    else
        qCCritical(lcController) << "Failed to initialize DeviceManagementService!";

    // Asked for after the service was initialised, and tested because there may be no such
    // registry. A change to its entries alters both the list shown and the count of incompatible
    // units, hence the two calls.
    if (ManualEndpointRegistry* manual = m_deviceService->manualEndpointRegistry()) {
        connect(manual, &ManualEndpointRegistry::entriesChanged, this, [this] {
            emit availableDevicesChanged();
            onDeviceCompatibilityChanged();
        });
    }
    // A second slot on deviceListChanged. Direct slots run in the order they were connected, so
    // onDeviceListChanged() has told the Kalder manager before the incompatible count is taken.
    // Being connected after initialize(), this slot misses list changes emitted during that call.
    connect(m_deviceService, &IDeviceManagementService::deviceListChanged, this,
        &ApplicationController::onDeviceCompatibilityChanged);
    qCDebug(lcController) << "DeviceManagementService created and initialized";

    BridgeModule* bridge = BridgeModule::instance();
    // The manager is only touched in the success branch. The controller passes itself as the host,
    // which is why the destructor has to shut each module down before it goes.
    if (bridge->initialize(this)) {
        qCDebug(lcController) << "BridgeModule initialized successfully";
        connect(bridge->bridgeManager(), &BridgeManager::bridgeSelectedDeviceIdChanged, this,
            &ApplicationController::bridgeSelectedDeviceIdChanged);
    } else {
        qCWarning(lcController) << "BridgeModule initialization failed";
    }

    UpdateModule* update = UpdateModule::instance();
    if (update->initialize(this)) {
        qCDebug(lcController) << "UpdateModule initialized successfully";
        update->loadSettings();
    } else {
        qCWarning(lcController) << "UpdateModule initialization failed";
    }

    KalderModule* kalder = KalderModule::instance();
    if (kalder->initialize(this)) {
        qCDebug(lcController) << "KalderModule initialized successfully";
        // Settings are loaded before the two connections below, so signals emitted while loading
        // are not passed on by the controller.
        kalder->loadSettings();
        connect(kalder->kalderManager(), &KalderManager::configSelectedDeviceIdChanged, this,
            &ApplicationController::configSelectedDeviceIdChanged);
        connect(kalder->kalderManager(), &KalderManager::deviceInfoMapUpdated, this,
            &ApplicationController::deviceInfoMapUpdated);
    } else {
        qCWarning(lcController) << "KalderModule initialization failed";
    }
    qCDebug(lcController) << "Core managers initialized";
}

// Gives the quit guard three callbacks to ask about a running flash, plus the signals that tell it
// to ask again. If the update module is not up, it returns without registering anything and the
// guard gets no flash activity from here.
void ApplicationController::watchFlashForQuit()
{
    UpdateModule* update = UpdateModule::instance();
    if (!update->isInitialized() || !update->manager())
        return;
    // Guarded pointers, because the callbacks live on in the guard: the destructor shuts the
    // update module down before it deletes the tray. Once an object is gone its pointer reads as
    // null and the callbacks treat that as no activity.
    QPointer<UpdateManager> manager = update->manager();
    QPointer<DfuUtilController> dfu = update->dfuController();
    QuitGuard* guard = m_tray->quitGuard();
    QuitGuard::FlashActivity activity;
    // Either source is enough. A dfu-util operation counts whatever the update step says, and the
    // three listed steps count even between operations: in STEP_BOOTING_DFU with no operation
    // running, the answer is still true. Any other step without an operation gives false.
    activity.running = [manager, dfu] {
        if (dfu && dfu->isOperationInProgress())
            return true;
        if (!manager)
            return false;
        const int step = manager->updateStep();
        return step == UpdateManager::STEP_BOOTING_DFU || step == UpdateManager::STEP_ERASING
            || step == UpdateManager::STEP_FLASHING;
    };
    // The name is worked out each time the guard asks, since the active unit can change. It
    // captures the controller itself, which deletes the tray before the device service that the
    // lookup reads.
    activity.unitName = [this] { return flashingUnitName(); };
    activity.stop = [manager] {
        if (manager)
            manager->cancelUpdate();
    };
    // Set before the signals are connected, so that the first onFlashActivityChanged() finds the
    // callbacks in place.
    guard->setFlashActivity(activity);
    connect(manager, &UpdateManager::updateStepChanged, guard, &QuitGuard::onFlashActivityChanged);
    connect(manager, &UpdateManager::isUpdatingChanged, guard, &QuitGuard::onFlashActivityChanged);
    connect(manager, &UpdateManager::activeUpdateDeviceIdChanged, guard, &QuitGuard::onFlashActivityChanged);
    // running() also depends on the DFU controller, whose operations can end without a change of
    // update step. These completion signals make the guard look again in that case.
    if (dfu) {
        connect(dfu, &DfuUtilController::flashComplete, guard, &QuitGuard::onFlashActivityChanged);
        connect(dfu, &DfuUtilController::massEraseComplete, guard, &QuitGuard::onFlashActivityChanged);
        connect(dfu, &DfuUtilController::verifyRegionComplete, guard, &QuitGuard::onFlashActivityChanged);
    }
}

// Registers two separate things with the quit guard: writes still under way to units, and edits
// not yet sent. Does nothing if the Kalder module or its manager is absent.
void ApplicationController::watchUnitsForQuit()
{
    KalderModule* kalder = KalderModule::instance();
    if (!kalder->isInitialized() || !kalder->kalderManager())
        return;
    QPointer<KalderManager> manager = kalder->kalderManager();
    QuitGuard* guard = m_tray->quitGuard();
    QuitGuard::WriteActivity writes;
    // With the manager gone this is false, and the name and lists below come back empty. That
    // matters during destruction, where the Kalder module is shut down before the tray.
    writes.running = [manager] { return manager && manager->writesInFlight(); };
    writes.unitName = [manager] { return manager ? manager->writingUnitName() : QString(); };
    guard->setWriteActivity(writes);
    QuitGuard::UnsentEdits edits;
    edits.units = [manager] { return manager ? manager->unsentEdits() : QStringList(); };
    edits.sendAll = [manager] { return manager ? manager->sendUnsentEdits() : QStringList(); };
    guard->setUnsentEdits(edits);
    // Only writes have a change signal connected. Unsent edits are looked up when the guard calls
    // units().
    connect(manager, &KalderManager::writesInFlightChanged, guard, &QuitGuard::onWriteActivityChanged);
}

// Resolves the active update id in one of three ways: a prefixed id through the device service, an
// id in DFU mode through the unit it was matched to, and otherwise through the DFU device's own
// record. An empty result means no name could be found.
QString ApplicationController::flashingUnitName() const
{
    UpdateModule* update = UpdateModule::instance();
    if (!update->isInitialized() || !update->manager())
        return {};
    const QString id = update->manager()->activeUpdateDeviceId();
    static const QString kalderPrefix = QStringLiteral("kalder:");
    // The serial in the form the unit's card shows it.
    if (id.startsWith(kalderPrefix)) {
        // For "kalder:ABC" this leaves "ABC", the id the device service knows.
        const QString unitId = id.mid(kalderPrefix.size());
        const MidiDeviceInfo device = m_deviceService ? m_deviceService->deviceInfo(unitId) : MidiDeviceInfo();
        // A record whose id differs from the one asked for means the unit is not known. The
        // separate test for an empty id catches a bare "kalder:", which a blank record could
        // otherwise appear to match.
        if (unitId.isEmpty() || device.deviceId() != unitId)
            return {};
        return DeviceRecordText::displayName(device, DeviceRecordText::Serial::AS_SHOWN);
    }
    if (id.isEmpty())
        return {};
    // A unit already in DFU mode: the name of the unit it was matched to, else the boot loader's.
    const QString serial = update->manager()->matchedKalderSerial(id);
    if (!serial.isEmpty()) {
        // The nickname is looked up by the matched key, not by the serial. With no nickname
        // stored, the text falls back to "Kalder" and the serial in its displayed form.
        const QString nickname = getNicknameForSerial(update->manager()->matchedKalderKey(id));
        return nickname.isEmpty() ? QStringLiteral("Kalder %1").arg(DeviceRecordText::serialAsShown(serial))
                                  : nickname;
    }
    return m_deviceService ? m_deviceService->dfuDeviceInfo(id).getDisplayName() : QString();
}

// Takes things down so that users go before what they use: the modules first, then the tray with
// its quit guard, the device list, the device service and the refresher. Kalder and bridge
// settings are saved explicitly while those modules are still initialised.
ApplicationController::~ApplicationController()
{
    qCInfo(lcController) << "=== ApplicationController Shutting Down ===";
    KalderModule* kalder = KalderModule::instance();
    if (kalder->isInitialized()) {
        kalder->saveSettings();
        kalder->shutdown();
        qCDebug(lcController) << "KalderModule shutdown complete";
    }
    BridgeModule* bridge = BridgeModule::instance();
    if (bridge->isInitialized()) {
        bridge->saveSettings();
        bridge->shutdown();
        qCDebug(lcController) << "BridgeModule shutdown complete";
    }
    // The update module keeps its host to save its settings when it goes; it
    // must not reach this controller after it is gone.
    UpdateModule* update = UpdateModule::instance();
    // Detached before the update module shuts down, so that the device service, which lives a
    // little longer, no longer holds it as its update flow.
    if (m_deviceService)
        m_deviceService->setFirmwareUpdateFlow(nullptr);
    if (update->isInitialized()) {
        update->shutdown();
        qCDebug(lcController) << "UpdateModule shutdown complete";
    }
    // Deleted here and not left to the parent, since the guard's flash callback uses this
    // controller and must not outlast its members. The tray is hidden first.
    if (m_tray) {
        m_tray->setVisible(false);
        delete m_tray;
        m_tray = nullptr;
    }
    // The list was given the device service and its known-device registry, so it has to go before
    // the service is deleted below.
    delete m_deviceList;
    m_deviceList = nullptr;
    if (m_deviceService) {
        // The bridge module that supplied this source has already been shut down, so the link is
        // cut before the service runs its own shutdown.
        m_deviceService->setBridgeRoleSource(nullptr);
        m_deviceService->shutdown();
        delete m_deviceService;
        m_deviceService = nullptr;
    }
    // Deleted while the controller's members still exist; left to QObject's child cleanup, it
    // would go only after they had been destroyed.
    if (m_refresher) {
        delete m_refresher;
        m_refresher = nullptr;
    }
    // Cleared only if it still names this object, so that destroying one controller does not drop
    // the entry of another that replaced it.
    if (s_instance == this)
        s_instance = nullptr;
}

// Hands QML the controller that the constructor registered. It creates nothing: before
// construction or after destruction the result is null, with a warning in the log.
ApplicationController* ApplicationController::create(QQmlEngine*, QJSEngine*)
{
    if (!s_instance)
        qCWarning(lcController)
            << "ApplicationController::create() called but singleton already instantiated via "
               "qmlRegisterSingletonInstance";
    return s_instance;
}

IDeviceManagementService* ApplicationController::deviceManagementService() const
{
    return m_deviceService;
}

DfuUtilController* ApplicationController::dfuController() const
{
    return UpdateModule::instance()->dfuController();
}

// Reached through a queued signal and by a direct call from the constructor. It keeps the text for
// the window and also sends it to the tray; a later failure replaces the earlier text. All three
// values go into one arg() call, which fills them in a single pass, so a "%3" inside a path or
// reason is not taken for a placeholder.
void ApplicationController::onLogFileWriteFailed(const QString& fileName, const QString& reason)
{
    // A file that never opened (a read-only folder) is not written again in this run.
    const LogFile* log = Logger::logFile();
    // The message that no log is kept needs a log object that is not open. An open file, or no log
    // object at all, gets the text about logging resuming.
    const QString outcome = log && !log->isOpen()
        ? QStringLiteral("The application keeps working; this run keeps no log file.")
        : QStringLiteral("The application keeps working; logging resumes by itself once the disk has "
                         "space again.");
    // Shown to the user: no secret, whatever the path or the reason holds.
    m_logWriteProblem = UrlRedaction::forText(QStringLiteral("Talvix Link cannot write its log file %1 (%2). %3")
                                                  .arg(QDir::toNativeSeparators(fileName), reason, outcome));
    emit logWriteProblemChanged();
    showNotification(QStringLiteral("Log file cannot be written"), m_logWriteProblem, NOTIFY_ERROR);
}

// Clears the text only. The next failed write that is reported fills it again.
void ApplicationController::dismissLogWriteProblem()
{
    if (m_logWriteProblem.isEmpty())
        return;
    m_logWriteProblem.clear();
    emit logWriteProblemChanged();
}

// The notification type has no influence: NOTIFY_ERROR is shown in the same way and for the same
// time as NOTIFY_INFO. Put variable text in the message, since that is the part passed through
// UrlRedaction here.
void ApplicationController::showNotification(const QString& title, const QString& message, NotificationType)
{
    // Modules pass on what a peer, a file or dfu-util said: no secret in the tray.
    if (m_tray)
        m_tray->showMessage(title, UrlRedaction::forText(message), kNotificationMs);
}

// Overload for callers that pass the type as a plain number. The number is dropped and the message
// goes on as NOTIFY_INFO; passing a NotificationType selects the overload above.
void ApplicationController::showNotification(const QString& title, const QString& message, int)
{
    showNotification(title, message, NOTIFY_INFO);
}

// setValue() alone does not tell whether the value reached the store, so the result comes from
// commit(). The success line is logged only after that.
bool ApplicationController::saveSetting(const QString& key, const QVariant& value)
{
    QSettings settings;
    settings.setValue(key, value);
    if (!SettingsWriteCheck::commit(settings, key))
        return false;
    qCDebug(lcController) << "Setting saved:" << key;
    return true;
}

// The default is used only when the key is absent. A stored value of an unexpected type is
// returned as it is, unlike the typed StoredSettings reads used elsewhere here, so the caller has
// to check it.
QVariant ApplicationController::loadSetting(const QString& key, const QVariant& defaultValue) const
{
    QSettings settings;
    return settings.value(key, defaultValue);
}

// Reads both switches and applies them to the cloud logger in one go. With nothing stored, metrics
// are on and debug logs are off.
void ApplicationController::readLoggingSettings()
{
    QSettings settings;
    m_metricsEnabled = StoredSettings::readBool(settings, key(kMetricsEnabledKey), true);
    m_debugLogsEnabled = StoredSettings::readBool(settings, key(kDebugLogsEnabledKey), false);
    GoogleCloudLogger::instance()->setEnabled(m_metricsEnabled);
    GoogleCloudLogger::instance()->setDebugLogsEnabled(m_debugLogsEnabled);
    qCInfo(lcController).noquote() << "Logging metrics:" << onOff(m_metricsEnabled)
                                   << "| debug logs:" << onOff(m_debugLogsEnabled);
}

// Applies the change at once and for this run, even if it cannot be stored, since the result of
// commit() does not stop it. An unchanged value returns early, without a write or a signal.
void ApplicationController::setMetricsEnabled(bool enabled)
{
    if (enabled == m_metricsEnabled)
        return;
    m_metricsEnabled = enabled;
    QSettings settings;
    settings.setValue(key(kMetricsEnabledKey), enabled);
    SettingsWriteCheck::commit(settings, key(kMetricsEnabledKey));
    GoogleCloudLogger::instance()->setEnabled(enabled);
    // Debug logs do not stay on without metrics. With both on, turning metrics off emits
    // debugLogsEnabledChanged(false) first and metricsEnabledChanged(false) after it. Turning
    // metrics on again leaves debug logs off.
    if (!enabled && m_debugLogsEnabled)
        setDebugLogsEnabled(false);
    emit metricsEnabledChanged(enabled);
}

void ApplicationController::setDebugLogsEnabled(bool enabled)
{
    if (enabled == m_debugLogsEnabled)
        return;
    m_debugLogsEnabled = enabled;
    QSettings settings;
    settings.setValue(key(kDebugLogsEnabledKey), enabled);
    SettingsWriteCheck::commit(settings, key(kDebugLogsEnabledKey));
    GoogleCloudLogger::instance()->setDebugLogsEnabled(enabled);
    emit debugLogsEnabledChanged(enabled);
}

// Tells a crash by a mark in the settings: each start sets it to false, so a start that finds
// false follows a run that did not record a clean exit. A missing mark reads as true, so a first
// start reports no crash. Should run once per start, because a second call would find the false
// written by the first.
void ApplicationController::checkPreviousCrash()
{
    QSettings settings;
    // Has to be read before the mark is overwritten below, or each start would look like one after
    // a crash.
    const bool cleanExit = StoredSettings::readBool(settings, key(kCleanExitKey), true);
    // Taken at every start: the note speaks for the run just before this one only.
    const bool unrecordedCleanExit = CleanExitRecord::takeUnrecordedCleanExit();
    settings.setValue(key(kCleanExitKey), false);
    if (!SettingsWriteCheck::commit(settings, key(kCleanExitKey))) {
        // The last run's mark still counts where a run that quit in order
        // without writing its clean exit leaves a note (taken above); without
        // a run folder for that note, a store that cannot be written tells
        // nothing of how the last run ended.
        const bool lastRunKnown = !CleanExitRecord::notePath().isEmpty();
        qCWarning(lcController).noquote()
            << "Cannot record this session in the settings file; a crash of"
            << (lastRunKnown ? QStringLiteral("this session") : QStringLiteral("the previous session"))
            << "cannot be told";
        if (!lastRunKnown)
            return;
    }
    if (cleanExit)
        return;
    // The mark says false, but the note shows that the last run quit in order and merely failed to
    // store it, so this is not treated as a crash.
    if (unrecordedCleanExit) {
        qCInfo(lcController)
            << "The previous session quit in order but could not record it in the settings file; "
               "no crash is reported";
        return;
    }

    qCCritical(lcController) << "Previous session did not exit cleanly — crash detected!";
    const QString logPath = QStandardPaths::writableLocation(QStandardPaths::AppDataLocation)
        + QLatin1Char('/') + QLatin1String(kPreviousLogFile);
    // This text stays if the log could not be opened. Any other read failure puts its error text
    // in brackets instead, so a report is made in each case, with or without the log itself.
    QString crashLog = QString::fromLatin1(kMissingPreviousLog);
    // The file rotates past its bound within a run, so it holds at most that and a line.
    const BoundedRead::FileRead log = BoundedRead::readFile(logPath, kMaxPreviousLogBytes);
    if (log.ok())
        crashLog = QString::fromUtf8(log.bytes);
    else if (log.status != BoundedRead::FileRead::Status::NotOpened)
        crashLog = QStringLiteral("(%1)").arg(log.error);
    const QString summary = QString::fromLatin1(kCrashSummary).arg(m_machineId, m_sessionId);
    const GoogleCloudLogger::CrashReportOutcome outcome
        = GoogleCloudLogger::instance()->logCrashReport(summary, crashLog);
    m_previousCrashDetected = true;
    // Only a report that is on its way may be claimed as sent; one the disk
    // could not take is told here, where the user sees it, not only in a log
    // that could not be written either, and by its cause: only a full disk
    // frees up by itself.
    m_crashMessage = QString::fromLatin1(kCrashFirstLine);
    using Report = GoogleCloudLogger::CrashReport;
    const QString reason = outcome.error.text;
    // The test for a full disk must come before the plain Held test, or that case would get the
    // general wording. An outcome that matches none of the branches leaves only the first line,
    // which claims nothing about the report.
    if (outcome.report == Report::Sending)
        m_crashMessage += QLatin1Char('\n') + QString::fromLatin1(kCrashSentLine);
    else if (outcome.report == Report::Held && outcome.error.noSpace())
        m_crashMessage += QLatin1Char('\n') + QString::fromLatin1(kCrashHeldNoSpaceLine);
    else if (outcome.report == Report::Held)
        m_crashMessage += QLatin1Char('\n') + QString::fromLatin1(kCrashHeldLine).arg(reason);
    else if (outcome.report == Report::NotKept)
        m_crashMessage += QLatin1Char('\n') + QString::fromLatin1(kCrashNotKeptLine).arg(reason);
    emit crashDetectedChanged();
}

void ApplicationController::showSettingsScreenNotice(const SettingsFileScreen::Outcome& screened)
{
    showApplicationNotice(QLatin1String(kSettingsSetAsideTitle), SettingsFileScreen::noticeText(screened));
}

// Adds to a queue whose first entry is the current notice. Several can pile up during
// construction, and each waits until the ones before it are dismissed.
void ApplicationController::showApplicationNotice(const QString& title, const QString& noticeText)
{
    // Shown to the user: no secret, whatever a peer or a file put in it.
    const QString text = UrlRedaction::forText(noticeText);
    qCWarning(lcController).noquote() << "Notice:" << title << "-" << text;
    m_notices.append({ title, text });
    // Only a notice that enters an empty queue changes the current one. With one waiting, a second
    // is added silently, and dismissNotice() announces it when it moves to the front.
    if (m_notices.size() == 1)
        emit noticeChanged();
}

void ApplicationController::dismissNotice()
{
    if (m_notices.isEmpty())
        return;
    // The signal is emitted even when the queue becomes empty, so that the window can stop showing
    // a notice.
    m_notices.removeFirst();
    emit noticeChanged();
}

// Clears what is shown, nothing more: the crash report and the mark in the settings are left as
// they are.
void ApplicationController::dismissCrashNotification()
{
    if (!m_previousCrashDetected)
        return;
    m_previousCrashDetected = false;
    m_crashMessage.clear();
    emit crashDetectedChanged();
}

// Without a refresher, the answer comes from whether the registry itself holds loaded data.
bool ApplicationController::registryLoadFailed() const
{
    return m_refresher ? m_refresher->registryLoadFailed() : !CompatibilityRegistry::instance()->isLoaded();
}

void ApplicationController::onDeviceListChanged(const QList<MidiDeviceInfo>& devices)
{
    qCDebug(lcController) << "Device list changed, count:" << devices.size();
    // The Kalder manager is told before availableDevicesChanged goes out, so whoever reacts to
    // that signal finds it already informed of the new list.
    if (KalderModule::instance()->isInitialized())
        KalderModule::instance()->kalderManager()->onDeviceListChanged();
    emit availableDevicesChanged();
}

// Emits all three values without comparing them with earlier ones, so receivers must accept
// repeats. With two units connected it sends 2 and then true.
void ApplicationController::emitConnectionCounts()
{
    emit connectedKalderCountChanged(connectedKalderCount());
    emit kalderConnectionChanged(connectedKalderCount() > 0);
    emit incompatibleKalderCountChanged(incompatibleKalderCount());
}

// Counts go out before deviceConnectedToUI, so a receiver of that signal already has the new
// totals. The evaluations follow because a newly connected unit can change each outcome.
void ApplicationController::onManagedDeviceConnected(const QString& persistentId)
{
    qCInfo(lcController) << "Device connected post-handshake (from service):" << persistentId;
    emitConnectionCounts();
    emit deviceConnectedToUI(persistentId);
    evaluateScriptCompatibility();
    evaluateBitwigCompatibility();
    evaluateFirmwareOutdatedState();
}

// Counts and evaluations run again as on connecting, since the unit that left may have been the
// reason for a warning.
void ApplicationController::onManagedDeviceDisconnected(const QString& persistentId)
{
    qCInfo(lcController) << "Device disconnected (from service):" << persistentId;
    emitConnectionCounts();
    evaluateScriptCompatibility();
    evaluateBitwigCompatibility();
    evaluateFirmwareOutdatedState();
    qCInfo(lcController) << "Device disconnected:" << persistentId;
}

void ApplicationController::onMidiInitializationFailed()
{
    qCCritical(lcController) << "MIDI initialization failed — notifying UI to prompt restart.";
    // Set before the signal so that a reader woken by it sees the failure. The flag is not reset
    // in this slot, in keeping with the restart the user is asked for.
    m_midiInitFailed = true;
    emit midiInitFailedChanged();
}

// Runs on each change of the device list and of the manual entries. The count is sent even if it
// is the same as before.
void ApplicationController::onDeviceCompatibilityChanged()
{
    const int incompatible = incompatibleKalderCount();
    qCInfo(lcController) << "Device compatibility changed — incompatible count:" << incompatible;
    emit incompatibleKalderCountChanged(incompatible);
    evaluateFirmwareOutdatedState();
}

QString ApplicationController::localFileFromUrl(const QUrl& url) const
{
    // The leading :: selects the free function. Without it the name would resolve to this method,
    // which would call itself without end.
    return ::localFileFromUrl(url);
}

QUrl ApplicationController::urlFromLocalFile(const QString& path) const
{
    // Qualified for the same reason as in localFileFromUrl().
    return ::urlFromLocalFile(path);
}

// An empty path is refused outright. A symbolic link to a folder counts as a folder, because
// isDir() follows links.
bool ApplicationController::isExistingFolder(const QString& path) const
{
    return !path.isEmpty() && QFileInfo(path).isDir();
}

QString ApplicationController::licencePageText() const
{
    return readUtf8Text(key(kLicencePagePath));
}

// Reads at most kMaxTextPageBytes. On a failed read the caller gets an empty string, not part of
// the text, and the cause goes to the log. Bytes that are not valid UTF-8 become replacement
// characters and do not fail the read.
QString ApplicationController::readUtf8Text(const QString& path)
{
    const BoundedRead::FileRead read = BoundedRead::readFile(path, kMaxTextPageBytes);
    if (!read.ok()) {
        qCWarning(lcController).noquote() << "Cannot read" << path << "-" << read.error;
        return {};
    }
    return QString::fromUtf8(read.bytes);
}
