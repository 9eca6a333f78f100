#pragma once

#include "bridge/qlab/QLabCue.h"

#include <QMetaType>

// A workspace's cue lists as QLab's cue-lists reply gives them, with the reply's
// status and workspace id. The pointers the searches return point into this
// value and stay valid until it changes.
class QLabCueList
{
public:
    static inline const QString kUnknownStatus = QStringLiteral("unknown");

    QLabCueList() = default;
    explicit QLabCueList(const QJsonObject& json);

    void fromJson(const QJsonObject& json);
    QJsonObject toJson() const;

    const QLabCue* findCueByID(const QString& id) const;
    QLabCue* findCueByID(const QString& id);
    const QLabCue* findCueByNumber(const QString& number) const;
    // The cue list one of whose direct children has that id.
    const QLabCue* getCueListContaining(const QString& cueId) const;
    // The cue list `offset` places from the one with that id; no wrap-around.
    const QLabCue* getAdjacentCueList(const QString& cueListId, int offset) const;
    QList<const QLabCue*> getAllCues() const;
    void clear();
    void printHierarchy() const;

    QString workspaceId;
    QString status = kUnknownStatus;
    QList<QLabCue> cueLists;
};

Q_DECLARE_METATYPE(QLabCueList)
