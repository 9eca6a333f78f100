/*
 * Presents one track to views, with each getter forwarding to the record. The formatted length
 * comes from the record too, so the text rules stay in one place.
 */
#pragma once

#include "device/kalder/KalderTrack.h"
#include "device/kalder/ReadOnlyView.h"

// A track as the views show the unit's data (see ReadOnlyView).
class ReadOnlyTrack : public QObject
{
    Q_OBJECT
    Q_PROPERTY(QString name READ name NOTIFY nameChanged)
    Q_PROPERTY(int bpm READ bpm NOTIFY bpmChanged)
    Q_PROPERTY(int length READ length NOTIFY lengthChanged)
    Q_PROPERTY(QString formattedLength READ formattedLength NOTIFY lengthChanged)
    Q_PROPERTY(QString key READ key NOTIFY keyChanged)
    Q_PROPERTY(int midiNote READ midiNote NOTIFY midiNoteChanged)

public:
    // Repeated calls for one track return the same object, so views may compare pointers. A null
    // track gives null.
    static ReadOnlyTrack* of(const KalderTrack* track) { return ReadOnlyView::of<ReadOnlyTrack>(track); }

    QString name() const { return m_track->name(); }
    int bpm() const { return m_track->bpm(); }
    int length() const { return m_track->length(); }
    QString formattedLength() const { return m_track->formattedLength(); }
    QString key() const { return m_track->key(); }
    int midiNote() const { return m_track->midiNote(); }

signals:
    void nameChanged();
    void bpmChanged();
    void lengthChanged();
    void keyChanged();
    void midiNoteChanged();

private:
    template <typename View, typename Record> friend View* ReadOnlyView::of(const Record*);
    ReadOnlyTrack(const KalderTrack* track, QObject* owner);

    const KalderTrack* m_track;
};
