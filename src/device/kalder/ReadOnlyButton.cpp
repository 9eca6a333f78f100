/*
 * Binds a read-only pad object to its record by passing the record's change signals straight on,
 * so no value is copied or cached here.
 */
#include "device/kalder/ReadOnlyButton.h"

ReadOnlyButton::ReadOnlyButton(const KalderButton* button, QObject* owner)
    : QObject(owner)
    , m_button(button)
{
    // Signal to signal: a view bound to the property re-reads it through the getter.
    connect(button, &KalderButton::indexChanged, this, &ReadOnlyButton::indexChanged);
    connect(button, &KalderButton::modeChanged, this, &ReadOnlyButton::modeChanged);
    connect(button, &KalderButton::bankChanged, this, &ReadOnlyButton::bankChanged);
    connect(button, &KalderButton::buttonChanged, this, &ReadOnlyButton::buttonChanged);
    connect(button, &KalderButton::nameChanged, this, &ReadOnlyButton::nameChanged);
    connect(button, &KalderButton::ledColorChanged, this, &ReadOnlyButton::ledColorChanged);
}
