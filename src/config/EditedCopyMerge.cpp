#include "config/EditedCopyMerge.h"

#include "device/kalder/ButtonConfiguration.h"
#include "device/kalder/DeviceConfiguration.h"
#include "device/kalder/KalderButton.h"
#include "device/kalder/KalderWritePlan.h"

#include <QHash>

#include <algorithm>
#include <functional>

namespace {

const QLatin1String kName("name");
const QLatin1String kType("type");
const QLatin1String kTracks("tracks");
const QLatin1String kTracksNum("tracksNum");

// Where a pad sits; never the user's to change.
bool isPadPlacement(const QString& key)
{
    static const QSet<QString> placement { QStringLiteral("index"), QStringLiteral("bank"),
        QStringLiteral("button"), QStringLiteral("logicalPosition") };
    return placement.contains(key);
}

using Pinned = std::function<bool(const QString& path)>;

QString pathOf(const QString& parent, const QString& key)
{
    return parent.isEmpty() ? key : parent + QLatin1Char('/') + key;
}

// The user's value where they changed (or an import pinned) it, the unit's
// elsewhere, leaf by leaf; a leaf the unit changed too, to another value, is a
// conflict. A leaf the copy does not hold is the unit's.
QJsonValue mergeValue(const QString& path, const QJsonValue& before, const QJsonValue& unit,
    const QJsonValue& mine, const Pinned& pinned, bool* conflict)
{
    if (mine.isUndefined())
        return unit;
    const bool pinnedHere = pinned && pinned(path);
    if (!pinnedHere && mine.isObject() && unit.isObject()) {
        const QJsonObject m = mine.toObject();
        const QJsonObject u = unit.toObject();
        const QJsonObject b = before.toObject();
        QJsonObject result = u;
        for (auto it = m.begin(); it != m.end(); ++it) {
            result.insert(it.key(),
                mergeValue(pathOf(path, it.key()), b.value(it.key()), u.value(it.key()), it.value(), pinned,
                    conflict));
        }
        return result;
    }
    if (!pinnedHere && mine.isArray() && unit.isArray() && mine.toArray().size() == unit.toArray().size()) {
        const QJsonArray m = mine.toArray();
        const QJsonArray u = unit.toArray();
        const QJsonArray b = before.toArray();
        QJsonArray result;
        for (qsizetype i = 0; i < m.size(); ++i) {
            result.append(mergeValue(pathOf(path, QString::number(i)), i < b.size() ? b.at(i) : QJsonValue(),
                u.at(i), m.at(i), pinned, conflict));
        }
        return result;
    }
    if (!pinnedHere && mine == before)
        return unit;
    if (conflict && unit != before && unit != mine)
        *conflict = true;
    return mine;
}

void collectLeaves(const QString& path, const QJsonValue& value, EditedCopyMerge::FieldPaths* paths)
{
    if (value.isObject()) {
        const QJsonObject object = value.toObject();
        for (auto it = object.begin(); it != object.end(); ++it)
            collectLeaves(pathOf(path, it.key()), it.value(), paths);
    } else if (value.isArray()) {
        const QJsonArray array = value.toArray();
        for (qsizetype i = 0; i < array.size(); ++i)
            collectLeaves(pathOf(path, QString::number(i)), array.at(i), paths);
    } else {
        paths->insert(path);
    }
}

QJsonValue overlay(const QJsonValue& onto, const QJsonValue& from)
{
    if (from.isObject() && onto.isObject()) {
        QJsonObject result = onto.toObject();
        const QJsonObject f = from.toObject();
        for (auto it = f.begin(); it != f.end(); ++it)
            result.insert(it.key(), overlay(result.value(it.key()), it.value()));
        return result;
    }
    if (from.isArray() && onto.isArray()) {
        QJsonArray result = onto.toArray();
        const QJsonArray f = from.toArray();
        for (qsizetype i = 0; i < f.size(); ++i) {
            if (i < result.size())
                result[i] = overlay(result.at(i), f.at(i));
            else
                result.append(f.at(i));
        }
        return result;
    }
    return from;
}

QList<QJsonObject> objectsOf(const QJsonArray& array)
{
    QList<QJsonObject> objects;
    objects.reserve(array.size());
    for (const QJsonValue& value : array)
        objects.append(value.toObject());
    return objects;
}

QList<int> matchWith(const QList<QJsonObject>& from, const QList<QJsonObject>& to, QList<int> matched,
    const std::function<bool(const QJsonObject&, const QJsonObject&)>& same)
{
    QList<bool> taken(to.size(), false);
    for (int j : std::as_const(matched)) {
        if (j >= 0)
            taken[j] = true;
    }
    for (qsizetype i = 0; i < from.size(); ++i) {
        if (matched.at(i) >= 0)
            continue;
        for (qsizetype j = 0; j < to.size(); ++j) {
            if (!taken.at(j) && same(from.at(i), to.at(j))) {
                matched[i] = int(j);
                taken[j] = true;
                break;
            }
        }
    }
    return matched;
}

// Equal entries by their text: one hash look-up each, not a comparison with every other.
// Where nothing was added or removed, an entry still at its place is that one,
// so of two equal entries each keeps what was changed on it; the others pair up
// in order.
QList<int> matchEqualObjects(const QList<QJsonObject>& from, const QList<QJsonObject>& to)
{
    QList<int> matched(from.size(), -1);
    QList<bool> taken(to.size(), false);
    if (from.size() == to.size()) {
        for (qsizetype i = 0; i < from.size(); ++i) {
            if (from.at(i) == to.at(i)) {
                matched[i] = int(i);
                taken[i] = true;
            }
        }
    }
    // Hashing a full unit's setlists costs more than the rest of the match.
    if (!matched.contains(-1))
        return matched;
    QHash<QJsonObject, QList<int>> places;
    for (qsizetype j = to.size() - 1; j >= 0; --j) {
        if (!taken.at(j))
            places[to.at(j)].append(int(j));
    }
    for (qsizetype i = 0; i < from.size(); ++i) {
        if (matched.at(i) >= 0)
            continue;
        auto it = places.find(from.at(i));
        if (it != places.end() && !it->isEmpty())
            matched[i] = it->takeLast();
    }
    return matched;
}

// How many tracks two setlists hold alike, each track counted once.
int sharedTracks(const QJsonObject& a, const QJsonObject& b)
{
    const QList<QJsonObject> ta = objectsOf(a.value(kTracks).toArray());
    const QList<QJsonObject> tb = objectsOf(b.value(kTracks).toArray());
    int shared = 0;
    for (int j : matchEqualObjects(ta, tb))
        shared += j >= 0 ? 1 : 0;
    return shared;
}

// Of the unit's tracks no other track claimed, the one most like `track`: the
// same track with some of its fields changed. -1 when none shares a field.
int likeliestTrack(const QJsonObject& track, const QList<QJsonObject>& unit, const QList<bool>& claimed)
{
    int best = -1;
    int bestShared = 0;
    for (qsizetype j = 0; j < unit.size(); ++j) {
        if (claimed.at(j))
            continue;
        int shared = 0;
        for (auto it = track.begin(); it != track.end(); ++it)
            shared += unit.at(j).value(it.key()) == it.value() ? 1 : 0;
        if (shared * 2 > bestShared * 2 && shared * 2 >= track.size()) {
            best = int(j);
            bestShared = shared;
        }
    }
    return best;
}

bool ascending(const QList<int>& values)
{
    return std::is_sorted(values.begin(), values.end());
}

} // namespace

namespace EditedCopyMerge {

FieldPaths leafPaths(const QJsonObject& record)
{
    FieldPaths paths;
    collectLeaves(QString(), record, &paths);
    return paths;
}

QJsonObject overlayLeaves(const QJsonObject& onto, const QJsonObject& from)
{
    return overlay(onto, from).toObject();
}

QJsonObject padFields(const QJsonObject& pad)
{
    QJsonObject fields = pad;
    for (auto it = fields.begin(); it != fields.end();)
        it = isPadPlacement(it.key()) ? fields.erase(it) : it + 1;
    return fields;
}

QJsonObject mergePad(int index, const QJsonObject& oldBase, const QJsonObject& newBase, const QJsonObject& copy,
    const FieldPaths& pinned, bool oldBaseRead, bool* conflict)
{
    if (!KalderWritePlan::isWrittenPad(index) || copy.isEmpty())
        return newBase;
    const Pinned isPinned = [&pinned](const QString& path) { return pinned.contains(path); };
    QJsonObject merged = newBase;
    for (auto it = copy.begin(); it != copy.end(); ++it) {
        if (isPadPlacement(it.key()))
            continue;
        merged.insert(it.key(),
            mergeValue(it.key(), oldBase.value(it.key()), newBase.value(it.key()), it.value(), isPinned,
                oldBaseRead ? conflict : nullptr));
    }
    return merged;
}

bool rebasePads(ButtonConfiguration& base, const ButtonConfiguration& unit, ButtonConfiguration& copy,
    const QHash<int, FieldPaths>& pinned, bool oldBaseRead, QList<int>* conflicts)
{
    // Pad by pad, and only where the unit's record differs from the base: the
    // merge of a field the unit did not change is the user's, so a read of the
    // full table costs a comparison per pad, not three JSON conversions.
    bool changed = false;
    const QList<const KalderButton*> unitPads = unit.buttons();
    for (qsizetype i = 0; i < unitPads.size(); ++i) {
        KalderButton* basePad = base.getButton(int(i));
        KalderButton* copyPad = copy.getButton(int(i));
        const KalderButton* unitPad = unitPads.at(i);
        if (!basePad || !copyPad || !unitPad)
            continue;
        if (unitPad->sameFields(*basePad)) {
            // The unit is never written at this position: its record is the unit's.
            if (!KalderWritePlan::isWrittenPad(int(i)) && !copyPad->sameFields(*basePad)) {
                copyPad->fromJson(basePad->toJson());
                changed = true;
            }
            continue;
        }
        if (!pinned.contains(int(i)) && copyPad->sameFields(*basePad)) {
            basePad->assignFields(*unitPad);
            copyPad->assignFields(*unitPad);
            changed = true;
            continue;
        }
        const QJsonObject edited = copyPad->toJson();
        bool conflict = false;
        const QJsonObject merged = mergePad(int(i), basePad->toJson(), unitPad->toJson(), edited,
            pinned.value(int(i)), oldBaseRead, &conflict);
        basePad->assignFields(*unitPad);
        if (conflict && conflicts)
            conflicts->append(int(i));
        if (merged != edited) {
            copyPad->fromJson(merged);
            changed = true;
        }
    }
    return changed;
}

ConfigResult mergeConfig(const QJsonObject& oldBase, const QJsonObject& newBase, const QJsonObject& copy,
    const QSet<QString>& pinned, bool oldBaseRead)
{
    ConfigResult result { newBase, {} };
    for (const QString& key : DeviceConfiguration::writtenKeys()) {
        if (!copy.contains(key))
            continue;
        bool conflict = false;
        const bool pinnedKey = pinned.contains(key);
        result.config.insert(key,
            mergeValue(key, oldBase.value(key), newBase.value(key), copy.value(key),
                [pinnedKey](const QString&) { return pinnedKey; }, oldBaseRead ? &conflict : nullptr));
        if (conflict)
            result.conflicts.append(key);
    }
    return result;
}

QList<int> matchSetlists(const QJsonArray& fromArray, const QJsonArray& toArray)
{
    const QList<QJsonObject> from = objectsOf(fromArray);
    const QList<QJsonObject> to = objectsOf(toArray);
    QList<int> matched = matchEqualObjects(from, to);
    // Renamed on one side: the same tracks.
    matched = matchWith(from, to, matched, [](const QJsonObject& a, const QJsonObject& b) {
        return a.value(kType) == b.value(kType) && a.value(kTracks) == b.value(kTracks);
    });
    // Its tracks changed: the same name.
    matched = matchWith(from, to, matched,
        [](const QJsonObject& a, const QJsonObject& b) { return a.value(kName) == b.value(kName); });
    // Renamed and some tracks changed: most of its tracks are still there.
    return matchWith(from, to, matched, [](const QJsonObject& a, const QJsonObject& b) {
        const qsizetype larger = qMax(a.value(kTracks).toArray().size(), b.value(kTracks).toArray().size());
        return sharedTracks(a, b) * 2 > larger;
    });
}

QJsonObject mergeSetlist(
    const QJsonObject& oldBase, const QJsonObject& newBase, const QJsonObject& copy, bool* conflict)
{
    QJsonObject result = newBase;
    for (const QLatin1String key : { kName, kType }) {
        if (copy.contains(key))
            result.insert(key, mergeValue(key, oldBase.value(key), newBase.value(key), copy.value(key), {}, conflict));
    }
    const QJsonArray beforeArray = oldBase.value(kTracks).toArray();
    const QJsonArray unitArray = newBase.value(kTracks).toArray();
    const QJsonArray mineArray = copy.value(kTracks).toArray();
    QJsonArray tracks = unitArray;
    if (mineArray == beforeArray) {
        // the unit's tracks
    } else if (unitArray == beforeArray) {
        tracks = mineArray;
    } else if (mineArray.size() == beforeArray.size()) {
        // Both changed: the user's track edits go to the tracks they were made on,
        // field by field where the unit changed that track too.
        const QList<QJsonObject> before = objectsOf(beforeArray);
        const QList<QJsonObject> unit = objectsOf(unitArray);
        const QList<QJsonObject> mine = objectsOf(mineArray);
        const QList<int> matched = matchEqualObjects(before, unit);
        QList<bool> claimed(unit.size(), false);
        for (int j : matched) {
            if (j >= 0)
                claimed[j] = true;
        }
        for (qsizetype t = 0; t < mine.size(); ++t) {
            if (mine.at(t) == before.at(t))
                continue;
            if (matched.at(t) >= 0) {
                tracks[matched.at(t)] = mine.at(t);
                continue;
            }
            const int j = likeliestTrack(before.at(t), unit, claimed);
            if (j < 0) {
                // The unit dropped the track the user changed.
                if (conflict)
                    *conflict = true;
                tracks.append(mine.at(t));
                continue;
            }
            claimed[j] = true;
            tracks[j] = mergeValue(QString(), before.at(t), unit.at(j), mine.at(t), {}, conflict);
        }
    } else {
        // The user added or removed tracks and the unit changed them: the user's list.
        if (conflict)
            *conflict = true;
        tracks = mineArray;
    }
    result.insert(kTracks, tracks);
    result.insert(kTracksNum, int(tracks.size()));
    return result;
}

SetlistsResult mergeSetlists(const QJsonArray& oldBase, const QJsonArray& newBase,
    const QList<CopySetlist>& copy, bool oldBaseRead, int maxSetlists)
{
    const QList<int> matched = matchSetlists(oldBase, newBase);
    QHash<int, int> baseOf; // new base index -> old base index
    for (qsizetype i = 0; i < matched.size(); ++i) {
        if (matched.at(i) >= 0)
            baseOf.insert(matched.at(i), int(i));
    }
    QHash<int, int> copyOf; // old base index -> copy position
    QList<int> copyOrigins;
    for (qsizetype p = 0; p < copy.size(); ++p) {
        if (copy.at(p).origin >= 0 && copy.at(p).origin < oldBase.size() && !copyOf.contains(copy.at(p).origin)) {
            copyOf.insert(copy.at(p).origin, int(p));
            copyOrigins.append(copy.at(p).origin);
        }
    }
    bool conflict = false;
    bool* const noteConflict = oldBaseRead ? &conflict : nullptr;

    struct Item
    {
        QJsonObject setlist;
        int origin;
        int copyPosition;
    };
    QList<Item> items;
    QList<int> unitAdded; // what the unit added (its index there), not yet taken by a setlist of the user's
    for (qsizetype j = 0; j < newBase.size(); ++j) {
        const QJsonObject unit = newBase.at(j).toObject();
        const int i = baseOf.value(int(j), -1);
        if (i < 0) {
            unitAdded.append(int(j));
            items.append({ unit, int(j), -1 }); // the unit added it
            continue;
        }
        const int p = copyOf.value(i, -1);
        if (p < 0) {
            // The user removed it; a unit that changed it meanwhile is a conflict.
            if (noteConflict && unit != oldBase.at(i).toObject())
                conflict = true;
            continue;
        }
        const QJsonObject mine = copy.at(p).setlist;
        const QJsonObject before = oldBase.at(i).toObject();
        items.append({ mine == before ? unit : mergeSetlist(before, unit, mine, noteConflict), int(j), p });
    }

    // What the unit no longer has: kept only where the user changed it, and
    // what the user added, each beside its neighbour in the copy.
    auto positionOf = [&items](int copyPosition) {
        for (qsizetype k = 0; k < items.size(); ++k) {
            if (items.at(k).copyPosition == copyPosition)
                return int(k);
        }
        return -1;
    };
    for (qsizetype p = 0; p < copy.size(); ++p) {
        if (positionOf(int(p)) >= 0)
            continue;
        const CopySetlist& entry = copy.at(p);
        const bool fromBase = entry.origin >= 0 && entry.origin < oldBase.size() && copyOf.value(entry.origin) == p;
        if (fromBase) {
            if (entry.setlist == oldBase.at(entry.origin).toObject())
                continue; // the unit removed it and the user never touched it
            if (noteConflict)
                conflict = true;
        } else {
            // Both sides added the same setlist: it is there once.
            const auto twin = std::find_if(unitAdded.begin(), unitAdded.end(),
                [&](int j) { return newBase.at(j).toObject() == entry.setlist; });
            if (twin != unitAdded.end()) {
                for (Item& item : items) {
                    if (item.origin == *twin)
                        item.copyPosition = int(p);
                }
                unitAdded.erase(twin);
                continue;
            }
        }
        int at = -1;
        for (qsizetype q = p - 1; q >= 0 && at < 0; --q) {
            if (const int k = positionOf(int(q)); k >= 0)
                at = k + 1;
        }
        for (qsizetype q = p + 1; q < copy.size() && at < 0; ++q) {
            if (const int k = positionOf(int(q)); k >= 0)
                at = k;
        }
        if (at < 0)
            at = int(items.size());
        items.insert(at, { entry.setlist, -1, int(p) });
    }

    // The user's own order of their setlists, where they moved any.
    if (!ascending(copyOrigins)) {
        QList<int> places;
        QList<Item> mine;
        for (qsizetype k = 0; k < items.size(); ++k) {
            if (items.at(k).copyPosition >= 0) {
                places.append(int(k));
                mine.append(items.at(k));
            }
        }
        std::stable_sort(mine.begin(), mine.end(),
            [](const Item& a, const Item& b) { return a.copyPosition < b.copyPosition; });
        for (qsizetype s = 0; s < places.size(); ++s)
            items[places.at(s)] = mine.at(s);
    }

    // Every setlist the unit holds stays; of the user's own, those that still fit.
    qsizetype room = maxSetlists;
    for (const Item& item : std::as_const(items))
        room -= item.origin >= 0 ? 1 : 0;
    SetlistsResult result;
    for (const Item& item : std::as_const(items)) {
        if (item.origin < 0 && room <= 0) {
            result.unkept.append(item.setlist);
            continue;
        }
        room -= item.origin < 0 ? 1 : 0;
        result.setlists.append(item.setlist);
        result.origins.append(item.origin);
    }
    result.conflict = conflict || !result.unkept.isEmpty();
    return result;
}

} // namespace EditedCopyMerge
