/*
 * Exposes isRunning as a writable property whose notify signal, visibilityChanged, passes on the
 * new value.
 */
#pragma once

#include "app/standin/StandInObject.h"

class StandInProToolsMonitor : public StandInObject
{
    Q_OBJECT
    Q_PROPERTY(bool isRunning MEMBER m_isRunning NOTIFY visibilityChanged)

public:
    using StandInObject::StandInObject;

signals:
    void visibilityChanged(bool visible);

private:
    bool m_isRunning = false;
};
