// KalderManager: what a quit must know of the units' writes and the user's
// edits, and the confirmations that end a write. The edited copies live in
// memory only, so a quit asks while a write runs or edits are not yet sent.

#include "config/KalderManager.h"

#include "config/UnitDataSession.h"
#include "device/service/DeviceRecordText.h"
#include "device/service/IDeviceManagementService.h"
#include "device/thread/DeviceThreadController.h"

#include <QLoggingCategory>

#include <algorithm>

namespace {
// Tells a quit which units have a write running or edits not yet sent, sends those edits on
// request, and takes in the confirmations that end a write. The answers come from the sessions in
// m_sessions, keyed by unit id, with the empty id for the offline copy. sendUnsentEdits hands
// writes to each unit's controller and returns only what was refused; the confirm methods later
// apply the acknowledgment. Both paths end in refreshWritesInFlight, which signals a change of the
// overall state.
Q_LOGGING_CATEGORY(lcUnsent, "kalder.manager")

QStringList areaNames(KalderDataModel::Areas areas)
{
    // The order is fixed: pads, setlists, configuration. No area set gives an empty list, which
    // unsentEdits takes as nothing to report.
    QStringList names;
    if (areas.testFlag(KalderDataModel::AREA_BUTTONS))
        names << QStringLiteral("pads");
    if (areas.testFlag(KalderDataModel::AREA_SETLISTS))
        names << QStringLiteral("setlists");
    if (areas.testFlag(KalderDataModel::AREA_CONFIG))
        names << QStringLiteral("configuration");
    return names;
}
} // namespace

QString KalderManager::unitNameAsShown(const QString& id) const
{
    const MidiDeviceInfo device = m_deviceService ? m_deviceService->deviceInfo(id) : MidiDeviceInfo();
    // A record that does not carry the asked id, such as the default one used without a service,
    // must not lend its name, so the bare id is shown.
    if (id.isEmpty() || device.deviceId() != id)
        return id;
    return DeviceRecordText::displayName(device, DeviceRecordText::Serial::AS_SHOWN);
}

bool KalderManager::writesInFlight() const
{
    return std::any_of(m_sessions.cbegin(), m_sessions.cend(),
        [](const UnitDataSession* state) { return state && state->writeInFlight(); });
}

QString KalderManager::writingUnitName() const
{
    // With several units writing, the first in the map's order is named.
    for (auto it = m_sessions.cbegin(); it != m_sessions.cend(); ++it) {
        if (it.value() && it.value()->writeInFlight())
            return unitNameAsShown(it.key());
    }
    return {};
}

void KalderManager::refreshWritesInFlight()
{
    // Runs ahead of the early return below, so it happens even when the overall flag stays the
    // same.
    refreshWriteRunning();
    const bool inFlight = writesInFlight();
    // The signal marks a flip only: a second unit starting to write while the first still writes
    // emits nothing.
    if (inFlight == m_writesInFlight)
        return;
    m_writesInFlight = inFlight;
    emit writesInFlightChanged();
}

QStringList KalderManager::unsentEdits() const
{
    QStringList lines;
    for (auto it = m_sessions.cbegin(); it != m_sessions.cend(); ++it) {
        const UnitDataSession* state = it.value();
        // The offline copy belongs to no unit: nothing could take it.
        if (it.key().isEmpty() || !state)
            continue;
        const QStringList areas = areaNames(state->differingAreas());
        if (areas.isEmpty())
            continue;
        lines << QStringLiteral("%1: %2").arg(unitNameAsShown(it.key()), areas.join(QStringLiteral(", ")));
    }
    lines.sort();
    return lines;
}

// An empty result means the unit can take a write, and only then is *controller set. The caller
// must pass a valid pointer and read it only after an empty result.
QString KalderManager::sendRefusal(const QString& id, DeviceThreadController** controller) const
{
    const UnitDataSession* state = existingSession(id);
    DeviceThreadController* unit = m_deviceService ? m_deviceService->deviceController(id) : nullptr;
    if (!unit || !unit->isConnected())
        return QStringLiteral("it is not connected");
    if (!unit->isResponding())
        return QStringLiteral("it does not respond");
    if (!state || unitReadRuns(state))
        return QStringLiteral("its content is being read");
    *controller = unit;
    return {};
}

QStringList KalderManager::sendUnsentEdits()
{
    QStringList refused;
    // The loop walks a copy of the ids, so it holds no iterator into m_sessions while controllers
    // are called.
    const QStringList ids = m_sessions.keys();
    for (const QString& id : ids) {
        UnitDataSession* state = existingSession(id);
        if (id.isEmpty() || !state || !state->differingAreas())
            continue;
        const QString name = unitNameAsShown(id);
        DeviceThreadController* controller = nullptr;
        if (const QString why = sendRefusal(id, &controller); !why.isEmpty()) {
            qCWarning(lcUnsent).noquote() << "Edits of" << name << "not sent before quitting:" << why;
            refused << QStringLiteral("%1: %2").arg(name, why);
            continue;
        }
        // Each area only once the unit's content of it was read whole: a write
        // would otherwise put the copy's defaults on the unit.
        const KalderDataModel::Areas modified = state->differingAreas();
        KalderDataModel::Areas unread;
        for (const KalderDataModel::Area area :
            { KalderDataModel::AREA_BUTTONS, KalderDataModel::AREA_SETLISTS, KalderDataModel::AREA_CONFIG }) {
            if (!modified.testFlag(area))
                continue;
            // An unread area is held back on its own. With pads and setlists edited but only pads
            // read on this link, the pads are sent and the refusal names the setlists, so one unit
            // can be both sent to and refused.
            if (!state->readThisLink().testFlag(area)) {
                unread |= area;
                continue;
            }
            qCInfo(lcUnsent).noquote()
                << "Sending the" << areaNames(area).join(QString()) << "of" << name << "before quitting";
            if (area == KalderDataModel::AREA_BUTTONS)
                controller->writePads(state->padsWrite());
            else if (area == KalderDataModel::AREA_SETLISTS)
                controller->writeSetlist(state->setlistsWrite());
            else
                controller->writeConfiguration(state->configurationWrite());
        }
        if (unread)
            refused << QStringLiteral("%1: its %2 have not been read yet")
                           .arg(name, areaNames(unread).join(QStringLiteral(", ")));
    }
    refreshWritesInFlight();
    // An empty list means nothing was refused, not that the writes have ended.
    return refused;
}

void KalderManager::confirmPadsWrite(const QString& id, const QVariantMap& heldPads)
{
    clearUnitFailure(id, Transfer::Pads);
    // The acknowledgment goes in before the held names, so that names the unit keeps differently
    // are laid over the acknowledged state.
    applyPadsAcknowledged(id);
    applyHeldPadNames(id, heldPads);
    refreshWritesInFlight();
}

void KalderManager::confirmSetlistWrite(const QString& id, const QVariantMap& heldSetlists)
{
    clearUnitFailure(id, Transfer::Setlists);
    // A confirmed setlist write settles two kinds of failure, so both are cleared.
    clearUnitFailure(id, Transfer::SetlistsKept);
    applySetlistsWritten(id);
    applyHeldSetlistNames(id, heldSetlists);
    refreshWritesInFlight();
}

void KalderManager::onPadsWriteConfirmed(const QVariantMap& heldPads)
{
    // The signal brings no unit id, so the confirmation counts for the unit selected at this
    // moment.
    confirmPadsWrite(m_configSelectedDeviceId, heldPads);
}

void KalderManager::onSetlistWriteConfirmed(const QVariantMap& heldSetlists)
{
    confirmSetlistWrite(m_configSelectedDeviceId, heldSetlists);
}
