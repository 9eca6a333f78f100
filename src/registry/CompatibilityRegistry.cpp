/*
 * Loads a JSON document of version compatibility tables, checks it against the SHA-256 checksum it
 * carries, and answers queries from the tables built out of it. loadFromResource and loadFromData
 * both end in parseJson, which builds new tables aside and swaps them in under the exclusive lock;
 * a rejected document leaves the current tables in place. Queries hold the lock shared and return
 * values, so a result outlasts a later load. The checksum rests on the canonical text made by the
 * append functions, where a change of a single byte makes valid documents fail.
 */
#include "registry/CompatibilityRegistry.h"

#include "files/BoundedRead.h"

#include <QtCore/QCryptographicHash>
#include <QtCore/QFile>
#include <QtCore/QJsonArray>
#include <QtCore/QLoggingCategory>
#include <QtCore/QVersionNumber>

#include <algorithm>
#include <charconv>
#include <mutex>
#include <utility>

Q_LOGGING_CATEGORY(lcCompatibility, "device.compatibility")

namespace {

const QString kChecksumKey = QStringLiteral("checksum");
const QString kSchemaVersionKey = QStringLiteral("schemaVersion");
const QString kAxesKey = QStringLiteral("axes");
const QString kFirmwareKey = QStringLiteral("firmware");
const QString kProtocolRequirementsKey = QStringLiteral("protocol_requirements");
const QString kPairsKey = QStringLiteral("pairs");
const QString kAvailableScriptsKey = QStringLiteral("available_scripts");
const QString kAssetVersionKey = QStringLiteral("version");
const QString kAssetPathKey = QStringLiteral("path");
// The same text as kChecksumKey, but this one sits inside an asset entry, so removing the
// document's own checksum does not touch it.
const QString kAssetChecksumKey = QStringLiteral("checksum");
const QString kVProtocolVersionKey = QStringLiteral("vprotocol_version");
const QString kDataModelVersionKey = QStringLiteral("device_datamodel_version");
const QString kStdCommandSetKey = QStringLiteral("vprotocol_std_command_set_version");
const QString kDevCommandSetKey = QStringLiteral("vprotocol_dev_command_set_version");

const QString kSha256Prefix = QStringLiteral("sha256:");

// 2^63: doubles from here on (and below its negative) do not fit a qint64.
constexpr double kInt64Limit = 9223372036854775808.0;
// %.17g: enough digits to give every double back exactly.
constexpr int kRealSignificantDigits = 17;
constexpr char16_t kFirstPrintableAscii = 0x20;
constexpr char16_t kFirstNonAscii = 0x80;

// Code unit by code unit in UTF-16, as the document's publisher sorts keys:
// a character above U+FFFF (a surrogate pair) sorts before U+E000..U+FFFF.
bool utf16Less(const QString& a, const QString& b)
{
    // A key that is the beginning of another sorts first, as "ab" before "abc".
    return std::lexicographical_compare(a.utf16(), a.utf16() + a.size(), b.utf16(), b.utf16() + b.size(),
        [](char16_t x, char16_t y) { return x < y; });
}

void appendEscaped(QByteArray& out, const QString& text)
{
    static constexpr char kHexDigits[] = "0123456789abcdef";
    const qsizetype length = text.size();
    qsizetype i = 0;
    while (i < length) {
        const char16_t c = text.at(i).unicode();
        if (c >= kFirstNonAscii) {
            // Convert whole runs, so surrogate pairs become one UTF-8 sequence.
            qsizetype end = i;
            while (end < length && text.at(end).unicode() >= kFirstNonAscii)
                ++end;
            out += QStringView(text).sliced(i, end - i).toUtf8();
            i = end;
            continue;
        }
        switch (c) {
        case u'\b':
            out += "\\b";
            break;
        case u'\t':
            out += "\\t";
            break;
        case u'\n':
            out += "\\n";
            break;
        case u'\f':
            out += "\\f";
            break;
        case u'\r':
            out += "\\r";
            break;
        case u'"':
            out += "\\\"";
            break;
        case u'\\':
            out += "\\\\";
            break;
        default:
            if (c < kFirstPrintableAscii) {
                out += "\\u00";
                out += kHexDigits[c >> 4];
                out += kHexDigits[c & 0xF];
            } else {
                out += char(c);
            }
        }
        ++i;
    }
}

void appendNumber(QByteArray& out, double number)
{
    // Integral values are written as integers (2.0 as 2, -0.0 as 0). The range
    // test keeps the truncation defined for values beyond 64 bits.
    if (number >= -kInt64Limit && number < kInt64Limit) {
        const auto whole = static_cast<qint64>(number);
        // Converting back shows whether anything was cut off: 3.5 truncates to 3, which differs,
        // so it goes on to the general form below.
        if (static_cast<double>(whole) == number) {
            out += QByteArray::number(whole);
            return;
        }
    }
    // std::to_chars is printf's %.17g without the locale's decimal point.
    char buffer[64];
    // At 17 digits 0.1 is written as 0.10000000000000001. The longest result, with sign, point and
    // a three-digit exponent, has 24 characters, so the buffer cannot run out.
    const auto result = std::to_chars(
        buffer, buffer + sizeof buffer, number, std::chars_format::general, kRealSignificantDigits);
    out.append(buffer, result.ptr - buffer);
}

// Declared ahead because objects and values nest, each function calling the other.
void appendValue(QByteArray& out, const QJsonValue& value);

void appendObject(QByteArray& out, const QJsonObject& object)
{
    QStringList keys = object.keys();
    // Sorted here so that the bytes do not depend on the order in which Qt hands out the keys.
    std::sort(keys.begin(), keys.end(), utf16Less);
    out += '{';
    bool first = true;
    for (const QString& key : std::as_const(keys)) {
        if (!first)
            out += ',';
        first = false;
        out += '"';
        appendEscaped(out, key);
        out += "\":";
        appendValue(out, object.value(key));
    }
    out += '}';
}

// Writes any value with no whitespace at all. Array elements keep the order of the document; only
// object keys are sorted.
void appendValue(QByteArray& out, const QJsonValue& value)
{
    switch (value.type()) {
    case QJsonValue::Object:
        appendObject(out, value.toObject());
        break;
    case QJsonValue::Array: {
        out += '[';
        bool first = true;
        for (const QJsonValue& element : value.toArray()) {
            if (!first)
                out += ',';
            first = false;
            appendValue(out, element);
        }
        out += ']';
        break;
    }
    case QJsonValue::String:
        out += '"';
        appendEscaped(out, value.toString());
        out += '"';
        break;
    case QJsonValue::Bool:
        out += value.toBool() ? "true" : "false";
        break;
    case QJsonValue::Double:
        appendNumber(out, value.toDouble());
        break;
    case QJsonValue::Null:
    // Undefined has no JSON form of its own, so it shares null and the output stays well formed.
    case QJsonValue::Undefined:
        out += "null";
        break;
    }
}

// The leading dotted integers; a suffix such as "-beta" is ignored, and text
// that does not start with a number is the empty version.
QVersionNumber versionNumber(const QString& text)
{
    // Comparing numbers puts 1.10 above 1.9, where comparing text would not. "1.10.2-beta" gives
    // 1.10.2 and so ranks equal to a plain "1.10.2".
    return QVersionNumber::fromString(text);
}

// A value that is not an array gives an empty list. An element that is not a string becomes an
// empty string and keeps its place.
QStringList stringsOfArray(const QJsonValue& value)
{
    QStringList strings;
    const QJsonArray array = value.toArray();
    strings.reserve(array.size());
    for (const QJsonValue& element : array)
        strings.append(element.toString());
    return strings;
}

// A requirement may be one string or a list; anything else, a missing key
// included, is one (empty) string.
QStringList requirementList(const QJsonValue& value)
{
    // "2.1" gives a list holding "2.1", while a missing key gives a list holding one empty string,
    // which is not the same as an empty list.
    if (value.isArray())
        return stringsOfArray(value);
    return { value.toString() };
}

// Missing or mistyped fields become empty strings rather than an error. Such an entry still enters
// its table, and isComplete keeps it from being picked as the newest.
CompatibilityRegistry::DownloadableAssetInfo assetFrom(const QJsonValue& value)
{
    const QJsonObject entry = value.toObject();
    // Initialized by position, so the order here must follow the order in which the struct
    // declares its fields.
    return { entry.value(kAssetVersionKey).toString(), entry.value(kAssetPathKey).toString(),
        entry.value(kAssetChecksumKey).toString() };
}

// Picks the newest of the complete entries offered to it: the first one met
// stays unless a later one ranks strictly higher.
class NewestAsset
{
public:
    using Asset = CompatibilityRegistry::DownloadableAssetInfo;

    void offer(const Asset& entry, const QString& rank)
    {
        if (!entry.isComplete())
            return;
        const QVersionNumber version = versionNumber(rank);
        // The first complete entry is taken whatever its rank, even one without a number. With
        // ranks 1.9, 1.10 and 1.10-beta offered in that order, 1.10 replaces 1.9, and 1.10-beta
        // only ties with it and is passed over.
        if (!m_best || QVersionNumber::compare(version, m_bestVersion) > 0) {
            m_best = &entry;
            m_bestVersion = version;
        }
    }
    Asset result() const { return m_best ? *m_best : Asset {}; }

private:
    // Points at the caller's entry, which must stay alive and in place until result has copied it.
    // The callers here offer table entries while they hold the lock.
    const Asset* m_best = nullptr;
    QVersionNumber m_bestVersion;
};

// The newest entry among the listed versions, ranked by the listed text.
CompatibilityRegistry::DownloadableAssetInfo newestListed(
    const QStringList& listed, const QHash<QString, CompatibilityRegistry::DownloadableAssetInfo>& table)
{
    NewestAsset newest;
    for (const QString& text : listed) {
        // A listed version without a table entry is skipped: with 1.2, 1.3 and 1.4 listed but only
        // 1.2 and 1.3 in the table, the result is 1.3. When nothing matches, the result is an
        // empty asset.
        const auto it = table.constFind(text);
        if (it != table.cend())
            newest.offer(*it, text);
    }
    return newest.result();
}

} // namespace

// "sha256:ab12" gives "ab12". The prefix is matched by exact case, and a checksum without it comes
// back unchanged. What follows the prefix is not tested for being hexadecimal.
QString CompatibilityRegistry::DownloadableAssetInfo::sha256Hex() const
{
    return checksum.startsWith(kSha256Prefix, Qt::CaseSensitive) ? checksum.mid(kSha256Prefix.size())
                                                                 : checksum;
}

bool CompatibilityRegistry::DownloadableAssetInfo::isEmpty() const
{
    return version.isEmpty() && path.isEmpty() && checksum.isEmpty();
}

// Not the opposite of isEmpty: an asset with a version but no path is neither empty nor complete.
bool CompatibilityRegistry::DownloadableAssetInfo::isComplete() const
{
    return !version.isEmpty() && !path.isEmpty() && !checksum.isEmpty();
}

// Looks at the lists, not at the texts in them. A loaded entry that lacks its keys holds lists of
// one empty string and is not empty, whereas the default result for an unknown app version is.
bool CompatibilityRegistry::ProtocolRequirements::isEmpty() const
{
    return vprotocolVersions.isEmpty() && dataModelVersions.isEmpty() && stdCommandSetVersions.isEmpty()
        && devCommandSetVersions.isEmpty();
}

CompatibilityRegistry* CompatibilityRegistry::instance()
{
    // Built on first use and then shared. It starts without any tables, so a load has to come
    // before the queries can find anything.
    static CompatibilityRegistry registry;
    return &registry;
}

CompatibilityRegistry::CompatibilityRegistry() = default;

// --- canonical form and checksum ---------------------------------------------

QByteArray CompatibilityRegistry::serializeJsonCompact(const QJsonObject& object)
{
    QByteArray out;
    appendObject(out, object);
    return out;
}

QByteArray CompatibilityRegistry::valueToCompactJson(const QJsonValue& value)
{
    QByteArray out;
    appendValue(out, value);
    return out;
}

// Gives only the escaped inside of the string; the surrounding quotes are the caller's to add.
QByteArray CompatibilityRegistry::escapeJsonString(const QString& text)
{
    QByteArray out;
    appendEscaped(out, text);
    return out;
}

QString CompatibilityRegistry::computeChecksum(const QJsonDocument& doc)
{
    QJsonObject object = doc.object();
    // The checksum cannot cover itself, so it is taken out of this copy before hashing. Only the
    // field at the top level goes; those of the assets are hashed with the rest.
    object.remove(kChecksumKey);
    const QByteArray digest
        = QCryptographicHash::hash(serializeJsonCompact(object), QCryptographicHash::Sha256);
    // The prefix followed by 64 lowercase hexadecimal digits, the very form the stored field must
    // have.
    return kSha256Prefix + QString::fromLatin1(digest.toHex());
}

bool CompatibilityRegistry::verifyChecksum(const QJsonDocument& doc)
{
    const QString stored = doc.object().value(kChecksumKey).toString();
    if (stored.isEmpty()) {
        qCWarning(lcCompatibility) << "Registry has no checksum field";
        return false;
    }
    const QString computed = computeChecksum(doc);
    // An exact text comparison, so a stored digest in uppercase or without its prefix counts as a
    // mismatch even when the hash is the same.
    if (stored != computed) {
        qCWarning(lcCompatibility) << "Registry checksum mismatch!"
                                   << "Expected:" << stored << "Computed:" << computed;
        return false;
    }
    qCDebug(lcCompatibility) << "Registry checksum verified:" << stored;
    return true;
}

// --- loading -----------------------------------------------------------------

QString CompatibilityRegistry::sourceLabel(RegistrySource source)
{
    switch (source) {
    case EmbeddedResource:
        return QStringLiteral("embedded resource");
    case LocalCache:
        return QStringLiteral("local cache");
    case Cloud:
        return QStringLiteral("cloud");
    case None:
        break;
    }
    return QStringLiteral("none");
}

// Goes to parseJson without the version test of loadFromData, so it takes the place of whatever is
// loaded. Call it first and offer other copies afterwards.
bool CompatibilityRegistry::loadFromResource()
{
    const QString path = QString::fromLatin1(kResourcePath);
    // As large as a fetched copy may be.
    constexpr qint64 kMaxDocumentBytes = 4 * 1024 * 1024;
    const BoundedRead::FileRead read = BoundedRead::readFile(path, kMaxDocumentBytes);
    if (read.status == BoundedRead::FileRead::Status::NotOpened) {
        qCCritical(lcCompatibility) << "Failed to open compatibility registry:" << path;
        return false;
    }
    if (!read.ok()) {
        qCCritical(lcCompatibility).noquote() << "Failed to read compatibility registry:" << read.error;
        return false;
    }
    QJsonParseError error;
    const QJsonDocument doc = QJsonDocument::fromJson(read.bytes, &error);
    if (error.error != QJsonParseError::NoError) {
        qCCritical(lcCompatibility) << "Failed to parse compatibility registry:" << error.errorString();
        return false;
    }
    return parseJson(doc, EmbeddedResource);
}

// Accepts a document only if it is at least as new as the loaded one and then passes the tests of
// parseJson. On false the current tables stay.
bool CompatibilityRegistry::loadFromData(const QByteArray& data, RegistrySource source)
{
    QJsonParseError error;
    const QJsonDocument doc = QJsonDocument::fromJson(data, &error);
    if (error.error != QJsonParseError::NoError) {
        qCWarning(lcCompatibility) << "Failed to parse registry JSON:" << error.errorString();
        return false;
    }

    const QString incoming = doc.object().value(kSchemaVersionKey).toString();
    QString current;
    bool older = false;
    {
        // Held in a scope of its own: parseJson takes the same lock exclusively and would wait for
        // ever if this hold were still in place.
        const std::shared_lock locker(m_lock);
        current = m_schemaVersion;
        // Strictly older only. With 1.4.0 loaded, 1.3.9 is turned away while another 1.4.0 goes on
        // and may replace it. A trailing zero counts, so 1.4 ranks below 1.4.0. Before the first
        // load the current version is empty and nothing is older than it.
        older = QVersionNumber::compare(versionNumber(incoming), versionNumber(current)) < 0;
    }
    if (older) {
        qCInfo(lcCompatibility) << "Rejecting registry with older schemaVersion:"
                                << "incoming" << incoming << "current" << current;
        return false;
    }
    return parseJson(doc, source);
}

bool CompatibilityRegistry::parseJson(const QJsonDocument& doc, RegistrySource source)
{
    // A document whose top level is an array gives an empty object here, and is then rejected for
    // having no checksum.
    const QJsonObject root = doc.object();
    if (root.value(kChecksumKey).toString().isEmpty()) {
        qCCritical(lcCompatibility) << "Registry rejected: checksum field is absent";
        return false;
    }
    if (!verifyChecksum(doc)) {
        qCCritical(lcCompatibility) << "Registry rejected: checksum verification failed";
        return false;
    }
    // Just these two must be present besides the checksum. A missing section of another name gives
    // an empty table, not a rejection.
    if (!root.contains(kSchemaVersionKey) || !root.contains(kAxesKey)) {
        qCCritical(lcCompatibility) << "Registry rejected: missing required fields (schemaVersion, axes)";
        return false;
    }

    // Built aside: the lock is taken only for the exchange below.
    QString schemaVersion = root.value(kSchemaVersionKey).toString();

    QHash<QString, ProtocolRequirements> requirements;
    const QJsonObject requirementsObject = root.value(kProtocolRequirementsKey).toObject();
    for (auto it = requirementsObject.begin(); it != requirementsObject.end(); ++it) {
        const QJsonObject entry = it.value().toObject();
        // The four lists are placed by position, so their order must follow the fields of
        // ProtocolRequirements.
        requirements.insert(it.key(),
            { requirementList(entry.value(kVProtocolVersionKey)),
                requirementList(entry.value(kDataModelVersionKey)),
                requirementList(entry.value(kStdCommandSetKey)),
                requirementList(entry.value(kDevCommandSetKey)) });
    }

    QHash<QString, AxisPairs> axes;
    QHash<QString, AssetTable> scripts;
    const QJsonObject axesObject = root.value(kAxesKey).toObject();
    for (auto axisIt = axesObject.begin(); axisIt != axesObject.end(); ++axisIt) {
        const QJsonObject axis = axisIt.value().toObject();
        AxisPairs pairs;
        const QJsonObject pairsObject = axis.value(kPairsKey).toObject();
        for (auto it = pairsObject.begin(); it != pairsObject.end(); ++it)
            pairs.insert(it.key(), stringsOfArray(it.value()));
        // Stored even when it has no pairs, so that isCompatible can tell a known axis without a
        // match from an unknown one.
        axes.insert(axisIt.key(), pairs);

        const QJsonObject scriptsObject = axis.value(kAvailableScriptsKey).toObject();
        // An axis without scripts gets no table, and the script queries then return an empty asset
        // for it.
        if (scriptsObject.isEmpty())
            continue;
        AssetTable table;
        for (auto it = scriptsObject.begin(); it != scriptsObject.end(); ++it)
            table.insert(it.key(), assetFrom(it.value()));
        scripts.insert(axisIt.key(), table);
    }

    AssetTable firmware;
    const QJsonObject firmwareObject = root.value(kFirmwareKey).toObject();
    for (auto it = firmwareObject.begin(); it != firmwareObject.end(); ++it) {
        DownloadableAssetInfo asset = assetFrom(it.value());
        // The key stands in for a missing version: an entry under "2.3.0" without one gets version
        // 2.3.0 and can then be complete. Scripts have no such fallback, so a script without a
        // version is never chosen as the newest.
        if (asset.version.isEmpty())
            asset.version = it.key();
        firmware.insert(it.key(), asset);
    }

    // Kept for the log line, because after the swap schemaVersion holds the previous document's
    // version.
    const QString acceptedSchemaVersion = schemaVersion;
    RegistrySource oldSource = None;
    QString oldSchemaVersion;
    {
        // Everything is exchanged under one hold of the lock, so no query sees the tables of two
        // documents mixed. New state taken from the document belongs in this block too.
        const std::unique_lock locker(m_lock);
        oldSource = m_activeSource;
        oldSchemaVersion = m_schemaVersion;
        // Swapped, not assigned: the old tables are freed after the lock is gone.
        m_schemaVersion.swap(schemaVersion);
        m_axes.swap(axes);
        m_protocolRequirements.swap(requirements);
        m_availableScripts.swap(scripts);
        m_firmware.swap(firmware);
        m_loaded = true;
        m_activeSource = source;
    }

    // None as the old source means this was the first load. Any later one is logged as an upgrade,
    // even with an equal version.
    if (oldSource == None) {
        qCInfo(lcCompatibility) << "Registry loaded from" << sourceLabel(source)
                                << "— schema:" << acceptedSchemaVersion;
    } else {
        qCInfo(lcCompatibility) << "Registry upgraded from" << sourceLabel(source)
                                << "— schema:" << acceptedSchemaVersion << "(was:" << sourceLabel(oldSource)
                                << oldSchemaVersion << ")";
    }
    return true;
}

// --- state -------------------------------------------------------------------

bool CompatibilityRegistry::isLoaded() const
{
    const std::shared_lock locker(m_lock);
    return m_loaded;
}

QString CompatibilityRegistry::schemaVersion() const
{
    const std::shared_lock locker(m_lock);
    return m_schemaVersion;
}

CompatibilityRegistry::RegistrySource CompatibilityRegistry::activeSource() const
{
    const std::shared_lock locker(m_lock);
    return m_activeSource;
}

QString CompatibilityRegistry::activeSourceLabel() const
{
    // activeSource takes the lock itself, so this method must not hold it around the call.
    return sourceLabel(activeSource());
}

// --- queries -----------------------------------------------------------------

bool CompatibilityRegistry::isCompatible(const QString& axis, const QString& key, const QString& value) const
{
    enum class Outcome { Listed, NotListed, NotLoaded, UnknownAxis };
    Outcome outcome = Outcome::NotListed;
    {
        const std::shared_lock locker(m_lock);
        const auto axisIt = m_axes.constFind(axis);
        // Tested before the axis, because without a loaded document every axis would look unknown
        // and the log would give the wrong cause.
        if (!m_loaded) {
            outcome = Outcome::NotLoaded;
        } else if (axisIt == m_axes.cend()) {
            outcome = Outcome::UnknownAxis;
        } else {
            const auto keyIt = axisIt->constFind(key);
            // Compares exact text: "1.2" does not match a listed "1.2.0". An unknown key ends as
            // NotListed, which returns false without a log line.
            if (keyIt != axisIt->cend() && keyIt->contains(value, Qt::CaseSensitive))
                outcome = Outcome::Listed;
        }
    }
    // Logged after the lock is released, so a handshake's log line never holds
    // back a registry swap.
    switch (outcome) {
    case Outcome::NotLoaded:
        qCWarning(lcCompatibility) << "isCompatible() called but registry not loaded — returning false";
        return false;
    case Outcome::UnknownAxis:
        qCWarning(lcCompatibility) << "Unknown compatibility axis:" << axis;
        return false;
    case Outcome::NotListed:
        return false;
    case Outcome::Listed:
        return true;
    }
    return false;
}

QStringList CompatibilityRegistry::compatibleVersions(const QString& axis, const QString& key) const
{
    const std::shared_lock locker(m_lock);
    const auto axisIt = m_axes.constFind(axis);
    if (axisIt == m_axes.cend())
        return {};
    // An unknown key gives an empty list, just as an unknown axis does, so the caller cannot tell
    // the two apart.
    return axisIt->value(key);
}

// Searches the pairs backwards by going through each key of the axis, so its cost grows with the
// whole table rather than with one lookup.
QStringList CompatibilityRegistry::reverseCompatibleVersions(const QString& axis, const QString& value) const
{
    const std::shared_lock locker(m_lock);
    QStringList keys;
    const auto axisIt = m_axes.constFind(axis);
    if (axisIt == m_axes.cend())
        return keys;
    // The order of a QHash is not fixed, so the keys come back in no particular order and a caller
    // that needs one must sort them.
    for (auto it = axisIt->cbegin(); it != axisIt->cend(); ++it) {
        if (it->contains(value, Qt::CaseSensitive))
            keys.append(it.key());
    }
    return keys;
}

CompatibilityRegistry::ProtocolRequirements CompatibilityRegistry::protocolRequirements(
    const QString& appVersion) const
{
    const std::shared_lock locker(m_lock);
    // An app version that is not in the table gives default requirements, for which isEmpty is
    // true.
    return m_protocolRequirements.value(appVersion);
}

CompatibilityRegistry::DownloadableAssetInfo CompatibilityRegistry::availableScriptForFirmware(
    const QString& axis, const QString& firmwareVersion) const
{
    const std::shared_lock locker(m_lock);
    const auto axisIt = m_axes.constFind(axis);
    const auto scriptsIt = m_availableScripts.constFind(axis);
    // Both tables are needed: the pairs say which script versions go with the firmware, and the
    // scripts table says which of those can be downloaded.
    if (axisIt == m_axes.cend() || scriptsIt == m_availableScripts.cend())
        return {};
    const auto listIt = axisIt->constFind(firmwareVersion);
    if (listIt == axisIt->cend())
        return {};
    // The iterators point into the shared tables, so the search has to finish under the lock. What
    // it returns is a copy.
    return newestListed(*listIt, *scriptsIt);
}

CompatibilityRegistry::DownloadableAssetInfo CompatibilityRegistry::assetDownloadInfo(
    const QString& axis, const QString& version) const
{
    const std::shared_lock locker(m_lock);
    const auto scriptsIt = m_availableScripts.constFind(axis);
    if (scriptsIt == m_availableScripts.cend())
        return {};
    // Looks up the exact key and returns the entry as it stands, even an incomplete one, so the
    // caller has to test isComplete before using it.
    return scriptsIt->value(version);
}

CompatibilityRegistry::DownloadableAssetInfo CompatibilityRegistry::latestAvailableScript(
    const QString& axis) const
{
    const std::shared_lock locker(m_lock);
    const auto scriptsIt = m_availableScripts.constFind(axis);
    if (scriptsIt == m_availableScripts.cend())
        return {};
    // Ranked by each entry's own version: the firmware is not consulted.
    NewestAsset newest;
    // Entries come in hash order, so when two versions rank equal, as 1.2 and 1.2-beta do, which
    // of them stays is not fixed.
    for (const DownloadableAssetInfo& entry : *scriptsIt)
        newest.offer(entry, entry.version);
    return newest.result();
}

// Works as availableScriptForFirmware does, but with the fixed axis from app to firmware versions
// and the one firmware table, which belongs to no axis.
CompatibilityRegistry::DownloadableAssetInfo CompatibilityRegistry::latestAvailableFirmwareForApp(
    const QString& appVersion) const
{
    const std::shared_lock locker(m_lock);
    const auto axisIt = m_axes.constFind(QString::fromLatin1(kAppFirmwareAxis));
    if (axisIt == m_axes.cend())
        return {};
    const auto listIt = axisIt->constFind(appVersion);
    if (listIt == axisIt->cend())
        return {};
    return newestListed(*listIt, m_firmware);
}

CompatibilityRegistry::DownloadableAssetInfo CompatibilityRegistry::firmwareDownloadInfo(
    const QString& version) const
{
    const std::shared_lock locker(m_lock);
    // An unknown version gives an empty asset. A known one is returned without a test for
    // completeness, its version filled in from the key if the document gave none.
    return m_firmware.value(version);
}
