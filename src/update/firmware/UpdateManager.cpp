/*
 * Takes a unit through a firmware update as a chain of separate steps: check the file, send the
 * unit into DFU mode, recognise it by its USB port, erase or compare, flash, then wait until it
 * returns and tells its version. Signals from the device service and the DFU controller, together
 * with timers, move the chain on; little happens in one call. The pending members carry the file
 * bytes, regions and device from step to step, while flags such as m_isUpdating,
 * m_awaitingDfuDevice and m_awaitingReturn tell a handler whether an event still concerns the
 * current update. resetState ends a flow and stops its timers before clearing that state.
 */
#include "update/firmware/UpdateManager.h"

#include "device/protocol/QtProtocolTimeSource.h"
#include "device/service/IDeviceManagementService.h"
#include "files/BoundedRead.h"
#include "logging/UrlRedaction.h"
#include "midi/UsbDeviceScanner.h"
#include "platform/hostclock/WallClock.h"
#include "update/IUpdateModuleHost.h"
#include "update/firmware/DfuUtilController.h"
#include "update/firmware/KfwContainer.h"

#include <QBuffer>
#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QLoggingCategory>

#include <algorithm>

Q_LOGGING_CATEGORY(lcUpdate, "update.manager")

namespace {

constexpr int FULL_PERCENT = 100;
// Compared with a strict greater-than in onEraseProgress: 99 still counts as erasing, 100 ends the
// erase step.
constexpr int ALMOST_FULL_PERCENT = 99;
constexpr qint64 US_PER_S = 1000000;
// The layout of a USB location ID as it is read here: the bus in the top eight bits, then five
// port numbers of four bits each, from bits 23-20 down to bits 7-4.
constexpr int BUS_SHIFT = 24;
constexpr int FIRST_PORT_SHIFT = 20;
constexpr int LAST_PORT_SHIFT = 4;
constexpr int NIBBLE_BITS = 4;
constexpr uint32_t NIBBLE_MASK = 0xF;
constexpr int HEX_BASE = 16;

const QString MSG_IN_PROGRESS = QStringLiteral("Update already in progress");
const QString MSG_FILE_NOT_FOUND = QStringLiteral("Firmware file not found");
const QString MSG_NO_SERVICE = QStringLiteral("Service not available");
const QString MSG_NOT_CONNECTED = QStringLiteral("Device not connected");
const QString MSG_BOOT_FAILED = QStringLiteral("Failed to boot device to DFU mode");
const QString MSG_INVALID_ID = QStringLiteral("Invalid device ID format");
const QString MSG_TIMEOUT = QStringLiteral("Device failed to enter DFU mode (timeout)");
const QString MSG_PARSE_FAILED = QStringLiteral("Failed to parse firmware file");
const QString MSG_CHECK_FAILED = QStringLiteral("Firmware file failed its integrity check");
const QString MSG_DFU_NOT_FOUND = QStringLiteral("DFU device not found");
const QString MSG_NO_REGIONS_TO_WRITE = QStringLiteral("No flash regions to write");
const QString MSG_NO_REGIONS_TO_FLASH = QStringLiteral("No regions to flash");
const QString MSG_NO_CONTROLLER = QStringLiteral("DFU controller not available");
const QString MSG_MASS_ERASE_FAILED = QStringLiteral("Mass erase failed. Please retry the update.");
const QString MSG_DFU_BUSY = QStringLiteral("DFU flash already in progress");
const QString MSG_DISCONNECTED
    = QStringLiteral("Device disconnected unexpectedly during update. Please reconnect and retry.");
const QString TITLE_FAILED = QStringLiteral("Update Failed");
const QString NOTICE_MASS_ERASE = QStringLiteral("Device preparation (mass erase) failed. Please retry.");
// Compared with the operation name the controller sends in operationStarted, so the two texts must
// stay the same.
const QString OP_ERASE = QStringLiteral("erase");
const QString MSG_WRONG_VERSION = QStringLiteral(
    "The unit restarted with firmware %1, not the flashed %2: the update did not take. Start the update "
    "again.");
// %1 is the waiting time in whole seconds, filled in by onUnitReturnTimeout; MSG_NO_ANSWER takes
// the same single value, so that either text fits the one arg() call there.
const QString MSG_NO_RETURN = QStringLiteral(
    "The unit did not come back within %1 s of the update. Unplug it and plug it in again; if it then "
    "shows in DFU mode, start the update again.");
const QString MSG_NO_ANSWER = QStringLiteral(
    "The unit came back after the update but did not tell its firmware version within %1 s. Unplug it "
    "and plug it in again; if it still does not answer, start the update again.");
const QString QUESTION_UNLISTED = QStringLiteral(
    "Firmware %1 is not listed as compatible with TalvixLink %2 (%3). The unit may not work with this "
    "application after the update. Flash it anyway?");
// The placeholders are numbered differently from QUESTION_UNLISTED: with no firmware version to
// name, %1 is the application version and %2 the registry text.
const QString QUESTION_NO_VERSION = QStringLiteral(
    "This firmware file names no version, so it cannot be checked against TalvixLink %1 (%2). The unit "
    "may not work with this application after the update. Flash it anyway?");
const QString LISTED_VERSIONS = QStringLiteral("the compatibility registry lists %1 for it");
const QString NONE_LISTED = QStringLiteral("the compatibility registry lists no firmware for it");
// A version a unit reports is shown in a message: no more of it than a version needs.
constexpr qsizetype MAX_SHOWN_VERSION_CHARS = 32;

// The cut text keeps the limit including its ellipsis: a version of 40 characters becomes its
// first 31 plus the ellipsis, 32 in all. One of exactly 32 passes unchanged.
QString shownVersion(const QString& version)
{
    return version.size() > MAX_SHOWN_VERSION_CHARS
        ? version.first(MAX_SHOWN_VERSION_CHARS - 1) + QChar(0x2026)
        : version;
}

// Written without padding, so 0 gives "0x0" and 0x14230000 gives "0x14230000".
QString hexText(uint32_t value)
{
    return QStringLiteral("0x%1").arg(value, 0, HEX_BASE);
}

} // namespace

// Without a host there is no device service, and the methods that need one test m_deviceService
// first. The time source must be set before the body runs, because setUpAutoCheck creates its
// timer from it. The deviceConnected connection lasts as long as the object, though
// onDeviceConnected acts on it only while an updated unit is awaited.
UpdateManager::UpdateManager(IUpdateModuleHost* host, UpdateSettings& settings, QObject* parent,
    std::shared_ptr<IProtocolTimeSource> timeSource)
    : QObject(parent)
    , m_host(host)
    , m_deviceService(host ? host->deviceManagementService() : nullptr)
    , m_settings(settings)
    , m_timeSource(timeSource ? std::move(timeSource) : QtProtocolTimeSource::shared())
{
    qCDebug(lcUpdate) << "UpdateManager created";
    if (m_deviceService) {
        connect(m_deviceService, &IDeviceManagementService::deviceConnected, this,
            &UpdateManager::onDeviceConnected);
    }
    setUpAutoCheck(m_settings.autoCheckForUpdates, m_settings.updateCheckIntervalHours);
}

UpdateManager::~UpdateManager()
{
    qCDebug(lcUpdate) << "UpdateManager destroyed";
    // Done in the destructor body, while the members still exist: a running DFU operation is
    // stopped and listeners still receive updateCancelled.
    if (m_isUpdating)
        cancelUpdate();
}

// ---- automatic update check ----

void UpdateManager::setUpAutoCheck(bool enabled, int hours)
{
    // The values are stored as requested, before the cap below. applySettings compares against
    // them, so an interval above the cap is not taken for a change every time the settings are
    // applied.
    m_autoCheckEnabled = enabled;
    m_autoCheckHours = hours;
    if (!enabled || hours < 1) {
        if (m_autoCheckTimer && m_autoCheckTimer->isActive()) {
            m_autoCheckTimer->stop();
            qCDebug(lcUpdate) << "Auto-update check disabled";
        }
        return;
    }
    // The cap comes before the multiplication by MS_PER_HOUR. autoCheckIntervalMs hands the
    // interval out as an int, and a 32-bit count of milliseconds ends at about 596 hours.
    if (hours > MAX_CHECK_INTERVAL_HOURS) {
        qCWarning(lcUpdate) << "Update check interval of" << hours << "hours is too long; using"
                            << MAX_CHECK_INTERVAL_HOURS << "hours";
        hours = MAX_CHECK_INTERVAL_HOURS;
    }
    // Created the first time the check is enabled and then kept, so repeated changes of the
    // settings restart one timer instead of adding more.
    if (!m_autoCheckTimer) {
        m_autoCheckTimer = m_timeSource->createTimer(this, IProtocolTimeSource::TimerKind::Repeating,
            IProtocolTimeSource::Precision::Coarse, [this] { checkForUpdates(); });
    }
    m_autoCheckTimer->start(hours * MS_PER_HOUR);
    qCDebug(lcUpdate) << "Auto-update check enabled, interval:" << hours << "hours";
}

int UpdateManager::autoCheckIntervalMs() const
{
    // 0 stands for "no check is running", whether the timer was never created or has been stopped.
    return m_autoCheckTimer && m_autoCheckTimer->isActive() ? m_autoCheckTimer->interval() : 0;
}

void UpdateManager::applySettings(const UpdateSettings& settings)
{
    qCDebug(lcUpdate) << "Applying new settings";
    // Settings that leave these two values alone must not start the timer again, or frequent
    // changes elsewhere could keep putting the next check off.
    if (settings.autoCheckForUpdates == m_autoCheckEnabled
        && settings.updateCheckIntervalHours == m_autoCheckHours)
        return;
    setUpAutoCheck(settings.autoCheckForUpdates, settings.updateCheckIntervalHours);
}

bool UpdateManager::checkForUpdates(const QString&)
{
    qCInfo(lcUpdate) << "Checking for firmware updates...";
    return false;
}

bool UpdateManager::checkForUpdates()
{
    return checkForUpdates(QString());
}

// ---- setters ----

void UpdateManager::setUpdateStep(UpdateStep step)
{
    // A repeated step gives no signal and no new text. Several paths rely on this, for instance
    // onMassEraseComplete, which sets STEP_FLASHING just before dispatchFlash sets it again.
    if (m_updateStep == step)
        return;
    m_updateStep = step;
    emit updateStepChanged(step);
    updateStatusMessage();
    qCDebug(lcUpdate) << "Update step changed to:" << step;
}

void UpdateManager::setProgress(int progress)
{
    // The status text is built from m_erasePercent and m_flashPercent, not from m_progress. A
    // progress handler therefore stores its own percentage first and calls this afterwards; the
    // other way round, the text would lag one report behind.
    if (m_progress == progress)
        return;
    m_progress = progress;
    emit progressChanged(progress);
    updateStatusMessage();
}

void UpdateManager::setIsUpdating(bool updating)
{
    if (m_isUpdating == updating)
        return;
    m_isUpdating = updating;
    emit isUpdatingChanged(updating);
}

void UpdateManager::setActiveUpdateDeviceId(const QString& id)
{
    if (m_activeUpdateDeviceId == id)
        return;
    m_activeUpdateDeviceId = id;
    emit activeUpdateDeviceIdChanged();
}

void UpdateManager::setStatusMessage(const QString& text)
{
    // Shown to the user: no secret, whatever a peer or dfu-util put in it.
    const QString shown = UrlRedaction::forText(text);
    // Compared after redaction, because the member holds the redacted text. Comparing the raw text
    // would signal a change on every call whenever something had been redacted.
    if (m_statusMessage == shown)
        return;
    m_statusMessage = shown;
    emit statusMessageChanged(shown);
}

// Reports an error but ends nothing: the step, m_isUpdating and the pending data are the caller's
// to settle. The counter lets startMatchedFlash find out whether a call that failed has already
// reported its reason.
void UpdateManager::fail(UpdateError error, const QString& message)
{
    setLastError(error);
    ++m_errorCount;
    emit updateError(UrlRedaction::forText(message));
}

// ---- timers ----

void UpdateManager::schedule(int ms, IProtocolTimeSource::Precision precision, std::function<void()> action)
{
    // Fired timers are dropped here; destroying one from inside its own callback is allowed.
    m_flowTimers.erase(std::remove_if(m_flowTimers.begin(), m_flowTimers.end(),
                           [](const std::unique_ptr<IProtocolTimer>& t) { return !t->isActive(); }),
        m_flowTimers.end());
    auto timer = m_timeSource->createTimer(
        this, IProtocolTimeSource::TimerKind::SingleShot, precision, std::move(action));
    timer->start(ms);
    // The list owns the timer, so it must be stored: letting the pointer go out of scope would
    // destroy the timer before it fires. Being in the list also lets stopFlowTimers reach it.
    m_flowTimers.push_back(std::move(timer));
}

// Timers are stopped but not destroyed, since this can run inside one of their callbacks: the
// delayed resetState after a finished update is itself a flow timer. The next schedule call drops
// the stopped ones.
void UpdateManager::stopFlowTimers()
{
    for (const auto& timer : m_flowTimers)
        timer->stop();
    if (m_dfuEntryTimer)
        m_dfuEntryTimer->stop();
    if (m_returnTimer)
        m_returnTimer->stop();
}

// ---- starting ----

bool UpdateManager::startUpdate(const QString& deviceId, const QString& firmwarePath)
{
    // True means the update is under way and its outcome will come by signals. False without an
    // updateError is possible too: either a question about unlisted firmware now waits for
    // confirmUnlistedFirmware or declineUnlistedFirmware, or the controller is busy with another
    // operation.
    qCInfo(lcUpdate) << "Starting firmware update...";
    qCInfo(lcUpdate) << "  Device:" << deviceId;
    qCInfo(lcUpdate) << "  Firmware:" << firmwarePath;

    if (m_isUpdating) {
        qCWarning(lcUpdate) << "Update already in progress";
        fail(ERROR_UNKNOWN, MSG_IN_PROGRESS);
        return false;
    }
    if (!QFileInfo(firmwarePath).isFile()) {
        qCWarning(lcUpdate) << "Firmware file not found:" << firmwarePath;
        fail(ERROR_FILE_NOT_FOUND, MSG_FILE_NOT_FOUND);
        return false;
    }
    if (deviceId.startsWith(KALDER_PREFIX)) {
        // The service knows the unit by the ID without the prefix; judgeReturnedUnit puts the
        // prefix back when the unit has returned.
        const QString id = deviceId.mid(KALDER_PREFIX.size());
        if (!m_deviceService) {
            qCWarning(lcUpdate) << "Device management service not available";
            fail(ERROR_DEVICE_NOT_FOUND, MSG_NO_SERVICE);
            return false;
        }
        if (!m_deviceService->isDeviceConnected(id)) {
            qCWarning(lcUpdate) << "Kalder device not connected:" << id;
            fail(ERROR_DEVICE_NOT_FOUND, MSG_NOT_CONNECTED);
            return false;
        }
        // A file that cannot be flashed must not send the unit into DFU mode.
        QJsonObject manifest;
        QByteArray payload;
        QString type;
        // Left empty so that loadFirmware reads the file and hands the bytes back here.
        QByteArray contents;
        if (!loadFirmware(firmwarePath, contents, manifest, payload, type))
            return false;
        if (!mayFlashWithoutAsking(deviceId, firmwarePath, resolveManifestVersion(manifest)))
            return false;
        // A delayed step of the previous update must not act on this one.
        stopFlowTimers();
        m_pendingFirmwarePath = firmwarePath;
        // These bytes are what gets flashed after the match. As they are not empty, loadFirmware
        // then skips reading, so a file replaced or deleted while the unit restarts changes
        // nothing.
        m_pendingFirmware = contents;
        // Serial, location and version are read while the unit still runs its normal firmware, and
        // before bootDeviceToDfu: recordExpectedDfuTransition copies the version into its record
        // only if the awaiting flag and the serial are already set.
        m_pendingKalderSerial = m_deviceService->deviceSerialNumber(id);
        m_pendingKalderLocation = m_deviceService->deviceInfo(id).usb.locationId;
        m_awaitingDfuDevice = true;
        m_capturedFirmwareVersion = m_deviceService->deviceFirmwareVersion(id);
        qCInfo(lcUpdate) << "Captured Kalder firmware version for migration check:"
                         << m_capturedFirmwareVersion;

        // Set before the step, because setUpdateStep builds the checklist at once and the booting
        // step has no line at all while this is false.
        m_bootedViaKalder = true;
        setUpdateStep(STEP_BOOTING_DFU);
        setProgress(0);
        m_erasePercent = m_flashPercent = 0;
        setIsUpdating(true);
        setActiveUpdateDeviceId(deviceId);
        qCInfo(lcUpdate) << "Booting Kalder to DFU mode:" << id;

        if (!m_deviceService->bootDeviceToDfu(id)) {
            qCWarning(lcUpdate) << "Failed to boot Kalder to DFU mode";
            // The reset comes before fail, since resetState puts the last error back to ERROR_NONE
            // and would wipe what fail records.
            resetState();
            fail(ERROR_UNKNOWN, MSG_BOOT_FAILED);
            return false;
        }
        // The time-out belongs to this attempt: a cancel, reset or match stops it.
        const QString serial = m_pendingKalderSerial;
        m_dfuEntryTimer = m_timeSource->createTimer(this, IProtocolTimeSource::TimerKind::SingleShot,
            IProtocolTimeSource::Precision::Coarse, [this, serial] { onDfuEntryTimeout(serial); });
        m_dfuEntryTimer->start(DFU_ENTRY_TIMEOUT_MS);
        return true;
    }
    // The unit is already in its boot loader, so there is no boot request and no match to wait
    // for; startDfuFlash does its own file check and question.
    if (deviceId.startsWith(DFU_PREFIX))
        return startDfuFlash(deviceId, firmwarePath);

    qCWarning(lcUpdate) << "Invalid device ID format:" << deviceId;
    fail(ERROR_DEVICE_NOT_FOUND, MSG_INVALID_ID);
    return false;
}

void UpdateManager::onDfuEntryTimeout(const QString& serial)
{
    // The serial is the one captured when the timer was made. A timer that fires after the flash
    // has begun, or for another unit than the one now awaited, is ignored.
    if (!m_awaitingDfuDevice || m_pendingKalderSerial != serial)
        return;
    qCWarning(lcUpdate) << "Timeout: Device failed to enter DFU mode within 10 seconds";
    // With the flag down and the bytes gone, a unit that shows up in DFU mode after the time-out
    // can still be matched for display, but it is no longer flashed by itself.
    m_awaitingDfuDevice = false;
    m_pendingFirmwarePath.clear();
    m_pendingFirmware.clear();
    m_pendingKalderSerial.clear();
    m_pendingKalderLocation = 0;
    setUpdateStep(STEP_ERROR);
    fail(ERROR_TIMEOUT, MSG_TIMEOUT);
    setIsUpdating(false);
}

// ---- transitions and matching ----

QString UpdateManager::usbLocationIdToPortPath(uint32_t usbLocationId)
{
    // Example: 0x14230000 has bus 0x14, which is 20; shift 20 gives port 2, shift 16 gives port 3
    // and shift 12 gives 0, which ends the walk, so the result is "20-2.3". 0x14000000 has no port
    // and gives "20". Location 0 means unknown and gives an empty text, which callers must not
    // treat as a place.
    if (usbLocationId == 0)
        return {};
    QStringList ports;
    for (int shift = FIRST_PORT_SHIFT; shift >= LAST_PORT_SHIFT; shift -= NIBBLE_BITS) {
        const uint32_t port = (usbLocationId >> shift) & NIBBLE_MASK;
        // USB ports are numbered from 1, so a zero digit marks the end of the hub chain rather
        // than a port.
        if (port == 0)
            break;
        ports << QString::number(port);
    }
    const QString bus = QString::number(usbLocationId >> BUS_SHIFT);
    return ports.isEmpty() ? bus : bus + QLatin1Char('-') + ports.join(QLatin1Char('.'));
}

void UpdateManager::recordExpectedDfuTransition(const QString& serial, uint32_t usbLocationId)
{
    const QString port = usbLocationIdToPortPath(usbLocationId);
    // A transition without a port could never be matched, because the match compares port paths.
    if (port.isEmpty())
        return;
    qCInfo(lcUpdate) << "Expecting DFU device at port:" << port << "for Kalder" << serial;
    // The version read from the unit before the boot request goes with its transition.
    const QString version
        = m_awaitingDfuDevice && serial == m_pendingKalderSerial ? m_capturedFirmwareVersion : QString();
    // rule-exception(wall-clock): when the transition was recorded, for the log
    m_pendingDfuTransitions.append({ serial, usbLocationId, WallClock::nowLocal(), nowUs(), version });
    qCDebug(lcUpdate) << "Recorded pending DFU transition for" << serial;
}

void UpdateManager::onKalderWentOffline(const QString& serial, uint32_t usbLocationId)
{
    qCInfo(lcUpdate).nospace() << "Kalder " << serial << " went offline at USB location "
                               << qPrintable(hexText(usbLocationId))
                               << " (port path: " << usbLocationIdToPortPath(usbLocationId) << ")";
    if (usbLocationId == 0)
        return;
    // A unit sent into DFU mode leaves right after its boot request: that transition,
    // with the version it ran, already stands.
    const bool known = std::any_of(
        m_pendingDfuTransitions.cbegin(), m_pendingDfuTransitions.cend(), [&](const PendingDfuTransition& t) {
            return t.serial == serial && t.usbLocationId == usbLocationId;
        });
    // A second record would be the newer one, and the match searches from the newest: its empty
    // version would then win over the record that knows the version.
    if (known)
        return;
    // rule-exception(wall-clock): when the transition was recorded, for the log
    m_pendingDfuTransitions.append({ serial, usbLocationId, WallClock::nowLocal(), nowUs(), QString() });
    qCDebug(lcUpdate) << "Recorded pending DFU transition";
}

QString UpdateManager::matchDfuDeviceToKalder(const DfuDeviceInfo& device)
{
    qCDebug(lcUpdate) << "Matching DFU device at port:" << device.usb.portPath << "with"
                      << m_pendingDfuTransitions.size() << "pending transitions";
    const qint64 now = nowUs();
    // Goes from the newest record to the oldest, so the latest departure from a port wins. Walking
    // backwards also makes removeAt(i) harmless to the loop: only records already visited move.
    // Expired ones are removed on the way, up to the match.
    for (qsizetype i = m_pendingDfuTransitions.size() - 1; i >= 0; --i) {
        // A copy, not a reference: it is still read after removeAt(i) has taken the record out of
        // the list.
        const PendingDfuTransition transition = m_pendingDfuTransitions.at(i);
        // Whole seconds of the steady clock, cut off: 12 700 000 µs count as 12 s. Changes of the
        // wall clock do not affect the age.
        const qint64 ageS = (now - transition.recordedAtUs) / US_PER_S;
        if (ageS >= TRANSITION_MAX_AGE_S) {
            qCDebug(lcUpdate) << "Removing expired DFU transition for" << transition.serial;
            m_pendingDfuTransitions.removeAt(i);
            continue;
        }
        const QString expected = usbLocationIdToPortPath(transition.usbLocationId);
        // Records are made only for a nonzero location, so the expected path is never empty and a
        // device without a port path matches nothing.
        if (expected != device.usb.portPath)
            continue;
        qCInfo(lcUpdate).nospace() << "✓ DFU device MATCHED to Kalder " << transition.serial
                                   << " (port: " << expected << ", elapsed: " << ageS << "s)";
        // One departure accounts for one DFU device. From here on the knowledge lives in
        // m_matchedKalders, under the DFU device's own ID, until that device is removed.
        m_pendingDfuTransitions.removeAt(i);
        const UsbDeviceScanner* scanner = m_deviceService ? m_deviceService->usbScanner() : nullptr;
        const QString unitKey
            = scanner ? scanner->serialKeyAt(transition.serial, transition.usbLocationId) : transition.serial;
        m_matchedKalders.insert(device.getPersistentId(),
            { transition.serial, transition.firmwareVersion, transition.usbLocationId, unitKey });
        return transition.serial;
    }
    qCDebug(lcUpdate) << "No matching Kalder found for DFU device";
    return {};
}

QString UpdateManager::matchedKalderSerial(const QString& dfuPersistentId) const
{
    return m_matchedKalders.value(dfuPersistentId).serial;
}

QString UpdateManager::matchedKalderKey(const QString& dfuPersistentId) const
{
    const MatchedKalder matched = m_matchedKalders.value(dfuPersistentId);
    // The serial stands in when the match holds no key. An ID that was never matched yields a
    // default entry, so the result is empty.
    return matched.unitKey.isEmpty() ? matched.serial : matched.unitKey;
}

void UpdateManager::onDfuDeviceDetected(const DfuDeviceInfo& device)
{
    qCInfo(lcUpdate) << "DFU device detected:" << device.getDisplayName()
                     << "at port:" << device.usb.portPath;
    // Matching needs a port path, which the reported device may lack. It is filled into this copy
    // from the scanner's list, first by an expected location and then, failing that, from a sole
    // listed device.
    DfuDeviceInfo copy = device;
    UsbDeviceScanner* scanner = m_deviceService ? m_deviceService->usbScanner() : nullptr;
    if (copy.usb.portPath.isEmpty() && scanner) {
        const QList<UsbDeviceInfo> listed = scanner->dfuDevices();
        for (const UsbDeviceInfo& entry : listed) {
            if (entry.portPath.isEmpty() || entry.locationId == 0)
                continue;
            const bool expected
                = std::any_of(m_pendingDfuTransitions.cbegin(), m_pendingDfuTransitions.cend(),
                    [&](const PendingDfuTransition& t) { return t.usbLocationId == entry.locationId; });
            // The list does not say which entry is the reported device. An entry at a location no
            // unit is expected from may be some other device in DFU mode, so it is passed over.
            if (!expected)
                continue;
            copy.usb.portPath = entry.portPath;
            copy.usb.locationId = entry.locationId;
            qCInfo(lcUpdate) << "Enriched DFU device port path from IOKit (by location):"
                             << copy.usb.portPath;
            break;
        }
        // With a single entry there is nothing to confuse it with. With two or more the path stays
        // empty, so no unit is matched rather than perhaps the wrong one.
        if (copy.usb.portPath.isEmpty() && listed.size() == 1 && !listed.first().portPath.isEmpty()) {
            copy.usb.portPath = listed.first().portPath;
            copy.usb.locationId = listed.first().locationId;
            qCInfo(lcUpdate) << "Enriched DFU device port path from IOKit (single device):"
                             << copy.usb.portPath;
        }
    }

    const QString serial = matchDfuDeviceToKalder(copy);
    if (serial.isEmpty())
        return;
    qCInfo(lcUpdate) << "✓ DFU device matched to Kalder S/N:" << serial;
    // matchedKalderSerial and matchedKalderKey are plain look-ups without a signal; this number
    // tells listeners to ask them again. onDfuDeviceRemoved raises it as well.
    ++m_dfuMatchVersion;
    emit dfuMatchVersionChanged();

    // A match outside a waiting update ends here: the device is known by its unit, but nothing is
    // flashed without a request.
    if (!m_awaitingDfuDevice || serial != m_pendingKalderSerial)
        return;
    // Another unit may carry the serial: only the loader where the updated unit
    // was plugged is flashed. The update goes on waiting for that one.
    const uint32_t leftFrom = m_matchedKalders.value(copy.getPersistentId()).usbLocationId;
    // The location compared is the one in the transition record, where the unit left from, against
    // the one read in startUpdate before the boot request.
    if (leftFrom != m_pendingKalderLocation) {
        qCWarning(lcUpdate).nospace()
            << "DFU device at port " << copy.usb.portPath << " is another unit of S/N " << serial
            << " (the updated unit is at " << usbLocationIdToPortPath(m_pendingKalderLocation)
            << ") — not flashed";
        return;
    }
    qCInfo(lcUpdate) << "✓ DFU device matches pending update, auto-starting flash";
    // The unit has arrived, but the awaiting flag stays set until startMatchedFlash runs. A timer
    // left running could report a time-out during the delay below.
    if (m_dfuEntryTimer)
        m_dfuEntryTimer->stop();
    // Local copies go into the delayed steps. startMatchedFlash clears the pending members, so
    // references to those would be emptied under it; copying the QByteArray shares its data and
    // costs little.
    const QString dfuId = copy.getPersistentId();
    const QString path = m_pendingFirmwarePath;
    const QByteArray contents = m_pendingFirmware;
    schedule(AUTO_SELECT_DELAY_MS, IProtocolTimeSource::Precision::Precise,
        [this, dfuId] { emit dfuDeviceAutoSelected(dfuId); });
    schedule(FLASH_START_DELAY_MS, IProtocolTimeSource::Precision::Precise,
        [this, dfuId, path, contents] { startMatchedFlash(dfuId, path, contents); });
}

void UpdateManager::startMatchedFlash(
    const QString& dfuId, const QString& firmwarePath, const QByteArray& contents)
{
    // startDfuFlashOf returns false without reporting when the controller is busy; its other
    // refusals call fail. So if the count was 2 and is still 2, the busy message is sent below; if
    // it is 3, the user already has the reason.
    const int errorsBefore = m_errorCount;
    const bool started = startDfuFlashOf(dfuId, firmwarePath, contents, false);
    // Cleared whether or not the start succeeded, so that a second detection of the same device
    // cannot schedule another flash.
    m_awaitingDfuDevice = false;
    m_pendingFirmwarePath.clear();
    m_pendingFirmware.clear();
    m_pendingKalderSerial.clear();
    m_pendingKalderLocation = 0;
    if (started)
        return;
    // Nobody else will end this update: without this it would wait for a cancel.
    qCWarning(lcUpdate) << "Automatic flash start failed for" << dfuId;
    setUpdateStep(STEP_ERROR);
    if (m_errorCount == errorsBefore)
        fail(ERROR_UNKNOWN, MSG_DFU_BUSY);
    setIsUpdating(false);
}

void UpdateManager::onDfuDeviceRemoved(const QString& persistentId)
{
    // The match is forgotten even when no update runs, since the device may reappear as a
    // different unit at another port.
    if (m_matchedKalders.remove(persistentId) > 0) {
        ++m_dfuMatchVersion;
        emit dfuMatchVersionChanged();
    }
    if (!m_isUpdating || persistentId != m_pendingDevice.getPersistentId())
        return;
    // Relies on the order of the step values. Before STEP_FLASHING the unit has no reason to
    // leave, so its loss ends the update; from then on it may leave because dfu-util asked it to,
    // and dfu-util's result decides.
    if (m_updateStep < STEP_FLASHING) {
        qCCritical(lcUpdate) << "DFU device disconnected during active operation:" << persistentId
                             << m_updateStep;
        onFlashError(MSG_DISCONNECTED);
    } else {
        qCInfo(lcUpdate) << "DFU device departed during/after flash — deferring to dfu-util's own result:"
                         << persistentId << m_updateStep;
    }
}

// ---- cancel and reset ----

void UpdateManager::cancelUpdate()
{
    qCInfo(lcUpdate) << "Cancelling update operation";
    if (m_dfuFlasher && m_dfuFlasher->isOperationInProgress()) {
        // A half-written unit is no worse after a cancel than after a failed run, and a
        // late result must not move a flow the user has left.
        qCWarning(lcUpdate) << "Cancelling while DFU operation in progress — stopping dfu-util";
        m_dfuFlasher->cancelOperation();
    }
    m_awaitingDfuDevice = false;
    m_pendingFirmwarePath.clear();
    m_pendingFirmware.clear();
    m_pendingKalderSerial.clear();
    m_pendingKalderLocation = 0;
    // Needed on its own: resetState leaves an open question in place.
    setQuestion({});
    resetState();
    // After resetState, which sets ERROR_NONE. In the other order the cancellation would not
    // remain as the last error.
    setLastError(ERROR_USER_CANCELLED);
    emit updateCancelled();
}

void UpdateManager::resetState()
{
    // First, so that no delayed step of the old flow meets half-cleared state. Matches, recorded
    // transitions and an open question are not touched here, as they do not belong to a single run
    // of the flow.
    stopFlowTimers();
    setUpdateStep(STEP_IDLE);
    setProgress(0);
    setIsUpdating(false);
    setLastError(ERROR_NONE);
    setActiveUpdateDeviceId(QString());
    m_sector0VerifyPending = false;
    m_awaitingDfuDevice = false;
    m_erasePercent = m_flashPercent = 0;
    m_bootedViaKalder = false;
    m_pendingFirmwarePath.clear();
    m_pendingFirmware.clear();
    m_pendingKalderSerial.clear();
    m_pendingKalderLocation = 0;
    m_capturedFirmwareVersion.clear();
    m_pendingRegions.clear();
    m_pendingDevice = DfuDeviceInfo();
    m_flashedVersion = {};
    m_flashedVersionText.clear();
    m_awaitingReturn = false;
    m_returnedSilent = false;
    m_returnPlace.clear();
    // Called again at the end because the setters above built their text while the old percentages
    // were still in place, and build none if their value did not change. It also replaces a text
    // set directly, such as the mass erase notice.
    updateStatusMessage();
}

// ---- erase, verify and flash ----

void UpdateManager::setDfuController(DfuUtilController* controller)
{
    // Without this the old controller would go on driving the flow. It also keeps the signals from
    // being connected twice when the same controller is set again.
    if (m_dfuFlasher)
        m_dfuFlasher->disconnect(this);
    m_dfuFlasher = controller;
    if (!controller)
        return;
    connect(controller, &DfuUtilController::flashProgress, this, &UpdateManager::onFlashProgress);
    connect(controller, &DfuUtilController::eraseProgress, this, &UpdateManager::onEraseProgress);
    connect(
        controller, &DfuUtilController::flashComplete, this, [this](bool success, const QString& message) {
            if (success)
                onFlashComplete();
            else
                onFlashError(message);
        });
    connect(controller, &DfuUtilController::massEraseComplete, this, &UpdateManager::onMassEraseComplete);
    connect(
        controller, &DfuUtilController::verifyRegionComplete, this, &UpdateManager::onSector0VerifyComplete);
    connect(controller, &DfuUtilController::deviceRemoved, this, &UpdateManager::onDfuDeviceRemoved);
    connect(controller, &DfuUtilController::operationStarted, this, [this](const QString& opName) {
        // Only an erase starts the count from 0 here; the start of another operation just
        // refreshes the text.
        if (opName == OP_ERASE) {
            m_erasePercent = 0;
            setProgress(0);
        }
        updateStatusMessage();
    });
    qCDebug(lcUpdate) << "DFU controller set and signals connected";
}

bool UpdateManager::needsMigrationErase(const QVersionNumber& current, const QVersionNumber& next)
{
    // Both limits are inclusive and both must hold: the new version has reached the first one that
    // needs the erase, and the current one is not beyond the last that requires it. A current text
    // that yields no number becomes a null version, which sorts below the others and so meets the
    // second condition.
    return QVersionNumber::compare(next, MASS_ERASE_MIN_NEW) >= 0
        && QVersionNumber::compare(current, MASS_ERASE_MAX_CURRENT) <= 0;
}

bool UpdateManager::loadFirmware(
    const QString& path, QByteArray& contents, QJsonObject& manifest, QByteArray& payload, QString& type)
{
    // Bytes passed in by the caller are used as they are, and the path then serves only the log
    // and the integrity check. Empty bytes mean "read the file", and the caller receives what was
    // read.
    if (contents.isEmpty()) {
        if (!QFileInfo(path).isFile()) {
            qCWarning(lcUpdate) << "Firmware file not found:" << path;
            fail(ERROR_FILE_NOT_FOUND, MSG_FILE_NOT_FOUND);
            return false;
        }
        BoundedRead::FileRead read = BoundedRead::readFile(path, kMaxKfwFileBytes);
        if (!read.ok()) {
            qCWarning(lcUpdate).noquote() << "Firmware file refused:" << read.error;
            const bool tooLarge = read.status == BoundedRead::FileRead::Status::TooLarge;
            // For a file over the limit the reader's own text is shown; other read errors get the
            // general message, with the detail in the log.
            fail(ERROR_FILE_NOT_FOUND, tooLarge ? read.error : MSG_PARSE_FAILED);
            return false;
        }
        contents = std::move(read.bytes);
    }
    // The check is given the bytes in memory, the same ones parsed below and later flashed, and it
    // runs again for bytes kept from startUpdate.
    if (m_firmwareCheck && !m_firmwareCheck(path, contents)) {
        qCWarning(lcUpdate) << "Firmware file refused by its integrity check:" << path;
        fail(ERROR_VERIFY_FAILED, MSG_CHECK_FAILED);
        return false;
    }
    QBuffer input(&contents);
    input.open(QIODevice::ReadOnly);
    if (!parseKfwData(input, manifest, payload, type)) {
        fail(ERROR_FILE_NOT_FOUND, MSG_PARSE_FAILED);
        return false;
    }
    // Tried here without building anything, so a manifest with unusable segments is refused before
    // the unit is booted or erased.
    if (!hasFlashRegions(manifest, payload)) {
        qCWarning(lcUpdate) << "No flash regions to write";
        fail(ERROR_FLASH_FAILED, MSG_NO_REGIONS_TO_WRITE);
        return false;
    }
    return true;
}

bool UpdateManager::startDfuFlash(const QString& dfuDeviceId, const QString& firmwarePath)
{
    // Empty contents make loadFirmware read the file, and true allows the question about unlisted
    // firmware, since a flash started here has not been asked about yet.
    return startDfuFlashOf(dfuDeviceId, firmwarePath, {}, true);
}

bool UpdateManager::startDfuFlashOf(
    const QString& dfuDeviceId, const QString& firmwarePath, QByteArray contents, bool askIfUnlisted)
{
    // Serves two callers: a flash of a device already in DFU mode, which begins a new update here,
    // and the flash after a match, which continues one. True means the flow went on to its erase,
    // compare or flash step; how that ends is told by signals.
    qCInfo(lcUpdate) << "Starting DFU flash operation...";
    qCInfo(lcUpdate) << "  DFU Device:" << dfuDeviceId;
    qCInfo(lcUpdate) << "  Firmware:" << firmwarePath;

    if (m_dfuFlasher && m_dfuFlasher->isOperationInProgress()) {
        qCWarning(lcUpdate) << "DFU flash already in progress";
        return false;
    }
    QJsonObject manifest;
    QByteArray payload;
    QString type;
    if (!loadFirmware(firmwarePath, contents, manifest, payload, type))
        return false;
    qCInfo(lcUpdate) << "Firmware loaded, size:" << payload.size() << "bytes, type:" << type;
    const KfwManifestVersion manifestVersion = resolveManifestVersion(manifest);
    // Asked at the start only: the flash that follows a match was asked for already.
    if (askIfUnlisted && !mayFlashWithoutAsking(dfuDeviceId, firmwarePath, manifestVersion))
        return false;
    const QVersionNumber newVersion = manifestVersion.version;

    // After a match m_isUpdating is already true, and the progress belongs to the running update,
    // so nothing is reset then.
    if (!m_isUpdating) {
        // A delayed step of an earlier update must not act on this one.
        stopFlowTimers();
        setProgress(0);
        m_erasePercent = m_flashPercent = 0;
        setIsUpdating(true);
    }
    // Also set when no mass erase follows: the comparison of sector 0 runs under this step, and
    // dispatchFlash moves on from it.
    setUpdateStep(STEP_ERASING);
    // From here the update is shown against the boot loader's ID instead of the unit's;
    // judgeReturnedUnit switches it back.
    setActiveUpdateDeviceId(dfuDeviceId);
    // Kept for judgeReturnedUnit, which compares it with what the unit reports. It is null when
    // the manifest names no version.
    m_flashedVersion = newVersion;
    m_flashedVersionText = newVersion.toString();

    if (!m_deviceService) {
        qCWarning(lcUpdate) << "Device management service not available";
        fail(ERROR_DEVICE_NOT_FOUND, MSG_NO_SERVICE);
        setIsUpdating(false);
        return false;
    }
    const DfuDeviceInfo device = m_deviceService->dfuDeviceInfo(dfuDeviceId);
    if (device.isNone()) {
        qCWarning(lcUpdate) << "DFU device not found:" << dfuDeviceId;
        fail(ERROR_DEVICE_NOT_FOUND, MSG_DFU_NOT_FOUND);
        setIsUpdating(false);
        return false;
    }
    m_pendingDevice = device;

    // The version captured by startUpdate comes first. It is empty for a flash started directly in
    // DFU mode, and then a match may supply the version.
    QString current = m_capturedFirmwareVersion;
    const auto matched = m_matchedKalders.constFind(dfuDeviceId);
    if (current.isEmpty() && matched != m_matchedKalders.cend() && !matched->serial.isEmpty()) {
        // The unit in DFU mode answers no version: the one it ran before the boot was kept with the match.
        current = matched->firmwareVersion;
        qCInfo(lcUpdate) << "Resolved firmware version from matched Kalder:" << current;
    }

    // Erasing everything is the default, and only two known versions can avoid it: an empty
    // current version or a new one without segments keeps true, otherwise needsMigrationErase
    // decides.
    bool massErase = true;
    if (current.isEmpty()) {
        qCInfo(lcUpdate) << "Firmware version unknown (direct DFU) — mass erase by default";
    } else if (newVersion.segments().isEmpty()) {
        qCInfo(lcUpdate) << "New firmware version unrecognised in manifest"
                         << "— mass erase by default";
    } else {
        const QVersionNumber currentVersion = QVersionNumber::fromString(current);
        massErase = needsMigrationErase(currentVersion, newVersion);
        qCInfo(lcUpdate) << "Migration mass erase check:"
                         << "current =" << current << "new =" << newVersion.toString()
                         << (massErase ? "→ REQUIRED" : "→ not needed");
    }

    // The last argument asks for an erase of the regions themselves; after a mass erase the flash
    // is already blank, so the two are never requested together.
    m_pendingRegions = buildFlashRegions(manifest, payload, !massErase);
    if (m_pendingRegions.isEmpty()) {
        qCWarning(lcUpdate) << "No flash regions to write";
        fail(ERROR_FLASH_FAILED, MSG_NO_REGIONS_TO_WRITE);
        setIsUpdating(false);
        return false;
    }

    // The regions wait in m_pendingRegions until onMassEraseComplete dispatches them. Without a
    // controller this and the comparison below are both skipped, and dispatchFlash reports that it
    // is missing.
    if (massErase && m_dfuFlasher) {
        qCInfo(lcUpdate) << "Starting migration mass erase before flash...";
        setStatusMessage(tr("⟳ Preparing device (mass erase)..."));
        m_dfuFlasher->startMassErase(m_pendingDevice);
        return true;
    }
    const auto sector0 = std::find_if(m_pendingRegions.cbegin(), m_pendingRegions.cend(),
        [](const FlashRegionRequest& r) { return r.address == SECTOR0_ADDRESS; });
    if (sector0 != m_pendingRegions.cend() && m_dfuFlasher) {
        qCInfo(lcUpdate) << "Sector 0 pre-flash check: comparing" << sector0->data.size()
                         << "bytes at 0x08000000 against device flash";
        // Set before the request, because onSector0VerifyComplete ignores a result while the flag
        // is down.
        m_sector0VerifyPending = true;
        m_dfuFlasher->startVerifyRegion(m_pendingDevice, SECTOR0_ADDRESS, sector0->data);
        return true;
    }
    dispatchFlash();
    return true;
}

void UpdateManager::onMassEraseComplete(bool success)
{
    if (!m_isUpdating) {
        qCInfo(lcUpdate) << "onMassEraseComplete: ignoring — update already reset (double-fire guard)";
        return;
    }
    qCInfo(lcUpdate) << "[FLASH DEBUG] onMassEraseComplete: success =" << success
                     << "| pendingRegions =" << m_pendingRegions.size()
                     << "| pendingDevice =" << m_pendingDevice.getPersistentId()
                     << "| dfuFlasher =" << (m_dfuFlasher ? "ok" : "null");
    // The erase step is brought to 100 here whatever the last progress report said. dispatchFlash
    // then uses the regions prepared before the erase.
    if (success) {
        m_erasePercent = FULL_PERCENT;
        setProgress(FULL_PERCENT);
        qCInfo(lcUpdate) << "Proceeding to flash after successful mass erase";
        setUpdateStep(STEP_FLASHING);
        dispatchFlash();
        return;
    }
    qCWarning(lcUpdate) << "Mass erase failed — aborting update";
    // There is no resetState on this path, so the error step and its checklist stay in view until
    // the user starts again or cancels.
    setUpdateStep(STEP_ERROR);
    setLastError(ERROR_FLASH_FAILED);
    setIsUpdating(false);
    if (m_host)
        m_host->showNotification(TITLE_FAILED, NOTICE_MASS_ERASE, NOTIFICATION_FAILURE);
    fail(ERROR_FLASH_FAILED, MSG_MASS_ERASE_FAILED);
    m_pendingRegions.clear();
    m_pendingDevice = DfuDeviceInfo();
}

void UpdateManager::onSector0VerifyComplete(bool matches)
{
    // A result that arrives after a reset or cancel finds the flag cleared; without this test it
    // would start a flash for an update that has ended.
    if (!m_sector0VerifyPending)
        return;
    m_sector0VerifyPending = false;
    if (!matches) {
        qCDebug(lcUpdate) << "Sector 0 content differs from binary — proceeding with erase and flash";
        dispatchFlash();
        return;
    }
    qCDebug(lcUpdate) << "Sector 0 content already matches binary — skipping erase and flash for this region";
    // Filtered in a copy, because the full list may still be needed. With regions at 0x08000000
    // and 0x08020000 only the second is flashed; with 0x08000000 alone the copy ends up empty and
    // m_pendingRegions keeps it for the flash.
    FlashRegionList remaining = m_pendingRegions;
    remaining.removeIf([](const FlashRegionRequest& r) { return r.address == SECTOR0_ADDRESS; });
    if (remaining.isEmpty()) {
        // The unit sits in its boot loader: only dfu-util's leave request at the end of a
        // flash brings it back, so the matching region is written once more.
        qCDebug(lcUpdate) << "All regions already match — flashing them again so the unit leaves DFU mode";
    } else {
        m_pendingRegions = remaining;
    }
    dispatchFlash();
}

void UpdateManager::dispatchFlash()
{
    qCInfo(lcUpdate) << "[FLASH DEBUG] dispatchFlash: regions =" << m_pendingRegions.size()
                     << "| device =" << m_pendingDevice.getPersistentId()
                     << "| dfuFlasher =" << (m_dfuFlasher ? "ok" : "null");
    // Must come before the sequence starts: onFlashProgress moves the progress only in this step,
    // and onDfuDeviceRemoved tolerates the unit's departure only from this step on.
    setUpdateStep(STEP_FLASHING);
    if (!m_dfuFlasher) {
        qCWarning(lcUpdate) << "dispatchFlash: DFU controller not available";
        fail(ERROR_FLASH_FAILED, MSG_NO_CONTROLLER);
        setIsUpdating(false);
        return;
    }
    if (m_pendingRegions.isEmpty()) {
        qCWarning(lcUpdate) << "dispatchFlash: no regions to flash";
        fail(ERROR_FLASH_FAILED, MSG_NO_REGIONS_TO_FLASH);
        setIsUpdating(false);
        return;
    }
    qCInfo(lcUpdate) << "dispatchFlash: starting flash sequence, regions=" << m_pendingRegions.size();
    m_dfuFlasher->startFlashSequence(m_pendingDevice, m_pendingRegions);
}

void UpdateManager::onEraseProgress(int percent)
{
    // Stored in every step, but shown only while erasing. Erase reports that come during the flash
    // step would otherwise pull the progress back.
    m_erasePercent = percent;
    if (m_updateStep != STEP_ERASING)
        return;
    setProgress(percent);
    if (percent > ALMOST_FULL_PERCENT)
        setUpdateStep(STEP_FLASHING);
}

void UpdateManager::onFlashProgress(int percent)
{
    m_flashPercent = percent;
    if (m_updateStep == STEP_FLASHING)
        setProgress(percent);
}

void UpdateManager::onFlashComplete()
{
    qCInfo(lcUpdate) << "Flash operation completed successfully";
    // m_isUpdating stays true, so a new start is refused until the unit has answered or the return
    // timer has run out.
    setUpdateStep(STEP_REBOOTING);
    setProgress(FULL_PERCENT);
    // dfu-util wrote and asked the unit to leave DFU mode; whether the unit now
    // runs the new firmware only the unit can tell.
    awaitUnitReturn();
}

void UpdateManager::awaitUnitReturn()
{
    // The unit comes back under a different ID than its boot loader had, so the port ties the two
    // together. Both sources give the same form of path, which onDeviceConnected compares as text.
    m_returnPlace = m_pendingDevice.usb.portPath.isEmpty()
        ? usbLocationIdToPortPath(m_pendingDevice.usb.locationId)
        : m_pendingDevice.usb.portPath;
    // Set before the connected units are gone through below, since onDeviceConnected does nothing
    // while it is false.
    m_awaitingReturn = true;
    m_returnedSilent = false;
    qCInfo(lcUpdate) << "Waiting up to" << UNIT_RETURN_TIMEOUT_MS << "ms for the unit at port"
                     << m_returnPlace << "to come back with firmware" << m_flashedVersionText;
    if (!m_returnTimer) {
        m_returnTimer = m_timeSource->createTimer(this, IProtocolTimeSource::TimerKind::SingleShot,
            IProtocolTimeSource::Precision::Coarse, [this] { onUnitReturnTimeout(); });
    }
    m_returnTimer->start(UNIT_RETURN_TIMEOUT_MS);
    // The unit may have answered before dfu-util's end was read.
    const QStringList connected = m_deviceService ? m_deviceService->connectedDeviceIds() : QStringList();
    for (const QString& id : connected) {
        if (!m_awaitingReturn)
            break;
        onDeviceConnected(id);
    }
}

void UpdateManager::onDeviceConnected(const QString& persistentId)
{
    if (!m_awaitingReturn || !m_deviceService)
        return;
    const QString place = usbLocationIdToPortPath(m_deviceService->deviceInfo(persistentId).usb.locationId);
    // The test for an empty place matters: if neither the unit nor the boot loader had a known
    // location, the two empty texts would be equal and any such unit would pass as the updated
    // one.
    if (place.isEmpty() || place != m_returnPlace) {
        qCDebug(lcUpdate) << "Unit" << persistentId << "at port" << place << "is not the updated one";
        return;
    }
    // Without a handshake the unit tells no version: its next answer is awaited.
    const QString reported = m_deviceService->deviceFirmwareVersion(persistentId);
    if (reported.isEmpty()) {
        qCInfo(lcUpdate) << "The unit at port" << place << "is back but reported no firmware version yet";
        // Remembered for the time-out, which then says that the unit came back without an answer
        // instead of that it never came back.
        m_returnedSilent = true;
        return;
    }
    judgeReturnedUnit(persistentId, reported);
}

void UpdateManager::judgeReturnedUnit(const QString& persistentId, const QString& reportedVersion)
{
    // Cleared first, so that another connection signal from the unit cannot judge the same update
    // twice.
    m_awaitingReturn = false;
    if (m_returnTimer)
        m_returnTimer->stop();
    // The update's outcome belongs to the unit now, no longer to its boot loader.
    setActiveUpdateDeviceId(KALDER_PREFIX + persistentId);
    const QVersionNumber reported = QVersionNumber::fromString(reportedVersion);
    // normalized() drops trailing zeros, so a reported "6.2" equals a flashed 6.2.0 while "6.2.1"
    // does not. fromString stops at the first part that is no number: "6.2.0-rc1" counts as 6.2.0,
    // and a text without a leading number becomes null and fails. If the file named no version,
    // whatever the unit reports is accepted.
    if (!m_flashedVersion.isNull() && reported.normalized() != m_flashedVersion.normalized()) {
        qCWarning(lcUpdate) << "The unit came back with firmware" << reportedVersion << "instead of"
                            << m_flashedVersionText;
        failAfterFlash(
            ERROR_VERIFY_FAILED, MSG_WRONG_VERSION.arg(shownVersion(reportedVersion), m_flashedVersionText));
        return;
    }
    if (m_flashedVersion.isNull())
        qCInfo(lcUpdate) << "The flashed firmware named no version; the unit is back with" << reportedVersion;
    qCInfo(lcUpdate) << "✓ The unit is back at port" << m_returnPlace << "with firmware" << reportedVersion;
    setUpdateStep(STEP_COMPLETE);
    setLastError(ERROR_NONE);
    emit updateCompleted(QString());
    // The finished checklist stays visible for this time. Until the reset runs m_isUpdating is
    // still true, so another update cannot start; a cancel stops this timer along with the others.
    schedule(RESET_WAIT_MS, IProtocolTimeSource::Precision::Coarse, [this] { resetState(); });
}

void UpdateManager::onUnitReturnTimeout()
{
    if (!m_awaitingReturn)
        return;
    m_awaitingReturn = false;
    qCWarning(lcUpdate) << "The unit did not come back at port" << m_returnPlace << "within"
                        << UNIT_RETURN_TIMEOUT_MS << "ms of the flash";
    // The texts speak of seconds, hence the division: 30000 ms, for example, would be shown as 30
    // s.
    failAfterFlash(
        ERROR_TIMEOUT, (m_returnedSilent ? MSG_NO_ANSWER : MSG_NO_RETURN).arg(UNIT_RETURN_TIMEOUT_MS / 1000));
}

void UpdateManager::failAfterFlash(UpdateError error, const QString& message)
{
    // Like the failed mass erase, this path leaves STEP_ERROR standing instead of resetting. The
    // notification needs its own redaction; fail redacts the message for its signal itself.
    setUpdateStep(STEP_ERROR);
    setIsUpdating(false);
    if (m_host)
        m_host->showNotification(TITLE_FAILED, UrlRedaction::forText(message), NOTIFICATION_FAILURE);
    fail(error, message);
    m_pendingRegions.clear();
    m_pendingDevice = DfuDeviceInfo();
}

// ---- firmware the registry does not pair with this application ----

bool UpdateManager::mayFlashWithoutAsking(
    const QString& deviceId, const QString& firmwarePath, const KfwManifestVersion& version)
{
    // The first flag is set only while confirmUnlistedFirmware runs; without a source of listed
    // versions there is nothing to compare with. Otherwise an unlisted version is stored as a
    // question and false is returned, before any update state or the unit has changed.
    if (m_unlistedAccepted || !m_listedFirmware)
        return true;
    const QStringList listed = m_listedFirmware();
    // The null test is needed because a registry text without a number also parses to a null
    // version and would equal the missing version of the file.
    const bool isListed = !version.version.isNull()
        && std::any_of(listed.cbegin(), listed.cend(),
            [&](const QString& text) { return QVersionNumber::fromString(text) == version.version; });
    if (isListed)
        return true;
    const QString app = QCoreApplication::applicationVersion();
    const QString registry
        = listed.isEmpty() ? NONE_LISTED : LISTED_VERSIONS.arg(listed.join(QStringLiteral(", ")));
    const QString text = version.version.isNull()
        ? QUESTION_NO_VERSION.arg(app, registry)
        : QUESTION_UNLISTED.arg(version.version.toString(), app, registry);
    qCWarning(lcUpdate) << "Firmware" << version.version.toString()
                        << "is not listed as compatible with application" << app << "— asking before flashing"
                        << deviceId;
    setQuestion({ deviceId, firmwarePath, text });
    return false;
}

void UpdateManager::setQuestion(const PendingQuestion& question)
{
    // Only the text decides about the signal, but the device and path are always replaced. The
    // same question asked for another unit is therefore answered for that unit.
    const bool changed = question.text != m_question.text;
    m_question = question;
    if (changed)
        emit unlistedFirmwareQuestionChanged();
}

void UpdateManager::confirmUnlistedFirmware()
{
    if (m_question.text.isEmpty())
        return;
    // A copy, because setQuestion({}) empties the member before its device and path are used.
    const PendingQuestion question = m_question;
    setQuestion({});
    qCInfo(lcUpdate) << "Flashing firmware not listed as compatible, as the user chose:"
                     << question.firmwarePath;
    // Holds for this one synchronous call. startUpdate repeats its checks and reads the file
    // again; the later flash after a match needs no flag, as it is started without asking.
    m_unlistedAccepted = true;
    startUpdate(question.deviceId, question.firmwarePath);
    m_unlistedAccepted = false;
}

void UpdateManager::declineUnlistedFirmware()
{
    if (m_question.text.isEmpty())
        return;
    qCInfo(lcUpdate) << "Unlisted firmware not flashed, as the user chose:" << m_question.firmwarePath;
    // Dropping the question is enough: it was raised before the unit or the update state was
    // touched.
    setQuestion({});
}

void UpdateManager::onFlashError(const QString& errorMessage)
{
    qCWarning(lcUpdate) << "Flash operation failed:" << errorMessage;
    setUpdateStep(STEP_ERROR);
    // Recorded before isUpdatingChanged goes out, so a listener that reads the last error at that
    // moment finds the reason.
    setLastError(ERROR_FLASH_FAILED);
    setIsUpdating(false);
    // dfu-util's words, shown to the user: no secret, whatever it quoted.
    if (m_host)
        m_host->showNotification(TITLE_FAILED, UrlRedaction::forText(errorMessage), NOTIFICATION_FAILURE);
    fail(ERROR_FLASH_FAILED, errorMessage);
    // onDfuDeviceRemoved comes through here as well. A departure recorded before the failure could
    // otherwise still tie the next DFU device at its port to a unit.
    if (!m_pendingDfuTransitions.isEmpty()) {
        qCInfo(lcUpdate) << "Clearing" << m_pendingDfuTransitions.size()
                         << "pending DFU transitions due to flash failure";
        m_pendingDfuTransitions.clear();
    }
    resetState();
}

// ---- status checklist ----

QString UpdateManager::checklistText(int step, bool bootedViaKalder, int erasePercent, int flashPercent)
{
    // The text depends only on the arguments. In STEP_FLASHING with bootedViaKalder and a flash
    // percentage of 40 it reads: booted done, erasing done at 100%, flashing running at 40%,
    // rebooting still open. Steps without a case, such as STEP_IDLE, give an empty text.
    QStringList lines;
    const QString bootDone = tr("✓ Booted to DFU mode");
    const QString eraseDone = tr("✓ Erasing flash... 100%");
    const QString flashDone = tr("✓ Flashing firmware... 100%");
    switch (step) {
    case STEP_BOOTING_DFU:
        // A device that was already in DFU mode was never booted by this flow, so its checklists
        // have no boot line.
        if (bootedViaKalder)
            lines << tr("⟳ Booting to DFU mode...");
        break;
    case STEP_ERASING:
        if (bootedViaKalder)
            lines << bootDone;
        // arg() replaces "%1" and leaves the second percent sign, so 40 is shown as "40%".
        lines << tr("⟳ Erasing flash... %1%").arg(erasePercent) << tr("○ Flashing firmware");
        break;
    case STEP_FLASHING:
        if (bootedViaKalder)
            lines << bootDone;
        lines << eraseDone << tr("⟳ Flashing firmware... %1%").arg(flashPercent) << tr("○ Rebooting device");
        break;
    case STEP_VERIFYING:
        if (bootedViaKalder)
            lines << bootDone;
        lines << eraseDone << flashDone << tr("○ Rebooting device");
        break;
    case STEP_REBOOTING:
        if (bootedViaKalder)
            lines << bootDone;
        lines << eraseDone << flashDone << tr("⟳ Rebooting device...");
        break;
    case STEP_COMPLETE:
        if (bootedViaKalder)
            lines << bootDone;
        lines << eraseDone << flashDone << tr("✓ Device rebooted");
        break;
    case STEP_ERROR:
        // By now the step has been overwritten with STEP_ERROR, so how far the update got is no
        // longer known and the stages are shown as open.
        if (bootedViaKalder)
            lines << tr("○ Booting to DFU mode");
        lines << tr("○ Erasing flash") << tr("✗ Update failed");
        break;
    default:
        break;
    }
    return lines.join(QLatin1Char('\n'));
}

void UpdateManager::updateStatusMessage()
{
    // Reads the members as they are at this moment, so code that changes one of them without going
    // through a setter has to call this afterwards.
    setStatusMessage(checklistText(m_updateStep, m_bootedViaKalder, m_erasePercent, m_flashPercent));
}
