#pragma once

#include <QList>
#include <QString>
#include <QStringList>
#include <QVariantMap>

#include <optional>

class DeviceConfiguration;
class KalderButton;
class SetlistDatabase;

// How the maps a unit's device object reports land in a data model. A key of
// the wrong type or with a value the record refuses is skipped and named in
// `problems`; nothing is ever cut down to fit.
namespace InboundUnitData {

// The parameter keys in the order they are applied.
enum class Parameter {
    THEME,
    ALT_DISPLAY,
    BRIGHTNESS,
    KAL_MODE,
    MIDI_IN_ACTIVE,
    SHOW_TRACK_NUMBER,
    ERROR_ON_DUPLICATE,
    BANK_INDEX,
    BANK_LOCK,
    BANK_LOCK_NUMBER,
    LOOP_CREATE,
    LOOP_ON_BEAT,
};
inline constexpr int kParameterCount = 12;
QString parameterKey(Parameter parameter);

// An integer, or nothing for any other type (text, lists, fractions).
std::optional<qint64> integerOf(const QVariant& value);
// A boolean or an integer, or nothing for any other type.
std::optional<bool> flagOf(const QVariant& value);

// Applies the keys present; absent keys are left alone.
void applyButton(const QVariantMap& data, KalderButton* button, QStringList* problems);
// Applies the keys present and returns those that were present (applied or refused).
QList<Parameter> applyParameters(const QVariantMap& data, DeviceConfiguration* config, QStringList* problems);

// Replaces the setlists: each entry lands at its own index (0-7), fillers named
// "Empty %1" stand in for indexes not reported; an index out of range is
// dropped and makes no fillers.
void applySetlistInfo(const QVariantMap& info, SetlistDatabase* database, QStringList* problems);

enum class TrackOutcome { APPLIED, NO_SETLIST, REFUSED };
// Puts one track at its index (0-119) of the setlist it names, adding empty
// tracks before it when the setlist is shorter.
TrackOutcome applyTrack(
    int trackIndex, const QVariantMap& data, SetlistDatabase* database, QStringList* problems);

} // namespace InboundUnitData
