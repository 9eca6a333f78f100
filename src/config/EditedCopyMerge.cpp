#include "config/EditedCopyMerge.h"

#include "device/kalder/KalderButton.h"

#include <QHash>

#include <algorithm>
#include <functional>

namespace {

constexpr int kFirstWrittenPosition = 2; // PLAY, PREV, NEXT, STOP
constexpr int kLastWrittenPosition = 5;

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

// The field the user changed (or pinned) is taken from the copy; a field the
// unit changed too, to another value, is a conflict.
void takeField(const QString& key, const QJsonObject& oldBase, const QJsonObject& newBase,
    const QJsonObject& copy, bool pinned, QJsonObject* result, bool* conflict)
{
    if (!copy.contains(key))
        return;
    const QJsonValue mine = copy.value(key);
    if (!pinned && mine == oldBase.value(key))
        return;
    const QJsonValue unit = newBase.value(key);
    if (conflict && unit != oldBase.value(key) && unit != mine)
        *conflict = true;
    result->insert(key, mine);
}

QList<int> matchWith(const QJsonArray& from, const QJsonArray& to, QList<int> matched,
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
            if (!taken.at(j) && same(from.at(i).toObject(), to.at(j).toObject())) {
                matched[i] = int(j);
                taken[j] = true;
                break;
            }
        }
    }
    return matched;
}

bool ascending(const QList<int>& values)
{
    return std::is_sorted(values.begin(), values.end());
}

} // namespace

namespace EditedCopyMerge {

bool isWrittenPad(int index)
{
    const int position = index % KalderButton::ButtonsPerBank;
    return index >= 0 && position >= kFirstWrittenPosition && position <= kLastWrittenPosition;
}

const QStringList& writtenConfigKeys()
{
    static const QStringList keys { QStringLiteral("theme"), QStringLiteral("brightness"),
        QStringLiteral("altDisplay"), QStringLiteral("kalmode"), QStringLiteral("midiInActive"),
        QStringLiteral("showTrackNumber"), QStringLiteral("errorOnDuplicate"), QStringLiteral("bankIndex"),
        QStringLiteral("bankLock"), QStringLiteral("bankLockNumber"), QStringLiteral("loopCreate"),
        QStringLiteral("loopOnBeat") };
    return keys;
}

QJsonObject mergePad(int index, const QJsonObject& oldBase, const QJsonObject& newBase, const QJsonObject& copy,
    bool pinned, bool oldBaseRead, bool* conflict)
{
    if (!isWrittenPad(index) || copy.isEmpty())
        return newBase;
    QJsonObject merged = newBase;
    for (auto it = copy.begin(); it != copy.end(); ++it) {
        if (!isPadPlacement(it.key()))
            takeField(it.key(), oldBase, newBase, copy, pinned, &merged, oldBaseRead ? conflict : nullptr);
    }
    return merged;
}

PadsResult mergePads(const QJsonArray& oldBase, const QJsonArray& newBase, const QJsonArray& copy,
    const QSet<int>& pinned, bool oldBaseRead)
{
    PadsResult result;
    for (qsizetype i = 0; i < newBase.size(); ++i) {
        bool conflict = false;
        result.pads.append(mergePad(int(i), i < oldBase.size() ? oldBase.at(i).toObject() : QJsonObject(),
            newBase.at(i).toObject(), i < copy.size() ? copy.at(i).toObject() : QJsonObject(),
            pinned.contains(int(i)), oldBaseRead, &conflict));
        if (conflict)
            result.conflicts.append(int(i));
    }
    return result;
}

ConfigResult mergeConfig(const QJsonObject& oldBase, const QJsonObject& newBase, const QJsonObject& copy,
    const QSet<QString>& pinned, bool oldBaseRead)
{
    ConfigResult result { newBase, {} };
    for (const QString& key : writtenConfigKeys()) {
        bool conflict = false;
        takeField(
            key, oldBase, newBase, copy, pinned.contains(key), &result.config, oldBaseRead ? &conflict : nullptr);
        if (conflict)
            result.conflicts.append(key);
    }
    return result;
}

QList<int> matchEqual(const QJsonArray& from, const QJsonArray& to)
{
    return matchWith(from, to, QList<int>(from.size(), -1),
        [](const QJsonObject& a, const QJsonObject& b) { return a == b; });
}

QList<int> matchSetlists(const QJsonArray& from, const QJsonArray& to)
{
    QList<int> matched = matchEqual(from, to);
    // Renamed on one side: the same tracks.
    matched = matchWith(from, to, matched, [](const QJsonObject& a, const QJsonObject& b) {
        return a.value(kType) == b.value(kType) && a.value(kTracks) == b.value(kTracks);
    });
    // Its tracks changed: the same name.
    return matchWith(from, to, matched,
        [](const QJsonObject& a, const QJsonObject& b) { return a.value(kName) == b.value(kName); });
}

QJsonObject mergeSetlist(
    const QJsonObject& oldBase, const QJsonObject& newBase, const QJsonObject& copy, bool* conflict)
{
    QJsonObject result = newBase;
    takeField(kName, oldBase, newBase, copy, false, &result, conflict);
    takeField(kType, oldBase, newBase, copy, false, &result, conflict);
    const QJsonArray before = oldBase.value(kTracks).toArray();
    const QJsonArray unit = newBase.value(kTracks).toArray();
    const QJsonArray mine = copy.value(kTracks).toArray();
    QJsonArray tracks = unit;
    if (mine == before) {
        // the unit's tracks
    } else if (unit == before) {
        tracks = mine;
    } else if (mine.size() == before.size()) {
        // Both changed: the user's track edits go to the tracks they were made on.
        const QList<int> matched = matchEqual(before, unit);
        for (qsizetype t = 0; t < mine.size(); ++t) {
            if (mine.at(t) == before.at(t))
                continue;
            if (matched.at(t) >= 0) {
                tracks[matched.at(t)] = mine.at(t);
                continue;
            }
            // The unit changed or dropped that track too.
            if (conflict)
                *conflict = true;
            if (t < tracks.size()) {
                QJsonObject merged = unit.at(t).toObject();
                const QJsonObject old = before.at(t).toObject();
                const QJsonObject edited = mine.at(t).toObject();
                for (auto it = edited.begin(); it != edited.end(); ++it)
                    takeField(it.key(), old, merged, edited, false, &merged, nullptr);
                tracks[t] = merged;
            } else {
                tracks.append(mine.at(t));
            }
        }
    } else {
        // The user added or removed tracks and the unit changed them: the user's list.
        if (conflict)
            *conflict = true;
        tracks = mine;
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
    for (qsizetype j = 0; j < newBase.size(); ++j) {
        const QJsonObject unit = newBase.at(j).toObject();
        const int i = baseOf.value(int(j), -1);
        if (i < 0) {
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

    SetlistsResult result;
    for (const Item& item : std::as_const(items)) {
        if (result.setlists.size() >= maxSetlists) {
            conflict = true; // the unit holds no more: the rest cannot be kept
            break;
        }
        result.setlists.append(item.setlist);
        result.origins.append(item.origin);
    }
    result.conflict = conflict;
    return result;
}

} // namespace EditedCopyMerge
