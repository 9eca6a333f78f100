#pragma once

#include "device/kalder/UnitText.h"

#include "device/kalder/KalderDataEnums.h"
#include "device/kalder/KalderTrack.h"

#include <QByteArray>
#include <QJsonObject>
#include <QList>
#include <QObject>
#include <QStringList>

// One of the unit's setlists: a name, the DAW or mode it serves, and up to 120 tracks.
// It owns its tracks and re-announces any change of one as tracksChanged.
class KalderSetlist : public QObject
{
    Q_OBJECT
    Q_PROPERTY(QString name READ name WRITE setName NOTIFY nameChanged)
    Q_PROPERTY(KalderDataEnums::SetListType type READ type WRITE setType NOTIFY typeChanged)
    Q_PROPERTY(int trackCount READ trackCount NOTIFY trackCountChanged)
    Q_PROPERTY(QList<KalderTrack*> tracks READ tracks NOTIFY tracksChanged)
    Q_PROPERTY(QString formattedTotalDuration READ formattedTotalDuration NOTIFY tracksChanged)

public:
    static constexpr int BinarySize = 3735;
    static constexpr int MaxNameLength = UnitText::kSetlistNameLimit;
    static constexpr int MaxTracks = 120;
    static constexpr int MaxType = KalderDataEnums::SLT_CUBASE;

    explicit KalderSetlist(QObject* parent = nullptr);
    ~KalderSetlist() override;

    QString name() const { return m_name; }
    KalderDataEnums::SetListType type() const { return m_type; }
    int trackCount() const { return int(m_tracks.size()); }
    // A setlist held const hands out its tracks read-only.
    QList<KalderTrack*> tracks() { return m_tracks; }
    QList<const KalderTrack*> tracks() const { return { m_tracks.cbegin(), m_tracks.cend() }; }
    QString formattedTotalDuration() const;

    bool setName(const QString& name);
    bool setType(KalderDataEnums::SetListType type);

    Q_INVOKABLE bool addTrack(KalderTrack* track);
    Q_INVOKABLE bool addDefaultTrack();
    Q_INVOKABLE bool insertTrack(int index, KalderTrack* track);
    Q_INVOKABLE bool removeTrack(int index);
    Q_INVOKABLE bool moveTrack(int fromIndex, int toIndex);
    Q_INVOKABLE void clearTracks();
    Q_INVOKABLE KalderTrack* getTrack(int index);
    const KalderTrack* getTrack(int index) const;

    QByteArray toBinary() const;
    bool fromBinary(const QByteArray& data, int offset);
    QJsonObject toJson() const;
    bool fromJson(const QJsonObject& object);
    bool validate(QStringList& errors) const;
    KalderSetlist* clone(QObject* parent) const;
    // Takes `other`'s name, type and tracks as fromJson(other.toJson()) would.
    void assign(const KalderSetlist& other);

    bool operator==(const KalderSetlist& other) const;
    bool operator!=(const KalderSetlist& other) const { return !(*this == other); }

signals:
    void nameChanged();
    void typeChanged();
    void trackCountChanged();
    void tracksChanged();

private:
    // Takes ownership of track and wires it into the list at index.
    void adoptTrack(int index, KalderTrack* track);
    void deleteTracks();

    QString m_name;
    KalderDataEnums::SetListType m_type = KalderDataEnums::SLT_ABLETON;
    QList<KalderTrack*> m_tracks;
};
