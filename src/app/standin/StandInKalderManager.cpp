/*
 * Keeps two models: m_unit for what the unit holds and m_edited for the user's working copy. Pages
 * get read-only views of the unit's pads and setlists and editable ones of the copy. Config
 * getters read the side chosen by m_showDeviceData, while config setters write to the copy. After
 * a change recomputeFlags() compares both sides and announces the modified flags that flip. Write
 * requests are recorded and raise the running flag, but move no data into m_unit; file export and
 * import do work on the models.
 */
#include "app/standin/StandInKalderManager.h"

#include "device/kalder/ButtonConfiguration.h"
#include "device/kalder/DeviceConfiguration.h"
#include "device/kalder/KalderDataModel.h"
#include "device/kalder/SetlistDatabase.h"
#include "device/kalder/UnitText.h"

#include <QFileInfo>
#include <QJsonObject>
#include <QQmlEngine>

#include <memory>

namespace {
// One configuration block per export and per imported configuration.
constexpr int kConfigBlocks = 1;
} // namespace

StandInKalderManager::StandInKalderManager(QObject* parent)
    : StandInObject(parent)
{
    // The getters use both models without a null check, so they have to exist before the
    // constructor ends.
    loadFreshModels();
}

void StandInKalderManager::dismissDeviceDataConflict()
{
    record(QStringLiteral("dismissDeviceDataConflict"));
}

// Records the choice and copies nothing; copyDeviceToCache() is the call that moves unit data into
// the edited copy.
void StandInKalderManager::adoptDeviceData(bool pads, bool setlists, bool config)
{
    record(QStringLiteral("adoptDeviceData"), { pads, setlists, config });
}

// A field name that UnitText does not know gives an empty map. The query is not recorded.
QVariantMap StandInKalderManager::unitTextForm(const QString& field, const QString& text) const
{
    const std::optional<UnitText::Field> known = UnitText::fieldNamed(field);
    return known ? UnitText::editorForm(*known, text) : QVariantMap();
}

void StandInKalderManager::dismissUnitNamesNotice()
{
    record(QStringLiteral("dismissUnitNamesNotice"));
    if (m_unitNamesNotice.isEmpty())
        return;
    m_unitNamesNotice.clear();
    emit unitNamesNoticeChanged();
}

// The models are replaced first, so every handler called by the signals below reads the new ones.
void StandInKalderManager::onReset()
{
    loadFreshModels();
    if (!m_unitNamesNotice.isEmpty()) {
        m_unitNamesNotice.clear();
        emit unitNamesNoticeChanged();
    }
    if (!m_canSendToUnit) {
        m_canSendToUnit = true;
        emit canSendToUnitChanged();
    }
    if (m_writeRunning) {
        m_writeRunning = false;
        emit writeRunningChanged();
    }
    // Sent without a comparison, since the objects behind these properties are new even when their
    // content is equal; a page must drop its old pointers.
    emit buttonsChanged();
    emit cachedButtonsChanged();
    emit setlistsChanged();
    emit cachedSetlistsChanged();
    emitConfigSignals();
    // Fresh models are equal, so a modified flag that was still set goes back to false here and is
    // announced.
    recomputeFlags();
}

// Both models start from the built-in default model, as a newly chosen unit's do.
void StandInKalderManager::loadFreshModels()
{
    delete m_unit;
    delete m_edited;
    m_unit = new KalderDataModel(this);
    m_unit->loadFromJson(KalderDataModel::DefaultDocumentPath);
    // Has to follow the load, because the clone takes over what m_unit holds at this moment.
    m_edited = m_unit->clone(this);
    // Tests reach the models through invokables; they stay the manager's.
    QQmlEngine::setObjectOwnership(m_unit, QQmlEngine::CppOwnership);
    QQmlEngine::setObjectOwnership(m_edited, QQmlEngine::CppOwnership);
    connectEditedModel();
}

// Lets pages edit pads and setlists directly in the model while the modified flags keep up. It
// binds to the parts of the current m_edited and must run again for each new clone. The config
// needs no connection, as editConfig() recomputes the flags itself.
void StandInKalderManager::connectEditedModel()
{
    connect(m_edited->buttons(), &ButtonConfiguration::buttonsChanged, this,
        &StandInKalderManager::recomputeFlags);
    connect(
        m_edited->setlists(), &SetlistDatabase::setlistsChanged, this, &StandInKalderManager::recomputeFlags);
}

// Derives each flag from a comparison of the two models, not from the edits made. If the unit's
// theme is 1, an edit to 2 sets m_configModified and an edit back to 1 clears it. Calling this
// more often than needed does no harm, because an unchanged flag emits nothing.
void StandInKalderManager::recomputeFlags()
{
    const auto update = [this](bool& flag, bool value, void (StandInKalderManager::*signal)()) {
        if (flag == value)
            return;
        // Set before the signal, so that a handler reads the new flag.
        flag = value;
        emit(this->*signal)();
    };
    update(m_padsModified, !(*m_unit->buttons() == *m_edited->buttons()),
        &StandInKalderManager::padsModifiedChanged);
    update(m_setlistsModified, !m_unit->setlists()->sameSetlists(*m_edited->setlists()),
        &StandInKalderManager::setlistsModifiedChanged);
    update(m_configModified, !(*m_unit->config() == *m_edited->config()),
        &StandInKalderManager::configModifiedChanged);
}

void StandInKalderManager::emitConfigSignals()
{
    emit themeChanged();
    emit brightnessChanged();
    emit kalModeChanged();
    emit altDisplayChanged();
    emit errorOnDuplicateChanged();
    emit showTrackNumberChanged();
    emit midiInActiveChanged();
    emit loopOnBeatChanged();
    emit bankIndexChanged();
    emit bankLockChanged();
    emit bankLockNumberChanged();
    emit loopCreateChanged();
}

void StandInKalderManager::setConfigSelectedDeviceId(const QString& id)
{
    // Unlike the config setters, this one returns before recording when the value is already held.
    if (m_configSelectedDeviceId == id)
        return;
    record(QStringLiteral("setConfigSelectedDeviceId"), { id });
    m_configSelectedDeviceId = id;
    emit configSelectedDeviceIdChanged();
    // The models stay the same for another id; the signals make pages read everything again.
    emit buttonsChanged();
    emit cachedButtonsChanged();
    emit setlistsChanged();
    emit cachedSetlistsChanged();
    emitConfigSignals();
}

void StandInKalderManager::setShowDeviceData(bool show)
{
    if (m_showDeviceData == show)
        return;
    m_showDeviceData = show;
    emit showDeviceDataChanged();
    // Only the config getters depend on the side shown. Pads and setlists have separate properties
    // for the unit and the copy, so their signals are not needed.
    emitConfigSignals();
}

ReadOnlyButtonConfiguration* StandInKalderManager::buttons() const
{
    // The unit's pads go out as a read-only view, so a page cannot alter the side that edits are
    // compared with.
    return ReadOnlyButtonConfiguration::of(m_unit->buttons());
}

ButtonConfiguration* StandInKalderManager::cachedButtons() const
{
    return m_edited->buttons();
}

ReadOnlySetlistDatabase* StandInKalderManager::setlists() const
{
    return ReadOnlySetlistDatabase::of(m_unit->setlists());
}

SetlistDatabase* StandInKalderManager::cachedSetlists() const
{
    return m_edited->setlists();
}

// Chooses the side for the config getters below. The pointer belongs to a model that
// loadFreshModels() deletes, so fetch it anew for each use.
DeviceConfiguration* StandInKalderManager::shownConfig() const
{
    return m_showDeviceData ? m_unit->config() : m_edited->config();
}

DeviceConfiguration* StandInKalderManager::editedConfig() const
{
    return m_edited->config();
}

// Like the other config getters, this can differ from the value last written: with the unit at 1
// and m_showDeviceData set, setTheme(3) changes the copy while theme() still returns 1.
int StandInKalderManager::theme() const
{
    return shownConfig()->theme();
}
int StandInKalderManager::brightness() const
{
    return shownConfig()->brightness();
}
int StandInKalderManager::kalMode() const
{
    return shownConfig()->kalmode();
}
int StandInKalderManager::altDisplay() const
{
    return shownConfig()->altDisplay();
}
bool StandInKalderManager::errorOnDuplicate() const
{
    return shownConfig()->errorOnDuplicate();
}
bool StandInKalderManager::showTrackNumber() const
{
    return shownConfig()->showTrackNumber();
}
bool StandInKalderManager::midiInActive() const
{
    return shownConfig()->midiInActive();
}
bool StandInKalderManager::loopOnBeat() const
{
    return shownConfig()->loopOnBeat();
}
int StandInKalderManager::bankIndex() const
{
    return shownConfig()->bankIndex();
}
bool StandInKalderManager::bankLock() const
{
    return shownConfig()->bankLock();
}
int StandInKalderManager::bankLockNumber() const
{
    return shownConfig()->bankLockNumber();
}
QVariantList StandInKalderManager::loopCreate() const
{
    return shownConfig()->loopCreate();
}

// Writes go to the edited copy whatever is shown; an equal value does nothing.
template <typename Setter>
void StandInKalderManager::editConfig(Setter set, void (StandInKalderManager::*signal)())
{
    DeviceConfiguration* config = editedConfig();
    // The whole config is compared before and after, not the incoming value with the old one. If
    // the model's setter refuses a value or adjusts it to the one already held, that too counts as
    // no change.
    const QJsonObject before = config->toJson();
    set(config);
    if (config->toJson() == before)
        return;
    // Emitted also while the unit's side is shown, although the getter's result is then the same
    // as before.
    emit(this->*signal)();
    recomputeFlags();
}

void StandInKalderManager::setTheme(int value)
{
    // Recorded ahead of editConfig(), here and in the config setters below, so a write of an equal
    // value is still seen.
    record(QStringLiteral("setTheme"), { value });
    editConfig([value](DeviceConfiguration* c) { c->setTheme(value); }, &StandInKalderManager::themeChanged);
}
void StandInKalderManager::setBrightness(int value)
{
    record(QStringLiteral("setBrightness"), { value });
    editConfig([value](DeviceConfiguration* c) { c->setBrightness(value); },
        &StandInKalderManager::brightnessChanged);
}
void StandInKalderManager::setKalMode(int value)
{
    record(QStringLiteral("setKalMode"), { value });
    // The property is a plain int, while the model takes an enum; the cast checks no range.
    editConfig(
        [value](DeviceConfiguration* c) { c->setKalmode(static_cast<KalderDataEnums::TrackMode>(value)); },
        &StandInKalderManager::kalModeChanged);
}
void StandInKalderManager::setAltDisplay(int value)
{
    record(QStringLiteral("setAltDisplay"), { value });
    editConfig(
        [value](
            DeviceConfiguration* c) { c->setAltDisplay(static_cast<KalderDataEnums::AltDisplay>(value)); },
        &StandInKalderManager::altDisplayChanged);
}
void StandInKalderManager::setErrorOnDuplicate(bool value)
{
    record(QStringLiteral("setErrorOnDuplicate"), { value });
    editConfig([value](DeviceConfiguration* c) { c->setErrorOnDuplicate(value); },
        &StandInKalderManager::errorOnDuplicateChanged);
}
void StandInKalderManager::setShowTrackNumber(bool value)
{
    record(QStringLiteral("setShowTrackNumber"), { value });
    editConfig([value](DeviceConfiguration* c) { c->setShowTrackNumber(value); },
        &StandInKalderManager::showTrackNumberChanged);
}
void StandInKalderManager::setMidiInActive(bool value)
{
    record(QStringLiteral("setMidiInActive"), { value });
    editConfig([value](DeviceConfiguration* c) { c->setMidiInActive(value); },
        &StandInKalderManager::midiInActiveChanged);
}
void StandInKalderManager::setLoopOnBeat(bool value)
{
    record(QStringLiteral("setLoopOnBeat"), { value });
    editConfig([value](DeviceConfiguration* c) { c->setLoopOnBeat(value); },
        &StandInKalderManager::loopOnBeatChanged);
}
void StandInKalderManager::setBankIndex(int value)
{
    record(QStringLiteral("setBankIndex"), { value });
    editConfig(
        [value](DeviceConfiguration* c) { c->setBankIndex(value); }, &StandInKalderManager::bankIndexChanged);
}
void StandInKalderManager::setBankLock(bool value)
{
    record(QStringLiteral("setBankLock"), { value });
    editConfig(
        [value](DeviceConfiguration* c) { c->setBankLock(value); }, &StandInKalderManager::bankLockChanged);
}
void StandInKalderManager::setBankLockNumber(int value)
{
    record(QStringLiteral("setBankLockNumber"), { value });
    editConfig([value](DeviceConfiguration* c) { c->setBankLockNumber(value); },
        &StandInKalderManager::bankLockNumberChanged);
}
void StandInKalderManager::setLoopCreate(const QVariantList& value)
{
    record(QStringLiteral("setLoopCreate"), { value });
    editConfig([value](DeviceConfiguration* c) { c->setLoopCreate(value); },
        &StandInKalderManager::loopCreateChanged);
}

bool StandInKalderManager::isButtonModified(int buttonIndex) const
{
    const KalderButton* unitButton = m_unit->buttons()->getButton(buttonIndex);
    const KalderButton* editedButton = m_edited->buttons()->getButton(buttonIndex);
    // An index without a button on either side counts as not modified.
    if (!unitButton || !editedButton)
        return false;
    return !(*unitButton == *editedButton);
}

void StandInKalderManager::copyDeviceToCache()
{
    record(QStringLiteral("copyDeviceToCache"));
    m_edited->copyButtonsFrom(m_unit);
    m_edited->copySetlistsFrom(m_unit);
    m_edited->copyConfigFrom(m_unit);
    // Runs after all three copies, so the flags that the following handlers read already match the
    // new content.
    recomputeFlags();
    emit cachedButtonsChanged();
    emit cachedSetlistsChanged();
    // While the unit's side is shown, the config getters return the same values as before, so
    // there is nothing to announce.
    if (!m_showDeviceData)
        emitConfigSignals();
}

// Leaves m_unit as it is, so the pads stay marked as modified after the call; the same goes for
// the two writes below.
void StandInKalderManager::writePads()
{
    record(QStringLiteral("writePads"));
    startWrite();
}

void StandInKalderManager::writeSetlist()
{
    record(QStringLiteral("writeSetlist"));
    startWrite();
}

void StandInKalderManager::writeConfiguration()
{
    record(QStringLiteral("writeConfiguration"));
    startWrite();
}

// One flag serves pads, setlists and configuration. A second request during a running write is
// recorded by its caller but emits nothing. The flag stays set until something clears it, as
// onReset() does.
void StandInKalderManager::startWrite()
{
    if (m_writeRunning)
        return;
    m_writeRunning = true;
    emit writeRunningChanged();
}

void StandInKalderManager::sendDisplaySelection(uint displaySelection)
{
    record(QStringLiteral("sendDisplaySelection"), { displaySelection });
}

bool StandInKalderManager::exportDataModelToFile(const QString& filePath)
{
    record(QStringLiteral("exportDataModelToFile"), { filePath });
    if (filePath.isEmpty())
        return false;
    // Exports the side that the config getters show, for all areas: the unit's data or the user's
    // copy.
    KalderDataModel* shown = m_showDeviceData ? m_unit : m_edited;
    if (!shown->saveToJson(filePath))
        return false;
    // Sent only after a successful save. A model with 64 pads and 2 setlists reports 64, 2 and 1.
    emit exportStatsReady(shown->buttons()->buttons().size(), shown->setlists()->count(), kConfigBlocks);
    return true;
}

// Reads the file into a temporary model and then copies over the areas that are both requested and
// present. Until that point m_edited is untouched, so each return of false leaves the user's data
// as it was and sends no statistics.
bool StandInKalderManager::importSelectiveFromFile(
    const QString& filePath, bool importPads, bool importSetlists, bool importConfig)
{
    record(QStringLiteral("importSelectiveFromFile"), { filePath, importPads, importSetlists, importConfig });
    if (filePath.isEmpty() || !(importPads || importSetlists || importConfig) || !QFileInfo::exists(filePath))
        return false;
    // Over a copy of the edited copy: what the file does not hold keeps the user's values.
    std::unique_ptr<KalderDataModel> over(m_edited->clone(nullptr));
    KalderDataModel& file = *over;
    KalderDataModel::Areas held;
    if (!file.importFromJson(filePath, &held))
        return false;
    // Narrows the request to what the file held. If pads and config are requested and the file has
    // pads and setlists, only pads remain.
    importPads = importPads && held.testFlag(KalderDataModel::AREA_BUTTONS);
    importSetlists = importSetlists && held.testFlag(KalderDataModel::AREA_SETLISTS);
    importConfig = importConfig && held.testFlag(KalderDataModel::AREA_CONFIG);
    if (!(importPads || importSetlists || importConfig))
        return false;
    if (importPads) {
        m_edited->copyButtonsFrom(&file);
        emit cachedButtonsChanged();
    }
    if (importSetlists) {
        m_edited->copySetlistsFrom(&file);
        emit cachedSetlistsChanged();
    }
    if (importConfig) {
        m_edited->copyConfigFrom(&file);
        // The pad and setlist signals above concern the copy alone and need no such check, whereas
        // the config properties may be showing the unit.
        if (!m_showDeviceData)
            emitConfigSignals();
    }
    // An area that was not imported is reported as 0, so an import of pads alone gives the pad
    // count, 0 and 0.
    emit importStatsReady(importPads ? file.buttons()->buttons().size() : 0,
        importSetlists ? file.setlists()->count() : 0, importConfig ? kConfigBlocks : 0);
    recomputeFlags();
    return true;
}

// Announces the unit's side after m_unit was filled and changes no data itself. The signals for
// the cached pads and setlists are left out because the copy is unaffected. The flags are compared
// again, since new unit data can make an unedited copy differ, or an edited one match.
void StandInKalderManager::unitDataArrived()
{
    emit buttonsChanged();
    emit setlistsChanged();
    if (m_showDeviceData)
        emitConfigSignals();
    recomputeFlags();
}
