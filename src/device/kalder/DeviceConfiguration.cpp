/*
 * Holds the unit's global settings and converts them to and from a fixed binary block and a JSON
 * object. Input from either form passes through the setters, which refuse values out of range and
 * hand accepted ones to RecordField::store together with the member's change signal. The loop
 * lengths are handled as one table that is accepted or refused whole. The JSON form carries every
 * setting, while the binary block has no place for showTrackNumber and errorOnDuplicate. A new
 * setting therefore has to be added to several methods here, clone and the comparison among them.
 */
#include "device/kalder/DeviceConfiguration.h"

#include "device/kalder/ConfigurationKeys.h"
#include "device/kalder/RecordCodec.h"
#include "device/kalder/RecordField.h"

#include <QJsonArray>
#include <QJsonDocument>

namespace {
constexpr const char* Record = "DeviceConfiguration";

// Byte positions within the block, used by fromBinary. The serial number and the date code take
// four bytes each, and the loop lengths fill the twelve bytes from 19 to 30, row by row. toBinary
// does not use these names but appends in the same order, so the two must be changed together.
enum BlockOffset {
    ThemeOffset = 0,
    BrightnessOffset = 1,
    AltDisplayOffset = 2,
    KalmodeOffset = 3,
    SetlistOffset = 4,
    ModeOffsetOffset = 5,
    MidiInActiveOffset = 6,
    HardwareVersionOffset = 7,
    SerialNumberOffset = 8,
    DateCodeOffset = 12,
    BankIndexOffset = 16,
    BankLockOffset = 17,
    BankLockNumberOffset = 18,
    LoopCreateOffset = 19,
    LoopOnBeatOffset = 31,
};

// Zero is outside the range, which lets fromJson use it as a mark for a bad length.
bool loopLengthInRange(qint64 length)
{
    return length >= DeviceConfiguration::MinLoopLength && length <= DeviceConfiguration::MaxLoopLength;
}

// std::array has no fill constructor, so the table is built row by row.
DeviceConfiguration::LoopRows defaultLoopRows()
{
    DeviceConfiguration::LoopRows rows;
    for (auto& row : rows)
        row.fill(DeviceConfiguration::DefaultLoopLength);
    return rows;
}
} // namespace

DeviceConfiguration::DeviceConfiguration(QObject* parent)
    : QObject(parent)
    , m_loopCreate(defaultLoopRows())
{
}

// The comparison is done in 64 bits before the value reaches the member, so 300 offered to a
// one-byte setting is refused instead of wrapping to 44. False means the member was left alone and
// no signal was sent. The body sits in this source file, so the template can be instantiated only
// from here.
template <typename T, typename V>
bool DeviceConfiguration::storeInRange(T& member, V value, qint64 max, void (DeviceConfiguration::*signal)())
{
    if (qint64(value) < 0 || qint64(value) > max)
        return false;
    RecordField::store(this, member, value, signal);
    return true;
}

bool DeviceConfiguration::setTheme(int value)
{
    return storeInRange(m_theme, value, MaxTheme, &DeviceConfiguration::themeChanged);
}

bool DeviceConfiguration::setBrightness(int value)
{
    return storeInRange(m_brightness, value, MaxBrightness, &DeviceConfiguration::brightnessChanged);
}

// The enum is checked by its number, since a cast from a raw byte can produce a value that names
// no enumerator.
bool DeviceConfiguration::setAltDisplay(KalderDataEnums::AltDisplay value)
{
    return storeInRange(m_altDisplay, value, MaxAltDisplay, &DeviceConfiguration::altDisplayChanged);
}

bool DeviceConfiguration::setKalmode(KalderDataEnums::TrackMode value)
{
    return storeInRange(m_kalmode, value, MaxKalmode, &DeviceConfiguration::kalmodeChanged);
}

bool DeviceConfiguration::setSetlist(int value)
{
    return storeInRange(m_setlist, value, MaxSetlist, &DeviceConfiguration::setlistChanged);
}

bool DeviceConfiguration::setModeOffset(int value)
{
    return storeInRange(m_modeOffset, value, MaxModeOffset, &DeviceConfiguration::modeOffsetChanged);
}

// Both values of a bool are valid, so there is nothing to refuse and no result.
void DeviceConfiguration::setMidiInActive(bool value)
{
    RecordField::store(this, m_midiInActive, value, &DeviceConfiguration::midiInActiveChanged);
}

bool DeviceConfiguration::setHardwareVersion(int value)
{
    return storeInRange(m_hardwareVersion, value, MaxByte, &DeviceConfiguration::hardwareVersionChanged);
}

// Takes 64 bits because the upper half of the unsigned 32-bit range does not fit an int.
bool DeviceConfiguration::setSerialNumber(qint64 value)
{
    return storeInRange(m_serialNumber, value, MaxUint32, &DeviceConfiguration::serialNumberChanged);
}

bool DeviceConfiguration::setDateCode(qint64 value)
{
    return storeInRange(m_dateCode, value, MaxUint32, &DeviceConfiguration::dateCodeChanged);
}

bool DeviceConfiguration::setBankIndex(int value)
{
    return storeInRange(m_bankIndex, value, MaxBankIndex, &DeviceConfiguration::bankIndexChanged);
}

void DeviceConfiguration::setBankLock(bool value)
{
    RecordField::store(this, m_bankLock, value, &DeviceConfiguration::bankLockChanged);
}

bool DeviceConfiguration::setBankLockNumber(int value)
{
    return storeInRange(
        m_bankLockNumber, value, MaxBankLockNumber, &DeviceConfiguration::bankLockNumberChanged);
}

// Gives the table as a list of lists, the same shape that setLoopCreate takes.
QVariantList DeviceConfiguration::loopCreate() const
{
    QVariantList rows;
    for (const auto& row : m_loopCreate) {
        QVariantList values;
        for (const int length : row)
            values.append(length);
        // The explicit QVariant keeps the row nested. Appending the bare list would pick the
        // overload that adds its elements one by one and flatten the table.
        rows.append(QVariant(values));
    }
    return rows;
}

// Parses into a local table first, so a wrong shape or a bad length anywhere leaves the current
// lengths untouched.
bool DeviceConfiguration::setLoopCreate(const QVariantList& rows)
{
    if (rows.size() != LoopPads)
        return false;
    LoopRows parsed;
    for (int i = 0; i < LoopPads; ++i) {
        // A value that cannot be turned into a list comes back empty and fails the size check
        // below.
        const QVariantList values = rows.at(i).toList();
        if (values.size() != LoopGestures)
            return false;
        for (int j = 0; j < LoopGestures; ++j) {
            bool ok = false;
            // Without the flag, text that is not a number could not be told from a real 0.
            const int length = values.at(j).toInt(&ok);
            if (!ok || !loopLengthInRange(length))
                return false;
            parsed[i][j] = length;
        }
    }
    return setLoopRows(parsed);
}

// The gate that every change to the loop table passes, whether from a property write, a block,
// JSON or clone. All lengths are checked before any is stored, and the table changes as a unit
// with one signal.
bool DeviceConfiguration::setLoopRows(const LoopRows& rows)
{
    for (const auto& row : rows) {
        for (const int length : row) {
            if (!loopLengthInRange(length))
                return false;
        }
    }
    RecordField::store(this, m_loopCreate, rows, &DeviceConfiguration::loopCreateChanged);
    return true;
}

// Always returns true, as a bool has no range to fail.
bool DeviceConfiguration::setLoopOnBeat(bool value)
{
    RecordField::store(this, m_loopOnBeat, value, &DeviceConfiguration::loopOnBeatChanged);
    return true;
}

void DeviceConfiguration::setShowTrackNumber(bool value)
{
    RecordField::store(this, m_showTrackNumber, value, &DeviceConfiguration::showTrackNumberChanged);
}

void DeviceConfiguration::setErrorOnDuplicate(bool value)
{
    RecordField::store(this, m_errorOnDuplicate, value, &DeviceConfiguration::errorOnDuplicateChanged);
}

// Writes the fields by appending, so the sequence of lines is the format. Moving, adding or
// dropping one shifts everything after it away from the BlockOffset positions.
QByteArray DeviceConfiguration::toBinary() const
{
    QByteArray out;
    out.reserve(BinarySize);
    out.append(char(m_theme));
    out.append(char(m_brightness));
    out.append(char(quint8(m_altDisplay)));
    out.append(char(quint8(m_kalmode)));
    out.append(char(m_setlist));
    out.append(char(m_modeOffset));
    out.append(char(m_midiInActive ? 1 : 0));
    out.append(char(m_hardwareVersion));
    // Four bytes each, from 8 and from 12, which puts the bank index at 16.
    RecordCodec::appendLe32(out, m_serialNumber);
    RecordCodec::appendLe32(out, m_dateCode);
    out.append(char(m_bankIndex));
    out.append(char(m_bankLock ? 1 : 0));
    out.append(char(m_bankLockNumber));
    for (const auto& row : m_loopCreate) {
        for (const int length : row)
            out.append(char(quint8(length)));
    }
    out.append(char(m_loopOnBeat ? 1 : 0));
    return out;
}

// Returns false only when the block does not fit at the offset, and then changes nothing. A single
// field out of range is skipped and keeps its former value while the rest is applied.
// showTrackNumber and errorOnDuplicate are not in the block and stay as they are.
bool DeviceConfiguration::fromBinary(const QByteArray& data, int offset)
{
    // The sum is formed in qsizetype, which on 64-bit platforms keeps a large offset from
    // overflowing int.
    if (offset < 0 || data.size() < qsizetype(offset) + BinarySize)
        return false;
    const char* block = data.constData() + offset;
    // char may be signed: without the uchar step a mode offset of 200 would read as -56 and be
    // refused.
    const auto byteAt = [block](int position) { return int(uchar(block[position])); };
    setTheme(byteAt(ThemeOffset));
    setBrightness(byteAt(BrightnessOffset));
    setAltDisplay(KalderDataEnums::AltDisplay(byteAt(AltDisplayOffset)));
    setKalmode(KalderDataEnums::TrackMode(byteAt(KalmodeOffset)));
    setSetlist(byteAt(SetlistOffset));
    setModeOffset(byteAt(ModeOffsetOffset));
    // Any non-zero byte counts as on, though toBinary writes just 0 or 1.
    setMidiInActive(byteAt(MidiInActiveOffset) != 0);
    setHardwareVersion(byteAt(HardwareVersionOffset));
    setSerialNumber(RecordCodec::readLe32(block + SerialNumberOffset));
    setDateCode(RecordCodec::readLe32(block + DateCodeOffset));
    setBankIndex(byteAt(BankIndexOffset));
    setBankLock(byteAt(BankLockOffset) != 0);
    setBankLockNumber(byteAt(BankLockNumberOffset));
    LoopRows rows;
    for (int i = 0; i < LoopPads; ++i) {
        // Row i starts i * LoopGestures bytes after position 19, matching the nested loops in
        // toBinary.
        for (int j = 0; j < LoopGestures; ++j)
            rows[i][j] = byteAt(LoopCreateOffset + i * LoopGestures + j);
    }
    // One bad length drops the whole table, so the former lengths stay in place together.
    if (!setLoopRows(rows))
        qCWarning(lcKalderModel).noquote()
            << Record << "loop lengths outside 1 to 127 in the block - ignored";
    setLoopOnBeat(byteAt(LoopOnBeatOffset) != 0);
    return true;
}

// Twelve of the keys that toJson writes; setlist, modeOffset, hardwareVersion, serialNumber and
// dateCode are left out. The list is built on the first call and lives until the program ends, so
// the reference may be kept.
const QStringList& DeviceConfiguration::writtenKeys()
{
    static const QStringList keys { QLatin1String(ConfigurationKeys::kTheme),
        QLatin1String(ConfigurationKeys::kBrightness), QLatin1String(ConfigurationKeys::kAltDisplay),
        QLatin1String(ConfigurationKeys::kKalmode), QLatin1String(ConfigurationKeys::kMidiInActive),
        QLatin1String(ConfigurationKeys::kShowTrackNumber),
        QLatin1String(ConfigurationKeys::kErrorOnDuplicate), QLatin1String(ConfigurationKeys::kBankIndex),
        QLatin1String(ConfigurationKeys::kBankLock), QLatin1String(ConfigurationKeys::kBankLockNumber),
        QLatin1String(ConfigurationKeys::kLoopCreate), QLatin1String(ConfigurationKeys::kLoopOnBeat) };
    return keys;
}

// Writes all seventeen settings. Flags go out as 1 or 0 rather than as JSON booleans, in line with
// fromJson, which reads them as integers.
QJsonObject DeviceConfiguration::toJson() const
{
    QJsonArray rows;
    for (const auto& row : m_loopCreate) {
        QJsonArray values;
        for (const int length : row)
            values.append(length);
        rows.append(values);
    }
    return QJsonObject {
        { QLatin1String(ConfigurationKeys::kTheme), int(m_theme) },
        { QLatin1String(ConfigurationKeys::kBrightness), int(m_brightness) },
        { QLatin1String(ConfigurationKeys::kAltDisplay), int(m_altDisplay) },
        { QLatin1String(ConfigurationKeys::kKalmode), int(m_kalmode) },
        { QLatin1String(ConfigurationKeys::kSetlist), int(m_setlist) },
        { QLatin1String(ConfigurationKeys::kModeOffset), int(m_modeOffset) },
        { QLatin1String(ConfigurationKeys::kMidiInActive), m_midiInActive ? 1 : 0 },
        { QLatin1String(ConfigurationKeys::kHardwareVersion), int(m_hardwareVersion) },
        { QLatin1String(ConfigurationKeys::kSerialNumber), qint64(m_serialNumber) },
        { QLatin1String(ConfigurationKeys::kDateCode), qint64(m_dateCode) },
        { QLatin1String(ConfigurationKeys::kBankIndex), int(m_bankIndex) },
        { QLatin1String(ConfigurationKeys::kBankLock), m_bankLock ? 1 : 0 },
        { QLatin1String(ConfigurationKeys::kBankLockNumber), int(m_bankLockNumber) },
        { QLatin1String(ConfigurationKeys::kLoopCreate), rows },
        { QLatin1String(ConfigurationKeys::kLoopOnBeat), m_loopOnBeat ? 1 : 0 },
        { QLatin1String(ConfigurationKeys::kShowTrackNumber), m_showTrackNumber ? 1 : 0 },
        { QLatin1String(ConfigurationKeys::kErrorOnDuplicate), m_errorOnDuplicate ? 1 : 0 },
    };
}

// A missing key and a refused value end differently: the first resets the setting to its default,
// the second leaves the current value. The result is true in both cases, so it does not tell
// whether something was refused.
bool DeviceConfiguration::fromJson(const QJsonObject& object)
{
    using RecordCodec::acceptInRange;
    // Every key is read: an absent one puts its member back to the default.
    const auto number = [&object](const char* key, qint64 fallback) {
        return RecordCodec::readInteger(object, key, fallback, Record);
    };
    // Checks the 64-bit value before narrowing it for the setter. Narrowed first, 4294967296 would
    // become 0 and pass as a valid theme.
    const auto ranged = [&](const char* key, qint64 fallback, qint64 max, const auto& apply) {
        const qint64 value = number(key, fallback);
        if (acceptInRange(value, 0, max, Record, key))
            apply(int(value));
    };
    // Any number other than 0 switches the flag on, and an absent key switches it off.
    const auto flag = [&](const char* key) { return number(key, 0) != 0; };

    ranged(ConfigurationKeys::kTheme, 0, MaxTheme, [this](int v) { setTheme(v); });
    // Falls back to full brightness, where the other ranged settings fall back to 0.
    ranged(ConfigurationKeys::kBrightness, MaxBrightness, MaxBrightness, [this](int v) { setBrightness(v); });
    ranged(ConfigurationKeys::kAltDisplay, 0, MaxAltDisplay,
        [this](int v) { setAltDisplay(KalderDataEnums::AltDisplay(v)); });
    ranged(ConfigurationKeys::kKalmode, 0, MaxKalmode,
        [this](int v) { setKalmode(KalderDataEnums::TrackMode(v)); });
    ranged(ConfigurationKeys::kSetlist, 0, MaxSetlist, [this](int v) { setSetlist(v); });
    ranged(ConfigurationKeys::kModeOffset, 0, MaxModeOffset, [this](int v) { setModeOffset(v); });
    setMidiInActive(flag(ConfigurationKeys::kMidiInActive));
    ranged(ConfigurationKeys::kHardwareVersion, 0, MaxByte, [this](int v) { setHardwareVersion(v); });
    // Read without the ranged helper, whose int would cut off values above 2147483647. The date
    // code below needs the same.
    const qint64 serialNumber = number(ConfigurationKeys::kSerialNumber, 0);
    if (acceptInRange(serialNumber, 0, MaxUint32, Record, ConfigurationKeys::kSerialNumber))
        setSerialNumber(serialNumber);
    const qint64 dateCode = number(ConfigurationKeys::kDateCode, 0);
    if (acceptInRange(dateCode, 0, MaxUint32, Record, ConfigurationKeys::kDateCode))
        setDateCode(dateCode);
    ranged(ConfigurationKeys::kBankIndex, 0, MaxBankIndex, [this](int v) { setBankIndex(v); });
    setBankLock(flag(ConfigurationKeys::kBankLock));
    ranged(ConfigurationKeys::kBankLockNumber, 0, MaxBankLockNumber, [this](int v) { setBankLockNumber(v); });

    // Starting from the defaults covers an absent key and a table that is too short: [[5]] sets
    // the first length to 5 and leaves the others at DefaultLoopLength.
    LoopRows rows = defaultLoopRows();
    const QJsonValue loopValue = object.value(QLatin1String(ConfigurationKeys::kLoopCreate));
    if (loopValue.isArray()) {
        const QJsonArray loopArray = loopValue.toArray();
        // Rows and lengths beyond the table's size are ignored.
        for (int i = 0; i < LoopPads && i < loopArray.size(); ++i) {
            // A row that is not an array keeps its defaults instead of spoiling the table.
            if (!loopArray.at(i).isArray())
                continue;
            const QJsonArray values = loopArray.at(i).toArray();
            for (int j = 0; j < LoopGestures && j < values.size(); ++j) {
                const qint64 length = RecordCodec::toInteger(
                    values.at(j), DefaultLoopLength, Record, ConfigurationKeys::kLoopCreate);
                // Anything outside 1 to 127 fails below; keep it outside when narrowing.
                rows[i][j] = loopLengthInRange(length) ? int(length) : 0;
            }
        }
    }
    // On refusal the lengths held before the call stay, not the defaults prepared above.
    if (!setLoopRows(rows)) {
        qCWarning(lcKalderModel).noquote()
            << Record << "loopCreate holds a length outside 1 to 127 - ignored";
        // Passes on the table as it was received, in compact JSON, and not the parsed rows, where
        // bad lengths have already become 0.
        RecordCodec::noteRefused(ConfigurationKeys::kLoopCreate,
            QString::fromUtf8(QJsonDocument(loopValue.toArray()).toJson(QJsonDocument::Compact)),
            QStringLiteral("lengths of 1 to 127"));
    }
    setLoopOnBeat(flag(ConfigurationKeys::kLoopOnBeat));
    setShowTrackNumber(flag(ConfigurationKeys::kShowTrackNumber));
    setErrorOnDuplicate(flag(ConfigurationKeys::kErrorOnDuplicate));
    return true;
}

// Adds one message for each problem found instead of stopping at the first. The limits in the
// messages are written out as text, so a changed Max constant needs its message changed as well.
bool DeviceConfiguration::validate(QStringList& errors) const
{
    // The caller's list may already hold messages from other records; comparing sizes makes the
    // result depend only on those added here.
    const int before = int(errors.size());
    if (m_theme > MaxTheme)
        errors << QStringLiteral("Theme %1 out of range (0-1)").arg(m_theme);
    if (m_brightness > MaxBrightness)
        errors << QStringLiteral("Brightness %1 exceeds maximum (100)").arg(m_brightness);
    if (m_setlist > MaxSetlist)
        errors << QStringLiteral("Setlist %1 out of range (0-9)").arg(m_setlist);
    if (m_modeOffset > MaxModeOffset)
        errors << QStringLiteral("Mode offset %1 out of range (0-207)").arg(m_modeOffset);
    if (m_bankIndex > MaxBankIndex)
        errors << QStringLiteral("Bank index %1 out of range (0-3)").arg(m_bankIndex);
    if (m_bankLockNumber > MaxBankLockNumber)
        errors << QStringLiteral("Bank lock number %1 out of range (0-3)").arg(m_bankLockNumber);
    for (int i = 0; i < LoopPads; ++i) {
        for (int j = 0; j < LoopGestures; ++j) {
            if (!loopLengthInRange(m_loopCreate[i][j])) {
                // Row and column are reported counting from 0.
                errors << QStringLiteral("Loop create[%1][%2] %3 out of range (1-127)")
                              .arg(i)
                              .arg(j)
                              .arg(m_loopCreate[i][j]);
            }
        }
    }
    return errors.size() == before;
}

// Builds the copy through the setters, field by field, because a QObject cannot be copied. A
// setting missing from this list would silently keep its default in the copy. With a null parent
// the caller has to delete the result.
DeviceConfiguration* DeviceConfiguration::clone(QObject* parent) const
{
    auto* copy = new DeviceConfiguration(parent);
    copy->setTheme(m_theme);
    copy->setBrightness(m_brightness);
    copy->setAltDisplay(m_altDisplay);
    copy->setKalmode(m_kalmode);
    copy->setSetlist(m_setlist);
    copy->setModeOffset(m_modeOffset);
    copy->setMidiInActive(m_midiInActive);
    copy->setHardwareVersion(m_hardwareVersion);
    copy->setSerialNumber(m_serialNumber);
    copy->setDateCode(m_dateCode);
    copy->setBankIndex(m_bankIndex);
    copy->setBankLock(m_bankLock);
    copy->setBankLockNumber(m_bankLockNumber);
    // The table is passed as it is, without the detour through QVariant lists.
    copy->setLoopRows(m_loopCreate);
    copy->setLoopOnBeat(m_loopOnBeat);
    copy->setShowTrackNumber(m_showTrackNumber);
    copy->setErrorOnDuplicate(m_errorOnDuplicate);
    return copy;
}

// Compares all seventeen settings, including the two that the binary block lacks. A configuration
// with showTrackNumber changed from its default can thus differ from a new one filled from its own
// toBinary output.
bool DeviceConfiguration::operator==(const DeviceConfiguration& other) const
{
    return m_theme == other.m_theme && m_brightness == other.m_brightness
        && m_altDisplay == other.m_altDisplay && m_kalmode == other.m_kalmode && m_setlist == other.m_setlist
        && m_modeOffset == other.m_modeOffset && m_midiInActive == other.m_midiInActive
        && m_hardwareVersion == other.m_hardwareVersion && m_serialNumber == other.m_serialNumber
        && m_dateCode == other.m_dateCode && m_bankIndex == other.m_bankIndex
        && m_bankLock == other.m_bankLock && m_bankLockNumber == other.m_bankLockNumber
        && m_loopCreate == other.m_loopCreate && m_loopOnBeat == other.m_loopOnBeat
        && m_showTrackNumber == other.m_showTrackNumber && m_errorOnDuplicate == other.m_errorOnDuplicate;
}
