#pragma once

#include "app/standin/StandInObject.h"

class StandInUpdateModule : public StandInObject
{
    Q_OBJECT
    Q_PROPERTY(int dfuDeviceCount MEMBER m_dfuDeviceCount NOTIFY dfuDeviceCountChanged)

public:
    using StandInObject::StandInObject;

signals:
    void dfuDeviceCountChanged();

private:
    int m_dfuDeviceCount = 0;
};
