/*
 * Shows the setlists and the current selection to views, without operations to change either.
 * Reads go to the database at the time of the call, and setlists leave it wrapped as read-only
 * objects. When the database replaces its content, the old setlists are deleted together with
 * their wrappers.
 */
#pragma once

#include "device/kalder/ReadOnlySetlist.h"
#include "device/kalder/ReadOnlyView.h"
#include "device/kalder/SetlistDatabase.h"

// The setlists as the views show the unit's data (see ReadOnlyView).
class ReadOnlySetlistDatabase : public QObject
{
    Q_OBJECT
    Q_PROPERTY(int count READ count NOTIFY countChanged)
    Q_PROPERTY(int selectedSetlist READ selectedSetlist NOTIFY selectedSetlistChanged)
    Q_PROPERTY(int selectedTrack READ selectedTrack NOTIFY selectedTrackChanged)
    Q_PROPERTY(QList<ReadOnlySetlist*> setlists READ setlists NOTIFY setlistsChanged)
    Q_PROPERTY(ReadOnlySetlist* currentSetlist READ currentSetlist NOTIFY currentSetlistChanged)

public:
    static ReadOnlySetlistDatabase* of(const SetlistDatabase* database)
    {
        return ReadOnlyView::of<ReadOnlySetlistDatabase>(database);
    }

    int count() const { return m_database->count(); }
    int selectedSetlist() const { return m_database->selectedSetlist(); }
    int selectedTrack() const { return m_database->selectedTrack(); }
    QList<ReadOnlySetlist*> setlists() const
    {
        // After a replacement these are different objects, so pointers from an earlier call must
        // be dropped when setlistsChanged arrives.
        return ReadOnlyView::of<ReadOnlySetlist>(m_database->setlists());
    }
    // Null when the database has no current setlist to give, so a view must be ready for that.
    ReadOnlySetlist* currentSetlist() const { return ReadOnlySetlist::of(m_database->currentSetlist()); }

    Q_INVOKABLE ReadOnlySetlist* getSetlist(int index) const
    {
        return ReadOnlySetlist::of(m_database->getSetlist(index));
    }

signals:
    void countChanged();
    void selectedSetlistChanged();
    void selectedTrackChanged();
    void setlistsChanged();
    void currentSetlistChanged();

private:
    template <typename View, typename Record> friend View* ReadOnlyView::of(const Record*);
    ReadOnlySetlistDatabase(const SetlistDatabase* database, QObject* owner);

    const SetlistDatabase* m_database;
};
