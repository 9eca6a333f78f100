/*
 * Keeps a running flag that QML can write; runningChanged follows only when the value differs.
 */
#pragma once

#include "app/standin/StandInObject.h"

class StandInQlabMonitor : public StandInObject
{
    Q_OBJECT
    Q_PROPERTY(bool isRunning MEMBER m_isRunning NOTIFY runningChanged)

public:
    using StandInObject::StandInObject;

signals:
    void runningChanged(bool running);

private:
    bool m_isRunning = false;
};
