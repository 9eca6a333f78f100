#pragma once

#include "config/EditedCopyFollow.h"

#include <QByteArray>
#include <QJsonArray>
#include <QJsonObject>
#include <QList>
#include <QString>

#include <optional>

class KalderDataModel;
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
    // MD5 of the unit model's JSON last shown in a conflict prompt.
    QByteArray lastPromptedHash;
    // The edited copy follows the unit record by record (EditedCopyFollow); these
    // records an import set and are the user's even where they equal the unit's.
    ImportedRecords imported;
    // The unit's content has been read whole at least once; until then its model
    // holds defaults, and nothing is written to the unit.
    bool unitContentRead = false;
    // A read of the unit runs: the copy does not yet hold all of the unit's data.
    bool unitReadRunning = false;
    QObject* parent = nullptr;

    // What was written, so an acknowledgement gives the unit's model exactly
    // that and not edits made after the write left. Configuration writes are
    // answered one by one, oldest first.
    QList<QJsonObject> writtenConfigurations;
    CoalescedWrites<QJsonArray> writtenPads;
    CoalescedWrites<QJsonObject> writtenSetlists;
};
