/*
 * Gives views the list of pads, and lookups into it, with each pad wrapped as a read-only object.
 * Lookups go to the record and their result is wrapped on the way out.
 */
#pragma once

#include "device/kalder/ButtonConfiguration.h"
#include "device/kalder/ReadOnlyButton.h"
#include "device/kalder/ReadOnlyView.h"

// The pads as the views show the unit's data (see ReadOnlyView).
class ReadOnlyButtonConfiguration : public QObject
{
    Q_OBJECT
    Q_PROPERTY(QList<ReadOnlyButton*> buttons READ buttons NOTIFY buttonsChanged)

public:
    static ReadOnlyButtonConfiguration* of(const ButtonConfiguration* buttons)
    {
        return ReadOnlyView::of<ReadOnlyButtonConfiguration>(buttons);
    }

    QList<ReadOnlyButton*> buttons() const { return ReadOnlyView::of<ReadOnlyButton>(m_buttons->buttons()); }

    Q_INVOKABLE ReadOnlyButton* getButton(int index) const
    {
        // A null from the record's lookup stays null. A view found here has a parent, so a QML
        // caller does not take ownership of it.
        return ReadOnlyButton::of(m_buttons->getButton(index));
    }
    Q_INVOKABLE ReadOnlyButton* getButton(int mode, int bank, int button) const
    {
        return ReadOnlyButton::of(m_buttons->getButton(mode, bank, button));
    }

signals:
    void buttonsChanged();

private:
    template <typename View, typename Record> friend View* ReadOnlyView::of(const Record*);
    ReadOnlyButtonConfiguration(const ButtonConfiguration* buttons, QObject* owner);

    const ButtonConfiguration* m_buttons;
};
