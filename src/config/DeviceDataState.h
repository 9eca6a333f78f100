#pragma once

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
    // The user changed the edited copy (an edit or an import). Until then the copy
    // takes the unit's data as it arrives: the defaults it starts from are nobody's
    // edit, to be prompted about or written to the unit.
    bool copyEdited = false;
    QObject* parent = nullptr;

    // What was written, so an acknowledgement gives the unit's model exactly
    // that and not edits made after the write left. Configuration writes are
    // answered one by one, oldest first.
    QList<QJsonObject> writtenConfigurations;
    CoalescedWrites<QJsonArray> writtenPads;
    CoalescedWrites<QJsonObject> writtenSetlists;
};
