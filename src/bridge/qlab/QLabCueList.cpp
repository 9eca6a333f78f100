/*
 * Holds the cue lists of one workspace as parsed from QLab's reply and answers searches across
 * them. Each cue list is itself a QLabCue, so most searches go through the lists in order and hand
 * over to the tree search of each one. The first list with a match wins when an id or number
 * occurs twice.
 */
#include "QLabCueList.h"

#include <QJsonArray>

namespace {
const QString kStatus = QStringLiteral("status");
const QString kWorkspaceId = QStringLiteral("workspace_id");
const QString kData = QStringLiteral("data");
const QString kOk = QStringLiteral("ok");
constexpr int kRuleWidth = 37;
} // namespace

QLabCueList::QLabCueList(const QJsonObject& json)
{
    fromJson(json);
}

// Replaces the whole content. A reply without a text "status" leaves status empty, not
// kUnknownStatus.
void QLabCueList::fromJson(const QJsonObject& json)
{
    const QJsonValue s = json.value(kStatus);
    status = s.isString() ? s.toString() : QString();
    const QJsonValue w = json.value(kWorkspaceId);
    workspaceId = w.isString() ? w.toString() : QString();
    cueLists.clear();
    const QJsonArray data = json.value(kData).toArray();
    for (const QJsonValue& element : data) {
        if (!element.isObject())
            continue;
        QLabCue list(element.toObject());
        // Same rule as for children in QLabCue::fromJson: a list without an id is dropped with all
        // its cues.
        if (!list.uniqueID.isEmpty())
            cueLists.append(std::move(list));
    }
}

QJsonObject QLabCueList::toJson() const
{
    QJsonArray data;
    for (const QLabCue& list : cueLists)
        data.append(list.toJson());
    return QJsonObject { { kStatus, status }, { kWorkspaceId, workspaceId }, { kData, data } };
}

const QLabCue* QLabCueList::findCueByID(const QString& id) const
{
    for (const QLabCue& list : cueLists)
        if (const QLabCue* found = list.findCueByID(id))
            return found;
    return nullptr;
}

// Tests each list through const access and takes the non-const path only for the one that matches,
// so a miss detaches nothing.
QLabCue* QLabCueList::findCueByID(const QString& id)
{
    for (qsizetype i = 0; i < cueLists.size(); ++i)
        if (std::as_const(cueLists).at(i).findCueByID(id))
            return cueLists[i].findCueByID(id);
    return nullptr;
}

const QLabCue* QLabCueList::findCueByNumber(const QString& number) const
{
    for (const QLabCue& list : cueLists)
        if (const QLabCue* found = list.findCueByNumber(number))
            return found;
    return nullptr;
}

// Does not descend: a cue inside a group gives null, and so does the id of a top-level cue list.
const QLabCue* QLabCueList::getCueListContaining(const QString& cueId) const
{
    for (const QLabCue& list : cueLists)
        for (const QLabCue& cue : list.children)
            if (cue.uniqueID == cueId)
                return &list;
    return nullptr;
}

const QLabCue* QLabCueList::getAdjacentCueList(const QString& cueListId, int offset) const
{
    for (qsizetype i = 0; i < cueLists.size(); ++i) {
        if (cueLists.at(i).uniqueID != cueListId)
            continue;
        // In three lists, offset 1 from the last one gives 2 + 1 = 3, which is out of range and
        // returns null. Offset 0 gives the list itself.
        const qsizetype target = i + offset;
        return target >= 0 && target < cueLists.size() ? &cueLists.at(target) : nullptr;
    }
    return nullptr;
}

QList<const QLabCue*> QLabCueList::getAllCues() const
{
    QList<const QLabCue*> all;
    for (const QLabCue& list : cueLists)
        all += list.getAllCues();
    return all;
}

// Back to the default constructed state, with a status that printHierarchy does not accept.
void QLabCueList::clear()
{
    workspaceId.clear();
    status = kUnknownStatus;
    cueLists.clear();
}

void QLabCueList::printHierarchy() const
{
    // Any status other than "ok" counts as no data, even if lists were parsed.
    if (status != kOk || cueLists.isEmpty()) {
        qCDebug(catQlabCue) << "Invalid cue list data";
        return;
    }
    qCDebug(catQlabCue) << "=== QLab Workspace:" << workspaceId << "===";
    qCDebug(catQlabCue) << "Status:" << status;
    qCDebug(catQlabCue) << "";
    const QString rule(kRuleWidth, QChar(0x2500));
    for (const QLabCue& list : cueLists) {
        qCDebug(catQlabCue) << "Cue List:" << list.listName << "name" << list.name << "disp"
                            << list.displayName << "[" << list.uniqueID << "]";
        qCDebug(catQlabCue).noquote() << rule;
        // Starts at depth 1, so the cues stand two spaces in from their list's heading.
        for (const QLabCue& cue : list.children)
            cue.printHierarchy(1);
        qCDebug(catQlabCue) << "";
    }
}
