#pragma once

#include "config/InboundUnitData.h"
#include "device/kalder/KalderDataModel.h"

#include <QHash>
#include <QJsonArray>
#include <QJsonObject>
#include <QList>
#include <QPointer>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QVariantMap>

#include <functional>
#include <optional>
#include <type_traits>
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
// user's changes), what an import set, the open conflicts, the writes in flight
// and the unit's failed transfers. It is the only writer of its three models:
// the unit model and the base are handed out read-only, the copy writable only
// to the edit surface the views bind to. The manager keeps one per persistent
// id for the whole run and turns what these operations report into its
// signals. GUI thread only.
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
    const KalderDataModel* unitModel() const { return m_unitModel; }
    // The unit's last complete read of each area; defaults in an area never read.
    const KalderDataModel* baseModel() const { return m_baseModel; }
    // What a Send writes.
    const KalderDataModel* editedModel() const { return m_editedModel; }
    // The edited copy's pads and setlists as the views edit them, on their
    // records. Nothing else outside the session writes the copy.
    ButtonConfiguration* padsToEdit() { return m_editedModel->buttons(); }
    SetlistDatabase* setlistsToEdit() { return m_editedModel->setlists(); }
    // The user sets one value of the copy's configuration through its record's
    // setter; false when the record refused it.
    template <typename Result, typename Arg, typename Value>
    bool editConfiguration(Result (DeviceConfiguration::*set)(Arg), const Value& value)
    {
        DeviceConfiguration* config = m_editedModel->config();
        if constexpr (std::is_void_v<Result>) {
            (config->*set)(static_cast<Arg>(value));
            return true;
        } else {
            return (config->*set)(static_cast<Arg>(value));
        }
    }

    // The unit's model or the copy written to a file, as an export writes it;
    // `reason` says why it was not.
    bool saveToJson(bool unitData, const QString& path, QString* reason = nullptr);

    // All three models take the document; nothing of the user's is left.
    bool loadDefaults(const QString& path);

    // Reads.
    Areas readThisLink() const { return m_readThisLink; }
    // The unit's content has been read whole since it was last connected.
    bool unitContentRead() const { return m_readThisLink == kAllAreas; }
    bool unitReadRunning() const { return m_unitReadRunning; }
    // Told each change the views make to the edited copy's pads or setlists,
    // whichever copy the session holds now; its own writes are not told.
    void setCopyEditedHandler(std::function<void(Areas)> handler);
    void setUnitReadRunning(bool running) { m_unitReadRunning = running; }
    // The unit went, or stopped speaking the protocol: what was sent is never
    // answered, no read of it runs, and what it holds is known only from a new read.
    void linkLost();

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

    // Replies decoded one by one, into the unit model; while `readRuns` the copy
    // waits for the read's end. Each names what it could not take in `problems`.
    enum class PadOutcome { INVALID_INDEX, APPLIED, COPY_CHANGED };
    // One pad's record; outside a read it is whole in itself and the copy is rebuilt.
    PadOutcome receivePad(int index, const QVariantMap& data, bool readRuns, QStringList* problems);
    // Parameters present in `data`; outside a read the copy's configuration is rebuilt.
    QList<InboundUnitData::Parameter> receiveParameters(
        const QVariantMap& data, bool readRuns, QStringList* problems, Areas* copyChanged);
    // The device's current parameter values: true when the unit model changed.
    bool receiveCurrentParameters(
        const QVariantMap& data, bool readRuns, QStringList* problems, Areas* copyChanged);
    // Setlist information and tracks: the copy waits for the whole read.
    void receiveSetlistInfo(const QVariantMap& info, QStringList* problems);
    InboundUnitData::TrackOutcome receiveTrack(int index, const QVariantMap& data, QStringList* problems);
    // The unit's model and base take the names as the unit acknowledged holding
    // them; true when one changed. The copy's texts still as sent take them too
    // (`copyChanged` says so): once acknowledged, a text counts as what the unit holds.
    bool holdPadNames(const QVariantMap& heldPads, bool* copyChanged = nullptr);
    bool holdSetlistNames(const QVariantMap& heldSetlists, bool* copyChanged = nullptr);

    // The base as the unit's data again: rebuilds the copy from it and the changes.
    Areas rebuildFromBase(Areas areas);
    // A read failed or was cut: the unit model shows the base again.
    void restoreUnitModel();
    // Edits of pads the unit is never written with are undone; returns their indexes.
    QList<int> undoUnwrittenPadEdits();

    // Whether the copy differs from the base, per area, as last checked.
    Areas modified() const { return m_modified; }
    // The same, compared now (a unit not selected is not checked as it changes).
    Areas differingAreas(Areas areas = kAllAreas) const;
    // Compares these areas again; returns those whose flag flipped.
    Areas checkModified(Areas areas);
    // One pad's data arrived and differs: pads count as modified without a full comparison.
    bool markModified(KalderDataModel::Area area);
    void clearModified() { m_modified = Areas(); }
    bool padModified(int index) const;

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

    // Writes: each builds what is sent from the copy and keeps it, so an
    // acknowledgement gives the unit's model exactly that and not edits made
    // after the write left.
    QVariantMap configurationWrite();
    // Configuration writes are answered one by one, oldest first. False when no
    // write of it is known.
    bool acknowledgeConfiguration();
    void configurationFailed();
    QVariantMap padsWrite();
    bool acknowledgePads();
    void padsFailed() { m_writtenPads.finished(); }
    QVariantMap setlistsWrite();
    bool acknowledgeSetlists();
    // `unchanged`: the unit's setlists were never erased, so the write's setlists
    // stay the user's, unsent, as unsent pad edits do.
    void setlistsFailed(bool unchanged)
    {
        if (std::optional<WrittenSetlists> cut = m_writtenSetlists.finished()) {
            if (!unchanged)
                m_cutSetlistWrite = std::move(cut);
            return;
        }
        // The link went first and took the write along as cut: the unit's word decides.
        if (std::exchange(m_cutAwaitsVerdict, false) && unchanged)
            m_cutSetlistWrite.reset();
    }

    // A write was handed to the unit and its answer has not come yet.
    bool writeInFlight() const
    {
        return !m_writtenConfigurations.isEmpty() || m_writtenPads.running || m_writtenSetlists.running;
    }

    // Failed transfers of this unit not yet followed by a success of the same kind.
    enum class Transfer { Read, Configuration, Pads, Setlists, SetlistsKept };
    struct Failure
    {
        Transfer transfer;
        QString message;
        quint64 order; // when it failed, among all units' failures
    };
    void transferFailed(Transfer transfer, const QString& message, quint64 order);
    // True when a failure of that kind was cleared.
    bool transferSucceeded(Transfer transfer);
    const QList<Failure>& failures() const { return m_failures; }
    std::optional<Failure> failure(Transfer transfer) const;

private:
    // Hears the edited copy the session holds now; a copy it replaced took its connections along.
    void watchEditedModel();
    Areas rebase(const KalderDataModel& unit, Areas areas, bool wholeRead);
    void takeHeldSetlistTexts(const QVariantList& held, bool* copyChanged);
    // The copy's setlists equal the base's, position by position.
    void resetSetlistOrigins();
    void noteConflict(KalderDataModel::Area area, const QString& what);
    // Drops what was sent and not yet answered: the unit can no longer answer it.
    void forgetWritesInFlight();
    // The file's pad entries set their fields, and only those, in the copy.
    void overlayPadRecords(const QJsonArray& records);
    // One pad's record as the unit's data: the base takes it and the copy is rebuilt.
    bool rebuildPad(int index);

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
    Areas m_modified;
    QJsonArray m_unkeptSetlists;
    // A read of the unit runs: the copy does not yet hold all of the unit's data.
    bool m_unitReadRunning = false;
    // The session itself writes the edited copy (a rebuild or an import), so its
    // change signals are not the user's edits.
    bool m_changingCopy = false;
    std::function<void(Areas)> m_copyEdited;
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
        QJsonObject database; // as the unit holds it once written
        QList<QVariantMap> sent; // each setlist as it was sent
        QList<QPointer<KalderSetlist>> setlists; // the copy's setlists, in the order written
    };
    CoalescedWrites<WrittenSetlists> m_writtenSetlists;
    // A setlist write cut after it may have erased the unit's setlists: the
    // next complete read merges against what it sent.
    std::optional<WrittenSetlists> m_cutSetlistWrite;
    // The link was lost while that write ran: the unit's failure report says
    // whether its erase ever went out.
    bool m_cutAwaitsVerdict = false;
    QList<Failure> m_failures;
};
