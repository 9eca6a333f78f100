#pragma once

#include "device/kalder/KalderDataModel.h"

#include <QByteArray>
#include <QJsonArray>
#include <QJsonObject>
#include <QList>
#include <QPointer>
#include <QSet>
#include <QString>

#include <optional>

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

// One unit's pair of models: as read from the unit, and the copy the views edit.
// Owned by the manager, one per persistent id, kept for the whole run.
class DeviceDataState
{
public:
    DeviceDataState(const QString& deviceId, QObject* parent);
    ~DeviceDataState();
    DeviceDataState(const DeviceDataState&) = delete;
    DeviceDataState& operator=(const DeviceDataState&) = delete;

    // Drops what was sent and not yet answered: the unit can no longer answer it.
    void forgetWritesInFlight();

    QString deviceId;
    KalderDataModel* realModel = nullptr;
    KalderDataModel* cachedModel = nullptr;
    // The unit's data from its last complete read of each area; defaults in an
    // area never read. The edited copy is this plus the user's changes
    // (EditedCopyMerge); a read that fails or is cut never gets here.
    KalderDataModel* baseModel = nullptr;
    // The areas the base holds a complete read of.
    KalderDataModel::Areas baseRead;
    // The areas read whole since the unit was last connected: only those are written.
    KalderDataModel::Areas readThisLink;
    // Which setlist of the edited copy was built from the base's setlist at each
    // index; one the user removed reads as null.
    QList<QPointer<KalderSetlist>> setlistOrigins;
    // Records an import set: the user's, even where they equal the base.
    QSet<int> pinnedPads;
    QSet<QString> pinnedConfigKeys;
    // Areas where the user and the unit changed the same field, not yet answered.
    KalderDataModel::Areas conflicts;
    // A read of the unit runs: the copy does not yet hold all of the unit's data.
    bool unitReadRunning = false;
    bool unitContentRead() const
    {
        return readThisLink
            == (KalderDataModel::AREA_BUTTONS | KalderDataModel::AREA_SETLISTS | KalderDataModel::AREA_CONFIG);
    }
    QObject* parent = nullptr;

    // What was written, so an acknowledgement gives the unit's model exactly
    // that and not edits made after the write left. Configuration writes are
    // answered one by one, oldest first.
    QList<QJsonObject> writtenConfigurations;
    CoalescedWrites<QJsonArray> writtenPads;
    struct WrittenSetlists
    {
        QJsonObject database;
        QList<QPointer<KalderSetlist>> setlists; // the copy's setlists, in the order written
    };
    CoalescedWrites<WrittenSetlists> writtenSetlists;
};
