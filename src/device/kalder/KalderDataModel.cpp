/*
 * Keeps one unit's configuration, setlists and pads as three owned records and moves them between
 * JSON text, a fixed-width device image and the records themselves. A plain load is lenient and
 * skips an area of the wrong type, while an import checks the whole document first and then
 * reports what it cut, dropped or refused. Changes signalled by the records set a shared dirty
 * flag; a successful load, import, save or reset clears it. Replacing the records means connecting
 * their signals again, which the constructor, reset() and clone() each do. Failed reads, parses
 * and writes go through fail(), and the caller then gets false.
 */
#include "device/kalder/KalderDataModel.h"

#include "device/kalder/ConfigurationKeys.h"
#include "device/kalder/KalderWritePlan.h"
#include "device/kalder/RecordCodec.h"
#include "files/BoundedRead.h"
#include "files/ReplaceFile.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>

#include <algorithm>

KalderDataModel::KalderDataModel(QObject* parent)
    : QObject(parent)
    , m_config(new DeviceConfiguration(this))
    , m_setlists(new SetlistDatabase(this))
    , m_buttons(new ButtonConfiguration(this))
{
    // Needs all three records to exist, since it connects to each of them.
    connectChangeSignals();
}

// Runs once for each fresh set of records. Deleting a record drops its connections, so whoever
// replaces the records must call this again or later edits no longer mark the model dirty. Calling
// it twice on the same records would connect each signal twice.
void KalderDataModel::connectChangeSignals()
{
    // Only what the unit shows or the user edits on the unit counts as an edit.
    for (auto signal : { &DeviceConfiguration::themeChanged, &DeviceConfiguration::brightnessChanged,
             &DeviceConfiguration::altDisplayChanged, &DeviceConfiguration::kalmodeChanged,
             &DeviceConfiguration::setlistChanged, &DeviceConfiguration::bankIndexChanged })
        connect(m_config, signal, this, &KalderDataModel::markDirty);
    // The braced list deduces one pointer type, so only signals of the same class with the same
    // signature can share a loop.
    for (auto signal : { &SetlistDatabase::setlistsChanged, &SetlistDatabase::selectedSetlistChanged,
             &SetlistDatabase::selectedTrackChanged })
        connect(m_setlists, signal, this, &KalderDataModel::markDirty);
    connect(m_buttons, &ButtonConfiguration::buttonsChanged, this, &KalderDataModel::markDirty);
}

// Logs and emits only; the caller still has to return false itself.
void KalderDataModel::fail(const QString& error)
{
    qCWarning(lcKalderModel).noquote() << error;
    emit loadError(error);
}

// Leaves `bytes` untouched when the file cannot be opened and clears it when the file is too
// large, so a false result never hands over partial content.
bool KalderDataModel::readFile(const QString& filePath, QByteArray* bytes)
{
    QFile file(filePath);
    if (!file.open(QIODevice::ReadOnly)) {
        fail(QStringLiteral("Failed to open file: %1").arg(filePath));
        return false;
    }
    // Read one byte past the bound, so a file that grows while it is read is refused too.
    *bytes = BoundedRead::read(file, MaxDocumentBytes + 1);
    // A file of exactly 8388608 bytes passes; the extra byte asked for above is what shows that
    // there is more.
    if (bytes->size() > MaxDocumentBytes) {
        fail(QStringLiteral("File is larger than %1 bytes: %2").arg(MaxDocumentBytes).arg(filePath));
        bytes->clear();
        return false;
    }
    return true;
}

bool KalderDataModel::parseDocument(const QByteArray& utf8, QJsonObject* root)
{
    // Repeats the bound for text that never went through readFile(). The size counts UTF-8 bytes,
    // not characters.
    if (utf8.size() > MaxDocumentBytes) {
        fail(QStringLiteral("Document is larger than %1 bytes").arg(MaxDocumentBytes));
        return false;
    }
    QJsonParseError parseError;
    const QJsonDocument document = QJsonDocument::fromJson(utf8, &parseError);
    if (parseError.error != QJsonParseError::NoError) {
        fail(QStringLiteral("JSON parse error: %1").arg(parseError.errorString()));
        return false;
    }
    // Valid JSON can also have an array at its root, which holds none of the named areas.
    if (!document.isObject()) {
        fail(QStringLiteral("JSON root is not an object"));
        return false;
    }
    *root = document.object();
    return true;
}

// The flag is cleared before dataLoaded, so a listener that asks isDirty() gets false. It also has
// to come after the records are read, because their change signals may have set the flag on the
// way.
void KalderDataModel::finishLoad()
{
    markClean();
    emit dataLoaded();
}

bool KalderDataModel::loadFromJson(const QString& filePath)
{
    QByteArray bytes;
    // Going through QString replaces invalid UTF-8 with replacement characters before parsing. The
    // import path hands the raw bytes to the parser instead, which refuses such text.
    return readFile(filePath, &bytes) && loadFromJsonString(QString::fromUtf8(bytes));
}

bool KalderDataModel::loadFromJsonString(const QString& jsonString)
{
    return loadFromJsonString(jsonString, nullptr);
}

// `read` is written only on success; after a parse failure it keeps whatever the caller had in it.
bool KalderDataModel::loadFromJsonString(const QString& jsonString, Areas* read)
{
    QJsonObject root;
    if (!parseDocument(jsonString.toUtf8(), &root))
        return false;
    return loadFromJsonObject(root, read);
}

// The lenient way in: a wrong type in one area costs a warning and that area only, and the call
// still succeeds. Use importDocument() where a bad area has to refuse the whole document.
bool KalderDataModel::loadFromJsonObject(const QJsonObject& root, Areas* read)
{
    Areas held;

    const QJsonValue buttons = root.value(QLatin1String("buttons"));
    if (buttons.isArray()) {
        m_buttons->fromJson(buttons.toArray());
        held |= AREA_BUTTONS;
    } else if (!buttons.isUndefined()) {
        qCWarning(lcKalderModel) << "Document key buttons is not an array - pads left as they were";
    }

    const QJsonValue setlists = root.value(QLatin1String("setLists"));
    // Only a missing key skips this area. Any other value, null included, goes through asObject()
    // to the records and counts as held.
    if (!setlists.isUndefined()) {
        m_setlists->fromJson(RecordCodec::asObject(setlists, "KalderDataModel", "setLists"));
        held |= AREA_SETLISTS;
    }

    const QJsonValue config = root.value(QLatin1String("config"));
    if (config.isObject()) {
        m_config->fromJson(config.toObject());
        held |= AREA_CONFIG;
    } else if (!config.isUndefined())
        qCWarning(lcKalderModel) << "Document key config is not an object - configuration left as it was";

    // Reached even when no area was held: an empty object leaves the records alone, yet still
    // clears the dirty flag and emits dataLoaded.
    finishLoad();
    if (read)
        *read = held;
    return true;
}

namespace {

// False for an empty list, so callers that accept an empty list must test for it separately.
bool holdsAnObject(const QJsonArray& list)
{
    return std::any_of(list.begin(), list.end(), [](const QJsonValue& v) { return v.isObject(); });
}

// The configuration keys an object holds, and whether any of them holds a value
// of a type the record reads (a number or a flag; a list for the loop lengths).
QStringList configKeysOf(const QJsonObject& config, bool* anyReadable)
{
    // The known keys come from a default record's own JSON and are worked out once, so a key added
    // to toJson() is recognised here without a second list to maintain.
    static const QStringList known = DeviceConfiguration().toJson().keys();
    QStringList held;
    *anyReadable = false;
    for (const QString& key : known) {
        const QJsonValue value = config.value(key);
        if (value.isUndefined())
            continue;
        // A key with a null or a text value is still held; it just does not count as readable. A
        // config made only of such keys is refused by the import.
        held.append(key);
        if (key == QLatin1String(ConfigurationKeys::kLoopCreate) ? value.isArray()
                                                                 : value.isDouble() || value.isBool())
            *anyReadable = true;
    }
    return held;
}

// A text longer than the unit's width, cut to it as the unit would; the cut is
// named in `cut`. Never splits a character written as two UTF-16 units.
QJsonValue cutToWidth(
    const QJsonValue& value, UnitText::Field field, const QString& where, QList<UnitText::Change>* cut)
{
    // Anything but text passes through unchanged, leaving the records to judge it.
    if (!value.isString())
        return value;
    const QString text = value.toString();
    const int width = UnitText::limit(field);
    if (text.size() <= width)
        return value;
    // Width counts UTF-16 units. With a width of 8 and a character whose two units sit at 7 and 8,
    // the unit at 7 is a high surrogate, so 7 units are kept instead of half a character.
    qsizetype keep = width;
    if (keep > 0 && text.at(keep - 1).isHighSurrogate())
        --keep;
    const QString kept = text.left(keep);
    // The report carries the full original text and the form UnitText::held() gives for the cut
    // one, while the returned value is the plain cut.
    cut->append({ where, text, UnitText::held(field, kept) });
    return kept;
}

// Works on its own copy of the record. A record without the key stays without it, so a missing
// name is not turned into an empty one.
QJsonObject withCutText(QJsonObject record, const char* key, UnitText::Field field, const QString& where,
    QList<UnitText::Change>* cut)
{
    const QLatin1String name(key);
    if (record.contains(name))
        record.insert(name, cutToWidth(record.value(name), field, where, cut));
    return record;
}

// An imported document's names as the unit would hold them by length: a name
// the records would refuse whole is kept cut to the width, and named.
QJsonArray cutPadNames(const QJsonArray& pads, QList<UnitText::Change>* cut)
{
    QJsonArray result;
    for (qsizetype i = 0; i < pads.size(); ++i) {
        // Entries that are not objects, and pads the write plan does not write, are copied as they
        // are. Skipping them would shift the later entries, and an entry's position is its pad
        // number.
        if (!pads.at(i).isObject() || !KalderWritePlan::isWrittenPad(int(i))) {
            result.append(pads.at(i));
            continue;
        }
        result.append(withCutText(
            pads.at(i).toObject(), "name", UnitText::Field::PAD_NAME, UnitText::padLabel(int(i)), cut));
    }
    return result;
}

// Returns a copy with texts cut to width and fills the three lists for the report. It removes no
// setlist and no track itself: entries past the limits are only named or counted here.
QJsonObject cutSetlistNames(const QJsonObject& setlists, QList<UnitText::Change>* cut, QStringList* leftOut,
    QList<KalderDataModel::ShortenedSetlist>* shortened)
{
    const QLatin1String listKey("setList");
    const QLatin1String tracksKey("tracks");
    // A missing or mistyped list becomes an empty one; importDocument() has already refused that
    // case.
    const QJsonArray list = setlists.value(listKey).toArray();
    QJsonArray result;
    for (qsizetype s = 0; s < list.size(); ++s) {
        if (!list.at(s).isObject()) {
            result.append(list.at(s));
            continue;
        }
        QJsonObject setlist = list.at(s).toObject();
        // The limit goes by position in the list, so an entry that is not an object still takes up
        // a place. Setlists past it are named with their full, uncut text.
        if (s >= SetlistDatabase::MaxSetlists) {
            leftOut->append(setlist.value(QLatin1String("name")).toString());
            result.append(setlist);
            continue;
        }
        setlist = withCutText(
            setlist, "name", UnitText::Field::SETLIST_NAME, UnitText::setlistLabel(int(s)), cut);
        if (setlist.value(tracksKey).isArray()) {
            const QJsonArray tracks = setlist.value(tracksKey).toArray();
            // With 3 tracks more than MaxTracks, the report gets the setlist's name, already cut
            // above, and the number 3.
            if (tracks.size() > KalderSetlist::MaxTracks)
                shortened->append({ setlist.value(QLatin1String("name")).toString(),
                    int(tracks.size() - KalderSetlist::MaxTracks) });
            QJsonArray cutTracks;
            for (qsizetype t = 0; t < tracks.size(); ++t) {
                if (!tracks.at(t).isObject()) {
                    cutTracks.append(tracks.at(t));
                    continue;
                }
                const QString where = UnitText::trackLabel(int(s), int(t));
                QJsonObject track
                    = withCutText(tracks.at(t).toObject(), "name", UnitText::Field::TRACK_NAME, where, cut);
                // Name and key of one track share a label, so the suffix is what tells the two
                // cuts apart in the report.
                track = withCutText(
                    track, "key", UnitText::Field::TRACK_KEY, where + QStringLiteral(" key"), cut);
                cutTracks.append(track);
            }
            setlist.insert(tracksKey, cutTracks);
        }
        result.append(setlist);
    }
    QJsonObject cutSetlists = setlists;
    // Starts from the original object so that its other fields survive; only the list is replaced.
    cutSetlists.insert(listKey, result);
    return cutSetlists;
}

} // namespace

bool KalderDataModel::importFromJson(const QString& filePath, Areas* held, ImportedParts* parts)
{
    QByteArray bytes;
    return readFile(filePath, &bytes) && importDocument(bytes, held, parts);
}

bool KalderDataModel::importFromJsonString(const QString& jsonString, Areas* held, ImportedParts* parts)
{
    return importDocument(jsonString.toUtf8(), held, parts);
}

namespace {
// A refused value named for the user: its place, then its field and value.
QString refusedText(const RecordCodec::RefusedValue& refused, KalderDataModel::Area area)
{
    // The path is used up from the front: positions go into the label and what remains names the
    // field. In the setlist area, "2/tracks/5/bpm" gives the label for track 5 of setlist 2 and
    // leaves "bpm".
    QStringList path = refused.path.split(QLatin1Char('/'));
    QString where = QStringLiteral("Configuration");
    // Takes the first segment off only when it is a number; otherwise it returns -1 and leaves the
    // path whole, so no field name is lost.
    const auto position = [&path] {
        bool ok = false;
        const int at = path.isEmpty() ? -1 : path.first().toInt(&ok);
        if (ok)
            path.removeFirst();
        return ok ? at : -1;
    };
    if (area == KalderDataModel::AREA_BUTTONS) {
        where = UnitText::padLabel(position());
    } else if (area == KalderDataModel::AREA_SETLISTS) {
        const int setlist = position();
        where = UnitText::setlistLabel(setlist);
        // Needs a segment after "tracks". When the refused value is the track list itself,
        // "tracks" stays in the path as the field name.
        if (path.size() > 1 && path.first() == QLatin1String("tracks")) {
            path.removeFirst();
            where = UnitText::trackLabel(setlist, position());
        }
    }
    // The four texts are filled in by one arg() call, so a percent sign inside a refused value is
    // not taken for a placeholder.
    return QStringLiteral("%1: %2 %3 (takes %4)")
        .arg(where, path.join(QLatin1Char(' ')), refused.value, refused.allowed);
}

QStringList refusedTexts(const RecordCodec::RefusedValues& watch, KalderDataModel::Area area)
{
    QStringList texts;
    for (const RecordCodec::RefusedValue& refused : watch.values()) {
        // A pad's place is its position in the list, whatever its entry says.
        if (area == KalderDataModel::AREA_BUTTONS && refused.path.endsWith(QLatin1String("/index")))
            continue;
        texts.append(refusedText(refused, area));
    }
    return texts;
}
} // namespace

// Works in two passes: the checks down to the config keys only read the document, and the records
// are touched after the last of them. A new check belongs in the first pass, or a refusal could
// leave the model half imported.
bool KalderDataModel::importDocument(const QByteArray& utf8, Areas* held, ImportedParts* parts)
{
    QJsonObject root;
    if (!parseDocument(utf8, &root))
        return false;
    const QJsonValue buttons = root.value(QLatin1String("buttons"));
    const QJsonValue setlists = root.value(QLatin1String("setLists"));
    const QJsonValue config = root.value(QLatin1String("config"));
    // Every area is checked before any is read, so a refused document changes nothing.
    // An area without its records would only put the model's values back to defaults.
    if (buttons.isUndefined() && setlists.isUndefined() && config.isUndefined()) {
        fail(QStringLiteral("Document holds no model data (none of config, setLists, buttons)"));
        return false;
    }
    if (!buttons.isUndefined() && !buttons.isArray()) {
        fail(QStringLiteral("Document key buttons is not an array"));
        return false;
    }
    // An empty pad list is refused here, whereas an empty setlist list passes below, since a
    // document may well hold no setlists.
    if (buttons.isArray() && !holdsAnObject(buttons.toArray())) {
        fail(QStringLiteral("Document key buttons holds no pads"));
        return false;
    }
    if (!setlists.isUndefined() && !setlists.isObject()) {
        fail(QStringLiteral("Document key setLists is not an object"));
        return false;
    }
    if (setlists.isObject()) {
        const QJsonValue list = setlists.toObject().value(QLatin1String("setList"));
        if (!list.isArray() || (!list.toArray().isEmpty() && !holdsAnObject(list.toArray()))) {
            fail(QStringLiteral("Document key setLists holds no list of setlists (setList)"));
            return false;
        }
    }
    if (!config.isUndefined() && !config.isObject()) {
        fail(QStringLiteral("Document key config is not an object"));
        return false;
    }
    bool configReadable = false;
    // Without a config area toObject() gives an empty object, so nothing is readable. That is why
    // the refusal below also asks whether config is an object.
    const QStringList configKeys = configKeysOf(config.toObject(), &configReadable);
    if (config.isObject() && !configReadable) {
        fail(QStringLiteral("Document key config holds no configuration value"));
        return false;
    }
    ImportedParts read;
    if (buttons.isArray()) {
        const QJsonArray pads = cutPadNames(buttons.toArray(), &read.cutPadNames);
        // Not handed to fromJson(): it has to exist before that call and be read after it. Each
        // area has its own inside its own block, so refused values are not mixed between areas.
        const RecordCodec::RefusedValues refused;
        m_buttons->fromJson(pads);
        read.refusedPadValues = refusedTexts(refused, AREA_BUTTONS);
        read.areas |= AREA_BUTTONS;
        // Caps the count at the unit's pads: 10 entries give 10, meaning pads 0 to 9, and a list
        // longer than ButtonCount gives ButtonCount. The records below come from `pads`, so their
        // names are already cut.
        read.padEntries = int(qMin<qsizetype>(pads.size(), ButtonConfiguration::ButtonCount));
        for (qsizetype i = 0; i < read.padEntries; ++i)
            read.padRecords.append(pads.at(i));
    }
    if (setlists.isObject()) {
        const RecordCodec::RefusedValues refused;
        m_setlists->fromJson(
            cutSetlistNames(setlists.toObject(), &read.cutSetlistTexts, &read.leftOutSetlists,
                &read.shortenedSetlists));
        read.refusedSetlistValues = refusedTexts(refused, AREA_SETLISTS);
        read.areas |= AREA_SETLISTS;
    }
    if (config.isObject()) {
        // Only the keys the file holds: an absent one keeps its value, not the default.
        QJsonObject merged = m_config->toJson();
        const QJsonObject file = config.toObject();
        // A file holding one known key changes that one value and the others come from the model
        // as it stands. Unknown keys never reach the record, because configKeys lists known ones
        // only.
        for (const QString& key : configKeys)
            merged.insert(key, file.value(key));
        const RecordCodec::RefusedValues refused;
        m_config->fromJson(merged);
        read.refusedConfigValues = refusedTexts(refused, AREA_CONFIG);
        read.areas |= AREA_CONFIG;
        read.configKeys = configKeys;
    }
    // Both results are optional and written only on success, before dataLoaded goes out.
    if (held)
        *held = read.areas;
    if (parts)
        *parts = read;
    // An import ends clean just like a load, whatever edits were pending before it.
    finishLoad();
    return true;
}

// The append order is the layout that ConfigOffset, SetlistsOffset and ButtonsOffset describe.
// Each block must come out at its full BinarySize, or the ones after it land at the wrong place
// for loadFromDevice().
QByteArray KalderDataModel::toDeviceFormat() const
{
    QByteArray image;
    image.reserve(DeviceImageSize);
    image.append(m_config->toBinary());
    image.append(m_setlists->toBinary());
    image.append(m_buttons->toBinary());
    return image;
}

bool KalderDataModel::loadFromDevice(const QByteArray& deviceData)
{
    // Refuse a short image before touching anything, so no record is left half read.
    if (deviceData.size() < DeviceImageSize) {
        QString error;
        // Names the first block that does not fit whole. An image that ends between SetlistsOffset
        // and ButtonsOffset has its configuration complete, so the setlists are blamed.
        if (deviceData.size() < SetlistsOffset)
            error = QStringLiteral("Failed to parse device configuration from binary data");
        else if (deviceData.size() < ButtonsOffset)
            error = QStringLiteral("Failed to parse setlist database from binary data");
        else
            error = QStringLiteral("Failed to parse button configuration from binary data");
        qCWarning(lcKalderModel).noquote()
            << "Device image of" << deviceData.size() << "bytes, expected" << DeviceImageSize;
        fail(error);
        return false;
    }
    m_config->fromBinary(deviceData, ConfigOffset);
    m_setlists->fromBinary(deviceData, SetlistsOffset);
    m_buttons->fromBinary(deviceData, ButtonsOffset);
    markClean();
    emit dataLoaded();
    return true;
}

// The three area keys must match those the load and the import look up. The version is written,
// but neither of them checks it.
QJsonObject KalderDataModel::toJsonObject() const
{
    return QJsonObject {
        { QStringLiteral("version"), Version },
        { QStringLiteral("config"), m_config->toJson() },
        { QStringLiteral("setLists"), m_setlists->toJson() },
        { QStringLiteral("buttons"), m_buttons->toJson() },
    };
}

QString KalderDataModel::toJsonString() const
{
    return QString::fromUtf8(QJsonDocument(toJsonObject()).toJson(QJsonDocument::Indented));
}

bool KalderDataModel::saveToJson(const QString& filePath)
{
    return saveToJson(filePath, nullptr);
}

// The text is built before the file is touched. `reason` is set only on failure, so a caller
// should start with an empty one.
bool KalderDataModel::saveToJson(const QString& filePath, QString* reason)
{
    const QByteArray text = toJsonString().toUtf8();
    QString why;
    // Asking first separates a place that cannot be written from a write that fails midway; each
    // has its own message.
    if (!ReplaceFile::canWrite(filePath, &why)) {
        qCWarning(lcKalderModel).noquote() << "Cannot write" << filePath << ":" << why;
        fail(QStringLiteral("Failed to open file for writing: %1").arg(filePath));
        if (reason)
            *reason = why;
        return false;
    }
    // The user's own file: a link they chose is written through.
    ReplaceFile::Options options;
    options.throughLink = true;
    if (!ReplaceFile::write(filePath, text, &why, options)) {
        qCWarning(lcKalderModel).noquote() << "Writing" << filePath << "failed:" << why;
        fail(QStringLiteral("Failed to write file: %1 (%2)").arg(filePath, why));
        if (reason)
            *reason = why;
        return false;
    }
    // Only a completed write clears the flag, so after a failure the edits still show as unsaved.
    markClean();
    return true;
}

// Appends to `errors` without clearing it. All records are checked even after one fails, so a
// single call gathers the full list.
bool KalderDataModel::validate(QStringList& errors)
{
    bool valid = true;
    // Generic because the records are of different classes; each only needs a validate() that
    // fills a list and returns whether it passed.
    const auto collect = [&](auto* record, const QString& prefix) {
        QStringList recordErrors;
        if (record->validate(recordErrors))
            return;
        for (const QString& error : std::as_const(recordErrors))
            errors << prefix + error;
        valid = false;
    };
    collect(m_config, QStringLiteral("Config: "));
    collect(m_setlists, QStringLiteral("Setlists: "));
    collect(m_buttons, QStringLiteral("Buttons: "));
    if (!valid)
        emit validationFailed(errors);
    return valid;
}

// The list is dropped here, but validationFailed still carries it to listeners.
bool KalderDataModel::validate()
{
    QStringList errors;
    return validate(errors);
}

// Signals only when the flag really changes, so repeated calls stay silent. markDirty() keeps the
// same rule.
void KalderDataModel::markClean()
{
    if (m_isDirty) {
        m_isDirty = false;
        emit isDirtyChanged();
    }
}

void KalderDataModel::markDirty()
{
    if (!m_isDirty) {
        m_isDirty = true;
        emit isDirtyChanged();
    }
}

// Pointers taken earlier from config(), setlists() or buttons() dangle after this; holders must
// fetch them again on dataLoaded.
void KalderDataModel::reset()
{
    delete m_config;
    delete m_setlists;
    delete m_buttons;
    m_config = new DeviceConfiguration(this);
    m_setlists = new SetlistDatabase(this);
    m_buttons = new ButtonConfiguration(this);
    connectChangeSignals();
    markClean();
    emit dataLoaded();
}

// The constructor has already made default records for the copy, so they are deleted and replaced
// by clones owned by the copy. The signals are connected after the swap, because the first
// connections went with the deleted records.
KalderDataModel* KalderDataModel::clone(QObject* parent) const
{
    auto* copy = new KalderDataModel(parent);
    delete copy->m_config;
    delete copy->m_setlists;
    delete copy->m_buttons;
    copy->m_config = m_config->clone(copy);
    copy->m_setlists = m_setlists->clone(copy);
    copy->m_buttons = m_buttons->clone(copy);
    copy->connectChangeSignals();
    // Set directly, so the copy starts with the same state without emitting isDirtyChanged.
    copy->m_isDirty = m_isDirty;
    return copy;
}

// Copies through JSON into the existing record, so pointers to it stay valid and its change
// signals can mark this model dirty. Unlike a load it does not clear the flag or emit dataLoaded.
// A null source changes nothing; the two copies below work the same way.
void KalderDataModel::copyButtonsFrom(const KalderDataModel* other)
{
    if (other && other->m_buttons)
        m_buttons->fromJson(other->m_buttons->toJson());
}

void KalderDataModel::copySetlistsFrom(const KalderDataModel* other)
{
    if (other && other->m_setlists)
        m_setlists->fromJson(other->m_setlists->toJson());
}

void KalderDataModel::copyConfigFrom(const KalderDataModel* other)
{
    if (other && other->m_config)
        m_config->fromJson(other->m_config->toJson());
}
