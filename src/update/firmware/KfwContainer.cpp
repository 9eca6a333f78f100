/*
 * Turns a firmware container, a big-endian length, a JSON manifest of that many bytes and then the
 * raw payload, into checked regions of flash. Parsing comes first and fills the manifest and
 * payload that the other steps take as arguments, as nothing is kept between calls. The version
 * step reads only the manifest and copes with dotted text as well as plain numbers. The region
 * step cuts the payload by the manifest's segments, or takes it whole as one flat image, and gives
 * back an empty list when any part is unusable.
 */
#include "update/firmware/KfwContainer.h"

#include "files/BoundedRead.h"

#include <QBuffer>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QLoggingCategory>
#include <QtEndian>

#include <cmath>
#include <iterator>
#include <limits>
#include <map>
#include <optional>

Q_LOGGING_CATEGORY(lcKfw, "update.manager")

namespace {

constexpr int LENGTH_FIELD_SIZE = 4;
// A length of 0xFFFFFFFF reads as -1 and reaches the JSON check with no bytes.
constexpr qint32 EMPTY_MANIFEST_LENGTH = -1;
const QString DEFAULT_TYPE = QStringLiteral("bin");

// Integers that encode a version as major * 100 + minor * 10 + patch.
constexpr qint64 ENCODED_VERSION_MIN = 100;
// The upper bound keeps the major number to two digits: 9999 decodes to 99.9.9.
constexpr qint64 ENCODED_VERSION_MAX = 9999;
constexpr qint64 MAJOR_DIVISOR = 100;
constexpr qint64 MINOR_DIVISOR = 10;
constexpr qint64 PLAIN_VERSION_MIN = 1;

constexpr int ADDRESS_HEX_DIGITS = 8;
constexpr int HEX_BASE = 16;
constexpr int DECIMAL_BASE = 10;

// Hexadecimal with an optional "0x" prefix, within 32 bits.
std::optional<uint32_t> parseHexAddress(const QJsonValue& value)
{
    // A JSON value that is not a string reads as empty text here, so an address written as a
    // number counts as missing.
    QString text = value.toString().trimmed();
    if (text.startsWith(QLatin1String("0x"), Qt::CaseInsensitive))
        text.remove(0, 2);
    if (text.isEmpty())
        return std::nullopt;
    // Checked by hand because toULongLong would also take a leading "+" or a second "0x".
    for (const QChar c : std::as_const(text)) {
        if (!c.isDigit() && !(c.toLower() >= QLatin1Char('a') && c.toLower() <= QLatin1Char('f')))
            return std::nullopt;
    }
    bool ok = false;
    const qulonglong address = text.toULongLong(&ok, HEX_BASE);
    // Parsed in 64 bits so that a value such as 100000000 hex is refused, not wrapped to 0.
    if (!ok || address > std::numeric_limits<uint32_t>::max())
        return std::nullopt;
    return uint32_t(address);
}

QString hexAddress(uint32_t address)
{
    return QStringLiteral("%1").arg(address, ADDRESS_HEX_DIGITS, HEX_BASE, QLatin1Char('0'));
}

// One refused segment refuses the whole file: skipping it would hand its bytes to
// the next segment and flash a partial image.
void refuseSegment(qsizetype index, qint64 offset, const QJsonValue& address, qint64 size,
    const QString& label, const char* reason)
{
    qCWarning(lcKfw) << "Invalid KFW segment at offset" << offset << "address=" << address.toString()
                     << "size=" << size << "| segment" << index << label << "|" << reason
                     << "— firmware file refused";
}

// QChar::isDigit also accepts digits of other scripts, which would break the subtraction of '0' in
// leadingVersion.
bool isAsciiDigit(QChar c)
{
    return c >= QLatin1Char('0') && c <= QLatin1Char('9');
}

// The leading run of dot-separated decimal numbers; nothing unless the text begins
// with a digit (QVersionNumber::fromString would also take "+620" and " 620").
QVersionNumber leadingVersion(const QString& text)
{
    // "1.2.3-beta" gives 1.2.3, "1..2" gives 1, and "v1.2" gives a null version.
    QList<int> segments;
    qsizetype at = 0;
    while (at < text.size() && isAsciiDigit(text.at(at))) {
        qint64 value = 0;
        for (; at < text.size() && isAsciiDigit(text.at(at)); ++at) {
            value = value * DECIMAL_BASE + (text.at(at).unicode() - '0');
            // Tested after each digit, so the 64-bit value itself cannot overflow. A number too
            // big for int ends the run, and the numbers before it are kept.
            if (value > std::numeric_limits<int>::max())
                return QVersionNumber(segments);
        }
        segments.append(int(value));
        // A dot continues the run only when a number follows it.
        if (at + 1 >= text.size() || text.at(at) != QLatin1Char('.') || !isAsciiDigit(text.at(at + 1)))
            break;
        // Steps over the dot; the check above has made sure that a digit follows, so each pass
        // appends a number.
        ++at;
    }
    return QVersionNumber(segments);
}

// A decimal integer written plainly: an optional "-" and digits, nothing else.
std::optional<qint64> plainInteger(const QString& text)
{
    const qsizetype digitsFrom = text.startsWith(QLatin1Char('-')) ? 1 : 0;
    // Refuses both empty text and a lone "-".
    if (text.size() == digitsFrom)
        return std::nullopt;
    for (qsizetype i = digitsFrom; i < text.size(); ++i) {
        if (!isAsciiDigit(text.at(i)))
            return std::nullopt;
    }
    bool ok = false;
    const qint64 value = text.toLongLong(&ok);
    return ok ? std::optional<qint64>(value) : std::nullopt;
}

// Whether [address, address + size) meets a span already taken.
bool overlaps(const std::map<uint64_t, uint64_t>& taken, uint64_t address, uint64_t size)
{
    // The taken spans never overlap each other, so only two neighbours matter: the first span
    // starting at or after the address, and the one before it. With 0x08000000 to 0x08001000
    // taken, a span at 0x08000800 is refused because the earlier one ends above it, while one at
    // 0x08001000 just touches and passes. Sums are 64-bit, so an end past 32 bits does not wrap.
    const auto next = taken.lower_bound(address);
    if (next != taken.end() && next->first < address + size)
        return true;
    return next != taken.begin() && std::prev(next)->second > address;
}

// The integer a JSON number truncates to, when it fits.
std::optional<qint64> truncatedInteger(double value)
{
    constexpr double LIMIT = 9.2e18; // inside qint64 on both sides
    // Casting a double that qint64 cannot hold is undefined behaviour, so the range is tested
    // before the cast.
    if (!std::isfinite(value) || std::fabs(value) >= LIMIT)
        return std::nullopt;
    return qint64(std::trunc(value));
}

} // namespace

bool parseKfwFile(const QString& path, QJsonObject& manifest, QByteArray& payload, QString& type)
{
    BoundedRead::FileRead read = BoundedRead::readFile(path, kMaxKfwFileBytes);
    if (read.status == BoundedRead::FileRead::Status::NotOpened) {
        qCWarning(lcKfw) << "parseKfwFile: Failed to open file:" << path;
        return false;
    }
    if (!read.ok()) {
        qCWarning(lcKfw).noquote() << "parseKfwFile:" << read.error;
        return false;
    }
    // The buffer reads straight from read.bytes, so `read` has to outlive it.
    QBuffer input(&read.bytes);
    input.open(QIODevice::ReadOnly);
    return parseKfwData(input, manifest, payload, type);
}

// The outputs are filled as parsing goes on: a false return can leave the manifest and type set,
// so they count only when the result is true.
bool parseKfwData(QIODevice& input, QJsonObject& manifest, QByteArray& payload, QString& type)
{
    const QByteArray lengthField = BoundedRead::read(input, LENGTH_FIELD_SIZE);
    const qint32 length
        = lengthField.size() == LENGTH_FIELD_SIZE ? qFromBigEndian<qint32>(lengthField.constData()) : 0;
    // A short length field and a stored length of zero both end here.
    if (length == 0) {
        qCWarning(lcKfw) << "parseKfwFile: Failed to read JSON manifest length";
        return false;
    }
    QByteArray manifestBytes;
    if (length != EMPTY_MANIFEST_LENGTH) {
        // Checked before reading, so a huge length never allocates.
        const bool enough = length > 0 && (input.isSequential() || input.size() - input.pos() >= length);
        if (enough)
            manifestBytes = BoundedRead::read(input, length);
        // A sequential device cannot tell its size beforehand, so for it only the count of bytes
        // read shows a cut-off manifest. Negative lengths other than -1 fail here too.
        if (!enough || manifestBytes.size() != length) {
            qCWarning(lcKfw) << "parseKfwFile: Failed to read JSON manifest data";
            return false;
        }
    }
    QJsonParseError error {};
    const QJsonDocument document = QJsonDocument::fromJson(manifestBytes, &error);
    if (error.error != QJsonParseError::NoError || !document.isObject()) {
        qCWarning(lcKfw) << "parseKfwFile: Invalid JSON manifest";
        return false;
    }
    manifest = document.object();
    const QJsonValue typeValue = manifest.value(QLatin1String("type"));
    type = typeValue.isString() ? typeValue.toString() : DEFAULT_TYPE;

    // Asks for one byte over the limit, which tells a payload of exactly the limit from one that
    // is too large.
    payload = BoundedRead::read(input, kMaxKfwFileBytes + 1);
    if (payload.size() > kMaxKfwFileBytes) {
        qCWarning(lcKfw) << "parseKfwFile: Firmware payload is larger than" << kMaxKfwFileBytes << "bytes";
        payload.clear();
        return false;
    }
    if (payload.isEmpty()) {
        qCWarning(lcKfw) << "parseKfwFile: Firmware payload is empty";
        return false;
    }
    const QString versionText = manifest.value(QLatin1String("version")).toString();
    qCInfo(lcKfw) << "parseKfwFile: manifest version =" << versionText << "| type =" << type
                  << "| payload size =" << payload.size() << "bytes";
    // A version stored as a JSON number also gives empty text here, so the manifest is logged for
    // it as well.
    if (versionText.isEmpty()) {
        qCDebug(lcKfw).noquote() << "DEBUG: Full manifest JSON = "
                                 << QString::fromUtf8(QJsonDocument(manifest).toJson(QJsonDocument::Compact));
    }
    return true;
}

KfwManifestVersion resolveManifestVersion(const QJsonObject& manifest)
{
    const QJsonValue value = manifest.value(QLatin1String("version"));
    if (manifest.contains(QLatin1String("version"))) {
        qCDebug(lcKfw) << "Version field exists, type =" << int(value.type()) << "isNull =" << value.isNull()
                       << "toString() =" << value.toString() << "isDouble =" << value.isDouble()
                       << "isString =" << value.isString();
    } else {
        qCWarning(lcKfw) << "Version field MISSING from manifest!";
    }

    KfwManifestVersion result;
    result.raw = value.isString() ? value.toString() : QString();
    result.version = leadingVersion(result.raw);

    // A numeric version becomes its truncated decimal text, so 620.7 is kept as "620" and goes on
    // to the integer decoding below.
    if ((result.raw.isEmpty() || result.version.isNull()) && value.isDouble()) {
        if (const std::optional<qint64> n = truncatedInteger(value.toDouble())) {
            result.raw = QString::number(*n);
            qCDebug(lcKfw) << "Extracted integer version from JSON:" << *n;
        }
    }

    // Text that starts with a digit normally has its version by now: the string "620" stays
    // version 620, while the JSON number 620 is decoded to 6.2.0.
    if (result.version.isNull() && !result.raw.isEmpty()) {
        const std::optional<qint64> integer = plainInteger(result.raw);
        const qint64 n = integer.value_or(0);
        // 1 to 99 is a major number alone, so 7 becomes version 7.
        if (integer && n >= PLAIN_VERSION_MIN && n < ENCODED_VERSION_MIN) {
            result.version = QVersionNumber(int(n));
        } else if (integer && n >= ENCODED_VERSION_MIN && n <= ENCODED_VERSION_MAX) {
            // For 1234: 1234 / 100 is 12, the remainder 34 / 10 is 3, and 1234 % 10 is 4, giving
            // 12.3.4.
            result.version = QVersionNumber(
                int(n / MAJOR_DIVISOR), int((n % MAJOR_DIVISOR) / MINOR_DIVISOR), int(n % MINOR_DIVISOR));
            qCInfo(lcKfw) << "Decoded integer version" << n << "→" << result.version.toString();
        }
    }

    qCInfo(lcKfw) << "KFW manifest version:"
                  << "raw =" << result.raw << "| parsed =" << result.version.toString()
                  << "| segments =" << result.version.segments();
    // Zero, negative numbers and those above 9999 leave the version null but keep the raw text.
    return result;
}

namespace {

// The region rule; `verbose` adds the info lines of a usable file (a refusal always logs).
FlashRegionList cutRegions(const QJsonObject& manifest, const QByteArray& payload, bool erase, bool verbose)
{
    FlashRegionList regions;
    const QJsonValue segments = manifest.value(QLatin1String("segments"));
    // An array settles the form, even an empty one: it yields no regions and does not fall back to
    // the flat image.
    if (segments.isArray()) {
        // Segments carry no payload position; each starts where the one before it ended, so their
        // order in the array matters.
        qint64 offset = 0;
        // Flash spans taken so far, first address to one past the last.
        std::map<uint64_t, uint64_t> taken;
        const QJsonArray elements = segments.toArray();
        for (qsizetype index = 0; index < elements.size(); ++index) {
            // An element that is not an object reads as an empty one and is refused for having no
            // size.
            const QJsonObject segment = elements.at(index).toObject();
            const QJsonValue addressValue = segment.value(QLatin1String("address"));
            const std::optional<uint32_t> address = parseHexAddress(addressValue);
            // A size that is missing, a string or not a whole number becomes 0 and is refused
            // below.
            const qint64 size = segment.value(QLatin1String("size")).toInteger(0);
            QString label = segment.value(QLatin1String("label")).toString();
            if (label.isEmpty())
                label = segment.value(QLatin1String("name")).toString();

            // The order of the tests matters: size and address are proved usable before the later
            // ones cast and dereference them. Comparing with the bytes left avoids adding a huge
            // size to the offset. With a 100-byte payload and 60 bytes used, a size of 50 exceeds
            // the remaining 40 and is refused.
            const char* reason = nullptr;
            if (size <= 0)
                reason = "no size";
            else if (!address)
                reason = "no address";
            else if (size > payload.size() - offset)
                reason = "reaches past the payload";
            else if (!KalderFlash::contains(*address, uint64_t(size)))
                reason = "outside the unit's flash";
            else if (overlaps(taken, *address, uint64_t(size)))
                reason = "overlaps an earlier segment";
            if (reason) {
                refuseSegment(index, offset, addressValue, size, label, reason);
                return {};
            }
            taken.emplace(*address, uint64_t(*address) + uint64_t(size));
            FlashRegionRequest region { payload.mid(offset, size), *address, erase, label };
            if (verbose)
                qCInfo(lcKfw).noquote()
                    << QStringLiteral("  region[%1]: label='%2' addr=0x%3 size=%4 erase=%5 payloadOffset=%6")
                           .arg(QString::number(regions.size()), label, hexAddress(*address),
                               QString::number(size), erase ? QStringLiteral("yes") : QStringLiteral("no"),
                               QString::number(offset));
            regions.append(region);
            offset += size;
        }
        // Payload bytes after the last segment go into no region; these two totals show the
        // difference.
        if (verbose)
            qCInfo(lcKfw) << "Built" << regions.size() << "region(s) from KFW segments"
                          << "| total payload bytes consumed =" << offset
                          << "| payload size =" << payload.size();
        return regions;
    }

    // A flash_address that is missing or cannot be parsed leaves the start of flash as the target.
    uint32_t address = KalderFlash::BASE_ADDRESS;
    const QJsonValue flashAddress = manifest.value(QLatin1String("flash_address"));
    if (const std::optional<uint32_t> parsed = parseHexAddress(flashAddress))
        address = *parsed;
    // The whole payload must fit from the address on: 0x40000 bytes fit at 0x08000000, but only
    // 0x3FF00 at 0x08000100.
    if (!KalderFlash::contains(address, uint64_t(payload.size()))) {
        qCWarning(lcKfw) << "Invalid KFW segment at offset" << 0 << "address="
                         << (flashAddress.isString() ? flashAddress.toString() : hexAddress(address))
                         << "size=" << payload.size() << "(outside the unit's flash)";
        return regions;
    }
    regions.append(FlashRegionRequest { payload, address, erase, QString() });
    if (verbose)
        qCInfo(lcKfw).noquote() << "Built 1 region from flat binary at" << QString::number(address, HEX_BASE);
    return regions;
}

} // namespace

FlashRegionList buildFlashRegions(const QJsonObject& manifest, const QByteArray& payload, bool erase)
{
    return cutRegions(manifest, payload, erase, true);
}

// Runs the same cut as buildFlashRegions, so the two cannot disagree. The erase flag is only
// copied into the regions and does not affect the answer.
bool hasFlashRegions(const QJsonObject& manifest, const QByteArray& payload)
{
    return !cutRegions(manifest, payload, true, false).isEmpty();
}
