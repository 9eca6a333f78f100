#pragma once

#include "device/kalder/UnitText.h"

#include <QByteArray>
#include <QJsonObject>
#include <QObject>
#include <QString>
#include <QStringList>

// One entry of a setlist: a track or marker with tempo, length, key and MIDI note.
class KalderTrack : public QObject
{
    Q_OBJECT
    Q_PROPERTY(QString name READ name WRITE setName NOTIFY nameChanged)
    // Numbers are int so that a wider value written by a view is refused, not wrapped.
    Q_PROPERTY(int bpm READ bpm WRITE setBpm NOTIFY bpmChanged)
    Q_PROPERTY(int length READ length WRITE setLength NOTIFY lengthChanged)
    Q_PROPERTY(QString formattedLength READ formattedLength NOTIFY lengthChanged)
    Q_PROPERTY(QString key READ key WRITE setKey NOTIFY keyChanged)
    Q_PROPERTY(int midiNote READ midiNote WRITE setMidiNote NOTIFY midiNoteChanged)

public:
    static constexpr int BinarySize = 31;
    static constexpr int MaxNameLength = UnitText::kTrackNameLimit;
    static constexpr int MaxKeyLength = UnitText::kTrackKeyLimit;
    static constexpr int MaxBpm = 255;
    static constexpr int MaxLength = 65535;
    static constexpr int MaxMidiNote = 127;

    explicit KalderTrack(QObject* parent = nullptr);

    QString name() const { return m_name; }
    uchar bpm() const { return m_bpm; }
    ushort length() const { return m_length; }
    QString key() const { return m_key; }
    uchar midiNote() const { return m_midiNote; }
    QString formattedLength() const;

    bool setName(const QString& name);
    bool setBpm(int bpm);
    bool setLength(int seconds);
    bool setKey(const QString& key);
    bool setMidiNote(int note);

    QByteArray toBinary() const;
    bool fromBinary(const QByteArray& data, int offset);
    QJsonObject toJson() const;
    bool fromJson(const QJsonObject& object);
    bool validate(QStringList& errors) const;
    KalderTrack* clone(QObject* parent) const;
    // Takes `other`'s fields as fromJson(other.toJson()) would, without the JSON.
    void assign(const KalderTrack& other);

    bool operator==(const KalderTrack& other) const;
    bool operator!=(const KalderTrack& other) const { return !(*this == other); }

signals:
    void nameChanged();
    void bpmChanged();
    void lengthChanged();
    void keyChanged();
    void midiNoteChanged();
    // After any field's own signal.
    void changed();

private:
    QString m_name;
    uchar m_bpm = 0;
    ushort m_length = 0;
    QString m_key;
    uchar m_midiNote = 0;
    // toJson() as last built; empty once a field changed.
    mutable QJsonObject m_json;
};
