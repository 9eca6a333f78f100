#pragma once

#include "device/protocol/IProtocolTimeSource.h"
#include "device/service/DfuDeviceInfo.h"
#include "update/firmware/FlashRegionRequest.h"
#include "update/firmware/PendingDfuTransition.h"
#include "update/firmware/UpdateSettings.h"

#include <QByteArray>
#include <QHash>
#include <QJsonObject>
#include <QObject>
#include <QVersionNumber>

#include <functional>
#include <memory>

class DfuUtilController;
struct KfwManifestVersion;
class IDeviceManagementService;
class IUpdateModuleHost;

// Runs the firmware update of one unit at a time: boots it into DFU mode, matches
// its boot loader by USB port path, erases or checks sector 0, has dfu-util flash
// it and reports each step as a checklist. GUI thread only.
class UpdateManager : public QObject
{
    Q_OBJECT
    Q_CLASSINFO("QML.Element", "auto")
    Q_CLASSINFO("QML.Creatable", "false")
    Q_CLASSINFO("QML.UncreatableReason", "UpdateManager is not creatable")
    Q_PROPERTY(int progress READ progress NOTIFY progressChanged)
    Q_PROPERTY(QString statusMessage READ statusMessage NOTIFY statusMessageChanged)
    Q_PROPERTY(bool isUpdating READ isUpdating NOTIFY isUpdatingChanged)
    Q_PROPERTY(int updateStep READ updateStep NOTIFY updateStepChanged)
    Q_PROPERTY(int dfuMatchVersion READ dfuMatchVersion NOTIFY dfuMatchVersionChanged)
    Q_PROPERTY(QString activeUpdateDeviceId READ activeUpdateDeviceId NOTIFY activeUpdateDeviceIdChanged)
    // The question a start of firmware the registry does not pair with this
    // application asks; empty while none is open.
    Q_PROPERTY(
        QString unlistedFirmwareQuestion READ unlistedFirmwareQuestion NOTIFY unlistedFirmwareQuestionChanged)

public:
    enum UpdateStep {
        STEP_IDLE = 0,
        STEP_BOOTING_DFU = 1,
        STEP_ERASING = 2,
        STEP_FLASHING = 3,
        STEP_VERIFYING = 4,
        STEP_REBOOTING = 5,
        STEP_COMPLETE = 6,
        STEP_ERROR = -1,
    };
    Q_ENUM(UpdateStep)

    enum UpdateError {
        ERROR_NONE = 0,
        ERROR_DEVICE_NOT_FOUND = 1,
        ERROR_FILE_NOT_FOUND = 2,
        ERROR_FLASH_FAILED = 3,
        ERROR_VERIFY_FAILED = 4,
        ERROR_TIMEOUT = 5,
        ERROR_USER_CANCELLED = 6,
        ERROR_UNKNOWN = 99,
    };
    Q_ENUM(UpdateError)

    static inline const QString KALDER_PREFIX = QStringLiteral("kalder:");
    static inline const QString DFU_PREFIX = QStringLiteral("dfu:");

    static constexpr int DFU_ENTRY_TIMEOUT_MS = 10000;
    static constexpr int AUTO_SELECT_DELAY_MS = 10;
    static constexpr int FLASH_START_DELAY_MS = 500;
    static constexpr int TRANSITION_MAX_AGE_S = 6;
    // After dfu-util's leave request the unit restarts into its firmware, shows on
    // USB and answers its handshake within seconds; one that has not done so by
    // then will not come back by itself.
    static constexpr int UNIT_RETURN_TIMEOUT_MS = 30000;
    static constexpr int RESET_WAIT_MS = 3000;
    static constexpr int MS_PER_HOUR = 3600000;
    // The longest check interval a signed 32-bit millisecond timer holds.
    static constexpr int MAX_CHECK_INTERVAL_HOURS = 596;
    static constexpr uint32_t SECTOR0_ADDRESS = 0x08000000;
    // A unit at or below this version moves to the new layout with a mass erase...
    static inline const QVersionNumber MASS_ERASE_MAX_CURRENT { 6, 1, 6 };
    // ...when the new firmware is at or above this one.
    static inline const QVersionNumber MASS_ERASE_MIN_NEW { 6, 2, 0 };
    // The host's notification kind for a failure.
    static constexpr int NOTIFICATION_FAILURE = 2;

    // Timers on timeSource (Qt timers when null).
    UpdateManager(IUpdateModuleHost* host, UpdateSettings& settings, QObject* parent = nullptr,
        std::shared_ptr<IProtocolTimeSource> timeSource = nullptr);
    ~UpdateManager() override;

    int progress() const { return m_progress; }
    QString statusMessage() const { return m_statusMessage; }
    bool isUpdating() const { return m_isUpdating; }
    int updateStep() const { return m_updateStep; }
    int dfuMatchVersion() const { return m_dfuMatchVersion; }
    QString activeUpdateDeviceId() const { return m_activeUpdateDeviceId; }
    QString unlistedFirmwareQuestion() const { return m_question.text; }
    UpdateError lastError() const { return m_lastError; }
    QList<PendingDfuTransition> pendingDfuTransitions() const { return m_pendingDfuTransitions; }
    FlashRegionList pendingRegions() const { return m_pendingRegions; }
    // Milliseconds of the running automatic check timer, 0 when it is off.
    int autoCheckIntervalMs() const;

    Q_INVOKABLE bool checkForUpdates(const QString& deviceId);
    Q_INVOKABLE bool checkForUpdates();
    Q_INVOKABLE bool startUpdate(const QString& deviceId, const QString& firmwarePath);
    Q_INVOKABLE bool startDfuFlash(const QString& dfuDeviceId, const QString& firmwarePath);
    Q_INVOKABLE void cancelUpdate();
    // The user's answer to unlistedFirmwareQuestion: go on with that start, or leave it.
    Q_INVOKABLE void confirmUnlistedFirmware();
    Q_INVOKABLE void declineUnlistedFirmware();
    Q_INVOKABLE QString matchedKalderSerial(const QString& dfuPersistentId) const;
    // The matched unit's nickname key: its serial, or with its place for a unit
    // that shares its serial with another.
    Q_INVOKABLE QString matchedKalderKey(const QString& dfuPersistentId) const;

    void setDfuController(DfuUtilController* controller);
    // Checks a firmware file's bytes, as read for flashing, before the update may go
    // on (the update module has the download manager compare its ready file with the
    // registry's digest); false refuses the update. Unset: every file passes.
    using FirmwareCheck = std::function<bool(const QString& path, const QByteArray& contents)>;
    void setFirmwareCheck(FirmwareCheck check) { m_firmwareCheck = std::move(check); }
    // The firmware versions the registry pairs with this application; a start of
    // any other version asks first. Unset: no version asks.
    using ListedFirmware = std::function<QStringList()>;
    void setListedFirmware(ListedFirmware listed) { m_listedFirmware = std::move(listed); }
    void applySettings(const UpdateSettings& settings);
    void recordExpectedDfuTransition(const QString& serial, uint32_t usbLocationId);
    void onDfuDeviceDetected(const DfuDeviceInfo& device);
    QString matchDfuDeviceToKalder(const DfuDeviceInfo& device);
    void resetState();

    static QString usbLocationIdToPortPath(uint32_t usbLocationId);
    // The checklist text for a step (empty for STEP_IDLE).
    static QString checklistText(int step, bool bootedViaKalder, int erasePercent, int flashPercent);
    // True when moving from `current` to `next` needs the migration mass erase.
    static bool needsMigrationErase(const QVersionNumber& current, const QVersionNumber& next);

public slots:
    // The device service's notice of a USB unit gone offline (queued).
    void onKalderWentOffline(const QString& serial, uint32_t usbLocationId);

signals:
    void progressChanged(int progress);
    void statusMessageChanged(const QString& message);
    void isUpdatingChanged(bool isUpdating);
    void updateStepChanged(int step);
    void updateError(const QString& errorMessage);
    void updateCompleted(const QString& deviceId);
    void updateCancelled();
    void updateAvailable(const QString& version, const QString& currentVersion);
    void dfuMatchVersionChanged();
    void activeUpdateDeviceIdChanged();
    void dfuDeviceAutoSelected(const QString& dfuPersistentId);
    void unlistedFirmwareQuestionChanged();

private slots:
    void onFlashProgress(int percent);
    void onEraseProgress(int percent);
    void onFlashComplete();
    void onFlashError(const QString& errorMessage);
    void onMassEraseComplete(bool success);
    void onDfuDeviceRemoved(const QString& persistentId);
    void onSector0VerifyComplete(bool matches);

private:
    // A start held until the user answers whether unlisted firmware may go on.
    struct PendingQuestion
    {
        QString deviceId;
        QString firmwarePath;
        QString text;
    };

    struct MatchedKalder
    {
        QString serial;
        QString firmwareVersion;
        // Where the unit left from: two units may carry one serial.
        uint32_t usbLocationId = 0;
        // The unit's serial key (see UsbDeviceInfo::serialKey).
        QString unitKey;
    };

    void setUpdateStep(UpdateStep step);
    void setProgress(int progress);
    void setIsUpdating(bool updating);
    void setActiveUpdateDeviceId(const QString& id);
    void setLastError(UpdateError error) { m_lastError = error; }
    void setStatusMessage(const QString& text);
    void updateStatusMessage();
    void dispatchFlash();
    // Sets lastError and emits updateError.
    void fail(UpdateError error, const QString& message);
    void onDfuEntryTimeout(const QString& serial);
    void startMatchedFlash(const QString& dfuId, const QString& firmwarePath, const QByteArray& contents);
    bool startDfuFlashOf(
        const QString& dfuDeviceId, const QString& firmwarePath, QByteArray contents, bool askIfUnlisted);
    // True when the version may be flashed without asking; otherwise the question
    // for this start is open and the start must stop.
    bool mayFlashWithoutAsking(
        const QString& deviceId, const QString& firmwarePath, const KfwManifestVersion& version);
    void setQuestion(const PendingQuestion& question);
    // The unit restarts: the flow waits for it at the flashed loader's place.
    void awaitUnitReturn();
    void onDeviceConnected(const QString& persistentId);
    void onUnitReturnTimeout();
    // The update is over only once the unit reports what it now runs.
    void judgeReturnedUnit(const QString& persistentId, const QString& reportedVersion);
    // A failure after dfu-util's write: the step stays STEP_ERROR until the next
    // update, cancel or reset, so the checklist and the view keep showing it.
    void failAfterFlash(UpdateError error, const QString& message);
    // Reads the container (unless `contents` holds it already: one read per update,
    // so the bytes checked are the bytes flashed), checks its bytes and that regions
    // can be cut from it; on false it has reported the failure.
    bool loadFirmware(
        const QString& path, QByteArray& contents, QJsonObject& manifest, QByteArray& payload, QString& type);
    // Runs `action` once after `ms`; the timer belongs to the running update and
    // goes with the next reset.
    void schedule(int ms, IProtocolTimeSource::Precision precision, std::function<void()> action);
    void stopFlowTimers();
    void setUpAutoCheck(bool enabled, int hours);
    qint64 nowUs() const { return m_timeSource->nowUs(); }

    IUpdateModuleHost* m_host = nullptr;
    IDeviceManagementService* m_deviceService = nullptr;
    UpdateSettings& m_settings;
    std::shared_ptr<IProtocolTimeSource> m_timeSource;
    DfuUtilController* m_dfuFlasher = nullptr;
    FirmwareCheck m_firmwareCheck;

    int m_progress = 0;
    QString m_statusMessage;
    bool m_isUpdating = false;
    int m_updateStep = STEP_IDLE;
    UpdateError m_lastError = ERROR_NONE;
    int m_erasePercent = 0;
    int m_flashPercent = 0;
    bool m_bootedViaKalder = false;
    QString m_pendingFirmwarePath;
    QByteArray m_pendingFirmware; // the container read when the update started
    QString m_pendingKalderSerial;
    // Where the unit being updated is plugged: only a loader there is flashed.
    uint32_t m_pendingKalderLocation = 0;
    bool m_awaitingDfuDevice = false;
    QString m_capturedFirmwareVersion;
    DfuDeviceInfo m_pendingDevice;
    FlashRegionList m_pendingRegions;
    std::unique_ptr<IProtocolTimer> m_autoCheckTimer;
    bool m_autoCheckEnabled = false;
    int m_autoCheckHours = 0;
    QList<PendingDfuTransition> m_pendingDfuTransitions; // oldest first
    QHash<QString, MatchedKalder> m_matchedKalders; // DFU id -> the unit it was matched to
    int m_dfuMatchVersion = 0;
    QString m_activeUpdateDeviceId;
    bool m_sector0VerifyPending = false;
    // Updates errors announced, so a failed automatic start reports once.
    int m_errorCount = 0;

    ListedFirmware m_listedFirmware;
    PendingQuestion m_question;
    // Set while the user's confirmed start runs.
    bool m_unlistedAccepted = false;
    // The version the running update flashes (empty: its manifest names none).
    QVersionNumber m_flashedVersion;
    QString m_flashedVersionText;
    // Waiting for the flashed unit: the USB port path it must come back at.
    bool m_awaitingReturn = false;
    QString m_returnPlace;
    // The unit at that place connected but has told no version (no handshake) yet.
    bool m_returnedSilent = false;
    std::unique_ptr<IProtocolTimer> m_returnTimer;

    std::unique_ptr<IProtocolTimer> m_dfuEntryTimer;
    std::vector<std::unique_ptr<IProtocolTimer>> m_flowTimers;
};
