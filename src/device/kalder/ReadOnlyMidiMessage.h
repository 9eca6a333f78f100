/*
 * Lets views read a MIDI message but not alter it: the properties have no WRITE function, and the
 * getters forward to the record.
 */
#pragma once

#include "device/kalder/MidiMessage.h"
#include "device/kalder/ReadOnlyView.h"

// A pad's MIDI message as the views show the unit's data (see ReadOnlyView).
class ReadOnlyMidiMessage : public QObject
{
    Q_OBJECT
    Q_PROPERTY(int note READ note NOTIFY noteChanged)
    Q_PROPERTY(int channel READ channel NOTIFY channelChanged)
    Q_PROPERTY(int value READ value NOTIFY valueChanged)
    Q_PROPERTY(KalderDataEnums::MidiCCType cc READ cc NOTIFY ccChanged)
    Q_PROPERTY(bool active READ active NOTIFY activeChanged)

public:
    static ReadOnlyMidiMessage* of(const MidiMessage* message)
    {
        return ReadOnlyView::of<ReadOnlyMidiMessage>(message);
    }

    // The record returns a uchar, widened here without a sign: a value of 128 reads as 128, not as
    // -128.
    int note() const { return m_message->note(); }
    int channel() const { return m_message->channel(); }
    int value() const { return m_message->value(); }
    KalderDataEnums::MidiCCType cc() const { return m_message->cc(); }
    bool active() const { return m_message->active(); }

signals:
    void noteChanged();
    void channelChanged();
    void valueChanged();
    void ccChanged();
    void activeChanged();

private:
    template <typename View, typename Record> friend View* ReadOnlyView::of(const Record*);
    ReadOnlyMidiMessage(const MidiMessage* message, QObject* owner);

    // Const, so the getters can reach nothing but the record's const functions.
    const MidiMessage* m_message;
};
