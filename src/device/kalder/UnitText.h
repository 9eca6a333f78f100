#pragma once

#include <QList>
#include <QString>
#include <QVariantMap>

#include <optional>

class KalderDataModel;

// What the unit holds of each text it stores. The wire carries ASCII only (every
// byte of 0x80 and above is dropped on the way), and each text sits in a
// fixed-width record of the unit. The editors, the import, the writes and the
// records' fixed-width forms all take their widths and their rule from here, so
// what the app shows and what the unit holds cannot drift apart.
namespace UnitText {

enum class Field {
    PAD_NAME,
    SETLIST_NAME,
    TRACK_NAME,
    TRACK_KEY,
};

// Bytes of each text in the unit's records.
inline constexpr int kPadNameBytes = 6;
inline constexpr int kSetlistNameBytes = 13;
inline constexpr int kTrackNameBytes = 21;
inline constexpr int kTrackKeyBytes = 6;

// Characters the unit holds and gives back on a read: a setlist or track text
// keeps one byte of its record for the zero that ends it; a pad's name fills its record.
inline constexpr int kPadNameLimit = 6;
inline constexpr int kSetlistNameLimit = 12;
inline constexpr int kTrackNameLimit = 20;
inline constexpr int kTrackKeyLimit = 5;

int limit(Field field);

// The text as the unit will hold it: what the wire carries of it, up to the
// first zero (which ends the text in the record), then at most limit(field) characters.
QString held(Field field, const QString& text);

// The field a view names: "padName", "setlistName", "trackName", "trackKey".
std::optional<Field> fieldNamed(const QString& name);

// For an editor: {"held": text as held, "count": its length, "limit": limit(field),
// "changed": whether it differs from the text, "countText": "count/limit"}.
QVariantMap editorForm(Field field, const QString& text);

// One text that the unit holds differently from how it was given.
struct Change
{
    QString where; // "Setlist 2", "Setlist 2, track 5", "Pad PLAY (ABLETON, Bank 1)"
    QString given;
    QString held;
    friend bool operator==(const Change&, const Change&) = default;
};

// How a change names its place, the same for a write and an import.
QString padLabel(int buttonIndex);
QString setlistLabel(int setlistIndex);
QString trackLabel(int setlistIndex, int trackIndex);

// Records a change when text is not held as given.
void noteChange(QList<Change>* changes, Field field, const QString& where, const QString& text);

// Every text of a model the unit would hold otherwise than the model has it:
// the names of the pads a pad write sends, and the setlists' names, track names and keys.
QList<Change> changesIn(const KalderDataModel& model, bool pads, bool setlists);

// One message naming the changes, bounded in length whatever the names are; empty without changes.
QString describe(const QList<Change>& changes, const QString& lead);

} // namespace UnitText
