/*
 * Converts markers to and from the variant maps kept in the settings, and formats them as rows for
 * display. On the way out makeList packs each marker through toStoredMarker, and storedBytes
 * measures the result. On the way back validLists drops malformed entries, after which
 * fromStoredMarker rebuilds single markers. The functions share no changing state, but both
 * directions depend on the same key texts.
 */
#include "bridge/manager/SavedMarkerLists.h"

#include <QDataStream>
#include <QIODevice>
#include <QLoggingCategory>

Q_LOGGING_CATEGORY(lcSavedLists, "bridge.controller")

namespace SavedMarkerLists {

namespace {
constexpr int kFieldWidth = 2;
constexpr int kDecimal = 10;
const QChar kZero = QLatin1Char('0');

// The width is a minimum: 7 gives "07", 12 gives "12" and 123 stays "123".
QString twoDigits(int value)
{
    return QStringLiteral("%1").arg(value, kFieldWidth, kDecimal, kZero);
}
} // namespace

// Each key must match the one fromStoredMarker reads. Renaming a key would make lists already
// saved read back as 0 or empty text for that field.
QVariantMap toStoredMarker(const Marker& marker)
{
    return { { QStringLiteral("name"), marker.name }, { QStringLiteral("startSamples"), marker.startSamples },
        { QStringLiteral("number"), marker.number }, { QStringLiteral("smpteHours"), marker.smpteHours },
        { QStringLiteral("smpteMinutes"), marker.smpteMinutes }, { QStringLiteral("smpteSeconds"), marker.smpteSeconds },
        { QStringLiteral("smpteFrames"), marker.smpteFrames },
        { QStringLiteral("smpteSubframes"), marker.smpteSubframes } };
}

Marker fromStoredMarker(const QVariantMap& stored)
{
    Marker marker;
    marker.name = stored.value(QStringLiteral("name")).toString();
    // Read as 64 bits because sample counts outgrow a 32-bit int: 13 hours at 48 kHz is
    // 2,246,400,000 samples, above 2,147,483,647.
    marker.startSamples = stored.value(QStringLiteral("startSamples")).toLongLong();
    marker.number = stored.value(QStringLiteral("number")).toInt();
    marker.smpteHours = stored.value(QStringLiteral("smpteHours")).toInt();
    marker.smpteMinutes = stored.value(QStringLiteral("smpteMinutes")).toInt();
    marker.smpteSeconds = stored.value(QStringLiteral("smpteSeconds")).toInt();
    marker.smpteFrames = stored.value(QStringLiteral("smpteFrames")).toInt();
    marker.smpteSubframes = stored.value(QStringLiteral("smpteSubframes")).toInt();
    return marker;
}

QVariantMap makeList(const QString& name, const QList<Marker>& markers)
{
    // Marker order is kept. With no markers the map still holds an empty list under kMarkersKey,
    // which validLists accepts.
    QVariantList stored;
    for (const Marker& marker : markers)
        stored.append(toStoredMarker(marker));
    return { { kNameKey, name }, { kMarkersKey, stored } };
}

QVariantList validLists(const QVariant& stored)
{
    QVariantList lists;
    // The store gives an empty list back as an empty text.
    if (!stored.isValid() || (stored.metaType().id() == QMetaType::QString && stored.toString().isEmpty()))
        return lists;
    // The exact type is tested because toList would also convert other types, such as a string
    // list.
    if (stored.metaType().id() != QMetaType::QVariantList) {
        qCWarning(lcSavedLists) << "Saved marker lists are not a list, ignoring them";
        return lists;
    }
    const QVariantList entries = stored.toList();
    for (int i = 0; i < entries.size(); ++i) {
        const QVariant& entry = entries.at(i);
        const bool isMap = entry.metaType().id() == QMetaType::QVariantMap;
        const QVariantMap map = entry.toMap();
        // A missing key yields an invalid variant, whose type is not a list either, so this one
        // test covers both a missing and a wrong value.
        if (!isMap || map.value(kMarkersKey).metaType().id() != QMetaType::QVariantList) {
            qCWarning(lcSavedLists) << "Skipping saved marker list" << i << "- not a list of markers";
            continue;
        }
        // Skipped entries leave no gap: if entry 1 of 0 to 2 is bad, the former entry 2 becomes
        // index 1.
        lists.append(map);
    }
    return lists;
}

qsizetype storedBytes(const QVariantList& lists)
{
    QByteArray bytes;
    QDataStream stream(&bytes, QIODevice::WriteOnly);
    // Wrapped in a QVariant so that the type information written with the list is counted too. The
    // stream writes straight into the byte array, so its size is complete here.
    stream << QVariant(lists);
    return bytes.size();
}

QString positionWithFrames(const Marker& marker)
{
    // Hour 1, minute 2, second 3 and frame 4 give "01:02:03:04".
    return QStringLiteral("%1:%2:%3:%4")
        .arg(twoDigits(marker.smpteHours), twoDigits(marker.smpteMinutes), twoDigits(marker.smpteSeconds),
            twoDigits(marker.smpteFrames));
}

QString positionWithSubframes(const Marker& marker)
{
    // The same marker with subframe 5 gives "01:02:03:04.05".
    return positionWithFrames(marker) + QLatin1Char('.') + twoDigits(marker.smpteSubframes);
}

QVariantList markerRows(const QList<Marker>& markers, bool withSubframes)
{
    QVariantList rows;
    for (int i = 0; i < markers.size(); ++i) {
        const Marker& marker = markers.at(i);
        // The shown index is one more than the list position, so row 1 is markers.at(0). It is not
        // the marker's own number field.
        rows.append(QVariantMap { { QStringLiteral("index"), i + 1 }, { QStringLiteral("name"), marker.name },
            { QStringLiteral("position"),
                withSubframes ? positionWithSubframes(marker) : positionWithFrames(marker) } });
    }
    return rows;
}

} // namespace SavedMarkerLists
