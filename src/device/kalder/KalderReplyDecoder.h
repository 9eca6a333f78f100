#pragma once

#include <QList>
#include <QMap>
#include <QString>
#include <QVariant>
#include <QVariantMap>

#include <optional>

class PayloadShape;

class DeviceConfiguration;
class KalderButton;
class SetlistDatabase;

// The value layouts of PARAMETERS, BUTTON, SETLIST_INFO and SETLIST_TRACK as the
// unit sends them (read replies and the unit's own notifications alike), turned
// into the maps the configuration manager gets and into the data model.
//
// A short list yields what it reaches. A value that does not fit the model
// field it is meant for is logged and left out of the model, so a garbled
// reply never overwrites a good value; the maps keep the raw values.
namespace KalderReplyDecoder {

// PARAMETERS: the first ten fields one by one, the loop lengths only whole.
inline constexpr int kParameterScalarCount = 10;
inline constexpr int kParameterLoopFirst = 10;
inline constexpr int kParameterLoopValues = 12;
inline constexpr int kParameterLoopOnBeat = 22;
inline constexpr int kParameterCount = 23;

// BUTTON: how many values each group needs to be present.
inline constexpr int kButtonNameNeeds = 2;
inline constexpr int kButtonColorNeeds = 3;
inline constexpr int kButtonTriggerFirst = 3;
inline constexpr int kButtonTriggerNeeds = 8;
inline constexpr int kButtonNotesFirst = 8;
inline constexpr int kButtonNotesNeeds = 28;
inline constexpr int kButtonEventsFirst = 28;
inline constexpr int kButtonEventsNeeds = 33;
inline constexpr int kMessageFields = 5;
inline constexpr int kButtonNoteCount = 4;
inline constexpr int kButtonEventCount = 5;

// SETLIST_INFO: the count, then four values per setlist.
inline constexpr int kSetlistRecordFields = 4;
inline constexpr int kSetlistCountAt = 0;
inline constexpr int kSetlistLeadingFields = 1;
inline constexpr int kSetlistCountMax = 255; // one byte on the wire
// SETLIST_TRACK: setlist, track, key, length, bpm, name, note.
inline constexpr int kSetlistTrackFields = 7;

// How many of a read's request values its reply repeats first, naming what it
// describes: BUTTON [pad] answers with the pad's index, SETLIST_TRACK [setlist,
// track] with both. 0 for the reads whose reply names nothing.
int echoedRequestValues(const QString& command);

// A whole SETLIST_INFO, answer or broadcast: the count and exactly that many records,
// so a unit with no setlists answers with the count alone.
PayloadShape setlistInfoShape();

qint64 toInteger(const QVariant& value);
bool toFlag(const QVariant& value);

// The map of parametersReceived, with the keys of the fields the list reaches.
QVariantMap parametersMap(const QList<QVariant>& values);
// The same fields, in the same order, into the configuration's setters.
void applyParameters(const QList<QVariant>& values, DeviceConfiguration* config);

// The map of buttonConfigurationReceived; empty for an empty list.
QVariantMap buttonMap(const QList<QVariant>& values, int buttonIndex);
void applyButton(const QList<QVariant>& values, KalderButton* button);

struct SetlistRecord
{
    int index = 0;
    int trackCount = 0;
    int type = 0;
    QString name;
};

struct SetlistInfo
{
    int setlistCount = 0;
    QList<SetlistRecord> records; // only the complete ones
    QMap<int, int> trackCounts; // setlist index -> track count
    int totalTrackCount = 0;

    // {"setlistCount", "setlists": [{"index", "trackCount", "type", "name"}]}
    QVariantMap toMap() const;
};

SetlistInfo decodeSetlistInfo(const QList<QVariant>& values);
// Clears the database's setlists and rebuilds them from the records, in order.
void applySetlistInfo(const SetlistInfo& info, SetlistDatabase* database);

struct SetlistTrack
{
    int setlistIndex = 0;
    int trackIndex = 0;
    QString key;
    qint64 length = 0;
    qint64 bpm = 0;
    QString name;
    qint64 note = 0;

    // {"setlistNumber", "trackIndex", "name", "key", "length", "bpm"}
    QVariantMap toMap() const;
};

// Nothing for a list of fewer than seven values.
std::optional<SetlistTrack> decodeSetlistTrack(const QList<QVariant>& values);
void applySetlistTrack(const SetlistTrack& track, SetlistDatabase* database);

} // namespace KalderReplyDecoder
