#pragma once

#include "device/kalder/KalderSetlist.h"
#include "device/kalder/SetlistDatabase.h"
#include "device/kalder/UnitText.h"

#include <QList>
#include <QPair>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <QVariantMap>

// What a configuration, pad or setlist write sends, built from the maps the
// configuration manager hands over. Plain functions: the device runs the
// requests one at a time and owns the run's state.
namespace KalderWritePlan {

struct Request
{
    QString command;
    QList<QVariant> values;
    friend bool operator==(const Request&, const Request&) = default;
};

inline constexpr int kConfigurationValueCount = 23;
inline constexpr int kDefaultBrightness = 100;
inline constexpr int kDefaultLoopLength = 4;
inline constexpr int kLoopPads = 4;
inline constexpr int kLoopPresses = 3;

// The 23 PARAMETERS values of a configuration map; absent keys take their defaults.
QList<QVariant> configurationValues(const QVariantMap& configuration);

// Only the PLAY, PREV, NEXT and STOP positions of each bank are written.
inline constexpr int kPositionsPerBank = 9;
inline constexpr int kFirstWrittenPosition = 2;
inline constexpr int kLastWrittenPosition = 5;
// The one rule of which pads reach the unit: the editor, the views and the
// write itself all ask here.
constexpr bool isWrittenPad(int index)
{
    return index >= 0 && index % kPositionsPerBank >= kFirstWrittenPosition
        && index % kPositionsPerBank <= kLastWrittenPosition;
}
inline constexpr int kPadValueCount = 33;
inline constexpr int kDefaultChannel = 15;
inline constexpr int kNotesPerPad = 4;
inline constexpr int kByteMask = 0xFF;

using PadEntry = QPair<int, QVariantMap>;
// The pads of a pad map that are written, in ascending index order.
QList<PadEntry> padWriteQueue(const QVariantMap& pads);
// The 33 BUTTON values of one pad.
QList<QVariant> padValues(int index, const QVariantMap& pad);

// The pads of a write as the unit holds them once it has stored them: the
// button index as decimal text to the pad's map, its "name" as the unit holds
// it. Every name the unit holds otherwise than given goes to changes.
QVariantMap heldPads(const QList<PadEntry>& queue, QList<UnitText::Change>* changes);

// SETLIST_TRACK values carry a note for MIDI setlists: 1, 2, 3, ... in list order.
inline constexpr int kMidiSetlistType = 4;
inline constexpr int kMaxSetlists = SetlistDatabase::MaxSetlists;
inline constexpr int kMaxTracksPerSetlist = KalderSetlist::MaxTracks;

QList<QVariant> setlistTrackValues(int trackIndex, const QVariantMap& track, int setlistType);
QList<QVariant> setlistInfoValues(int setlistIndex, const QVariantMap& setlist);
// The setlist maps of a setlist write ("setlists"; an element that is not a map is an empty setlist).
QList<QVariantMap> setlistQueue(const QVariantMap& setlistData);
// Whether the unit can take the whole write; checked before its setlists are erased.
bool checkSetlistData(const QVariantMap& setlistData, QStringList* errors);
// Every request of a setlist write, in order: erase, each setlist's tracks then
// its info, save.
QList<Request> setlistWriteRequests(const QVariantMap& setlistData);
// The setlists of a write as the unit holds them once it has stored them:
// {"setlists": [{"name", "type", "tracks": [{"name", "key", "length", "bpm",
// "note"}]}]}, the texts as the unit holds them and the notes as sent. Every
// text the unit holds otherwise than given goes to changes.
QVariantMap heldSetlists(const QVariantMap& setlistData, QList<UnitText::Change>* changes);

} // namespace KalderWritePlan
