#pragma once

#include "device/kalder/KalderSetlist.h"

#include <QAbstractListModel>
#include <QPointer>

// The tracks of one setlist, one row each, for item views. Watches the setlist
// without owning it and rebuilds itself whenever its tracks change.
class TrackListModel : public QAbstractListModel
{
    Q_OBJECT
    Q_PROPERTY(KalderSetlist* setlist READ setlist WRITE setSetlist NOTIFY setlistChanged)
    Q_PROPERTY(int count READ count NOTIFY countChanged)

public:
    enum Roles {
        NameRole = Qt::UserRole + 1,
        BpmRole,
        LengthRole,
        FormattedLengthRole,
        KeyRole,
        MidiNoteRole,
        TrackRole,
    };
    Q_ENUM(Roles)

    explicit TrackListModel(QObject* parent = nullptr);

    KalderSetlist* setlist() const { return m_setlist; }
    void setSetlist(KalderSetlist* setlist);
    int count() const { return rowCount(); }
    Q_INVOKABLE KalderTrack* getTrack(int index) const;

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

signals:
    void setlistChanged();
    void countChanged();

private slots:
    void onTracksChanged();
    void onTrackCountChanged();

private:
    QPointer<KalderSetlist> m_setlist;
};
