/*
 * Ties the read-only pad list to its record by relaying the one signal that announces a changed
 * list.
 */
#include "device/kalder/ReadOnlyButtonConfiguration.h"

ReadOnlyButtonConfiguration::ReadOnlyButtonConfiguration(const ButtonConfiguration* buttons, QObject* owner)
    : QObject(owner)
    , m_buttons(buttons)
{
    connect(
        buttons, &ButtonConfiguration::buttonsChanged, this, &ReadOnlyButtonConfiguration::buttonsChanged);
}
