/*
 * Presents a setlist and its tracks to views, read live from the record. Tracks are wrapped one by
 * one when asked for, and the wrapper of a track belongs to the track record, not to this object.
 * A track that is deleted therefore takes its wrapper with it.
 */
#pragma once

#include "device/kalder/KalderSetlist.h"
#include "device/kalder/ReadOnlyTrack.h"
#include "device/kalder/ReadOnlyView.h"

// A setlist as the views show the unit's data (see ReadOnlyView).
class ReadOnlySetlist : public QObject
{
    Q_OBJECT
    Q_PROPERTY(QString name READ name NOTIFY nameChanged)
    Q_PROPERTY(KalderDataEnums::SetListType type READ type NOTIFY typeChanged)
    Q_PROPERTY(int trackCount READ trackCount NOTIFY trackCountChanged)
    Q_PROPERTY(QList<ReadOnlyTrack*> tracks READ tracks NOTIFY tracksChanged)
    Q_PROPERTY(QString formattedTotalDuration READ formattedTotalDuration NOTIFY tracksChanged)

public:
    static ReadOnlySetlist* of(const KalderSetlist* setlist)
    {
        return ReadOnlyView::of<ReadOnlySetlist>(setlist);
    }

    QString name() const { return m_setlist->name(); }
    KalderDataEnums::SetListType type() const { return m_setlist->type(); }
    int trackCount() const { return m_setlist->trackCount(); }
    // Callers should ask again after tracksChanged instead of keeping the list, as its pointers
    // live no longer than the tracks.
    QList<ReadOnlyTrack*> tracks() const { return ReadOnlyView::of<ReadOnlyTrack>(m_setlist->tracks()); }
    QString formattedTotalDuration() const { return m_setlist->formattedTotalDuration(); }

    Q_INVOKABLE ReadOnlyTrack* getTrack(int index) const
    {
        // A null track passes through as null.
        return ReadOnlyTrack::of(m_setlist->getTrack(index));
    }

signals:
    void nameChanged();
    void typeChanged();
    void trackCountChanged();
    void tracksChanged();

private:
    template <typename View, typename Record> friend View* ReadOnlyView::of(const Record*);
    ReadOnlySetlist(const KalderSetlist* setlist, QObject* owner);

    const KalderSetlist* m_setlist;
};
