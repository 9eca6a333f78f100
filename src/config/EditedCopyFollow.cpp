#include "config/EditedCopyFollow.h"

#include "device/kalder/ButtonConfiguration.h"
#include "device/kalder/DeviceConfiguration.h"
#include "device/kalder/SetlistDatabase.h"

namespace {

// One record (a pad or a setlist): the copy's takes the unit's new data when it
// still holds what the unit held before.
template <typename Record> bool takeIfUnedited(Record* to, const Record* from, const QJsonObject& unitBefore)
{
    if (!to || !from || to->toJson() != unitBefore)
        return false;
    const QJsonObject now = from->toJson();
    if (now == unitBefore)
        return false;
    to->fromJson(now);
    return true;
}

} // namespace

namespace EditedCopyFollow {

bool followPad(ButtonConfiguration* copy, const ButtonConfiguration& unit, int index,
    const QJsonObject& unitBefore, const ImportedRecords& imported)
{
    if (!copy || imported.pads.contains(index))
        return false;
    return takeIfUnedited(copy->getButton(index), unit.getButton(index), unitBefore);
}

bool followConfig(DeviceConfiguration* copy, const DeviceConfiguration& unit, const QJsonObject& unitBefore,
    const ImportedRecords& imported)
{
    if (!copy)
        return false;
    const QJsonObject edited = copy->toJson();
    const QJsonObject now = unit.toJson();
    QJsonObject merged = edited;
    for (auto it = now.begin(); it != now.end(); ++it) {
        if (!imported.configKeys.contains(it.key()) && edited.value(it.key()) == unitBefore.value(it.key()))
            merged.insert(it.key(), it.value());
    }
    if (merged == edited)
        return false;
    copy->fromJson(merged);
    return true;
}

QJsonArray setlistList(const SetlistDatabase& database)
{
    return database.toJson().value(QLatin1String("setList")).toArray();
}

bool followSetlists(SetlistDatabase* copy, const SetlistDatabase& unit, const QJsonArray& unitBefore,
    const ImportedRecords& imported)
{
    if (!copy || imported.setlists)
        return false;
    const QJsonArray edited = setlistList(*copy);
    if (edited.size() != unitBefore.size())
        return false;
    const QJsonArray now = setlistList(unit);
    // Position by position: the user's setlist where it was edited, else the
    // unit's; one the unit no longer has goes unless the user edited it.
    QJsonArray merged;
    for (qsizetype i = 0; i < qMax(edited.size(), now.size()); ++i) {
        if (i < edited.size() && edited.at(i) != unitBefore.at(i))
            merged.append(edited.at(i));
        else if (i < now.size())
            merged.append(now.at(i));
    }
    if (merged == edited)
        return false;
    // In place, so a setlist the views hold stays the same object where it can.
    for (qsizetype i = 0; i < merged.size(); ++i) {
        const QJsonObject setlist = merged.at(i).toObject();
        if (i < copy->count()) {
            if (edited.at(i) != merged.at(i))
                copy->getSetlist(int(i))->fromJson(setlist);
            continue;
        }
        auto* added = new KalderSetlist(copy);
        added->fromJson(setlist);
        if (!copy->addSetlist(added))
            delete added;
    }
    while (copy->count() > merged.size())
        copy->removeSetlist(copy->count() - 1);
    return true;
}

bool followSetlist(SetlistDatabase* copy, const SetlistDatabase& unit, int index,
    const QJsonObject& unitBefore, const ImportedRecords& imported)
{
    if (!copy || imported.setlists || copy->count() != unit.count())
        return false;
    return takeIfUnedited(copy->getSetlist(index), unit.getSetlist(index), unitBefore);
}

} // namespace EditedCopyFollow
