/*
 * Presents the setlists of a SetlistDatabase as rows of a Qt list model. The model keeps no copy:
 * rowCount() and data() ask the database at each call, so its signals only have to trigger a reset
 * or a count notice. One database is watched at a time, and without one the model is empty.
 */
#include "config/SetlistListModel.h"

SetlistListModel::SetlistListModel(QObject* parent)
    : QAbstractListModel(parent)
{
}

void SetlistListModel::setDatabase(SetlistDatabase* database)
{
    if (database == m_database.data())
        return;
    if (m_database)
        disconnect(m_database, nullptr, this, nullptr);
    beginResetModel();
    m_database = database;
    endResetModel();
    if (m_database) {
        connect(m_database, &SetlistDatabase::setlistsChanged, this, &SetlistListModel::onSetlistsChanged);
        connect(m_database, &SetlistDatabase::countChanged, this, &SetlistListModel::onCountChanged);
    }
    emit databaseChanged();
    emit countChanged();
}

KalderSetlist* SetlistListModel::getSetlist(int index) const
{
    return m_database ? m_database->getSetlist(index) : nullptr;
}

int SetlistListModel::rowCount(const QModelIndex& parent) const
{
    // A valid parent means a view asks for the children of a row; a flat list has none and must
    // answer 0.
    if (parent.isValid() || !m_database)
        return 0;
    return m_database->count();
}

QVariant SetlistListModel::data(const QModelIndex& index, int role) const
{
    if (!index.isValid() || !m_database)
        return {};
    KalderSetlist* setlist = m_database->getSetlist(index.row());
    if (!setlist)
        return {};
    switch (role) {
    case NameRole:
        return setlist->name();
    case TypeRole:
        return int(setlist->type());
    case TrackCountRole:
        return setlist->trackCount();
    case SetlistRole:
        return QVariant::fromValue(setlist);
    default:
        return {};
    }
}

QHash<int, QByteArray> SetlistListModel::roleNames() const
{
    return { { NameRole, "name" }, { TypeRole, "type" }, { TrackCountRole, "trackCount" },
        { SetlistRole, "setlist" } };
}

void SetlistListModel::onSetlistsChanged()
{
    // An empty reset is enough, since no rows are stored here: views drop their indexes and ask
    // again.
    beginResetModel();
    endResetModel();
}

void SetlistListModel::onCountChanged()
{
    emit countChanged();
}
