#pragma once

#include "device/kalder/UnitText.h"

#include "device/kalder/ButtonEvent.h"
#include "device/kalder/KalderDataEnums.h"
#include "device/kalder/MidiMessage.h"

#include <QByteArray>
#include <QJsonObject>
#include <QList>
#include <QObject>
#include <QStringList>

// One of the 216 configurable controls: nine in each of four banks of six modes.
// Any change of the button or of its child records is announced as changed.
class KalderButton : public QObject
{
    Q_OBJECT
    Q_PROPERTY(int index READ index WRITE setIndex NOTIFY indexChanged)
    Q_PROPERTY(int mode READ mode NOTIFY modeChanged)
    Q_PROPERTY(int bank READ bank NOTIFY bankChanged)
    Q_PROPERTY(int button READ button NOTIFY buttonChanged)
    Q_PROPERTY(QString name READ name WRITE setName NOTIFY nameChanged)
    Q_PROPERTY(KalderDataEnums::Color ledColor READ ledColor WRITE setLedColor NOTIFY ledColorChanged)
    Q_PROPERTY(ButtonEvent* btnEvent READ btnEvent NOTIFY btnEventChanged)
    Q_PROPERTY(MidiMessage* midiTrigger READ midiTrigger NOTIFY midiTriggerChanged)
    Q_PROPERTY(QList<MidiMessage*> midiNotes READ midiNotes NOTIFY midiNotesChanged)

public:
    static constexpr int BinarySize = 37;
    static constexpr int ModeCount = 6;
    static constexpr int BanksPerMode = 4;
    static constexpr int ButtonsPerBank = 9;
    static constexpr int ButtonsPerMode = BanksPerMode * ButtonsPerBank;
    static constexpr int ButtonCount = ModeCount * ButtonsPerMode;
    static constexpr int MaxIndex = ButtonCount - 1;
    static constexpr int MaxNameLength = UnitText::kPadNameLimit;
    static constexpr int MaxLedColor = KalderDataEnums::COLOR_GREY;
    static constexpr int NoteCount = 4;
    // Positions 6 to 8 (knob press, encoder turns) have no LED.
    static constexpr int FirstUnlitPosition = 6;

    explicit KalderButton(QObject* parent = nullptr);
    ~KalderButton() override;

    int index() const { return m_index; }
    int mode() const { return m_index / ButtonsPerMode; }
    int bank() const { return m_index % ButtonsPerMode / ButtonsPerBank; }
    // rule-exception(written-pads): a pad's position, not which are written
    int button() const { return m_index % ButtonsPerBank; }
    QString name() const { return m_name; }
    KalderDataEnums::Color ledColor() const { return m_ledColor; }
    // A button held const hands out its child records read-only.
    ButtonEvent* btnEvent() { return m_btnEvent; }
    const ButtonEvent* btnEvent() const { return m_btnEvent; }
    MidiMessage* midiTrigger() { return m_midiTrigger; }
    const MidiMessage* midiTrigger() const { return m_midiTrigger; }
    QList<MidiMessage*> midiNotes() { return m_midiNotes; }
    QList<const MidiMessage*> midiNotes() const { return { m_midiNotes.cbegin(), m_midiNotes.cend() }; }

    bool setIndex(int index);
    bool setName(const QString& name);
    bool setLedColor(KalderDataEnums::Color color);

    Q_INVOKABLE static int calculateIndex(int mode, int bank, int button);
    Q_INVOKABLE QString modeName() const;
    Q_INVOKABLE QString bankName() const;
    Q_INVOKABLE QString buttonName() const;
    static QString modeName(int mode);
    static QString buttonName(int button);

    QByteArray toBinary() const;
    bool fromBinary(const QByteArray& data, int offset);
    QJsonObject toJson() const;
    bool fromJson(const QJsonObject& object);
    bool validate(QStringList& errors) const;
    KalderButton* clone(QObject* parent) const;
    // Takes every field of other but where it sits, through the setters, with no
    // JSON in between: a read of a whole unit copies hundreds of pads.
    void assignFields(const KalderButton& other);

    bool operator==(const KalderButton& other) const;
    // Every field the record's JSON holds, where the comparison above leaves out
    // what does not matter on the unit (an unlit colour, an unused message).
    bool sameFields(const KalderButton& other) const;
    bool operator!=(const KalderButton& other) const { return !(*this == other); }

signals:
    void indexChanged();
    void modeChanged();
    void bankChanged();
    void buttonChanged();
    void changed();
    void nameChanged();
    void ledColorChanged();
    // The child records stay the same objects for the button's life: never emitted.
    void btnEventChanged();
    void midiTriggerChanged();
    void midiNotesChanged();

private:
    void initializeMidiNotes();
    void connectMessage(MidiMessage* message);

    int m_index = 0;
    QString m_name;
    KalderDataEnums::Color m_ledColor = KalderDataEnums::COLOR_WHITE;
    ButtonEvent* m_btnEvent = nullptr;
    MidiMessage* m_midiTrigger = nullptr;
    QList<MidiMessage*> m_midiNotes;
};
