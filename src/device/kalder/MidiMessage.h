#pragma once

#include "device/kalder/KalderDataEnums.h"

#include <QByteArray>
#include <QJsonObject>
#include <QObject>
#include <QStringList>

// One MIDI message of a pad: its trigger or one of its four notes.
class MidiMessage : public QObject
{
    Q_OBJECT
    // Numbers are int so that a wider value written by a view is refused, not wrapped.
    Q_PROPERTY(int note READ note WRITE setNote NOTIFY noteChanged)
    Q_PROPERTY(int channel READ channel WRITE setChannel NOTIFY channelChanged)
    Q_PROPERTY(int value READ value WRITE setValue NOTIFY valueChanged)
    Q_PROPERTY(KalderDataEnums::MidiCCType cc READ cc WRITE setCc NOTIFY ccChanged)
    Q_PROPERTY(bool active READ active WRITE setActive NOTIFY activeChanged)

public:
    static constexpr int BinarySize = 5;
    static constexpr int MaxNote = 127;
    static constexpr int MaxChannel = 15;
    // 128 stands for "any value".
    static constexpr int MaxValue = 128;
    static constexpr int MinKind = KalderDataEnums::NOTE_OFF;
    static constexpr int MaxKind = KalderDataEnums::CHANNEL_PRESSURE;
    static constexpr int DefaultChannel = 15;
    static constexpr KalderDataEnums::MidiCCType DefaultKind = KalderDataEnums::NOTE_ON;

    explicit MidiMessage(QObject* parent = nullptr);

    uchar note() const { return m_note; }
    uchar channel() const { return m_channel; }
    uchar value() const { return m_value; }
    KalderDataEnums::MidiCCType cc() const { return m_cc; }
    bool active() const { return m_active; }

    bool setNote(int note);
    bool setChannel(int channel);
    bool setValue(int value);
    bool setCc(KalderDataEnums::MidiCCType cc);
    void setActive(bool active);

    QByteArray toBinary() const;
    bool fromBinary(const QByteArray& data, int offset);
    QJsonObject toJson() const;
    bool fromJson(const QJsonObject& object);
    bool validate(QStringList& errors) const;
    MidiMessage* clone(QObject* parent) const;
    // Takes every field of other through the setters.
    void assign(const MidiMessage& other);

    bool operator==(const MidiMessage& other) const;
    // Every field the record's JSON holds, an unused message's settings included.
    bool sameFields(const MidiMessage& other) const
    {
        return m_active == other.m_active && m_note == other.m_note && m_channel == other.m_channel
            && m_value == other.m_value && m_cc == other.m_cc;
    }
    bool operator!=(const MidiMessage& other) const { return !(*this == other); }

signals:
    void noteChanged();
    void channelChanged();
    void valueChanged();
    void ccChanged();
    void activeChanged();

private:
    uchar m_note = 0;
    uchar m_channel = DefaultChannel;
    uchar m_value = 0;
    KalderDataEnums::MidiCCType m_cc = DefaultKind;
    bool m_active = false;
};
