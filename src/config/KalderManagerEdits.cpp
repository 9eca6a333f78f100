// KalderManager: edits of the configuration and whether the edited copy differs
// from the unit's model.

#include "config/KalderManager.h"

#include "device/kalder/KalderDataModel.h"

#include <QLoggingCategory>

// The scalar setters pass a getter, a session method and a signal to editConfig, which ignores an
// unchanged value, edits the current unit's session, emits the signal and rechecks the
// configuration area. setLoopCreate takes its own path, since a refused list ends the call. The
// check methods let the session compare whole areas and hand its answer to announceModified, so
// the views hear of a flag that changed and not of each check. Values and flags live in the
// session; the setters keep nothing in the manager.
Q_LOGGING_CATEGORY(lcEdits, "kalder.manager")

namespace {
const char* boolText(bool value)
{
    return value ? "true" : "false";
}

// Overload resolution picks the text by the setter's value type, so a bool is logged as true or
// false and not as 1 or 0.
QString valueText(bool value)
{
    return QString::fromLatin1(boolText(value));
}
QString valueText(int value)
{
    return QString::number(value);
}

// This is the highest valid index and not a count, so the range checks below accept an index equal
// to it.
constexpr int kMaxButtonIndex = KalderButton::MaxIndex;
} // namespace

// The comparison comes before the write, so a view that answers the signal by setting the value it
// has just read back ends the round here, with no second signal. A session without a configuration
// record ends the call in the same way.
template <typename Value, typename Getter, typename Result, typename Arg>
void KalderManager::editConfig(const Value& value, Getter get, Result (DeviceConfiguration::*set)(Arg),
    void (KalderManager::*signal)(), const char* text)
{
    UnitDataSession* state = currentSession();
    const DeviceConfiguration* config = state->editedModel()->config();
    if (!config || get(config) == value)
        return;
    // The record refuses what is out of its range; nothing is cut down to fit. A
    // bound view still hears the signal and reads the kept value back.
    state->editConfiguration(set, value);
    emit(this->*signal)();
    qCDebug(lcEdits).noquote() << text << valueText(value) << "(Cached)";
    checkConfigDirty();
}

void KalderManager::setTheme(int value)
{
    // The int cast gives the getter's result the type of the argument, so editConfig compares int
    // with int.
    editConfig(
        value, [](const DeviceConfiguration* c) { return int(c->theme()); }, &DeviceConfiguration::setTheme,
        &KalderManager::themeChanged, "Theme set to:");
}

void KalderManager::setAltDisplay(int value)
{
    editConfig(
        value, [](const DeviceConfiguration* c) { return int(c->altDisplay()); },
        &DeviceConfiguration::setAltDisplay, &KalderManager::altDisplayChanged, "Alt Display set to:");
}

void KalderManager::setKalMode(int value)
{
    editConfig(
        value, [](const DeviceConfiguration* c) { return int(c->kalmode()); },
        &DeviceConfiguration::setKalmode, &KalderManager::kalModeChanged, "Kal mode set to:");
}

void KalderManager::setMidiInActive(bool value)
{
    editConfig(
        value, [](const DeviceConfiguration* c) { return c->midiInActive(); },
        &DeviceConfiguration::setMidiInActive, &KalderManager::midiInActiveChanged, "MIDI In Active set to:");
}

void KalderManager::setShowTrackNumber(bool value)
{
    editConfig(
        value, [](const DeviceConfiguration* c) { return c->showTrackNumber(); },
        &DeviceConfiguration::setShowTrackNumber, &KalderManager::showTrackNumberChanged,
        "Show Track Number set to:");
}

void KalderManager::setErrorOnDuplicate(bool value)
{
    editConfig(
        value, [](const DeviceConfiguration* c) { return c->errorOnDuplicate(); },
        &DeviceConfiguration::setErrorOnDuplicate, &KalderManager::errorOnDuplicateChanged,
        "Error On Duplicate set to:");
}

void KalderManager::setBrightness(int value)
{
    editConfig(
        value, [](const DeviceConfiguration* c) { return int(c->brightness()); },
        &DeviceConfiguration::setBrightness, &KalderManager::brightnessChanged, "Brightness set to:");
}

void KalderManager::setBankIndex(int value)
{
    editConfig(
        value, [](const DeviceConfiguration* c) { return int(c->bankIndex()); },
        &DeviceConfiguration::setBankIndex, &KalderManager::bankIndexChanged, "Bank Index set to:");
}

void KalderManager::setBankLock(bool value)
{
    editConfig(
        value, [](const DeviceConfiguration* c) { return c->bankLock(); }, &DeviceConfiguration::setBankLock,
        &KalderManager::bankLockChanged, "Bank Lock set to:");
}

void KalderManager::setBankLockNumber(int value)
{
    editConfig(
        value, [](const DeviceConfiguration* c) { return int(c->bankLockNumber()); },
        &DeviceConfiguration::setBankLockNumber, &KalderManager::bankLockNumberChanged,
        "Bank Lock Number set to:");
}

void KalderManager::setLoopOnBeat(bool value)
{
    editConfig(
        value, [](const DeviceConfiguration* c) { return c->loopOnBeat(); },
        &DeviceConfiguration::setLoopOnBeat, &KalderManager::loopOnBeatChanged, "Loop On Beat set to:");
}

// A list cannot go through editConfig: valueText has no overload for it, and a refused list has to
// return before the signal and the check. An equal list returns earlier still, without a warning.
void KalderManager::setLoopCreate(const QVariantList& value)
{
    UnitDataSession* state = currentSession();
    const DeviceConfiguration* config = state->editedModel()->config();
    if (!config || config->loopCreate() == value)
        return;
    if (!state->editConfiguration(&DeviceConfiguration::setLoopCreate, value)) {
        qCWarning(lcEdits) << "Loop Create validation failed for:" << value;
        return;
    }
    emit loopCreateChanged();
    qCDebug(lcEdits) << "Loop Create set to:" << value << "(Cached)";
    checkConfigDirty();
}

// ---------------------------------------------------------------------------
// Dirty tracking: the edited copy against the unit's last complete read, so a
// read that runs or was cut never makes the user's changes look different.

bool KalderManager::isModified(KalderDataModel::Area area) const
{
    return currentSession()->modified().testFlag(area);
}

// The argument says which flags to announce, the session what they have become. With only
// AREA_BUTTONS in flipped and nothing left in now, padsModifiedChanged goes out, the log says
// false, and setlists and configuration stay silent.
void KalderManager::announceModified(KalderDataModel::Areas flipped)
{
    const KalderDataModel::Areas now = currentSession()->modified();
    if (flipped.testFlag(KalderDataModel::AREA_BUTTONS)) {
        emit padsModifiedChanged();
        qCDebug(lcEdits) << "Pads modified flag changed:"
                         << boolText(now.testFlag(KalderDataModel::AREA_BUTTONS));
    }
    if (flipped.testFlag(KalderDataModel::AREA_SETLISTS)) {
        emit setlistsModifiedChanged();
        qCDebug(lcEdits) << "Setlists modified flag changed:"
                         << boolText(now.testFlag(KalderDataModel::AREA_SETLISTS));
    }
    if (flipped.testFlag(KalderDataModel::AREA_CONFIG)) {
        emit configModifiedChanged();
        qCDebug(lcEdits) << "Config modified flag changed:"
                         << boolText(now.testFlag(KalderDataModel::AREA_CONFIG));
    }
}

void KalderManager::checkModified(KalderDataModel::Areas areas)
{
    announceModified(currentSession()->checkModified(areas));
}

void KalderManager::checkConfigDirty()
{
    checkModified(KalderDataModel::AREA_CONFIG);
}

void KalderManager::checkPadsDirty()
{
    // The unit is never written at MENU, BACK and the knob positions: an edit
    // there would count as modified for ever and never reach it. It is undone,
    // and the user told.
    const QList<int> undonePads = currentSession()->undoUnwrittenPadEdits();
    if (!undonePads.isEmpty()) {
        QStringList undone;
        for (int pad : undonePads)
            undone.append(QString::number(pad));
        const QString message
            = QStringLiteral("Pads %1 are at MENU, BACK or knob positions, which the unit is "
                             "never written with: the edit was undone")
                  .arg(undone.join(QStringLiteral(", ")));
        qCWarning(lcEdits).noquote() << message;
        // Told where the user is: the unit's notice above the tabs.
        showUnitNamesNotice(message);
        emit errorOccurred(message);
    }
    // The comparison follows the undo, so a pad put back above no longer counts towards the flag.
    checkModified(KalderDataModel::AREA_BUTTONS);
}

void KalderManager::checkSetlistsDirty()
{
    checkModified(KalderDataModel::AREA_SETLISTS);
}

// One differing pad is enough to set the flag of the whole area, so the others need no comparison.
// A pad that matches proves nothing about the rest: if pads 3 and 7 differed and 3 now matches,
// only the full check can tell that the flag must stay.
void KalderManager::checkSinglePadDirty(int buttonIndex)
{
    if (buttonIndex < 0 || buttonIndex > kMaxButtonIndex)
        return;
    UnitDataSession* state = currentSession();
    if (!state->padModified(buttonIndex)) {
        checkPadsDirty();
        return;
    }
    if (!state->markModified(KalderDataModel::AREA_BUTTONS))
        return;
    emit padsModifiedChanged();
    qCDebug(lcEdits) << "Pad" << buttonIndex << "modified - setting pads dirty flag";
}

bool KalderManager::isButtonModified(int buttonIndex) const
{
    // The cast folds both bounds into one test: -1 becomes 4294967295, which is above the maximum
    // and is refused like an index that is too large.
    if (uint(buttonIndex) > uint(kMaxButtonIndex))
        return false;
    return currentSession()->padModified(buttonIndex);
}

// The three checks run one by one, not as a single checkModified over three areas, because the
// pads' check also undoes edits first.
void KalderManager::forceDiffCheck()
{
    checkPadsDirty();
    checkSetlistsDirty();
    checkConfigDirty();
}

