#pragma once

#include <QJsonObject>
#include <QList>
#include <QLoggingCategory>
#include <QString>

Q_DECLARE_LOGGING_CATEGORY(catQlabCue)

// One node of a QLab workspace: a cue list or a cue, with its children. A plain
// value; the child list is shared until one copy changes it.
class QLabCue
{
public:
    QLabCue() = default;
    explicit QLabCue(const QJsonObject& json);

    // Replaces every field; children without a "uniqueID" are dropped with their subtree.
    void fromJson(const QJsonObject& json);
    QJsonObject toJson() const;
    void addChild(const QLabCue& cue) { children.append(cue); }

    // "#rrggbb" for a QLab colour name (trimmed, any case); "#000000" for anything else.
    static QString colorNameToHex(const QString& name);
    QString colorHex() const { return colorNameToHex(colorName); }

    // Depth first, this cue before its children, first match wins.
    const QLabCue* findCueByID(const QString& id) const;
    QLabCue* findCueByID(const QString& id);
    // An empty number never matches.
    const QLabCue* findCueByNumber(const QString& number) const;
    QList<const QLabCue*> getAllCues() const;
    void printHierarchy(int depth) const;

    QString uniqueID;
    QString number;
    QString name;
    QString displayName;
    QString listName;
    QString type;
    QString colorName;
    bool flagged = false;
    bool armed = false;
    QList<QLabCue> children;

private:
    void collectAll(QList<const QLabCue*>& out) const;
};
