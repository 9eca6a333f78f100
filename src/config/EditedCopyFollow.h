#pragma once

#include <QJsonArray>
#include <QJsonObject>
#include <QSet>
#include <QString>

class ButtonConfiguration;
class DeviceConfiguration;
class SetlistDatabase;

// Records of an edited copy that an import set: they are the user's, even where
// they equal the unit's data.
struct ImportedRecords
{
    QSet<int> pads;
    bool setlists = false;
    QSet<QString> configKeys;
};

// How an edited copy follows its unit record by record. A record (a pad, a
// setlist, a configuration value) that still holds what the unit held before new
// data came is one the user has not edited: it takes the unit's new data. Every
// other record stays as the user left it, whatever else arrives. Each returns
// whether the copy changed.
namespace EditedCopyFollow {

bool followPad(ButtonConfiguration* copy, const ButtonConfiguration& unit, int index,
    const QJsonObject& unitBefore, const ImportedRecords& imported);

bool followConfig(DeviceConfiguration* copy, const DeviceConfiguration& unit, const QJsonObject& unitBefore,
    const ImportedRecords& imported);

// `unitBefore` is the unit's list of setlists ("setList" of the database's JSON).
// A copy with more or fewer setlists than the unit had has been rearranged by the
// user and keeps all of them.
bool followSetlists(SetlistDatabase* copy, const SetlistDatabase& unit, const QJsonArray& unitBefore,
    const ImportedRecords& imported);

// Only the setlist at `index` changed on the unit (its tracks arrived).
bool followSetlist(SetlistDatabase* copy, const SetlistDatabase& unit, int index,
    const QJsonObject& unitBefore, const ImportedRecords& imported);

// The list of setlists of a database, as followSetlists takes it.
QJsonArray setlistList(const SetlistDatabase& database);

} // namespace EditedCopyFollow
