// One record of the data model read from its fixed-width form or its JSON form.
// The first byte picks the record (low three bits) and the form (bit 3: JSON).
// Whatever a record accepts, it writes back in a form it reads again unchanged,
// so a read followed by a write never loses or alters what was read.
#include "device/kalder/ButtonConfiguration.h"
#include "device/kalder/ButtonEvent.h"
#include "device/kalder/DeviceConfiguration.h"
#include "device/kalder/KalderButton.h"
#include "device/kalder/KalderSetlist.h"
#include "device/kalder/KalderTrack.h"
#include "device/kalder/MidiMessage.h"
#include "device/kalder/SetlistDatabase.h"
#include "support/FuzzInput.h"

#include <QJsonArray>
#include <QJsonDocument>

namespace {

constexpr quint8 kRecordMask = 0x07;
constexpr quint8 kJsonForm = 0x08;

QJsonValue jsonRoot(const QByteArray& bytes)
{
    const QJsonDocument document = QJsonDocument::fromJson(bytes);
    if (document.isArray())
        return document.array();
    return document.object();
}

QByteArray jsonText(const QJsonObject& object)
{
    return QJsonDocument(object).toJson(QJsonDocument::Compact);
}

QByteArray jsonText(const QJsonArray& array)
{
    return QJsonDocument(array).toJson(QJsonDocument::Compact);
}

bool readJson(ButtonConfiguration& record, const QJsonValue& value)
{
    return record.fromJson(value.toArray());
}

template <class Record> bool readJson(Record& record, const QJsonValue& value)
{
    return record.fromJson(value.toObject());
}

// The two records of a type each input is read into, kept for the whole run: a
// setlist database or the 216 pads cost thousands of objects to build. A read
// that succeeds sets every field, so the checks below never see an earlier input.
template <class Record> Record& reader(int which)
{
    static Record* const records[] = { new Record, new Record };
    return *records[which];
}

template <class Record> void binaryRoundTrip(const QByteArray& bytes)
{
    Record& first = reader<Record>(0);
    if (!first.fromBinary(bytes, 0))
        return;
    const QByteArray written = first.toBinary();
    Record& second = reader<Record>(1);
    if (!second.fromBinary(written, 0))
        FuzzInput::fail("a record refuses its own fixed-width form");
    // Compared as JSON values, not as their text: writing the 216 pads out
    // twice as text took most of each input's time.
    if (second.toBinary() != written || second.toJson() != first.toJson())
        FuzzInput::fail("a record changes when its fixed-width form is read back");
}

template <class Record> void jsonRoundTrip(const QByteArray& bytes)
{
    Record& first = reader<Record>(0);
    if (!readJson(first, jsonRoot(bytes)))
        return;
    const QByteArray written = jsonText(first.toJson());
    Record& second = reader<Record>(1);
    if (!readJson(second, jsonRoot(written)))
        FuzzInput::fail("a record refuses its own JSON form");
    if (jsonText(second.toJson()) != written)
        FuzzInput::fail("a record changes when its JSON form is read back");
}

template <class Record> void roundTrip(bool json, const QByteArray& bytes)
{
    if (json)
        jsonRoundTrip<Record>(bytes);
    else
        binaryRoundTrip<Record>(bytes);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    FuzzInput input(data, size);
    const bool json = (input.selector() & kJsonForm) != 0;
    const QByteArray bytes = input.rest();
    switch (input.selector() & kRecordMask) {
    case 0:
        roundTrip<MidiMessage>(json, bytes);
        break;
    case 1:
        roundTrip<ButtonEvent>(json, bytes);
        break;
    case 2:
        roundTrip<KalderTrack>(json, bytes);
        break;
    case 3:
        roundTrip<KalderSetlist>(json, bytes);
        break;
    case 4:
        roundTrip<KalderButton>(json, bytes);
        break;
    case 5:
        roundTrip<DeviceConfiguration>(json, bytes);
        break;
    case 6:
        roundTrip<SetlistDatabase>(json, bytes);
        break;
    default:
        roundTrip<ButtonConfiguration>(json, bytes);
        break;
    }
    return 0;
}
