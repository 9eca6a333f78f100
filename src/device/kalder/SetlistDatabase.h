#pragma once

#include "device/kalder/KalderSetlist.h"

#include <QByteArray>
#include <QJsonObject>
#include <QList>
#include <QObject>
#include <QStringList>

// The unit's setlists, up to eight, with the selected setlist and track. It owns its
// setlists and re-announces any change below it as setlistsChanged.
class SetlistDatabase : public QObject
{
    Q_OBJECT
    Q_PROPERTY(int count READ count NOTIFY countChanged)
    Q_PROPERTY(
        int selectedSetlist READ selectedSetlist WRITE setSelectedSetlist NOTIFY selectedSetlistChanged)
    Q_PROPERTY(int selectedTrack READ selectedTrack WRITE setSelectedTrack NOTIFY selectedTrackChanged)
    Q_PROPERTY(QList<KalderSetlist*> setlists READ setlists NOTIFY setlistsChanged)
    Q_PROPERTY(KalderSetlist* currentSetlist READ currentSetlist NOTIFY currentSetlistChanged)

public:
    static constexpr int BinarySize = 29883;
    static constexpr int MaxSetlists = 8;
    static constexpr int MaxSelectedSetlist = MaxSetlists - 1;
    static constexpr int MaxSelectedTrack = KalderSetlist::MaxTracks - 1;

    explicit SetlistDatabase(QObject* parent = nullptr);
    ~SetlistDatabase() override;

    int count() const { return int(m_setlists.size()); }
    int selectedSetlist() const { return m_selectedSetlist; }
    int selectedTrack() const { return m_selectedTrack; }
    // A database held const hands out its setlists read-only.
    QList<KalderSetlist*> setlists() { return m_setlists; }
    QList<const KalderSetlist*> setlists() const { return { m_setlists.cbegin(), m_setlists.cend() }; }
    KalderSetlist* currentSetlist() { return getSetlist(m_selectedSetlist); }
    const KalderSetlist* currentSetlist() const { return getSetlist(m_selectedSetlist); }

    bool setSelectedSetlist(int value);
    bool setSelectedTrack(int value);

    Q_INVOKABLE bool addSetlist(KalderSetlist* setlist);
    Q_INVOKABLE bool insertSetlist(int index, KalderSetlist* setlist);
    Q_INVOKABLE bool removeSetlist(int index);
    Q_INVOKABLE void clearSetlists();
    Q_INVOKABLE KalderSetlist* getSetlist(int index);
    const KalderSetlist* getSetlist(int index) const;
    // A new setlist owned by the database but not yet in its list.
    Q_INVOKABLE KalderSetlist* createSetlist(const QString& name, int type);

    QByteArray toBinary() const;
    bool fromBinary(const QByteArray& data, int offset);
    QJsonObject toJson() const;
    bool fromJson(const QJsonObject& object);
    // Takes up to eight `setlists` in place of its own, with the signals and the
    // selection fromJson leaves; the rest are deleted.
    void replaceSetlists(const QList<KalderSetlist*>& setlists);
    bool validate(QStringList& errors) const;
    SetlistDatabase* clone(QObject* parent) const;

    bool operator==(const SetlistDatabase& other) const;
    // The setlists alone, pairwise in order, whatever is selected.
    bool sameSetlists(const SetlistDatabase& other) const;
    bool operator!=(const SetlistDatabase& other) const { return !(*this == other); }

signals:
    void countChanged();
    void selectedSetlistChanged();
    void selectedTrackChanged();
    void setlistsChanged();
    void currentSetlistChanged();

private:
    void adoptSetlist(int index, KalderSetlist* setlist);
    // The whole list was read anew: its size, its entries and the current one.
    void emitReplaced();
    void deleteSetlists();

    QList<KalderSetlist*> m_setlists;
    int m_selectedSetlist = 0;
    int m_selectedTrack = 0;
};
