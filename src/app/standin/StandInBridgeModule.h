#pragma once

#include "app/standin/StandInObject.h"

class StandInDawBridgeController;

// The bridge module as the main layout and the status bar see it. Every write of
// currentDAW is recorded, also one that leaves the value unchanged.
class StandInBridgeModule : public StandInObject
{
    Q_OBJECT
    Q_PROPERTY(int currentDAW READ currentDAW WRITE setCurrentDAW NOTIFY currentDAWChanged)
    Q_PROPERTY(bool isKalderConnected MEMBER m_isKalderConnected NOTIFY connectionStatusChanged)
    Q_PROPERTY(bool isDAWConnected MEMBER m_isDAWConnected NOTIFY connectionStatusChanged)
    Q_PROPERTY(int connectionStatus MEMBER m_connectionStatus NOTIFY connectionStatusChanged)
    Q_PROPERTY(QString lastError MEMBER m_lastError NOTIFY lastErrorChanged)
    Q_PROPERTY(QString notSentNotice MEMBER m_notSentNotice NOTIFY notSentNoticeChanged)
    // Writable so that a test can take the controller away (null), as a module
    // hosted elsewhere has none; reset() brings it back.
    Q_PROPERTY(QObject* dawBridgeController MEMBER m_dawBridgeController NOTIFY dawBridgeControllerChanged)

public:
    explicit StandInBridgeModule(QObject* parent = nullptr);

    int currentDAW() const { return m_currentDAW; }
    Q_INVOKABLE void setCurrentDAW(int type);

signals:
    void currentDAWChanged();
    void connectionStatusChanged();
    void dawBridgeControllerChanged();
    void lastErrorChanged();
    void notSentNoticeChanged();

private:
    int m_currentDAW = 0;
    bool m_isKalderConnected = false;
    bool m_isDAWConnected = false;
    int m_connectionStatus = 0;
    QString m_lastError;
    QString m_notSentNotice;
    QObject* m_dawBridgeController = nullptr;
};
