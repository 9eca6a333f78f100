#pragma once

#include "app/standin/StandInObject.h"

// The bridge module as the main layout and the status bar see it. Every write of
// currentDAW is recorded, also one that leaves the value unchanged.
class StandInBridgeModule : public StandInObject
{
    Q_OBJECT
    Q_PROPERTY(int currentDAW READ currentDAW WRITE setCurrentDAW NOTIFY currentDAWChanged)
    Q_PROPERTY(bool isKalderConnected MEMBER m_isKalderConnected NOTIFY connectionStatusChanged)
    Q_PROPERTY(bool isDAWConnected MEMBER m_isDAWConnected NOTIFY connectionStatusChanged)
    Q_PROPERTY(QObject* dawBridgeController MEMBER m_dawBridgeController NOTIFY dawBridgeControllerChanged)

public:
    using StandInObject::StandInObject;

    int currentDAW() const { return m_currentDAW; }
    Q_INVOKABLE void setCurrentDAW(int type);

signals:
    void currentDAWChanged();
    void connectionStatusChanged();
    void dawBridgeControllerChanged();

private:
    int m_currentDAW = 0;
    bool m_isKalderConnected = false;
    bool m_isDAWConnected = false;
    QObject* m_dawBridgeController = nullptr;
};
