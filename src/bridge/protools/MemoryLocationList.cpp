/*
 * Turns a JSON reply holding memory locations into three lists: song markers, action markers, and
 * the entries discarded for their reference type. Each entry passes the same steps in order:
 * reference check, start position, name, then comment, and it ends in at most one list. The list
 * is marked valid once the reply has the expected array.
 */
#include "bridge/protools/MemoryLocationList.h"

#include "bridge/protools/PTSLReplies.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

namespace {
QString stringMember(const QJsonObject& object, const char* key)
{
    const QJsonValue value = object.value(QLatin1String(key));
    return value.isString() ? value.toString() : QString();
}

// Integral JSON numbers only; anything else (text, fractions, out of range) is 0.
int intMember(const QJsonObject& object, const char* key)
{
    const QJsonValue value = object.value(QLatin1String(key));
    if (!value.isDouble())
        return 0;
    const double number = value.toDouble();
    const int whole = value.toInt(0);
    return double(whole) == number ? whole : 0;
}
} // namespace

MemoryLocationList MemoryLocationList::parse(const QString& json)
{
    MemoryLocationList list;
    const QJsonDocument document = QJsonDocument::fromJson(json.toUtf8());
    if (!document.isObject())
        return list;
    const QJsonValue locations = document.object().value(QLatin1String("memory_locations"));
    if (!locations.isArray())
        return list;
    // Set before the entries are read, so an empty array gives a valid list without markers, while
    // unreadable JSON or a missing array leaves it unset.
    list.valid = true;
    const QJsonArray array = locations.toArray();
    // No more than the manager asks for, whatever the reply holds.
    const qsizetype count = qMin<qsizetype>(array.size(), PTSLReplies::kMemoryLocationLimit);
    for (qsizetype i = 0; i < count; ++i) {
        const QJsonValue element = array.at(i);
        if (!element.isObject())
            continue;
        const QJsonObject location = element.toObject();
        const QString name = stringMember(location, "name");
        const int number = intMember(location, "number");
        const QString comments = stringMember(location, "comments");
        const QString reference = stringMember(location, "reference");
        // Checked before the name is parsed, so an action marker with another reference is
        // discarded too.
        if (reference != QLatin1String(kAbsoluteReference)) {
            list.discarded.append(QStringLiteral("%1: %2").arg(number).arg(name));
            continue;
        }
        bool ok = false;
        // The start counts only as text: a JSON number reads as an empty string here and ends as
        // 0.
        qint64 start = stringMember(location, "start_time").toLongLong(&ok);
        if (!ok)
            start = 0;
        KalderDAWBridge::ParsedMarkerName parsed = KalderDAWBridge::parseMarkerName(name);
        // One value in the name is enough to skip the comment: with a bpm there, a key given only
        // in the comment is not read.
        if (parsed.bpm.isEmpty() && parsed.key.isEmpty() && parsed.duration.isEmpty())
            KalderDAWBridge::parseMarkerComment(comments, parsed);
        // Tested before the exclusion, so an excluded name with an action still yields its action
        // marker.
        if (parsed.actionType != KalderDAWBridge::ActionMarkerType::None) {
            KalderDAWBridge::ActionMarker action;
            action.type = parsed.actionType;
            action.samples = start;
            list.actionMarkers.append(action);
            continue;
        }
        if (parsed.excluded)
            continue;
        Marker marker;
        marker.name = parsed.name;
        marker.number = number;
        marker.startSamples = start;
        marker.bpm = parsed.bpm;
        marker.key = parsed.key;
        marker.duration = parsed.duration;
        list.markers.append(marker);
    }
    return list;
}
