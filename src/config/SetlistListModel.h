#pragma once

#include "device/kalder/SetlistDatabase.h"

#include <QAbstractListModel>
#include <QPointer>

// The setlists of one database, one row each, for item views. Watches the
// database without owning it and rebuilds itself whenever it changes.
class SetlistListModel : public QAbstractListModel
{
    Q_OBJECT
    Q_PROPERTY(SetlistDatabase* database READ database WRITE setDatabase NOTIFY databaseChanged)
    Q_PROPERTY(int count READ count NOTIFY countChanged)

public:
    enum Roles {
        NameRole = Qt::UserRole + 1,
        TypeRole,
        TrackCountRole,
        SetlistRole,
    };
    Q_ENUM(Roles)

    explicit SetlistListModel(QObject* parent = nullptr);

    SetlistDatabase* database() const { return m_database; }
    void setDatabase(SetlistDatabase* database);
    int count() const { return rowCount(); }
    Q_INVOKABLE KalderSetlist* getSetlist(int index) const;

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

signals:
    void databaseChanged();
    void countChanged();

private slots:
    void onSetlistsChanged();
    void onCountChanged();

private:
    QPointer<SetlistDatabase> m_database;
};
