#pragma once

#include "app/standin/StandInObject.h"

// The controller configuration manager as the window and the status bar see it.
// A test raises a conflict by calling deviceDataConflictDetected(...) from QML.
class StandInKalderManager : public StandInObject
{
    Q_OBJECT
    Q_PROPERTY(bool isReadAllInProgress MEMBER m_isReadAllInProgress NOTIFY readAllProgressChanged)
    Q_PROPERTY(int readAllTotalCommandCount MEMBER m_readAllTotalCommandCount NOTIFY readAllProgressChanged)
    Q_PROPERTY(
        int readAllRemainingCommandCount MEMBER m_readAllRemainingCommandCount NOTIFY readAllProgressChanged)

public:
    using StandInObject::StandInObject;

    Q_INVOKABLE void dismissDeviceDataConflict();
    Q_INVOKABLE void adoptDeviceData(bool pads, bool setlists, bool config);

signals:
    void deviceDataConflictDetected(bool pads, bool setlists, bool config);
    void readAllProgressChanged();
    void importStatsReady(int buttons, int setlists, int params);
    void exportStatsReady(int buttons, int setlists, int params);

private:
    bool m_isReadAllInProgress = false;
    int m_readAllTotalCommandCount = 0;
    int m_readAllRemainingCommandCount = 0;
};
