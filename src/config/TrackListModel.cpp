/*
 * Feeds item views with the tracks of the current setlist, reading through to the setlist on each
 * call instead of caching. setSetlist() swaps the watched object inside a model reset and moves
 * the signal connections along; later track changes come back as full resets. A null or deleted
 * setlist reads as zero rows, because QPointer clears itself.
 */
#include "config/TrackListModel.h"

#include "device/kalder/KalderTrack.h"

TrackListModel::TrackListModel(QObject* parent)
    : QAbstractListModel(parent)
{
}

void TrackListModel::setSetlist(KalderSetlist* setlist)
{
    if (setlist == m_setlist.data())
        return;
    // Without this, a setlist no longer shown would still reset the model on its changes.
    if (m_setlist)
        disconnect(m_setlist, nullptr, this, nullptr);
    beginResetModel();
    m_setlist = setlist;
    endResetModel();
    if (m_setlist) {
        connect(m_setlist, &KalderSetlist::tracksChanged, this, &TrackListModel::onTracksChanged);
        connect(m_setlist, &KalderSetlist::trackCountChanged, this, &TrackListModel::onTrackCountChanged);
    }
    emit setlistChanged();
    emit countChanged();
}

KalderTrack* TrackListModel::getTrack(int index) const
{
    return m_setlist ? m_setlist->getTrack(index) : nullptr;
}

int TrackListModel::rowCount(const QModelIndex& parent) const
{
    if (parent.isValid() || !m_setlist)
        return 0;
    return m_setlist->trackCount();
}

QVariant TrackListModel::data(const QModelIndex& index, int role) const
{
    if (!index.isValid() || !m_setlist)
        return {};
    KalderTrack* track = m_setlist->getTrack(index.row());
    if (!track)
        return {};
    switch (role) {
    case NameRole:
        return track->name();
    case BpmRole:
        // Numbers go out as plain int, whatever type the track gives them in, so views get a
        // QVariant type they can use directly.
        return int(track->bpm());
    case LengthRole:
        return int(track->length());
    case FormattedLengthRole:
        return track->formattedLength();
    case KeyRole:
        return track->key();
    case MidiNoteRole:
        return int(track->midiNote());
    case TrackRole:
        return QVariant::fromValue(track);
    default:
        return {};
    }
}

QHash<int, QByteArray> TrackListModel::roleNames() const
{
    return { { NameRole, "name" }, { BpmRole, "bpm" }, { LengthRole, "length" },
        { FormattedLengthRole, "formattedLength" }, { KeyRole, "key" }, { MidiNoteRole, "midiNote" },
        { TrackRole, "track" } };
}

void TrackListModel::onTracksChanged()
{
    beginResetModel();
    endResetModel();
}

void TrackListModel::onTrackCountChanged()
{
    emit countChanged();
}
