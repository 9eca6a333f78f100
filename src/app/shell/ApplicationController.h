/*
 * Gives the QML views one QObject to bind to and the modules one host to call back into. A getter
 * either returns a member kept here or asks the device service or a module, and the signal named
 * after NOTIFY makes the bindings read it again, so state has to be written before its signal goes
 * out. The modules come in from the other side, through the three host interfaces, for the device
 * service, notifications and settings. Script compatibility is held in one ScriptKindState for
 * each script kind, and window notices wait in a queue whose head is on show.
 */
#pragma once

#include "app/settings/SettingsFileScreen.h"
#include "app/shell/IScriptUpdateManager.h"
#include "app/shell/ScriptRating.h"
#include "bridge/manager/IBridgeModuleHost.h"
#include "config/IKalderModuleHost.h"
#include "device/protocol/IProtocolTimeSource.h"
#include "midi/MidiDeviceInfo.h"
#include "update/IUpdateModuleHost.h"

#include <QObject>
#include <QPointer>
#include <QUrl>
#include <QVariantList>
#include <QVariantMap>

#include <functional>
#include <memory>

// Forward declarations are enough here because the header holds these classes only by pointer. The
// six that are also property types have a Q_MOC_INCLUDE in the class, since the code moc generates
// for a pointer property needs the complete type. A new property of such a type needs its own
// Q_MOC_INCLUDE too.
class BitwigExtensionReader;
class BridgeModule;
class CompatibilityRegistryRefresher;
class DAWInstallationModel;
class DeviceListModel;
class DeviceManagementService;
class DeviceThreadController;
class FileIntegrityChecker;
class KalderManager;
class KnownDeviceRegistry;
class QJSEngine;
class QQmlEngine;
class SystemTrayManager;
class UpdateModule;

// The centre of the application: owns the device service and what the views
// need, hosts the bridge, firmware-update and configuration modules, keeps the
// settings that belong to no module, reports a crashed previous run, keeps the
// compatibility registry fresh and is the views' "ApplicationController".
class ApplicationController : public QObject,
                              public IBridgeModuleHost,
                              public IUpdateModuleHost,
                              public IKalderModuleHost
{
    Q_OBJECT
    Q_MOC_INCLUDE("app/shell/SystemTrayManager.h")
    Q_MOC_INCLUDE("bridge/manager/BridgeModule.h")
    Q_MOC_INCLUDE("config/KalderManager.h")
    Q_MOC_INCLUDE("device/service/DeviceListModel.h")
    Q_MOC_INCLUDE("device/service/KnownDeviceRegistry.h")
    Q_MOC_INCLUDE("update/firmware/UpdateModule.h")
    Q_PROPERTY(bool isMasterMode READ isMasterMode NOTIFY masterModeChanged)
    Q_PROPERTY(QVariantList availableDevices READ availableDevices NOTIFY availableDevicesChanged)
    Q_PROPERTY(QString deviceSerialNumber READ deviceSerialNumber NOTIFY deviceSerialNumberChanged)
    Q_PROPERTY(
        QString deviceNickname READ deviceNickname WRITE setDeviceNickname NOTIFY deviceNicknameChanged)
    Q_PROPERTY(int connectedKalderCount READ connectedKalderCount NOTIFY connectedKalderCountChanged)
    Q_PROPERTY(bool isKalderConnected READ isKalderConnected NOTIFY kalderConnectionChanged)
    Q_PROPERTY(int incompatibleKalderCount READ incompatibleKalderCount NOTIFY incompatibleKalderCountChanged)
    Q_PROPERTY(bool hasIncompatibleKalder READ hasIncompatibleKalder NOTIFY incompatibleKalderCountChanged)
    Q_PROPERTY(bool hasOutdatedKalder READ hasOutdatedKalder NOTIFY outdatedKalderChanged)
    Q_PROPERTY(int verifyingDeviceCount READ verifyingDeviceCount NOTIFY verifyingDeviceCountChanged)
    Q_PROPERTY(KnownDeviceRegistry* knownDeviceRegistry READ knownDeviceRegistry CONSTANT)
    Q_PROPERTY(UpdateModule* updateModule READ updateModule CONSTANT)
    Q_PROPERTY(BridgeModule* bridgeModule READ bridgeModule CONSTANT)
    Q_PROPERTY(SystemTrayManager* systemTray READ systemTray CONSTANT)
    Q_PROPERTY(DeviceListModel* deviceList READ deviceList CONSTANT)
    Q_PROPERTY(KalderManager* kalderManager READ kalderManager CONSTANT)
    Q_PROPERTY(QString configSelectedDeviceId READ configSelectedDeviceId WRITE setConfigSelectedDeviceId
            NOTIFY configSelectedDeviceIdChanged)
    Q_PROPERTY(QString bridgeSelectedDeviceId READ bridgeSelectedDeviceId WRITE setBridgeSelectedDeviceId
            NOTIFY bridgeSelectedDeviceIdChanged)
    Q_PROPERTY(bool metricsEnabled READ metricsEnabled WRITE setMetricsEnabled NOTIFY metricsEnabledChanged)
    Q_PROPERTY(
        bool debugLogsEnabled READ debugLogsEnabled WRITE setDebugLogsEnabled NOTIFY debugLogsEnabledChanged)
    Q_PROPERTY(QString machineId READ machineId CONSTANT)
    Q_PROPERTY(QString sessionId READ sessionId CONSTANT)
    Q_PROPERTY(bool previousCrashDetected READ previousCrashDetected NOTIFY crashDetectedChanged)
    Q_PROPERTY(QString crashMessage READ crashMessage NOTIFY crashDetectedChanged)
    Q_PROPERTY(bool midiInitFailed READ midiInitFailed NOTIFY midiInitFailedChanged)
    Q_PROPERTY(QString logWriteProblem READ logWriteProblem NOTIFY logWriteProblemChanged)
    Q_PROPERTY(QString reaperScriptFolder READ reaperScriptFolder WRITE setReaperScriptFolder NOTIFY
            reaperScriptFolderChanged)
    Q_PROPERTY(QString appVersion READ appVersion CONSTANT)
    Q_PROPERTY(bool isDebugMode READ isDebugMode CONSTANT)
    Q_PROPERTY(bool displaySelectionEnabled READ displaySelectionEnabled CONSTANT)
    Q_PROPERTY(bool hasAbletonScriptIncompatibility READ hasAbletonScriptIncompatibility NOTIFY
            scriptCompatibilityChanged)
    Q_PROPERTY(bool hasReaperScriptIncompatibility READ hasReaperScriptIncompatibility NOTIFY
            scriptCompatibilityChanged)
    Q_PROPERTY(bool hasAbletonScriptOutdated READ hasAbletonScriptOutdated NOTIFY scriptCompatibilityChanged)
    Q_PROPERTY(bool hasReaperScriptOutdated READ hasReaperScriptOutdated NOTIFY scriptCompatibilityChanged)
    Q_PROPERTY(QString abletonCompatibilityDiagnostic READ abletonCompatibilityDiagnostic NOTIFY
            scriptCompatibilityChanged)
    Q_PROPERTY(QString reaperCompatibilityDiagnostic READ reaperCompatibilityDiagnostic NOTIFY
            scriptCompatibilityChanged)
    Q_PROPERTY(bool hasAbletonScriptUpdateAvailable READ hasAbletonScriptUpdateAvailable NOTIFY
            scriptCompatibilityChanged)
    Q_PROPERTY(bool hasReaperScriptUpdateAvailable READ hasReaperScriptUpdateAvailable NOTIFY
            scriptCompatibilityChanged)
    Q_PROPERTY(
        QString abletonScriptUpdateVersion READ abletonScriptUpdateVersion NOTIFY scriptCompatibilityChanged)
    Q_PROPERTY(
        QString reaperScriptUpdateVersion READ reaperScriptUpdateVersion NOTIFY scriptCompatibilityChanged)
    Q_PROPERTY(QString bitwigExtensionFolder READ bitwigExtensionFolder NOTIFY bitwigExtensionFolderChanged)
    Q_PROPERTY(bool hasBitwigExtensionIncompatibility READ hasBitwigExtensionIncompatibility NOTIFY
            bitwigCompatibilityChanged)
    Q_PROPERTY(
        bool hasBitwigExtensionOutdated READ hasBitwigExtensionOutdated NOTIFY bitwigCompatibilityChanged)
    Q_PROPERTY(QString bitwigCompatibilityDiagnostic READ bitwigCompatibilityDiagnostic NOTIFY
            bitwigCompatibilityChanged)
    Q_PROPERTY(bool hasBitwigExtensionUpdateAvailable READ hasBitwigExtensionUpdateAvailable NOTIFY
            bitwigCompatibilityChanged)
    Q_PROPERTY(QString bitwigExtensionUpdateVersion READ bitwigExtensionUpdateVersion NOTIFY
            bitwigCompatibilityChanged)
    Q_PROPERTY(bool scriptUpdateInProgress READ scriptUpdateInProgress NOTIFY scriptUpdateStateChanged)
    Q_PROPERTY(double scriptDownloadProgress READ scriptDownloadProgress NOTIFY scriptDownloadProgressChanged)
    Q_PROPERTY(QString scriptUpdateErrorMessage READ scriptUpdateErrorMessage NOTIFY scriptUpdateStateChanged)
    Q_PROPERTY(QString activeScriptUpdateType READ activeScriptUpdateType NOTIFY scriptUpdateStateChanged)
    Q_PROPERTY(bool registryLoadFailed READ registryLoadFailed NOTIFY registryLoadFailedChanged)
    Q_PROPERTY(QString noticeTitle READ noticeTitle NOTIFY noticeChanged)
    Q_PROPERTY(QString noticeText READ noticeText NOTIFY noticeChanged)

public:
    // The views' enumeration; nothing reads or writes it.
    enum DAWType { DAW_NONE = 0, DAW_PROTOOLS = 1, DAW_LOGIC = 2, DAW_QLAB = 3 };
    // Q_ENUM puts the enumerator names into the meta-object, which is what lets QML and debug
    // output use them by name. It has to follow the enum's definition.
    Q_ENUM(DAWType)

    static constexpr const char* kCleanExitKey = "app/cleanExit";
    static constexpr const char* kCurrentDawKey = "app/currentDAW";
    static constexpr const char* kMetricsEnabledKey = "logging/metricsEnabled";
    static constexpr const char* kDebugLogsEnabledKey = "logging/debugLogsEnabled";
    static constexpr const char* kReaperFolderKey = "reaper/scriptFolder";
    static constexpr const char* kBitwigFolderKey = "bitwig/extensionFolder";
    static constexpr const char* kDisplaySelectionKey = "displaySelectionEnabled";
    static constexpr const char* kPreviousLogFile = "talvix_link.log.1";
    // One axis name for each script kind, in step with m_ableton, m_reaper and m_bitwig.
    // updateAvailable and updateVersion take such a name as a plain string, so a misspelt one
    // compiles without complaint.
    static constexpr const char* kAbletonAxis = "firmware_ableton_script";
    static constexpr const char* kReaperAxis = "firmware_reaper_script";
    static constexpr const char* kBitwigAxis = "firmware_bitwig_script";
    static constexpr const char* kLicencePagePath = ":/TalvixLink/TalvixLinkContent/assets/LICENCE.html";
    // Milliseconds, so 3000 is three seconds.
    static constexpr int kNotificationMs = 3000;
    static constexpr const char* kSettingsNotSavedTitle = "Settings Not Saved";
    // %1 is a place marker for QString::arg, to be filled with the path of the settings file.
    // Shown without arg, the text would put a literal %1 before the user. The two line breaks
    // after it set the path apart from the advice.
    static constexpr const char* kSettingsNotSavedText
        = "TalvixLink cannot write its settings file:\n%1\n\nChanges made now are lost when the application "
          "quits. Make the file and its folder writable, then change the setting again.";
    static constexpr const char* kSettingsSetAsideTitle = "Settings File Damaged";

    // Makes the script updater; without one, script updates are refused.
    using ScriptUpdateManagerFactory = std::function<IScriptUpdateManager*(QObject* parent)>;
    // Static, so a factory can be handed over before any controller exists. The parent passed to
    // the factory lets it tie the updater to the QObject tree, which matters because
    // m_scriptUpdater is a raw pointer and deletes nothing by itself.
    static void setScriptUpdateManagerFactory(ScriptUpdateManagerFactory factory);

    ApplicationController(bool debugMode, const QString& appVersion, QObject* parent = nullptr);
    ~ApplicationController() override;

    // Hands out s_instance as it stands and makes nothing. A caller that may run outside the
    // controller's lifetime has to be ready for null.
    static ApplicationController* instance() { return s_instance; }
    // The whole text of a file or resource read as UTF-8; empty, with a warning, when unreadable.
    static QString readUtf8Text(const QString& path);
    // Has the signature Qt expects of a function that provides a QML singleton: the engine calls
    // it with itself in both roles, as QQmlEngine and as QJSEngine, so neither parameter can be
    // dropped even if one goes unused.
    static ApplicationController* create(QQmlEngine* qmlEngine, QJSEngine* jsEngine);

    // Module hosts.
    IDeviceManagementService* deviceManagementService() const override;
    DfuUtilController* dfuController() const override;
    // The host interfaces declare both forms, one with the enum and one with a plain int, and this
    // class answers both. Overload resolution picks by the argument's type: a NotificationType
    // value lands here, while an int lands in the next one.
    void showNotification(const QString& title, const QString& message, NotificationType type) override;
    void showNotification(const QString& title, const QString& message, int type) override;
    bool saveSetting(const QString& key, const QVariant& value) override;
    QVariant loadSetting(const QString& key, const QVariant& defaultValue) const override;

    bool isMasterMode() const { return m_isMasterMode; }
    QVariantList availableDevices() const;
    QString deviceSerialNumber() const;
    QString deviceNickname() const;
    void setDeviceNickname(const QString& nickname);
    int connectedKalderCount() const;
    // Worked out from the count at each call, so 2 gives true and 0 gives false and the two cannot
    // disagree. The property has a signal of its own, though: when the count goes from 0 to 1,
    // kalderConnectionChanged has to go out as well as connectedKalderCountChanged, or bindings to
    // this one keep the old value.
    bool isKalderConnected() const { return connectedKalderCount() > 0; }
    int incompatibleKalderCount() const;
    // Shares incompatibleKalderCountChanged with the count it is derived from, so one signal
    // refreshes both properties.
    bool hasIncompatibleKalder() const { return incompatibleKalderCount() > 0; }
    bool hasOutdatedKalder() const { return m_hasOutdatedKalder; }
    int verifyingDeviceCount() const;
    KnownDeviceRegistry* knownDeviceRegistry() const;
    UpdateModule* updateModule() const;
    BridgeModule* bridgeModule() const;
    // systemTray and deviceList are CONSTANT properties: a binding reads the pointer and is not
    // told of a later change. Both members therefore have to be set before the first view reads
    // them, or that view stays with null.
    SystemTrayManager* systemTray() const { return m_tray; }
    DeviceListModel* deviceList() const { return m_deviceList; }
    KalderManager* kalderManager() const;
    QString configSelectedDeviceId() const;
    void setConfigSelectedDeviceId(const QString& id);
    QString bridgeSelectedDeviceId() const;
    void setBridgeSelectedDeviceId(const QString& id);
    bool metricsEnabled() const { return m_metricsEnabled; }
    void setMetricsEnabled(bool enabled);
    bool debugLogsEnabled() const { return m_debugLogsEnabled; }
    void setDebugLogsEnabled(bool enabled);
    QString machineId() const { return m_machineId; }
    QString sessionId() const { return m_sessionId; }
    bool previousCrashDetected() const { return m_previousCrashDetected; }
    QString crashMessage() const { return m_crashMessage; }
    bool midiInitFailed() const { return m_midiInitFailed; }
    // What the user is told when the log file cannot be written; empty once dismissed.
    QString logWriteProblem() const { return m_logWriteProblem; }
    QString reaperScriptFolder() const { return m_reaperScriptFolder; }
    void setReaperScriptFolder(const QString& folder);
    QString appVersion() const { return m_appVersion; }
    bool isDebugMode() const { return m_isDebugMode; }
    // A CONSTANT property, so a change made while views are open would not reach them; the value
    // has to be settled before they load.
    bool displaySelectionEnabled() const { return m_displaySelectionEnabled; }
    // The incompatible, outdated and diagnostic getters copy fields of the three state records and
    // work nothing out. Whoever changes a record has to send the matching signal:
    // scriptCompatibilityChanged for m_ableton and m_reaper, bitwigCompatibilityChanged for
    // m_bitwig.
    bool hasAbletonScriptIncompatibility() const { return m_ableton.incompatible; }
    bool hasReaperScriptIncompatibility() const { return m_reaper.incompatible; }
    bool hasAbletonScriptOutdated() const { return m_ableton.outdated; }
    bool hasReaperScriptOutdated() const { return m_reaper.outdated; }
    QString abletonCompatibilityDiagnostic() const { return m_ableton.diagnostic; }
    QString reaperCompatibilityDiagnostic() const { return m_reaper.diagnostic; }
    bool hasAbletonScriptUpdateAvailable() const;
    bool hasReaperScriptUpdateAvailable() const;
    QString abletonScriptUpdateVersion() const;
    QString reaperScriptUpdateVersion() const;
    QString bitwigExtensionFolder() const { return m_bitwigExtensionFolder; }
    bool hasBitwigExtensionIncompatibility() const { return m_bitwig.incompatible; }
    bool hasBitwigExtensionOutdated() const { return m_bitwig.outdated; }
    QString bitwigCompatibilityDiagnostic() const { return m_bitwig.diagnostic; }
    bool hasBitwigExtensionUpdateAvailable() const;
    QString bitwigExtensionUpdateVersion() const;
    bool scriptUpdateInProgress() const;
    double scriptDownloadProgress() const;
    QString scriptUpdateErrorMessage() const;
    QString activeScriptUpdateType() const;
    bool registryLoadFailed() const;
    // The application notice on show, empty when none.
    QString noticeTitle() const { return m_notices.isEmpty() ? QString() : m_notices.first().first; }
    // Title and text come from the same pair, the head of the queue, so they match as long as both
    // are read between two changes of m_notices. The emptiness test is needed because first() on
    // an empty list is not allowed.
    QString noticeText() const { return m_notices.isEmpty() ? QString() : m_notices.first().second; }
    // A notice of the whole window, shown until the user dismisses it; later ones wait their turn.
    void showApplicationNotice(const QString& title, const QString& text);
    // What the start-up screen of the settings file left out or set aside.
    void showSettingsScreenNotice(const SettingsFileScreen::Outcome& screened);

    // Start-up hands over the process's installation model (not owned).
    void setDawInstallationModel(DAWInstallationModel* model);
    // The firmware of the first authenticated, compatible controller; empty when none.
    QString connectedFirmwareVersion() const;
    // Neither a slot nor Q_INVOKABLE, unlike readReaperScripts, so C++ can call it but QML cannot.
    // The Bitwig slot open to the views is getAnnotatedBitwigExtensions.
    QVariantList readBitwigExtensions(const QString& folderPath) const;
    // Out of reach of QML for the same reason: it hands out a raw pointer to a device's
    // controller. The result can be null and has to be tested.
    DeviceThreadController* deviceController(const QString& persistentId) const;

    void evaluateScriptCompatibility();
    void evaluateBitwigCompatibility();
    void evaluateFirmwareOutdatedState();

    CompatibilityRegistryRefresher* registryRefresher() const { return m_refresher; }
    // Tests point the Bitwig reader at another unzip program.
    void setUnzipProgram(const QString& program);
    BitwigExtensionReader* bitwigExtensionReader() const { return m_bitwigReader; }
    // Tests run the unzip time-out and the hold of refusals on a virtual clock.
    void setScriptTimeSource(std::shared_ptr<IProtocolTimeSource> timeSource);
    // How long a refusal of the controller's own stays in scriptUpdateErrorMessage.
    static constexpr int kRefusalHoldMs = 6000;
    static constexpr const char* kReaperFolderMissing
        = "The Reaper scripts folder does not exist. Choose it on the Reaper page.";

public slots:
    // Being public slots, these methods are in the meta-object and can be called from QML.
    // Renaming one or changing its parameters breaks the QML that calls it only at run time, not
    // at compile time.
    void dismissCrashNotification();
    void dismissLogWriteProblem();
    void dismissNotice();
    void refreshDeviceList();
    QString getDeviceDisplayName(const QString& persistentId) const;
    QString getNicknameForSerial(const QString& serialNumber) const;
    void setNicknameForSerial(const QString& serialNumber, const QString& nickname);
    QString getInputPortForDevice(const QString& persistentId) const;
    QString getOutputPortForDevice(const QString& persistentId) const;
    QVariantMap getDeviceInfoMap(const QString& persistentId) const;
    QVariantList trackedDevices() const;
    QVariantList availableMidiPairs() const;
    // moc registers a default argument as a second, shorter signature, so QML may call this with
    // five arguments or with six. The short form leaves transportType empty.
    void addManualEndpoint(const QString& alias, const QString& inputPortName, const QString& outputPortName,
        int inputUniqueId, int outputUniqueId, const QString& transportType = QString());
    void removeManualEndpoint(const QString& persistentId);
    bool isDeviceIdAvailable(const QString& deviceId) const;
    void cancelDfuUpdate();
    bool bootKalderToDfuQml(const QString& persistentId);
    void setFiltersChildMouseEvents(QObject* item, bool filter);
    QVariantList readReaperScripts(const QString& folderPath) const;
    QVariantList getAnnotatedAbletonInstallations() const;
    QVariantList getAnnotatedReaperScripts() const;
    QVariantList getAnnotatedBitwigExtensions() const;
    bool startScriptUpdate(const QString& scriptType);
    void cancelScriptUpdate();
    // The local path of a file dialog's URL; empty for a URL that names no local file.
    QString localFileFromUrl(const QUrl& url) const;
    // The file URL of a local path, for a dialog's starting folder.
    QUrl urlFromLocalFile(const QString& path) const;
    bool isExistingFolder(const QString& path) const;
    // The licence page shipped with the application, as UTF-8 text; empty when unreadable.
    QString licencePageText() const;

signals:
    void masterModeChanged(bool isMaster);
    void availableDevicesChanged();
    void connectedKalderCountChanged(int count);
    // Notifies two properties, the int count and the bool hasIncompatibleKalder. A C++ receiver
    // gets the count, while QML bindings ignore the argument and run the getters again.
    void incompatibleKalderCountChanged(int count);
    void outdatedKalderChanged();
    void verifyingDeviceCountChanged();
    void kalderConnectionChanged(bool connected);
    void dawConnectionChanged(bool connected);
    void deviceSerialNumberChanged(const QString& serialNumber);
    void deviceNicknameChanged(const QString& nickname);
    void deviceConnectedToUI(const QString& persistentId);
    // getDeviceInfoMap is a plain method without a NOTIFY signal, so a binding that calls it is
    // not run again when the data changes. This signal fills the gap: it names the device, and a
    // view that shows that device asks for the map again.
    void deviceInfoMapUpdated(const QString& persistentId);
    void configSelectedDeviceIdChanged();
    void bridgeSelectedDeviceIdChanged();
    void metricsEnabledChanged(bool enabled);
    void debugLogsEnabledChanged(bool enabled);
    // Covers both previousCrashDetected and crashMessage, so the two members have to be changed
    // together before it is sent; otherwise a view could show the flag with the wrong text.
    void crashDetectedChanged();
    void logWriteProblemChanged();
    void midiInitFailedChanged();
    void reaperScriptFolderChanged();
    // Notifies ten properties, five for Ableton and five for Reaper. Every binding on any of them
    // runs again on one emission, so both records should be complete before it is sent, and
    // sending it once after both are done avoids needless rereads.
    void scriptCompatibilityChanged();
    void bitwigExtensionFolderChanged();
    // The Bitwig counterpart, for the five Bitwig properties. It is separate so that a change to
    // the Bitwig state does not make the Ableton and Reaper bindings run again.
    void bitwigCompatibilityChanged();
    // Covers whether an update runs, its error text and its script kind. Download progress has its
    // own signal, so frequent progress steps leave these three bindings alone.
    void scriptUpdateStateChanged();
    void scriptDownloadProgressChanged();
    void registryLoadFailedChanged();
    void noticeChanged();

private slots:
    void onDeviceListChanged(const QList<MidiDeviceInfo>& devices);
    void onManagedDeviceConnected(const QString& persistentId);
    void onManagedDeviceDisconnected(const QString& persistentId);
    void onMidiInitializationFailed();
    void onLogFileWriteFailed(const QString& fileName, const QString& reason);
    void onDeviceCompatibilityChanged();

public:
    // Stands in a plain public section, not among the slots, so Q_INVOKABLE is what makes it
    // callable from QML.
    Q_INVOKABLE QString getMatchedKalderSerial(const QString& dfuPersistentId) const;
    // What the nickname of the unit a DFU device was matched to is stored under.
    Q_INVOKABLE QString getMatchedKalderKey(const QString& dfuPersistentId) const;

private:
    void initializeManagers();
    // The nickname key of the unit the configuration page shows (its serial,
    // with its location for a unit told apart by its place).
    QString selectedNicknameKey() const;
    // Tells the tray's quit guard when a firmware flash runs, on which unit, and how to stop it.
    void watchFlashForQuit();
    // Writes to any unit and edits not sent stand in a quit's way as a flash does.
    void watchUnitsForQuit();
    QString flashingUnitName() const;
    void checkPreviousCrash();
    void emitConnectionCounts();
    void onScriptUpdateCompleted(IScriptUpdateManager::ScriptType type, const QString& version);
    // Takes the rows by value, so it can write into its own copy and return it without touching
    // the caller's list. Qt's implicit sharing keeps the copy cheap until the first write.
    QVariantList annotate(QVariantList rows, const QString& axis, bool installedFlagCounts) const;
    // State and axis are passed separately and nothing checks that they belong together: m_reaper
    // has to come with kReaperAxis, and so on for the other kinds. A mixed pair would compile and
    // judge one kind by the other's axis.
    bool updateAvailable(const ScriptKindState& state, const char* axis) const;
    QString updateVersion(const char* axis) const;
    void readLoggingSettings();
    // Reports a script update that cannot start the way the updater reports its refusals.
    bool refuseReaperUpdateWithoutFolder();
    void onBitwigExtensionRead();

    static ApplicationController* s_instance;

    // Null until it is set, which is why the methods that read devices test it first and answer
    // with an empty value, 0 or false. That keeps property reads during start-up harmless.
    DeviceManagementService* m_deviceService = nullptr;
    SystemTrayManager* m_tray = nullptr;
    DeviceListModel* m_deviceList = nullptr;
    FileIntegrityChecker* m_integrityChecker = nullptr;
    IScriptUpdateManager* m_scriptUpdater = nullptr;
    CompatibilityRegistryRefresher* m_refresher = nullptr;
    // The model is not owned and may be deleted first. QPointer turns null when that happens,
    // where a raw pointer would dangle, so each use has to test it.
    QPointer<DAWInstallationModel> m_dawInstallations;

    bool m_isMasterMode = true;
    bool m_metricsEnabled = true;
    bool m_debugLogsEnabled = false;
    QString m_machineId;
    QString m_sessionId;
    bool m_isDebugMode = false;
    bool m_displaySelectionEnabled = false;
    QString m_appVersion;
    bool m_previousCrashDetected = false;
    QString m_crashMessage;
    QString m_logWriteProblem;
    bool m_midiInitFailed = false;
    QString m_reaperScriptFolder;
    QString m_bitwigExtensionFolder;
    BitwigExtensionReader* m_bitwigReader = nullptr;
    // Holds a refusal of the controller's own, apart from any error the updater reports. It is
    // meant to stand for kRefusalHoldMs, that is six seconds, with m_refusalTimer measuring the
    // time.
    QString m_refusalMessage;
    // Declared before m_refusalTimer on purpose of lifetime: members are destroyed in reverse
    // order, so the timer goes first and its time source is still there while it is torn down.
    // Keep the two in this order.
    std::shared_ptr<IProtocolTimeSource> m_scriptTimeSource;
    std::unique_ptr<IProtocolTimer> m_refusalTimer;
    // A stored flag, unlike the two Kalder counts, which are worked out at each read. It is only
    // as fresh as the last evaluation, so a change has to be written here and then announced with
    // outdatedKalderChanged.
    bool m_hasOutdatedKalder = false;
    ScriptKindState m_ableton;
    ScriptKindState m_reaper;
    ScriptKindState m_bitwig;
    // First in, first out. With notices A and B queued, A is on show; taking A off the front
    // brings up B, and the views see it once noticeChanged is sent.
    QList<QPair<QString, QString>> m_notices; // title, text; the first is on show
};
