/*
 * Connects a read-only setlist to its record, so that changes of the record's properties reach the
 * views.
 */
#include "device/kalder/ReadOnlySetlist.h"

ReadOnlySetlist::ReadOnlySetlist(const KalderSetlist* setlist, QObject* owner)
    : QObject(owner)
    , m_setlist(setlist)
{
    connect(setlist, &KalderSetlist::nameChanged, this, &ReadOnlySetlist::nameChanged);
    connect(setlist, &KalderSetlist::typeChanged, this, &ReadOnlySetlist::typeChanged);
    connect(setlist, &KalderSetlist::trackCountChanged, this, &ReadOnlySetlist::trackCountChanged);
    // This signal also refreshes the formatted total duration, which has none of its own.
    connect(setlist, &KalderSetlist::tracksChanged, this, &ReadOnlySetlist::tracksChanged);
}
