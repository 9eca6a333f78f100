/*
 * Translates between QVariant lists and OSC argument lists, one element at a time. Going out, the
 * runtime type of each variant picks the OSC type; coming in, the OSC type picks how the stored
 * integer, real or bytes are read. Incoming values without a counterpart are tallied over the
 * whole list, and the tally goes either to the caller or to the log. Nothing is kept between
 * calls.
 */
#include "OscVariant.h"

#include "osc/OscLogging.h"

#include <QChar>
#include <QColor>
#include <QDateTime>

namespace {
// Seconds from the NTP epoch (1900) to the Unix epoch (1970).
constexpr qint64 kNtpToUnixSeconds = 2208988800LL;
constexpr int kNtpFractionBits = 32;
constexpr qint64 kMsPerSecond = 1000;
constexpr quint32 kByteMask = 0xFF;

// The high 32 bits count seconds, the low 32 bits a fraction of a second. High word 2208988801
// with low word 0x80000000 gives 1 s and 500 ms, so 1500 ms after the Unix epoch.
QDateTime fromNtp(quint64 ntp)
{
    // Signed, so that a tag from before 1970 gives a negative count instead of wrapping.
    const qint64 seconds = qint64(ntp >> kNtpFractionBits) - kNtpToUnixSeconds;
    // Multiplying before the shift keeps the milliseconds; the product needs at most 42 bits. The
    // remainder is cut off, not rounded.
    const qint64 ms = qint64(((ntp & 0xFFFFFFFFULL) * kMsPerSecond) >> kNtpFractionBits);
    return QDateTime::fromMSecsSinceEpoch(seconds * kMsPerSecond + ms, Qt::UTC);
}

// Red is in the top byte and alpha in the lowest: 0xFF800040 gives red 255, green 128, blue 0,
// alpha 64.
QColor fromRgba(quint32 rgba)
{
    return QColor(int((rgba >> 24) & kByteMask), int((rgba >> 16) & kByteMask), int((rgba >> 8) & kByteMask),
        int(rgba & kByteMask));
}
} // namespace

OscValue OscVariant::toOsc(const QVariant& value)
{
    switch (value.metaType().id()) {
    case QMetaType::Bool:
        return OscValue::ofBool(value.toBool());
    case QMetaType::Int:
    case QMetaType::LongLong:
        return OscValue::of(OscType::Int32, qint32(value.toInt()));
    case QMetaType::Double:
    case QMetaType::Float:
        return OscValue::ofReal(OscType::Float, value.toFloat());
    case QMetaType::QString:
    case QMetaType::QByteArray:
        return OscValue::ofBytes(OscType::String, value.toString().toUtf8());
    default:
        qCWarning(catOsc) << "Unsupported argument type:" << value.typeName();
        return OscValue::ofBytes(OscType::String, value.toString().toUtf8());
    }
}

QList<OscValue> OscVariant::toOsc(const QVariantList& values)
{
    QList<OscValue> out;
    out.reserve(values.size());
    for (const QVariant& v : values)
        out.append(toOsc(v));
    return out;
}

namespace {

// The value, or an invalid variant for a type the program has no value for.
QVariant convert(const OscValue& value, bool* supported)
{
    *supported = true;
    // Types that break out of the switch reach the unsupported result below it.
    switch (value.type) {
    case OscType::Blob:
        return value.bytes;
    case OscType::Char:
        // Only the low byte counts: 0x141 gives 'A'.
        return QVariant::fromValue(QChar(char16_t(quint32(value.integer) & kByteMask)));
    case OscType::Colour:
        return QVariant::fromValue(fromRgba(quint32(value.integer)));
    case OscType::Float:
        return float(value.real);
    case OscType::Double:
        return value.real;
    case OscType::Int32:
        return int(value.integer);
    case OscType::Int64:
        return qlonglong(value.integer);
    case OscType::True:
        return true;
    case OscType::False:
        return false;
    case OscType::String:
    case OscType::Symbol:
        return QString::fromUtf8(value.bytes);
    case OscType::TimeTag:
        return fromNtp(quint64(value.integer));
    case OscType::Nil:
    case OscType::Infinitum:
    case OscType::Midi:
        break;
    }
    *supported = false;
    return QVariant();
}

} // namespace

QVariantList OscVariant::fromOsc(const QList<OscValue>& values, Unsupported* unsupported)
{
    // One warning per message: a peer's packet of one-byte tags must not turn
    // into a warning per byte.
    QVariantList out;
    out.reserve(values.size());
    Unsupported found;
    for (const OscValue& v : values) {
        bool supported = true;
        out.append(convert(v, &supported));
        // The count is compared before it is raised, so the code is stored for the first
        // unsupported value only. Nil, Int32, Infinitum gives three entries, a count of 2 and the
        // code of Nil.
        if (!supported && found.count++ == 0)
            found.firstCode = int(v.type);
    }
    if (unsupported)
        *unsupported = found;
    else
        warnUnsupported(found);
    return out;
}

void OscVariant::warnUnsupported(const Unsupported& unsupported)
{
    // A count of zero logs nothing, so callers need not test for it.
    if (unsupported.count == 1)
        qCWarning(catOsc) << "Unsupported OSC value type:" << unsupported.firstCode;
    else if (unsupported.count > 1)
        qCWarning(catOsc).nospace() << "Unsupported OSC value type: " << unsupported.firstCode << " ("
                                    << unsupported.count << " values of unsupported types in this message)";
}
