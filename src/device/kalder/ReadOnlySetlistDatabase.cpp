/*
 * Relays the database's signals to its read-only object in the order the database sends them.
 */
#include "device/kalder/ReadOnlySetlistDatabase.h"

ReadOnlySetlistDatabase::ReadOnlySetlistDatabase(const SetlistDatabase* database, QObject* owner)
    : QObject(owner)
    , m_database(database)
{
    connect(database, &SetlistDatabase::countChanged, this, &ReadOnlySetlistDatabase::countChanged);
    connect(database, &SetlistDatabase::selectedSetlistChanged, this,
        &ReadOnlySetlistDatabase::selectedSetlistChanged);
    connect(database, &SetlistDatabase::selectedTrackChanged, this,
        &ReadOnlySetlistDatabase::selectedTrackChanged);
    // The database also sends this when the name, type, track count or tracks of a setlist it
    // holds change, not just when the list itself does.
    connect(database, &SetlistDatabase::setlistsChanged, this, &ReadOnlySetlistDatabase::setlistsChanged);
    connect(database, &SetlistDatabase::currentSetlistChanged, this,
        &ReadOnlySetlistDatabase::currentSetlistChanged);
}
