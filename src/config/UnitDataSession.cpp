/*
 * Keeps a user's edits of one unit apart from the unit's own data and merges the two when either
 * moves. Three models carry the state: the unit model takes replies as they arrive, the base is
 * the last settled state of the unit, and the edited copy is the user's. Reads pass through
 * rebase() into the base and the copy; writes are recorded when built and reach the unit model and
 * the base only once acknowledged. The modified flags are the difference between base and copy, so
 * a path that settles data has to update the base.
 */
#include "config/UnitDataSession.h"

#include "config/EditedCopyMerge.h"

#include "device/kalder/KalderDataModel.h"
#include "device/kalder/KalderSetlist.h"
#include "device/kalder/KalderTrack.h"
#include "device/kalder/KalderWritePlan.h"
#include "device/kalder/RecordCodec.h"

#include <QLoggingCategory>
#include <QScopedValueRollback>

#include <functional>

Q_LOGGING_CATEGORY(lcSession, "kalder.manager")

UnitDataSession::UnitDataSession(const QString& id, QObject* modelParent)
    : m_unitId(id)
    , m_unitModel(new KalderDataModel(modelParent))
    , m_baseModel(new KalderDataModel(modelParent))
    , m_editedModel(new KalderDataModel(modelParent))
{
    qCDebug(lcSession) << "Edit session opened for unit:" << m_unitId;
}

void UnitDataSession::setCopyEditedHandler(std::function<void(Areas)> handler)
{
    m_copyEdited = std::move(handler);
    watchEditedModel();
}

void UnitDataSession::watchEditedModel()
{
    if (!m_editedModel || !m_copyEdited)
        return;
    // Builds one slot per area. It reports only changes made from outside: while m_changingCopy is
    // set, the session itself is merging into the copy, and that must not pass for a user's edit.
    const auto edited = [this](KalderDataModel::Area area) {
        return [this, area] {
            if (!m_changingCopy && m_copyEdited)
                m_copyEdited(area);
        };
    };
    // The copy is the context: replaced or deleted, it takes these along.
    QObject::disconnect(m_editedModel->buttons(), &ButtonConfiguration::buttonsChanged, m_editedModel, nullptr);
    QObject::disconnect(m_editedModel->setlists(), &SetlistDatabase::setlistsChanged, m_editedModel, nullptr);
    QObject::connect(m_editedModel->buttons(), &ButtonConfiguration::buttonsChanged, m_editedModel,
        edited(KalderDataModel::AREA_BUTTONS));
    QObject::connect(m_editedModel->setlists(), &SetlistDatabase::setlistsChanged, m_editedModel,
        edited(KalderDataModel::AREA_SETLISTS));
}

UnitDataSession::~UnitDataSession()
{
    delete m_unitModel;
    delete m_formerUnitModel;
    delete m_editedModel;
    delete m_baseModel;
    qCDebug(lcSession) << "Edit session closed for unit:" << m_unitId;
}

bool UnitDataSession::loadDefaults(const QString& path)
{
    // The edited copy is loaded first as the trial: if the file fails, the unit model and the base
    // are not touched. On success the same file goes into all three, so the defaults themselves
    // are no user change.
    const bool loaded = m_editedModel->loadFromJson(path);
    if (loaded) {
        m_unitModel->loadFromJson(path);
        m_baseModel->loadFromJson(path);
    }
    resetSetlistOrigins();
    return loaded;
}

bool UnitDataSession::saveToJson(bool unitData, const QString& path, QString* reason)
{
    return (unitData ? m_unitModel : m_editedModel)->saveToJson(path, reason);
}

// Drops the records of writes whose replies will no longer be matched. A running setlist write is
// kept aside first, because it may have erased the unit's setlists without finishing; at the next
// whole read rebase() uses it to tell setlists lost that way from setlists the unit gave up.
void UnitDataSession::forgetWritesInFlight()
{
    if (m_writtenSetlists.running) {
        m_cutSetlistWrite = m_writtenSetlists.running;
        m_cutAwaitsVerdict = true;
    }
    m_writtenConfigurations.clear();
    m_writtenPads.clear();
    m_writtenSetlists.clear();
}

void UnitDataSession::linkLost()
{
    forgetWritesInFlight();
    m_unitReadRunning = false;
    // The base stays as the unit's last complete picture, but what the unit
    // holds now is only known from a new read.
    m_readThisLink = Areas();
}

// Takes over `model` as the new unit model, merges its complete areas into base and copy, and
// returns the areas in which the copy changed. Example: an ON_REQUEST snapshot has BUTTONS and
// CONFIG complete, but BUTTONS was already read on this link; only CONFIG stays complete, and the
// buttons and setlists of `model` are filled from the base.
UnitDataSession::Areas UnitDataSession::applySnapshot(KalderDataModel* model, Areas complete, Snapshot kind)
{
    if (kind == Snapshot::ON_REQUEST)
        complete &= ~m_readThisLink;
    // An area not read whole keeps the unit's last complete picture.
    if (!complete.testFlag(KalderDataModel::AREA_BUTTONS))
        model->copyButtonsFrom(m_baseModel);
    if (!complete.testFlag(KalderDataModel::AREA_SETLISTS))
        model->copySetlistsFrom(m_baseModel);
    if (!complete.testFlag(KalderDataModel::AREA_CONFIG))
        model->copyConfigFrom(m_baseModel);
    // The replaced unit model lives on until the next snapshot, so pointers into it taken before
    // this call stay valid for one more round.
    delete m_formerUnitModel;
    m_formerUnitModel = std::exchange(m_unitModel, model);
    const Areas changed = rebase(*model, complete, true);
    m_readThisLink |= complete;
    if (kind == Snapshot::END_OF_READ)
        m_unitReadRunning = false;
    return changed;
}

// Merges with the base as both the old and the new unit state: no unit change comes in, but edits
// and pins are applied again. The `false` leaves m_baseRead alone, as no read took place.
UnitDataSession::Areas UnitDataSession::rebuildFromBase(Areas areas)
{
    return rebase(*m_baseModel, areas, false);
}

void UnitDataSession::restoreUnitModel()
{
    m_unitModel->copyButtonsFrom(m_baseModel);
    m_unitModel->copySetlistsFrom(m_baseModel);
    m_unitModel->copyConfigFrom(m_baseModel);
}

// Entry i of m_setlistOrigins is the copy's setlist that came from the base's setlist i, or null
// when there is none. Pairing by position is right only while copy and base hold the same setlists
// in the same order, so this belongs right after one was loaded or copied from the other.
void UnitDataSession::resetSetlistOrigins()
{
    m_setlistOrigins.clear();
    SetlistDatabase* copy = m_editedModel ? m_editedModel->setlists() : nullptr;
    const int count = m_baseModel->setlists()->count();
    for (int i = 0; i < count; ++i)
        m_setlistOrigins.append(copy ? copy->getSetlist(i) : nullptr);
}

void UnitDataSession::noteConflict(KalderDataModel::Area area, const QString& what)
{
    m_conflicts |= area;
    qCInfo(lcSession).noquote() << "The unit and the edited copy changed the same fields:" << what;
}

namespace {
// `database` takes the setlists `to`, where `from` is its own JSON as it stands:
// only what differs is rebuilt, so a read that changed one track of a full unit
// rebuilds one track, not 960. An entry of `to` with a setlist in `sources`
// (one whose JSON it is) is copied from that setlist, not read back from JSON:
// a full unit read through JSON costs more than the rest of the read. True when
// anything changed.
bool takeSetlists(SetlistDatabase* database, const QJsonArray& from, const QJsonArray& to,
    const QList<const KalderSetlist*>& sources)
{
    if (from == to)
        return false;
    const QLatin1String tracksKey("tracks");
    const auto sourceOf = [&sources](qsizetype i) { return i < sources.size() ? sources.at(i) : nullptr; };
    // The row by row update further down needs each JSON entry to stand for the live setlist at
    // the same index. Another length, or JSON that does not fit the database, rules that out, and
    // the list is built anew.
    if (from.size() != to.size() || from.size() != database->count()) {
        if (to.size() > SetlistDatabase::MaxSetlists) {
            database->fromJson(QJsonObject { { QStringLiteral("setList"), to } });
            return true;
        }
        QList<KalderSetlist*> setlists;
        for (qsizetype i = 0; i < to.size(); ++i) {
            auto* setlist = new KalderSetlist(database);
            if (const KalderSetlist* source = sourceOf(i))
                setlist->assign(*source);
            else
                setlist->fromJson(RecordCodec::asObject(to.at(i), "SetlistDatabase", "setList"));
            setlists.append(setlist);
        }
        database->replaceSetlists(setlists);
        return true;
    }
    // Example: with 20 setlists of which only row 3 has another bpm in track 5, the comparison
    // skips 19 rows, and within row 3 only track 5 is updated.
    for (qsizetype i = 0; i < to.size(); ++i) {
        if (from.at(i) == to.at(i))
            continue;
        KalderSetlist* setlist = database->getSetlist(int(i));
        const KalderSetlist* source = sourceOf(i);
        QJsonObject was = from.at(i).toObject();
        QJsonObject now = to.at(i).toObject();
        // take() removes the tracks from both objects, so the comparison below sees only the
        // setlist's own fields and the tracks can be compared one at a time.
        const QJsonArray wasTracks = was.take(tracksKey).toArray();
        const QJsonArray nowTracks = now.take(tracksKey).toArray();
        // Another name, type or number of tracks: the setlist is read again whole.
        if (was != now || wasTracks.size() != nowTracks.size() || wasTracks.size() != setlist->trackCount()) {
            if (source)
                setlist->assign(*source);
            else
                setlist->fromJson(to.at(i).toObject());
            continue;
        }
        for (qsizetype t = 0; t < nowTracks.size(); ++t) {
            if (wasTracks.at(t) == nowTracks.at(t))
                continue;
            if (source)
                setlist->getTrack(int(t))->assign(*source->getTrack(int(t)));
            else
                setlist->getTrack(int(t))->fromJson(nowTracks.at(t).toObject());
        }
    }
    emit database->setlistsChanged();
    return true;
}

} // namespace

// Three-way merge, area by area: the base is the old unit state, `unit` the new one, and the copy
// carries the user's edits, with pins marking the fields an import set. `wholeRead` is true only
// for a snapshot; single replies and replays pass false and so never mark the base as read.
// Returns the areas in which the copy changed.
UnitDataSession::Areas UnitDataSession::rebase(const KalderDataModel& unit, Areas areas, bool wholeRead)
{
    using namespace EditedCopyMerge;
    Areas changed;
    KalderDataModel* base = m_baseModel;
    KalderDataModel* copy = m_editedModel;
    if (!copy || !base)
        return changed;
    const QScopedValueRollback changing(m_changingCopy, true);
    if (areas.testFlag(KalderDataModel::AREA_BUTTONS) && unit.buttons() && copy->buttons()) {
        QList<int> conflicts;
        if (rebasePads(*base->buttons(), *unit.buttons(), *copy->buttons(), m_pinnedPads,
                m_baseRead.testFlag(KalderDataModel::AREA_BUTTONS), &conflicts))
            changed |= KalderDataModel::AREA_BUTTONS;
        // Set only after the merge: the first whole read must still be merged against a base that
        // no read has filled, and the flag passed above tells the merge so.
        if (wholeRead)
            m_baseRead |= KalderDataModel::AREA_BUTTONS;
        if (!conflicts.isEmpty()) {
            QStringList pads;
            for (int pad : std::as_const(conflicts))
                pads.append(QString::number(pad));
            noteConflict(
                KalderDataModel::AREA_BUTTONS, QStringLiteral("pads ") + pads.join(QStringLiteral(", ")));
        }
    }
    if (areas.testFlag(KalderDataModel::AREA_CONFIG) && unit.config() && copy->config()) {
        // All three states are taken as JSON before the base is overwritten, since the merge needs
        // the old base. Comparing the result with `edited` then keeps an unchanged copy from being
        // rewritten and reported.
        const QJsonObject before = base->config()->toJson();
        const QJsonObject now = unit.config()->toJson();
        const QJsonObject edited = copy->config()->toJson();
        const ConfigResult merged = mergeConfig(
            before, now, edited, m_pinnedConfigKeys, m_baseRead.testFlag(KalderDataModel::AREA_CONFIG));
        base->config()->fromJson(now);
        if (wholeRead)
            m_baseRead |= KalderDataModel::AREA_CONFIG;
        if (!merged.conflicts.isEmpty())
            noteConflict(KalderDataModel::AREA_CONFIG, merged.conflicts.join(QStringLiteral(", ")));
        if (merged.config != edited) {
            copy->config()->fromJson(merged.config);
            changed |= KalderDataModel::AREA_CONFIG;
        }
    }
    if (areas.testFlag(KalderDataModel::AREA_SETLISTS) && unit.setlists() && copy->setlists()) {
        const QLatin1String listKey("setList");
        SetlistDatabase* database = copy->setlists();
        const QJsonArray before = base->setlists()->toJson().value(listKey).toArray();
        const QJsonArray now = unit.setlists()->toJson().value(listKey).toArray();
        QList<CopySetlist> copied;
        QJsonArray edited;
        for (int p = 0; p < database->count(); ++p) {
            KalderSetlist* setlist = database->getSetlist(p);
            // Each setlist of the copy enters the merge with the index of the base setlist it came
            // from, or -1 for one the user made. With origins A, B and a copy of X, B, A the
            // indexes are -1, 1, 0, so a moved setlist is not taken for a deleted one plus a new
            // one.
            copied.append({ int(m_setlistOrigins.indexOf(setlist)), setlist->toJson() });
            edited.append(copied.last().setlist);
        }
        QJsonArray oldBase = before;
        bool oldBaseRead = m_baseRead.testFlag(KalderDataModel::AREA_SETLISTS);
        // A unit holding exactly the setlists it held before the cut write got
        // nothing of it (no erase, or nothing to erase): a plain rebase.
        if (wholeRead && m_cutSetlistWrite && oldBaseRead && now == before) {
            qCInfo(lcSession) << "A cut setlist write left the unit's setlists as they were - the edits stay "
                                 "to send:"
                              << m_unitId;
            m_cutSetlistWrite.reset();
        }
        if (wholeRead && m_cutSetlistWrite) {
            // A setlist write erases the unit's setlists before it writes them
            // again: cut on the way, the unit lacks some of what was sent, and
            // that was never the unit's choice. What was sent is the old base;
            // each sent setlist the unit does not hold stays the user's, still to send.
            oldBase = m_cutSetlistWrite->database.value(listKey).toArray();
            // Example: A, B and C were sent and the unit now holds only A. `held` is 0, -1, -1, so
            // A gets origin 0 while B and C get -1; they count as the user's own instead of as
            // deleted by the unit.
            const QList<int> held = matchSetlists(oldBase, now);
            for (qsizetype p = 0; p < copied.size(); ++p) {
                const qsizetype sentAt = m_cutSetlistWrite->setlists.indexOf(database->getSetlist(int(p)));
                copied[p].origin = sentAt >= 0 && held.at(sentAt) >= 0 ? int(sentAt) : -1;
            }
            oldBaseRead = true;
            m_cutSetlistWrite.reset();
            qCInfo(lcSession) << "A cut setlist write left the unit with" << now.size() << "of"
                              << oldBase.size()
                              << "setlists sent - the edited copy keeps the others, still to send:"
                              << m_unitId;
        }
        const SetlistsResult merged
            = mergeSetlists(oldBase, now, copied, oldBaseRead, SetlistDatabase::MaxSetlists);
        QList<const KalderSetlist*> unitSetlists;
        for (const KalderSetlist* setlist : unit.setlists()->setlists())
            unitSetlists.append(setlist);
        // The base still holds `before`, even when a cut write made oldBase something else.
        // takeSetlists() needs the JSON of the database as it stands, so oldBase must not be
        // passed here.
        takeSetlists(base->setlists(), before, now, unitSetlists);
        // Remembers the flag before this read sets it, because a clash with a base that no whole
        // read had confirmed is not noted as a conflict.
        const bool wasRead = m_baseRead.testFlag(KalderDataModel::AREA_SETLISTS);
        if (wholeRead)
            m_baseRead |= KalderDataModel::AREA_SETLISTS;
        if (merged.conflict && wasRead)
            noteConflict(KalderDataModel::AREA_SETLISTS, QStringLiteral("setlists"));
        for (const QJsonValue& unkept : merged.unkept)
            m_unkeptSetlists.append(unkept);
        // The selection is the user's where they moved it, else the unit's.
        const bool selectionMoved = database->selectedSetlist() != base->setlists()->selectedSetlist()
            || database->selectedTrack() != base->setlists()->selectedTrack();
        const bool selectionDiffers = database->selectedSetlist() != unit.setlists()->selectedSetlist()
            || database->selectedTrack() != unit.setlists()->selectedTrack();
        // A merged setlist that is the unit's own is copied from the unit's.
        QList<const KalderSetlist*> sources(merged.setlists.size(), nullptr);
        // merged.origins counts in the unit's new setlists, unlike the origins in `copied`, which
        // count in the old base. Only a merged row whose JSON equals the unit's may be assigned
        // from the unit's object; a row with user edits has other JSON and is read from that.
        for (qsizetype p = 0; p < merged.origins.size() && p < sources.size(); ++p) {
            const int origin = merged.origins.at(p);
            if (origin >= 0 && origin < now.size() && merged.setlists.at(p) == now.at(origin))
                sources[p] = unitSetlists.at(origin);
        }
        if (takeSetlists(database, edited, merged.setlists, sources))
            changed |= KalderDataModel::AREA_SETLISTS;
        if (selectionDiffers && !selectionMoved) {
            database->setSelectedSetlist(unit.setlists()->selectedSetlist());
            database->setSelectedTrack(unit.setlists()->selectedTrack());
            changed |= KalderDataModel::AREA_SETLISTS;
        }
        // The links are built anew because rows may have moved or become new objects. With three
        // unit setlists and merged origins 2, -1, 0 the list becomes copy row 2, null, copy row 0:
        // the unit's setlist 1 has no row in the copy, which is how a deletion by the user is
        // remembered.
        m_setlistOrigins = QList<QPointer<KalderSetlist>>(unit.setlists()->count());
        for (qsizetype p = 0; p < merged.origins.size() && p < database->count(); ++p) {
            if (merged.origins.at(p) >= 0 && merged.origins.at(p) < m_setlistOrigins.size())
                m_setlistOrigins[merged.origins.at(p)] = database->getSetlist(int(p));
        }
    }
    return changed;
}

// Does for one pad what rebase() does for an area, and returns true only when the copy's pad
// changed. m_baseRead is consulted but not set, since one pad is not a whole read.
bool UnitDataSession::rebuildPad(int index)
{
    KalderButton* base = m_baseModel->buttons()->getButton(index);
    const KalderButton* unit = m_unitModel->buttons()->getButton(index);
    KalderButton* copy = m_editedModel ? m_editedModel->buttons()->getButton(index) : nullptr;
    if (!base || !unit || !copy)
        return false;
    const QJsonObject before = base->toJson();
    const QJsonObject now = unit->toJson();
    const QJsonObject edited = copy->toJson();
    const QScopedValueRollback changing(m_changingCopy, true);
    bool conflict = false;
    const QJsonObject merged = EditedCopyMerge::mergePad(index, before, now, edited,
        m_pinnedPads.value(index), m_baseRead.testFlag(KalderDataModel::AREA_BUTTONS), &conflict);
    if (now != before)
        base->fromJson(now);
    if (conflict)
        noteConflict(KalderDataModel::AREA_BUTTONS, QStringLiteral("pad %1").arg(index));
    if (merged == edited)
        return false;
    copy->fromJson(merged);
    return true;
}

void UnitDataSession::adoptUnitData(Areas areas)
{
    // The user's changes of these areas go: the copy is the unit's last complete read.
    if (areas.testFlag(KalderDataModel::AREA_BUTTONS)) {
        m_editedModel->copyButtonsFrom(m_baseModel);
        m_pinnedPads.clear();
    }
    if (areas.testFlag(KalderDataModel::AREA_SETLISTS)) {
        m_editedModel->copySetlistsFrom(m_baseModel);
        resetSetlistOrigins();
        m_cutSetlistWrite.reset();
    }
    if (areas.testFlag(KalderDataModel::AREA_CONFIG)) {
        m_editedModel->copyConfigFrom(m_baseModel);
        m_pinnedConfigKeys.clear();
    }
    m_conflicts &= ~areas;
}

// The order matters: deleting the old copy drops its connections, so the clone has to be watched
// again, and the origins can only be paired once the new copy exists.
void UnitDataSession::resetEditedToBase(QObject* modelParent)
{
    delete m_editedModel;
    // The unit's last complete read: a read running or cut is not the unit's data.
    m_editedModel = m_baseModel->clone(modelParent);
    watchEditedModel();
    m_pinnedPads.clear();
    m_pinnedConfigKeys.clear();
    m_conflicts = Areas();
    m_cutSetlistWrite.reset();
    resetSetlistOrigins();
}

// Declares the copy to be the unit's state: unit model and base become clones of it, so neither a
// difference nor a pin remains. The origins may pair by position because base and copy are now
// equal.
void UnitDataSession::takeEditedAsUnit(QObject* modelParent)
{
    delete m_unitModel;
    m_unitModel = m_editedModel->clone(modelParent);
    delete m_baseModel;
    m_baseModel = m_editedModel->clone(modelParent);
    m_pinnedPads.clear();
    m_pinnedConfigKeys.clear();
    m_cutSetlistWrite.reset();
    resetSetlistOrigins();
}

// The position in `records` is the pad index. Only the fields a record has are laid over the pad,
// the others stay as they were, and pads past the end of `records` are not touched.
void UnitDataSession::overlayPadRecords(const QJsonArray& records)
{
    const QScopedValueRollback changing(m_changingCopy, true);
    ButtonConfiguration* buttons = m_editedModel->buttons();
    for (qsizetype i = 0; i < records.size(); ++i) {
        KalderButton* button = buttons->getButton(int(i));
        if (!button)
            continue;
        const QJsonObject fields = EditedCopyMerge::padFields(records.at(i).toObject());
        const QJsonObject before = button->toJson();
        const QJsonObject after = EditedCopyMerge::overlayLeaves(before, fields);
        if (after != before)
            button->fromJson(after);
    }
}

void UnitDataSession::replaceEditedModel(KalderDataModel* model, const KalderDataModel::ImportedParts& parts)
{
    const Areas importedAreas = parts.areas;
    if (importedAreas.testFlag(KalderDataModel::AREA_BUTTONS)) {
        // A pad entry's absent fields keep what the copy held, not the record's defaults.
        model->copyButtonsFrom(m_editedModel);
    }
    // The origins point into the copy about to be deleted, so their positions are noted first and
    // turned into pointers into the new model afterwards. Example: origins B, null, A with the
    // copy ordered A, B give 1, -1, 0. Where setlists were not imported, this relies on `model`
    // holding the same setlists in the same order.
    QList<int> originPositions;
    for (const QPointer<KalderSetlist>& setlist : std::as_const(m_setlistOrigins))
        originPositions.append(
            setlist ? int(m_editedModel->setlists()->setlists().indexOf(setlist.data())) : -1);
    delete m_editedModel;
    m_editedModel = model;
    watchEditedModel();
    for (qsizetype i = 0; i < originPositions.size(); ++i) {
        const bool kept
            = !importedAreas.testFlag(KalderDataModel::AREA_SETLISTS) && originPositions.at(i) >= 0;
        m_setlistOrigins[i] = kept ? model->setlists()->getSetlist(originPositions.at(i)) : nullptr;
    }
    if (importedAreas.testFlag(KalderDataModel::AREA_BUTTONS))
        overlayPadRecords(parts.padRecords);
}

void UnitDataSession::importAreas(const KalderDataModel& file, const KalderDataModel::ImportedParts& parts)
{
    const Areas areas = parts.areas;
    if (areas.testFlag(KalderDataModel::AREA_BUTTONS))
        overlayPadRecords(parts.padRecords);
    if (areas.testFlag(KalderDataModel::AREA_SETLISTS)) {
        m_editedModel->copySetlistsFrom(&file);
        // The file's setlists are the user's own, none of them the unit's.
        for (QPointer<KalderSetlist>& origin : m_setlistOrigins)
            origin = nullptr;
    }
    if (areas.testFlag(KalderDataModel::AREA_CONFIG))
        m_editedModel->copyConfigFrom(&file);
}

// Pins the imported fields, even those equal to the base: a merge sees no edit in an equal value,
// and without the pin the unit's next change could replace what was imported. Returns how many
// pads of the file differ from the base but are never written to the unit.
int UnitDataSession::pinImported(const KalderDataModel::ImportedParts& parts)
{
    // What the unit is never written with stays the unit's.
    int fileOnly = 0;
    if (parts.areas.testFlag(KalderDataModel::AREA_BUTTONS)) {
        for (qsizetype i = 0; i < parts.padRecords.size(); ++i) {
            const QJsonObject fields = EditedCopyMerge::padFields(parts.padRecords.at(i).toObject());
            if (KalderWritePlan::isWrittenPad(int(i))) {
                m_pinnedPads[int(i)] |= EditedCopyMerge::leafPaths(fields);
                continue;
            }
            const KalderButton* unit = m_baseModel->buttons()->getButton(int(i));
            if (unit && EditedCopyMerge::overlayLeaves(unit->toJson(), fields) != unit->toJson())
                ++fileOnly;
        }
    }
    if (parts.areas.testFlag(KalderDataModel::AREA_CONFIG)) {
        for (const QString& key : parts.configKeys) {
            if (DeviceConfiguration::writtenKeys().contains(key))
                m_pinnedConfigKeys.insert(key);
        }
    }
    return fileOnly;
}

// Queues the configuration exactly as sent and returns it for sending. acknowledgeConfiguration()
// and configurationFailed() take from the front of the queue, so replies have to come in the order
// of the writes.
QVariantMap UnitDataSession::configurationWrite()
{
    const QJsonObject written = m_editedModel->config()->toJson();
    m_writtenConfigurations.append(written);
    return written.toVariantMap();
}

QVariantMap UnitDataSession::padsWrite()
{
    const ButtonConfiguration* buttons = m_editedModel->buttons();
    const int total = int(buttons->buttons().size());
    QVariantMap map;
    QJsonArray written;
    for (int i = 0; i < total; ++i) {
        const KalderButton* button = buttons->getButton(i);
        if (!button) {
            qCDebug(lcSession) << "Button" << i << "not found in data model, skipping";
            // An empty object holds the place, so that array position stays equal to pad index for
            // acknowledgePads(). With pad 1 of 3 absent, the array still has three entries while
            // the map has only the keys 0 and 2.
            written.append(QJsonObject());
            continue;
        }
        const QJsonObject json = button->toJson();
        written.append(json);
        map.insert(QString::number(i), json.toVariantMap());
    }
    m_writtenPads.sent(written);
    return map;
}

namespace {
const QLatin1String kSetlistsKey("setlists");
const QLatin1String kCountKey("count");

// One setlist as a write sends it: no MIDI notes, no selection.
QVariantMap sentSetlist(const KalderSetlist* setlist)
{
    QVariantList tracks;
    for (const KalderTrack* track : setlist->tracks()) {
        tracks.append(QVariantMap { { "name", track->name() }, { "key", track->key() },
            { "length", int(track->length()) }, { "bpm", int(track->bpm()) } });
    }
    return QVariantMap { { "name", setlist->name() }, { "type", int(setlist->type()) }, { "tracks", tracks },
        { "tracksNum", qint64(tracks.size()) } };
}

// A sent setlist as the unit then holds it: it numbers a MIDI setlist's tracks
// from 1 and gives every other track note 0.
QJsonObject heldSetlist(const QVariantMap& sent)
{
    const bool midi = sent.value("type").toInt() == int(KalderDataEnums::SLT_MIDI);
    QJsonArray tracks;
    const QVariantList sentTracks = sent.value("tracks").toList();
    for (qsizetype t = 0; t < sentTracks.size(); ++t) {
        QJsonObject track = QJsonObject::fromVariantMap(sentTracks.at(t).toMap());
        track.insert(QStringLiteral("note"), midi ? int(t) + 1 : 0);
        tracks.append(track);
    }
    return QJsonObject { { QStringLiteral("name"), sent.value("name").toString() },
        { QStringLiteral("tracksNum"), int(tracks.size()) },
        { QStringLiteral("type"), sent.value("type").toInt() }, { QStringLiteral("tracks"), tracks } };
}
} // namespace

// Fills three lists in the same order: the copy's setlist objects, the maps as sent, and the JSON
// the unit will hold. Acknowledging relies on equal positions in them, so an entry must go into
// all three or none.
QVariantMap UnitDataSession::setlistsWrite()
{
    SetlistDatabase* database = m_editedModel->setlists();
    WrittenSetlists written;
    QList<QVariantMap> setlistMaps;
    QJsonArray held;
    for (KalderSetlist* setlist : database->setlists()) {
        setlistMaps.append(sentSetlist(setlist));
        held.append(heldSetlist(setlistMaps.last()));
        written.setlists.append(setlist);
    }
    written.sent = setlistMaps;
    // The write carries no selection: once acknowledged the unit keeps its own.
    const SetlistDatabase* unitDatabase = m_unitModel->setlists();
    written.database = QJsonObject { { QStringLiteral("sel"), unitDatabase->selectedSetlist() },
        { QStringLiteral("selTrack"), unitDatabase->selectedTrack() }, { QStringLiteral("setList"), held } };
    m_writtenSetlists.sent(written);
    return QVariantMap { { kSetlistsKey, QVariant::fromValue(setlistMaps) },
        { kCountKey, qint64(setlistMaps.size()) } };
}

// Settles the oldest outstanding write; false means none is recorded, as after
// forgetWritesInFlight(). The base takes the sent state, not the copy's present one: if 5 was sent
// and the user has set 7 since, the base gets 5 and the 7 still counts as modified.
bool UnitDataSession::acknowledgeConfiguration()
{
    if (m_writtenConfigurations.isEmpty())
        return false;
    const QJsonObject written = m_writtenConfigurations.takeFirst();
    m_unitModel->config()->fromJson(written);
    // The unit holds what was sent: that is its data now, and no longer a change.
    m_baseModel->config()->fromJson(written);
    m_pinnedConfigKeys.clear();
    return true;
}

// The record has to go although nothing is applied: left at the front, it would be taken for the
// state confirmed by the next acknowledgement.
void UnitDataSession::configurationFailed()
{
    if (!m_writtenConfigurations.isEmpty())
        m_writtenConfigurations.removeFirst();
}

bool UnitDataSession::acknowledgePads()
{
    const std::optional<QJsonArray> written = m_writtenPads.finished();
    if (!written)
        return false;
    ButtonConfiguration* buttons = m_unitModel->buttons();
    for (int i = 0; i < written->size(); ++i) {
        // padsWrite() also records pads the unit is never written with. Settling those would make
        // the base equal to the copy and hide that the unit still holds something else.
        if (!KalderWritePlan::isWrittenPad(i))
            continue;
        if (KalderButton* button = buttons->getButton(i))
            button->fromJson(written->at(i).toObject());
        if (KalderButton* button = m_baseModel->buttons()->getButton(i))
            button->fromJson(written->at(i).toObject());
        m_pinnedPads.remove(i);
    }
    return true;
}

bool UnitDataSession::acknowledgeSetlists()
{
    const std::optional<WrittenSetlists> written = m_writtenSetlists.finished();
    if (!written)
        return false;
    // After a completed setlist write the unit holds the whole list, so an earlier cut write has
    // nothing left to explain.
    m_cutSetlistWrite.reset();
    m_unitModel->setlists()->fromJson(written->database);
    m_baseModel->setlists()->fromJson(written->database);
    // The base now has the setlists in the order sent, so the copy's objects in that same order
    // are its origins; one deleted since then is null.
    m_setlistOrigins = written->setlists;
    // The copy's setlists still as they were sent number their tracks as the
    // unit does, or they would differ from it for ever; a later edit stays a change.
    const QJsonArray held = written->database.value(QLatin1String("setList")).toArray();
    for (qsizetype i = 0; i < m_setlistOrigins.size(); ++i) {
        KalderSetlist* setlist = m_setlistOrigins.at(i);
        // Example: a MIDI setlist of three tracks gets the notes 1, 2, 3 in the copy. If one of
        // its tracks was renamed after the write, it no longer matches its sent map and is
        // skipped.
        if (!setlist || i >= written->sent.size() || sentSetlist(setlist) != written->sent.at(i))
            continue;
        const QJsonArray tracks = held.at(i).toObject().value(QLatin1String("tracks")).toArray();
        for (int t = 0; t < setlist->trackCount() && t < tracks.size(); ++t)
            setlist->getTrack(t)->setMidiNote(tracks.at(t).toObject().value(QLatin1String("note")).toInt());
    }
    return true;
}

// ---------------------------------------------------------------------------
// Replies decoded one by one

UnitDataSession::PadOutcome UnitDataSession::receivePad(
    int index, const QVariantMap& data, bool readRuns, QStringList* problems)
{
    // A reply goes into the unit model first; the base and the copy follow through rebuildPad(),
    // or at the end of a running read through applySnapshot().
    KalderButton* button = m_unitModel->buttons()->getButton(index);
    if (!button)
        return PadOutcome::INVALID_INDEX;
    InboundUnitData::applyButton(data, button, problems);
    // A pad's record is whole in itself; within a read it waits for the read's end.
    if (!readRuns && rebuildPad(index))
        return PadOutcome::COPY_CHANGED;
    return PadOutcome::APPLIED;
}

QList<InboundUnitData::Parameter> UnitDataSession::receiveParameters(
    const QVariantMap& data, bool readRuns, QStringList* problems, Areas* copyChanged)
{
    const QList<InboundUnitData::Parameter> present
        = InboundUnitData::applyParameters(data, m_unitModel->config(), problems);
    // Each value is whole in itself; within a read they wait for the read's end.
    if (!present.isEmpty() && !readRuns)
        *copyChanged |= rebase(*m_unitModel, KalderDataModel::AREA_CONFIG, false);
    return present;
}

// Returns whether the unit's own configuration changed, which is separate from `copyChanged`: a
// new unit value can leave the copy alone where the user has edited the same field.
bool UnitDataSession::receiveCurrentParameters(
    const QVariantMap& data, bool readRuns, QStringList* problems, Areas* copyChanged)
{
    // Until the unit's parameters were read on this link, the device holds its own defaults.
    if (!m_readThisLink.testFlag(KalderDataModel::AREA_CONFIG))
        return false;
    DeviceConfiguration* config = m_unitModel->config();
    const QJsonObject before = config->toJson();
    InboundUnitData::applyParameters(data, config, problems);
    if (config->toJson() == before)
        return false;
    if (!readRuns)
        *copyChanged |= rebase(*m_unitModel, KalderDataModel::AREA_CONFIG, false);
    return true;
}

// Setlist data comes in pieces, the info here and the tracks in receiveTrack(), so both change
// only the unit model. Merging a half received list would look as if the unit had deleted
// setlists.
void UnitDataSession::receiveSetlistInfo(const QVariantMap& info, QStringList* problems)
{
    InboundUnitData::applySetlistInfo(info, m_unitModel->setlists(), problems);
}

InboundUnitData::TrackOutcome UnitDataSession::receiveTrack(
    int index, const QVariantMap& data, QStringList* problems)
{
    return InboundUnitData::applyTrack(index, data, m_unitModel->setlists(), problems);
}

// Corrects pad names to what the unit kept of them after a write. Keys are pad indexes as text,
// and one that is no number is skipped. Returns whether the unit model or the base changed.
bool UnitDataSession::holdPadNames(const QVariantMap& heldPads, bool* copyChanged)
{
    bool renamed = false;
    const QScopedValueRollback changing(m_changingCopy, true);
    for (auto it = heldPads.cbegin(); it != heldPads.cend(); ++it) {
        bool ok = false;
        const int index = it.key().toInt(&ok);
        const QString name = it.value().toMap().value(QStringLiteral("name")).toString();
        // The base holds the name as sent: the copy's pad still named so takes the
        // name as the unit holds it. A name the unit could not hold is then no
        // change of the user's, so the unit's later rename reaches the copy and no
        // Send writes the cut name back over it.
        const KalderButton* sent = ok ? m_baseModel->buttons()->getButton(index) : nullptr;
        KalderButton* mine = ok ? m_editedModel->buttons()->getButton(index) : nullptr;
        // The base must still hold the sent name here, so the copy is checked before the loop
        // below renames the base. Example: "Long Intro" was sent and the unit kept "Long Int"; a
        // copy still named "Long Intro" takes "Long Int", one renamed to "Verse" stays.
        if (sent && mine && mine->name() == sent->name() && mine->name() != name && mine->setName(name)
            && copyChanged)
            *copyChanged = true;
        for (KalderDataModel* model : { m_unitModel, m_baseModel }) {
            KalderButton* button = ok ? model->buttons()->getButton(index) : nullptr;
            // setName() stands before `|| renamed`; the other way round, short-circuiting would
            // skip the remaining renames after the first success.
            if (button && button->name() != name)
                renamed = button->setName(name) || renamed;
        }
    }
    return renamed;
}

void UnitDataSession::takeHeldSetlistTexts(const QVariantList& held, bool* copyChanged)
{
    // The base holds the setlists as sent, and m_setlistOrigins the copy's
    // setlists in the order written: each text of the copy still as sent takes
    // the text as the unit holds it, as a pad's name does.
    const SetlistDatabase* sent = m_baseModel->setlists();
    if (sent->count() != held.size())
        return;
    const QScopedValueRollback changing(m_changingCopy, true);
    // The rule for one text: only where the copy still equals what was given to the unit does it
    // take what the unit kept. `copyChanged` may be null, and a setter that returns false counts
    // as no change.
    const auto take = [copyChanged](const QString& mine, const QString& given, const QString& kept,
                          const std::function<bool(const QString&)>& set) {
        if (mine == given && mine != kept && set(kept) && copyChanged)
            *copyChanged = true;
    };
    for (int s = 0; s < held.size(); ++s) {
        KalderSetlist* mine = s < m_setlistOrigins.size() ? m_setlistOrigins.at(s).data() : nullptr;
        const KalderSetlist* given = sent->getSetlist(s);
        if (!mine || !given)
            continue;
        const QVariantMap setlist = held.at(s).toMap();
        take(mine->name(), given->name(), setlist.value(QStringLiteral("name")).toString(),
            [mine](const QString& text) { return mine->setName(text); });
        const QVariantList tracks = setlist.value(QStringLiteral("tracks")).toList();
        // A track added or removed since the write shifts the positions, so then only the
        // setlist's name is taken over.
        if (mine->trackCount() != tracks.size() || given->trackCount() != tracks.size())
            continue;
        for (int t = 0; t < tracks.size(); ++t) {
            const QVariantMap track = tracks.at(t).toMap();
            KalderTrack* row = mine->getTrack(t);
            const KalderTrack* was = given->getTrack(t);
            take(row->name(), was->name(), track.value(QStringLiteral("name")).toString(),
                [row](const QString& text) { return row->setName(text); });
            take(row->key(), was->key(), track.value(QStringLiteral("key")).toString(),
                [row](const QString& text) { return row->setKey(text); });
        }
    }
}

bool UnitDataSession::holdSetlistNames(const QVariantMap& heldSetlists, bool* copyChanged)
{
    const QVariantList held = heldSetlists.value(QStringLiteral("setlists")).toList();
    // Has to run before the loop, which overwrites the sent texts in the base that this call
    // compares against.
    takeHeldSetlistTexts(held, copyChanged);
    bool renamed = false;
    for (KalderDataModel* model : { m_unitModel, m_baseModel }) {
        SetlistDatabase* database = model->setlists();
        // Each model is checked by itself, so one that does not fit is skipped and the other is
        // still corrected.
        if (database->count() != held.size()) {
            qCWarning(lcSession) << "Setlists as written do not match the unit's model - names left as sent";
            continue;
        }
        for (int s = 0; s < held.size(); ++s) {
            const QVariantMap setlist = held.at(s).toMap();
            const QVariantList tracks = setlist.value(QStringLiteral("tracks")).toList();
            KalderSetlist* target = database->getSetlist(s);
            if (!target || target->trackCount() != tracks.size())
                continue;
            const QString name = setlist.value(QStringLiteral("name")).toString();
            renamed = (target->name() != name && target->setName(name)) || renamed;
            for (int t = 0; t < tracks.size(); ++t) {
                const QVariantMap track = tracks.at(t).toMap();
                KalderTrack* row = target->getTrack(t);
                const QString trackName = track.value(QStringLiteral("name")).toString();
                const QString key = track.value(QStringLiteral("key")).toString();
                renamed = (row->name() != trackName && row->setName(trackName)) || renamed;
                renamed = (row->key() != key && row->setKey(key)) || renamed;
            }
        }
    }
    return renamed;
}

// Sets pads that are never written to the unit back to the base, since an edit there could not be
// sent, and returns their indexes. While the session itself is changing the copy nothing is
// undone, as those changes are not the user's.
QList<int> UnitDataSession::undoUnwrittenPadEdits()
{
    QList<int> undone;
    if (m_changingCopy)
        return undone;
    for (KalderButton* pad : m_editedModel->buttons()->buttons()) {
        const KalderButton* unit = m_baseModel->buttons()->getButton(pad->index());
        if (!KalderWritePlan::isWrittenPad(pad->index()) && unit && !(*pad == *unit)) {
            pad->fromJson(unit->toJson());
            undone.append(pad->index());
        }
    }
    return undone;
}

// ---------------------------------------------------------------------------
// Modified flags

UnitDataSession::Areas UnitDataSession::differingAreas(Areas areas) const
{
    Areas differing;
    if (areas.testFlag(KalderDataModel::AREA_BUTTONS))
        differing.setFlag(
            KalderDataModel::AREA_BUTTONS, !(*m_baseModel->buttons() == *m_editedModel->buttons()));
    // No read gives the selection and no write sends it: a change there alone is
    // nothing the unit could be sent.
    if (areas.testFlag(KalderDataModel::AREA_SETLISTS))
        differing.setFlag(
            KalderDataModel::AREA_SETLISTS, !m_baseModel->setlists()->sameSetlists(*m_editedModel->setlists()));
    if (areas.testFlag(KalderDataModel::AREA_CONFIG))
        differing.setFlag(
            KalderDataModel::AREA_CONFIG, !(*m_baseModel->config() == *m_editedModel->config()));
    return differing;
}

// Recomputes the flags of `areas` only and returns those that changed in either direction. With
// BUTTONS and CONFIG set and BUTTONS found equal again, the new state is CONFIG and the exclusive
// or gives BUTTONS.
UnitDataSession::Areas UnitDataSession::checkModified(Areas areas)
{
    const Areas modified = (m_modified & ~areas) | differingAreas(areas);
    const Areas flipped = modified ^ m_modified;
    m_modified = modified;
    return flipped;
}

// Sets the flag without comparing the models and returns true only if it was clear. An edit that
// goes back to the unit's value keeps the flag until checkModified() compares.
bool UnitDataSession::markModified(KalderDataModel::Area area)
{
    if (m_modified.testFlag(area))
        return false;
    m_modified |= area;
    return true;
}

// Compares with the base, not with the unit model, which may hold part of a running read. An index
// missing in either model gives false.
bool UnitDataSession::padModified(int index) const
{
    const KalderButton* unit = m_baseModel->buttons()->getButton(index);
    const KalderButton* edited = m_editedModel->buttons()->getButton(index);
    return unit && edited && !(*unit == *edited);
}

// ---------------------------------------------------------------------------
// Failed transfers

void UnitDataSession::transferFailed(Transfer transfer, const QString& message, quint64 order)
{
    // One line per kind: the latest failure says what is still not on the unit.
    m_failures.removeIf([transfer](const Failure& failure) { return failure.transfer == transfer; });
    m_failures.append({ transfer, message, order });
}

// True means there was a failure to take back, so the caller can tell a recovery from an ordinary
// success.
bool UnitDataSession::transferSucceeded(Transfer transfer)
{
    return m_failures.removeIf([transfer](const Failure& failure) { return failure.transfer == transfer; })
        > 0;
}

std::optional<UnitDataSession::Failure> UnitDataSession::failure(Transfer transfer) const
{
    // transferFailed() leaves at most one entry per kind, so the first match is the only one.
    for (const Failure& failure : m_failures) {
        if (failure.transfer == transfer)
            return failure;
    }
    return std::nullopt;
}
