#pragma once

#include "device/kalder/KalderDataModel.h"

#include <QHash>
#include <QJsonArray>
#include <QJsonObject>
#include <QList>
#include <QPointer>
#include <QSet>
#include <QString>

#include <optional>
#include <utility>

class KalderSetlist;
class QObject;

// Writes of one kind handed to a unit that runs one at a time and lets only the
// newest waiting request follow: one running, at most one waiting behind it.
template <typename Payload> struct CoalescedWrites
{
    std::optional<Payload> running;
    std::optional<Payload> waiting;

    void sent(const Payload& payload)
    {
        if (running)
            waiting = payload;
        else
            running = payload;
    }
    // The payload the unit just answered for; the waiting one runs next.
    std::optional<Payload> finished()
    {
        std::optional<Payload> done = std::move(running);
        running = std::move(waiting);
        waiting.reset();
        return done;
    }
    void clear()
    {
        running.reset();
        waiting.reset();
    }
};

// One unit's edit session: the unit's model as last reported, the base (the
// unit's last complete read of each area), the edited copy (the base plus the
// user's changes), what an import set, the open conflicts and the writes in
// flight. The manager keeps one per persistent id for the whole run and turns
// what these operations report into its signals. GUI thread only.
class UnitDataSession
{
public:
    using Areas = KalderDataModel::Areas;
    static constexpr Areas kAllAreas { KalderDataModel::AREA_BUTTONS | KalderDataModel::AREA_SETLISTS
        | KalderDataModel::AREA_CONFIG };

    UnitDataSession(const QString& unitId, QObject* modelParent);
    ~UnitDataSession();
    UnitDataSession(const UnitDataSession&) = delete;
    UnitDataSession& operator=(const UnitDataSession&) = delete;

    const QString& unitId() const { return m_unitId; }
    // The unit's data as it last reported it, read whole or not.
    KalderDataModel* unitModel() const { return m_unitModel; }
    // The unit's last complete read of each area; defaults in an area never read.
    KalderDataModel* baseModel() const { return m_baseModel; }
    // What the views edit and a Send writes.
    KalderDataModel* editedModel() const { return m_editedModel; }

    // All three models take the document; nothing of the user's is left.
    bool loadDefaults(const QString& path);

    // Reads.
    Areas readThisLink() const { return m_readThisLink; }
    // The unit's content has been read whole since it was last connected.
    bool unitContentRead() const { return m_readThisLink == kAllAreas; }
    bool unitReadRunning() const { return m_unitReadRunning; }
    // The session itself writes the edited copy (a rebuild or an import), so its
    // change signals are not the user's edits.
    bool changingCopy() const { return m_changingCopy; }
    void setUnitReadRunning(bool running) { m_unitReadRunning = running; }
    // The unit went: what was sent is never answered, and what it holds is known
    // only from a new read.
    void linkLost();
    // Drops what was sent and not yet answered: the unit can no longer answer it.
    void forgetWritesInFlight();

    // What a snapshot of the unit's model is: the end of a read, or the device's
    // picture sent on request (to a unit selected again), which holds nothing
    // newer than this link's reads and misses what was written since.
    enum class Snapshot { END_OF_READ, ON_REQUEST };
    // A snapshot whole in the `complete` areas; the session takes `model`.
    // Returns the areas of the edited copy that changed.
    Areas applySnapshot(KalderDataModel* model, Areas complete, Snapshot kind);
    // The unit model a snapshot replaced, for the next snapshot to be read into
    // (building a model anew costs more than the rest of a snapshot); the
    // caller owns it. Null when there is none.
    KalderDataModel* takeFormerUnitModel() { return std::exchange(m_formerUnitModel, nullptr); }
    // The unit model's records of these areas, each whole in itself, as the unit's
    // data: the base takes them and the copy is rebuilt.
    Areas rebuildFromUnitModel(Areas areas);
    // One pad's record arrived on its own; true when the copy changed.
    bool rebuildPad(int index);
    // The base as the unit's data again: rebuilds the copy from it and the changes.
    Areas rebuildFromBase(Areas areas);
    // A read failed or was cut: the unit model shows the base again.
    void restoreUnitModel();

    // Conflicts: areas where the user and the unit changed the same field.
    Areas conflicts() const { return m_conflicts; }
    void clearConflicts(Areas answered) { m_conflicts &= ~answered; }
    // The user's setlists the last rebuild could not keep (the unit holds no
    // more), as their JSON records; empty once taken.
    QJsonArray takeUnkeptSetlists() { return std::exchange(m_unkeptSetlists, QJsonArray()); }

    // The user takes the unit's data for these areas: their changes there go.
    void adoptUnitData(Areas areas);
    // The copy becomes the base, with no change of the user's left.
    void resetEditedToBase(QObject* modelParent);
    // The copy counts as what the unit holds, until its data arrives again.
    void takeEditedAsUnit(QObject* modelParent);

    // Imports set only the fields the file holds. A whole import's model replaces
    // the copy; the copy's setlists the file does not replace stay the ones built
    // from the base.
    void replaceEditedModel(KalderDataModel* model, const KalderDataModel::ImportedParts& parts);
    // The chosen areas of `file` go into the copy.
    void importAreas(const KalderDataModel& file, const KalderDataModel::ImportedParts& parts);
    // What the file set counts as the user's, even where it equals the unit's
    // data. Returns how many of its pads the unit is never written with and that
    // differ from the unit's.
    int pinImported(const KalderDataModel::ImportedParts& parts);

    // Writes: what was sent, so an acknowledgement gives the unit's model exactly
    // that and not edits made after the write left.
    void configurationSent(const QJsonObject& written) { m_writtenConfigurations.append(written); }
    // Configuration writes are answered one by one, oldest first. False when no
    // write of it is known.
    bool acknowledgeConfiguration();
    void configurationFailed();
    void padsSent(const QJsonArray& written) { m_writtenPads.sent(written); }
    bool acknowledgePads();
    void padsFailed() { m_writtenPads.finished(); }
    // The copy's setlists as they are now are sent.
    void setlistsSent();
    bool acknowledgeSetlists();
    void setlistsFailed() { m_writtenSetlists.finished(); }

private:
    Areas rebase(const KalderDataModel& unit, Areas areas, bool wholeRead);
    // The copy's setlists equal the base's, position by position.
    void resetSetlistOrigins();
    void noteConflict(KalderDataModel::Area area, const QString& what);
    // The file's pad entries set their fields, and only those, in the copy.
    void overlayPadRecords(const QJsonArray& records);

    QString m_unitId;
    KalderDataModel* m_unitModel = nullptr;
    KalderDataModel* m_formerUnitModel = nullptr;
    KalderDataModel* m_baseModel = nullptr;
    KalderDataModel* m_editedModel = nullptr;
    // The areas the base holds a complete read of.
    Areas m_baseRead;
    // The areas read whole since the unit was last connected: only those are written.
    Areas m_readThisLink;
    Areas m_conflicts;
    QJsonArray m_unkeptSetlists;
    // A read of the unit runs: the copy does not yet hold all of the unit's data.
    bool m_unitReadRunning = false;
    bool m_changingCopy = false;
    // Which setlist of the edited copy was built from the base's setlist at each
    // index; one the user removed reads as null.
    QList<QPointer<KalderSetlist>> m_setlistOrigins;
    // Fields an import set: the user's, even where they equal the base. Per pad,
    // the paths of its leaf fields.
    QHash<int, QSet<QString>> m_pinnedPads;
    QSet<QString> m_pinnedConfigKeys;

    QList<QJsonObject> m_writtenConfigurations;
    CoalescedWrites<QJsonArray> m_writtenPads;
    struct WrittenSetlists
    {
        QJsonObject database;
        QList<QPointer<KalderSetlist>> setlists; // the copy's setlists, in the order written
    };
    CoalescedWrites<WrittenSetlists> m_writtenSetlists;
};
