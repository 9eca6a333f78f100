/*
 * Presents one pad record to views without a way to change it. Getters read the record at the
 * moment of the call, and change signals are relayed from it, so there is no second copy to keep
 * in step. Nested records are handed out wrapped in their own read-only objects.
 */
#pragma once

#include "device/kalder/KalderButton.h"
#include "device/kalder/ReadOnlyButtonEvent.h"
#include "device/kalder/ReadOnlyMidiMessage.h"
#include "device/kalder/ReadOnlyView.h"

// A pad as the views show the unit's data (see ReadOnlyView).
class ReadOnlyButton : public QObject
{
    Q_OBJECT
    Q_PROPERTY(int index READ index NOTIFY indexChanged)
    Q_PROPERTY(int mode READ mode NOTIFY modeChanged)
    Q_PROPERTY(int bank READ bank NOTIFY bankChanged)
    Q_PROPERTY(int button READ button NOTIFY buttonChanged)
    Q_PROPERTY(QString name READ name NOTIFY nameChanged)
    Q_PROPERTY(KalderDataEnums::Color ledColor READ ledColor NOTIFY ledColorChanged)
    // The child records stay the same for the pad's life.
    Q_PROPERTY(ReadOnlyButtonEvent* btnEvent READ btnEvent CONSTANT)
    Q_PROPERTY(ReadOnlyMidiMessage* midiTrigger READ midiTrigger CONSTANT)
    Q_PROPERTY(QList<ReadOnlyMidiMessage*> midiNotes READ midiNotes CONSTANT)

public:
    // The first call for a record creates a child object of it, so it must run on the thread the
    // record lives on.
    static ReadOnlyButton* of(const KalderButton* button) { return ReadOnlyView::of<ReadOnlyButton>(button); }

    int index() const { return m_button->index(); }
    int mode() const { return m_button->mode(); }
    int bank() const { return m_button->bank(); }
    int button() const { return m_button->button(); }
    QString name() const { return m_button->name(); }
    KalderDataEnums::Color ledColor() const { return m_button->ledColor(); }
    ReadOnlyButtonEvent* btnEvent() const { return ReadOnlyButtonEvent::of(m_button->btnEvent()); }
    ReadOnlyMidiMessage* midiTrigger() const { return ReadOnlyMidiMessage::of(m_button->midiTrigger()); }
    QList<ReadOnlyMidiMessage*> midiNotes() const
    {
        // The list is built anew on each call, but it holds the same view pointers while the
        // records live.
        return ReadOnlyView::of<ReadOnlyMidiMessage>(m_button->midiNotes());
    }

signals:
    void indexChanged();
    void modeChanged();
    void bankChanged();
    void buttonChanged();
    void nameChanged();
    void ledColorChanged();

private:
    // The constructor is private, so other code must go through of(), which finds an existing view
    // before it makes one.
    template <typename View, typename Record> friend View* ReadOnlyView::of(const Record*);
    ReadOnlyButton(const KalderButton* button, QObject* owner);

    const KalderButton* m_button;
};
