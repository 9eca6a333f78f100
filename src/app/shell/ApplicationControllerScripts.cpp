// Remote-script discovery, the compatibility aggregate the views' badges bind
// to, and the facade of the script updater.
#include "app/shell/ApplicationController.h"

#include "app/shell/BitwigExtensionReader.h"
#include "app/shell/ScriptDiscovery.h"
#include "daw/DAWInstallationModel.h"
#include "device/service/DeviceListModel.h"
#include "device/service/DeviceManagementService.h"
#include "device/thread/DeviceThreadController.h"
#include "registry/CompatibilityRegistry.h"
#include "settings/SettingsWriteCheck.h"

#include <QLoggingCategory>
#include <QSettings>
#include <QVersionNumber>

Q_DECLARE_LOGGING_CATEGORY(lcController)

namespace {
const QString kAbletonType = QStringLiteral("ableton");
const QString kReaperType = QStringLiteral("reaper");
const QString kBitwigType = QStringLiteral("bitwig");
const QString kScriptDetails = QStringLiteral("scriptDetails");
const QString kVersion = QStringLiteral("version");
const QString kIsInstalled = QStringLiteral("isInstalled");
const QString kFirmwareVersion = QStringLiteral("firmwareVersion");

QString axis(const char* name)
{
    return QString::fromLatin1(name);
}

// Commits a freshly computed state; true when it differs from the stored one.
bool commit(ScriptKindState& stored, const ScriptKindState& fresh)
{
    // An equal state is left alone and reported as no change, which is what keeps the evaluate
    // methods below from signalling without need.
    if (stored == fresh)
        return false;
    stored = fresh;
    return true;
}
} // namespace

// Walks the devices in list order and returns the firmware of the first one that is connected,
// authenticated and compatible. With two such units the first in the list decides for both. The
// result is empty when none qualifies, and callers take empty as having no unit to rate scripts
// against.
QString ApplicationController::connectedFirmwareVersion() const
{
    if (!m_deviceService)
        return QString();
    for (const MidiDeviceInfo& device : m_deviceService->availableDevices()) {
        const QString id = device.deviceId();
        if (!m_deviceService->isDeviceConnected(id))
            continue;
        const DeviceThreadController* controller = m_deviceService->deviceController(id);
        if (!controller || !controller->isAuthenticated() || !controller->isCompatible())
            continue;
        // The first qualifying unit ends the search even when its capabilities lack the key; the
        // result is then an empty string.
        return controller->capabilities().value(kFirmwareVersion).toString();
    }
    return QString();
}

QVariantList ApplicationController::readReaperScripts(const QString& folderPath) const
{
    return ScriptDiscovery::readReaperScripts(folderPath);
}

QVariantList ApplicationController::readBitwigExtensions(const QString& folderPath) const
{
    // From the reader's cache: the GUI thread never waits for unzip.
    return m_bitwigReader->rows(folderPath);
}

void ApplicationController::setUnzipProgram(const QString& program)
{
    m_bitwigReader->setUnzipProgram(program);
}

void ApplicationController::setScriptTimeSource(std::shared_ptr<IProtocolTimeSource> timeSource)
{
    // The reader gets its copy first, because the move on the next line leaves the parameter
    // empty. Swapped, the reader would be handed a null time source.
    m_bitwigReader->setTimeSource(timeSource);
    m_scriptTimeSource = std::move(timeSource);
}

void ApplicationController::onBitwigExtensionRead()
{
    // The row the page shows came with the read: the page reloads on this
    // signal, also when the judgement stays the same.
    const ScriptKindState before = m_bitwig;
    // Emits bitwigCompatibilityChanged() by itself when the state changes, so the signal below is
    // sent only for an unchanged state. Either way one signal goes out per call.
    evaluateBitwigCompatibility();
    if (m_bitwig == before)
        emit bitwigCompatibilityChanged();
}

void ApplicationController::setReaperScriptFolder(const QString& folder)
{
    if (folder == m_reaperScriptFolder)
        return;
    // The member is set before the signal at the end, so a slot that reads the annotated scripts
    // already gets those of the new folder.
    m_reaperScriptFolder = folder;
    QSettings settings;
    settings.setValue(QLatin1String(kReaperFolderKey), folder);
    SettingsWriteCheck::commit(settings, QLatin1String(kReaperFolderKey));
    qCDebug(lcController) << "Reaper script folder set to:" << folder;
    if (m_scriptUpdater)
        m_scriptUpdater->setReaperScriptFolder(folder);
    emit reaperScriptFolderChanged();
}

void ApplicationController::setDawInstallationModel(DAWInstallationModel* model)
{
    if (model == m_dawInstallations)
        return;
    // Drops each connection from the old model to this object; otherwise its later scans would
    // still start evaluations here.
    if (m_dawInstallations)
        disconnect(m_dawInstallations, nullptr, this, nullptr);
    m_dawInstallations = model;
    if (model) {
        connect(model, &DAWInstallationModel::scanFinished, this,
            &ApplicationController::evaluateScriptCompatibility);
        // The Bitwig state does not come from the model. A finished scan is used as an occasion to
        // look at the extension folder again, which also starts a read if the archive has changed.
        connect(model, &DAWInstallationModel::scanFinished, this,
            &ApplicationController::evaluateBitwigCompatibility);
    }
    // Null is passed on too, so the updater does not keep a model this controller has let go.
    if (m_scriptUpdater)
        m_scriptUpdater->setDawInstallationModel(model);
}

// Adds the registry's judgement for the connected firmware to each row and returns the changed
// copy. With installedFlagCounts set, a row is rated only if its own isInstalled value is true;
// the Reaper and Bitwig callers pass false, so that key is not looked at for them.
QVariantList ApplicationController::annotate(
    QVariantList rows, const QString& axisName, bool installedFlagCounts) const
{
    const CompatibilityRegistry* registry = CompatibilityRegistry::instance();
    const QString firmware = connectedFirmwareVersion();
    CompatibilityRegistry::DownloadableAssetInfo offer;
    if (!firmware.isEmpty())
        offer = registry->availableScriptForFirmware(axisName, firmware);
    const bool offered = offer.isComplete();
    for (QVariant& value : rows) {
        QVariantMap row = value.toMap();
        const QString version = row.value(kVersion).toString();
        // A row without a version, or any row while no firmware is known, is not rated. It keeps
        // both flags true, so nothing is held against a script that cannot be judged.
        const bool rated = !version.isEmpty() && !firmware.isEmpty()
            && (!installedFlagCounts || row.value(kIsInstalled).toBool());
        bool compatible = true;
        bool upToDate = true;
        if (rated) {
            compatible = registry->isCompatible(axisName, firmware, version);
            // Only a compatible script can be out of date, so the two flags are never both false.
            // With 2.1 on offer, a compatible 2.0 gives isUpToDate false and a compatible 2.1
            // gives true; an incompatible 1.0 gives isCompatible false and isUpToDate true. The
            // versions are compared as text for equality, not for order.
            upToDate = !compatible || !offered || offer.version == version;
        }
        row.insert(QStringLiteral("isCompatible"), compatible);
        row.insert(QStringLiteral("isUpToDate"), upToDate);
        row.insert(kFirmwareVersion, firmware);
        row.insert(QStringLiteral("latestVersion"), offered ? offer.version : QString());
        // toMap() returned a copy, so the row has to be written back or the inserted keys would be
        // lost.
        value = row;
    }
    return rows;
}

QVariantList ApplicationController::getAnnotatedAbletonInstallations() const
{
    QVariantList installations;
    if (!m_dawInstallations)
        return installations;
    for (const QVariant& value : m_dawInstallations->getInstallationsForDaw(kAbletonType)) {
        QVariantMap installation = value.toMap();
        // Inserting under the same key replaces the plain script list by the annotated one; the
        // other keys of the installation stay as the model gave them.
        installation.insert(
            kScriptDetails, annotate(installation.value(kScriptDetails).toList(), axis(kAbletonAxis), true));
        installations.append(installation);
    }
    return installations;
}

QVariantList ApplicationController::getAnnotatedReaperScripts() const
{
    return annotate(readReaperScripts(m_reaperScriptFolder), axis(kReaperAxis), false);
}

QVariantList ApplicationController::getAnnotatedBitwigExtensions() const
{
    return annotate(readBitwigExtensions(m_bitwigExtensionFolder), axis(kBitwigAxis), false);
}

// Rates the Ableton and Reaper scripts from scratch and signals once if either result differs from
// the stored one. Each state starts at its default, and every script found is rated into the same
// state, so the result covers all installations of a kind together. Bitwig is left to
// evaluateBitwigCompatibility(), which has its own signal.
void ApplicationController::evaluateScriptCompatibility()
{
    const CompatibilityRegistry& registry = *CompatibilityRegistry::instance();
    const QString firmware = connectedFirmwareVersion();

    ScriptKindState ableton;
    // Without a model the fresh state stays at its default, and committing it wipes an earlier
    // rating.
    if (m_dawInstallations) {
        // The registry's answers depend on the axis and the firmware, not on a script, so they are
        // fetched once and used for each row.
        const auto answers = ScriptRegistryAnswers::from(registry, axis(kAbletonAxis), firmware);
        for (const QVariant& installation : m_dawInstallations->getInstallationsForDaw(kAbletonType)) {
            for (const QVariant& script : installation.toMap().value(kScriptDetails).toList())
                ScriptRating::rate(ableton, ScriptKindMessages::ableton(), firmware,
                    script.toMap().value(kVersion).toString(), answers);
        }
    }

    ScriptKindState reaper;
    if (!m_reaperScriptFolder.isEmpty()) {
        const auto answers = ScriptRegistryAnswers::from(registry, axis(kReaperAxis), firmware);
        const QVariantList rows = readReaperScripts(m_reaperScriptFolder);
        // A chosen folder without scripts is rated as such, while no chosen folder at all leaves
        // the state at its default.
        if (rows.isEmpty())
            ScriptRating::rateNoneFound(reaper, ScriptKindMessages::reaper(), firmware, answers);
        for (const QVariant& row : rows)
            ScriptRating::rate(reaper, ScriptKindMessages::reaper(), firmware,
                row.toMap().value(kVersion).toString(), answers);
    }

    // Both commits run before the test. Joined by || in one condition, a changed Ableton state
    // would skip the Reaper commit and leave the old state stored.
    const bool abletonChanged = commit(m_ableton, ableton);
    const bool reaperChanged = commit(m_reaper, reaper);
    if (!abletonChanged && !reaperChanged)
        return;
    qCInfo(lcController).noquote() << "Script compatibility changed"
                                   << "| ableton:" << m_ableton.word() << "| reaper:" << m_reaper.word();
    emit scriptCompatibilityChanged();
}

// Does for the Bitwig extension what evaluateScriptCompatibility() does for the other kinds, with
// a separate signal because its row comes from a background read that ends at its own time.
void ApplicationController::evaluateBitwigCompatibility()
{
    const QString firmware = connectedFirmwareVersion();
    ScriptKindState bitwig;
    if (!m_bitwigExtensionFolder.isEmpty()) {
        const auto answers
            = ScriptRegistryAnswers::from(*CompatibilityRegistry::instance(), axis(kBitwigAxis), firmware);
        const QVariantList rows = readBitwigExtensions(m_bitwigExtensionFolder);
        // There are also no rows while the first read of an archive is still running;
        // onBitwigExtensionRead() evaluates again with the row that read brings.
        if (rows.isEmpty())
            ScriptRating::rateNoneFound(bitwig, ScriptKindMessages::bitwig(), firmware, answers);
        for (const QVariant& row : rows)
            ScriptRating::rate(bitwig, ScriptKindMessages::bitwig(), firmware,
                row.toMap().value(kVersion).toString(), answers);
    }
    if (!commit(m_bitwig, bitwig))
        return;
    qCInfo(lcController).noquote() << "Bitwig compatibility changed | bitwig:" << m_bitwig.word();
    emit bitwigCompatibilityChanged();
}

// Sets one flag for all devices: a single connected unit with firmware older than the newest one
// for this app version is enough. Without a complete newest release the flag becomes false.
void ApplicationController::evaluateFirmwareOutdatedState()
{
    if (!m_deviceService)
        return;
    const auto newest = CompatibilityRegistry::instance()->latestAvailableFirmwareForApp(m_appVersion);
    bool outdated = false;
    if (newest.isComplete()) {
        // Versions are compared number by number: 1.10.0 is newer than 1.9.2, which a text
        // comparison would turn round.
        const QVersionNumber latest = QVersionNumber::fromString(newest.version);
        for (const MidiDeviceInfo& device : m_deviceService->availableDevices()) {
            // Units whose firmware is not managed, or whose handshake gave no usable verdict, are
            // passed over rather than counted as outdated.
            if (!device.capabilities.firmwareManaged)
                continue;
            const QString id = device.deviceId();
            if (!m_deviceService->isDeviceConnected(id))
                continue;
            const DeviceThreadController* controller = m_deviceService->deviceController(id);
            if (!controller || !controller->isAuthenticated() || controller->isHandshakeFailed()
                || !controller->isCompatible())
                continue;
            const QString firmware = controller->capabilities().value(kFirmwareVersion).toString();
            if (firmware.isEmpty())
                continue;
            if (latest > QVersionNumber::fromString(firmware)) {
                outdated = true;
                break;
            }
        }
    }
    // The list is refreshed before the early return, since single rows can change while the
    // overall flag does not: a second outdated unit leaves it at true.
    if (m_deviceList)
        m_deviceList->refreshFirmwareOutdatedRole();
    if (outdated == m_hasOutdatedKalder)
        return;
    m_hasOutdatedKalder = outdated;
    qCInfo(lcController) << "Firmware outdated state changed:" << (outdated ? "true" : "false");
    emit outdatedKalderChanged();
}

// Needs both a reason and a remedy: a script that is incompatible or outdated, and a complete
// download to replace it. An incompatible script with nothing on offer gives false.
bool ApplicationController::updateAvailable(const ScriptKindState& state, const char* axisName) const
{
    if (!state.incompatible && !state.outdated)
        return false;
    return !updateVersion(axisName).isEmpty();
}

// With a known firmware this is the version offered for that firmware; with no unit connected it
// is the latest one available on the axis. Empty means there is nothing complete to download.
QString ApplicationController::updateVersion(const char* axisName) const
{
    const CompatibilityRegistry* registry = CompatibilityRegistry::instance();
    const QString firmware = connectedFirmwareVersion();
    const auto asset = firmware.isEmpty() ? registry->latestAvailableScript(axis(axisName))
                                          : registry->availableScriptForFirmware(axis(axisName), firmware);
    return asset.isComplete() ? asset.version : QString();
}

bool ApplicationController::hasAbletonScriptUpdateAvailable() const
{
    return updateAvailable(m_ableton, kAbletonAxis);
}

bool ApplicationController::hasReaperScriptUpdateAvailable() const
{
    return updateAvailable(m_reaper, kReaperAxis);
}

bool ApplicationController::hasBitwigExtensionUpdateAvailable() const
{
    return updateAvailable(m_bitwig, kBitwigAxis);
}

QString ApplicationController::abletonScriptUpdateVersion() const
{
    return updateVersion(kAbletonAxis);
}

QString ApplicationController::reaperScriptUpdateVersion() const
{
    return updateVersion(kReaperAxis);
}

QString ApplicationController::bitwigExtensionUpdateVersion() const
{
    return updateVersion(kBitwigAxis);
}

// Maps the text to a script type, hands the updater the current firmware and folders, and starts
// it. False comes back when there is no updater, the type is unknown or the Reaper folder is
// missing; otherwise the updater's own answer is returned.
bool ApplicationController::startScriptUpdate(const QString& scriptType)
{
    if (!m_scriptUpdater) {
        qCWarning(lcController) << "startScriptUpdate: ScriptUpdateManager not available";
        return false;
    }
    // Has no initial value: each accepted branch below sets it, and the last branch returns before
    // it is read.
    IScriptUpdateManager::ScriptType type;
    QString name;
    if (scriptType.compare(kReaperType, Qt::CaseInsensitive) == 0) {
        type = IScriptUpdateManager::Reaper;
        name = QStringLiteral("Reaper");
    } else if (scriptType.compare(kBitwigType, Qt::CaseInsensitive) == 0) {
        type = IScriptUpdateManager::Bitwig;
        name = QStringLiteral("Bitwig");
    } else if (scriptType.compare(kAbletonType, Qt::CaseInsensitive) == 0) {
        type = IScriptUpdateManager::Ableton;
        name = QStringLiteral("Ableton");
    } else {
        // An unknown kind must not install the Ableton scripts by default.
        qCWarning(lcController) << "startScriptUpdate: unknown script type refused:" << scriptType;
        return false;
    }
    // The folder check is skipped while an update runs, so no refusal message is laid over the
    // running one; startUpdate() then answers the request.
    if (type == IScriptUpdateManager::Reaper && !scriptUpdateInProgress()
        && !isExistingFolder(m_reaperScriptFolder))
        return refuseReaperUpdateWithoutFolder();
    // Handed over at every start, because another unit may have been connected since the last one.
    m_scriptUpdater->setFirmwareVersion(connectedFirmwareVersion());
    m_scriptUpdater->setReaperScriptFolder(m_reaperScriptFolder);
    m_scriptUpdater->setBitwigExtensionFolder(m_bitwigExtensionFolder);
    // A refusal still on show would hide the updater's own message in scriptUpdateErrorMessage(),
    // so it is cleared before the new run. Its timer goes too, having nothing left to clear.
    if (!m_refusalMessage.isEmpty()) {
        m_refusalTimer.reset();
        m_refusalMessage.clear();
        emit scriptUpdateStateChanged();
    }
    qCInfo(lcController).noquote() << "Starting script update for:" << name;
    return m_scriptUpdater->startUpdate(type);
}

// Shows the refusal through scriptUpdateErrorMessage() for kRefusalHoldMs, then clears it and
// signals again. It returns false so that startScriptUpdate() can pass the result straight on.
bool ApplicationController::refuseReaperUpdateWithoutFolder()
{
    // The folder can vanish after it was chosen; nothing may be created in its place.
    qCWarning(lcController).noquote()
        << "startScriptUpdate: Reaper scripts folder missing or not a folder:" << m_reaperScriptFolder;
    m_refusalMessage = QLatin1String(kReaperFolderMissing);
    // The new timer takes the place of the one from an earlier refusal, so a repeated request is
    // shown for the full time again.
    m_refusalTimer = m_scriptTimeSource->createTimer(
        this, IProtocolTimeSource::TimerKind::SingleShot, IProtocolTimeSource::Precision::Coarse, [this] {
            m_refusalMessage.clear();
            emit scriptUpdateStateChanged();
        });
    m_refusalTimer->start(kRefusalHoldMs);
    emit scriptUpdateStateChanged();
    return false;
}

void ApplicationController::cancelScriptUpdate()
{
    if (m_scriptUpdater)
        m_scriptUpdater->cancelUpdate();
}

bool ApplicationController::scriptUpdateInProgress() const
{
    if (!m_scriptUpdater)
        return false;
    const auto state = m_scriptUpdater->updateState();
    // Error counts as ended, like Idle, so after a failed run the Reaper folder is checked again
    // at the next start.
    return state != IScriptUpdateManager::Idle && state != IScriptUpdateManager::Error;
}

double ApplicationController::scriptDownloadProgress() const
{
    return m_scriptUpdater ? m_scriptUpdater->downloadProgress() : 0.0;
}

QString ApplicationController::scriptUpdateErrorMessage() const
{
    // A refusal comes first because the updater was never started for it and knows nothing of it.
    if (!m_refusalMessage.isEmpty())
        return m_refusalMessage;
    return m_scriptUpdater ? m_scriptUpdater->errorMessage() : QString();
}

QString ApplicationController::activeScriptUpdateType() const
{
    if (!scriptUpdateInProgress())
        return QString();
    // The updater is not null here: scriptUpdateInProgress() gives false without one. Any type
    // other than Reaper and Bitwig is reported as Ableton.
    switch (m_scriptUpdater->activeScriptType()) {
    case IScriptUpdateManager::Reaper:
        return kReaperType;
    case IScriptUpdateManager::Bitwig:
        return kBitwigType;
    default:
        return kAbletonType;
    }
}

// Brings the stored states in line with the files just installed. The scan started here evaluates
// again when it finishes, through the connections made in setDawInstallationModel(); the direct
// call below also works when no model is set.
void ApplicationController::onScriptUpdateCompleted(
    IScriptUpdateManager::ScriptType type, const QString& version)
{
    qCInfo(lcController) << "DAW script update completed — version:" << version;
    if (m_dawInstallations)
        m_dawInstallations->startScan();
    evaluateScriptCompatibility();
    // The evaluation asks the reader for its rows, and the reader starts a new read once it sees
    // the archive's changed size or time.
    if (type == IScriptUpdateManager::Bitwig)
        evaluateBitwigCompatibility();
}
