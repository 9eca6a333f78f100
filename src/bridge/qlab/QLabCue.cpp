/*
 * Converts QLab's JSON for a cue into a tree of QLabCue values and back, and searches that tree.
 * Reading and writing both recurse through the "cues" array, so one call handles a whole subtree.
 * The searches return pointers into the tree itself, which a change to a child list above the cue
 * can invalidate. Colour names are turned into hex values on request and are not stored that way.
 */
#include "QLabCue.h"

#include <QHash>
#include <QJsonArray>

Q_LOGGING_CATEGORY(catQlabCue, "bridge.qlab.cue")

namespace {
// toJson writes the same keys that fromJson reads, so a cue survives a round trip.
const QString kUniqueId = QStringLiteral("uniqueID");
const QString kNumber = QStringLiteral("number");
const QString kName = QStringLiteral("name");
const QString kDisplayName = QStringLiteral("displayName");
const QString kListName = QStringLiteral("listName");
const QString kType = QStringLiteral("type");
const QString kColorName = QStringLiteral("colorName");
const QString kFlagged = QStringLiteral("flagged");
const QString kArmed = QStringLiteral("armed");
const QString kCues = QStringLiteral("cues");
// Stands for "none" as well as for a name the table lacks, so the two cannot be told apart by the
// hex value.
const QString kNoColor = QStringLiteral("#000000");

// Built once on the first call. The keys must stay lower case, because colorNameToHex lowers the
// name before it looks it up.
const QHash<QString, QString>& colorTable()
{
    static const QHash<QString, QString> table {
        { QStringLiteral("berry"), QStringLiteral("#8b1a4a") },
        { QStringLiteral("blue"), QStringLiteral("#3b83bd") },
        { QStringLiteral("crimson"), QStringLiteral("#c1121f") },
        { QStringLiteral("cyan"), QStringLiteral("#0096b4") },
        { QStringLiteral("forest"), QStringLiteral("#2d6a4f") },
        { QStringLiteral("gray"), QStringLiteral("#8c8c8c") },
        { QStringLiteral("green"), QStringLiteral("#4caf50") },
        { QStringLiteral("hot pink"), QStringLiteral("#e86ea0") },
        { QStringLiteral("indigo"), QStringLiteral("#3730a3") },
        { QStringLiteral("lavender"), QStringLiteral("#b09fcc") },
        { QStringLiteral("magenta"), QStringLiteral("#c84b9b") },
        { QStringLiteral("midnight"), QStringLiteral("#1a1a5e") },
        { QStringLiteral("olive"), QStringLiteral("#6b7217") },
        { QStringLiteral("orange"), QStringLiteral("#f4a63b") },
        { QStringLiteral("peach"), QStringLiteral("#ffb380") },
        { QStringLiteral("plum"), QStringLiteral("#8e4585") },
        { QStringLiteral("purple"), QStringLiteral("#9b5fb5") },
        { QStringLiteral("red"), QStringLiteral("#e8544b") },
        { QStringLiteral("sky blue"), QStringLiteral("#7ec8e3") },
        { QStringLiteral("yellow"), QStringLiteral("#f7d862") },
        { QStringLiteral("none"), kNoColor },
    };
    return table;
}

// Gives an empty string for a missing key and for a value of another type: a number 12 does not
// become "12".
QString text(const QJsonObject& json, const QString& key)
{
    const QJsonValue v = json.value(key);
    return v.isString() ? v.toString() : QString();
}
} // namespace

QLabCue::QLabCue(const QJsonObject& json)
{
    fromJson(json);
}

void QLabCue::fromJson(const QJsonObject& json)
{
    uniqueID = text(json, kUniqueId);
    number = text(json, kNumber);
    name = text(json, kName);
    displayName = text(json, kDisplayName);
    listName = text(json, kListName);
    type = text(json, kType);
    colorName = text(json, kColorName);
    // Only a JSON true or false counts; a number 1 reads as false.
    flagged = json.value(kFlagged).toBool(false);
    armed = json.value(kArmed).toBool(false);
    // The object may have been filled before, and its old children would otherwise stay in front
    // of the new ones.
    children.clear();
    // A missing "cues", or one that is no array, reads as an empty array and makes the cue a leaf.
    const QJsonArray cues = json.value(kCues).toArray();
    for (const QJsonValue& element : cues) {
        if (!element.isObject())
            continue;
        QLabCue child(element.toObject());
        if (!child.uniqueID.isEmpty())
            children.append(std::move(child));
    }
}

// Writes each key even when its value is empty; a leaf gets an empty "cues" array.
QJsonObject QLabCue::toJson() const
{
    QJsonArray cues;
    for (const QLabCue& child : children)
        cues.append(child.toJson());
    return QJsonObject {
        { kUniqueId, uniqueID },
        { kNumber, number },
        { kName, name },
        { kDisplayName, displayName },
        { kListName, listName },
        { kType, type },
        { kColorName, colorName },
        { kFlagged, flagged },
        { kArmed, armed },
        { kCues, cues },
    };
}

// " Hot Pink " is trimmed and lowered to "hot pink" and gives "#e86ea0"; "teal" is not in the
// table and gives "#000000".
QString QLabCue::colorNameToHex(const QString& colorName)
{
    return colorTable().value(colorName.trimmed().toLower(), kNoColor);
}

// An empty id is not filtered out: it matches a cue whose own uniqueID is empty, such as a default
// constructed one.
const QLabCue* QLabCue::findCueByID(const QString& id) const
{
    if (uniqueID == id)
        return this;
    for (const QLabCue& child : children)
        if (const QLabCue* found = child.findCueByID(id))
            return found;
    return nullptr;
}

// Looks through the const overload first, so a miss copies nothing that is still shared with
// another QLabCue.
QLabCue* QLabCue::findCueByID(const QString& id)
{
    // Only detaches the child lists on the way to a match.
    const QLabCue* found = std::as_const(*this).findCueByID(id);
    if (!found)
        return nullptr;
    if (found == this)
        return this;
    // The non-const loop detaches this level's list, which the returned pointer needs. Siblings
    // without the match are only searched as const, so their own child lists stay shared.
    for (QLabCue& child : children)
        if (std::as_const(child).findCueByID(id))
            return child.findCueByID(id);
    return nullptr;
}

const QLabCue* QLabCue::findCueByNumber(const QString& wanted) const
{
    if (!number.isEmpty() && number == wanted)
        return this;
    for (const QLabCue& child : children)
        if (const QLabCue* found = child.findCueByNumber(wanted))
            return found;
    return nullptr;
}

// Lists this cue first and then each child with its subtree, in tree order. The pointers hold only
// as long as the tree is not changed.
QList<const QLabCue*> QLabCue::getAllCues() const
{
    QList<const QLabCue*> all;
    collectAll(all);
    return all;
}

void QLabCue::collectAll(QList<const QLabCue*>& out) const
{
    out.append(this);
    for (const QLabCue& child : children)
        child.collectAll(out);
}

// Indents by two spaces a level, so depth 2 starts at column 4. The label is the first text that
// is not empty out of displayName, listName and name.
void QLabCue::printHierarchy(int depth) const
{
    const QString indent(2 * depth, QLatin1Char(' '));
    const QString label = !displayName.isEmpty() ? displayName : !listName.isEmpty() ? listName : name;
    const QString idText = QStringLiteral(" [%1]").arg(uniqueID);
    if (!number.isEmpty())
        qCDebug(catQlabCue).noquote() << indent + number << label << idText;
    else
        qCDebug(catQlabCue).noquote() << indent + label << idText;
    for (const QLabCue& child : children)
        child.printHierarchy(depth + 1);
}
