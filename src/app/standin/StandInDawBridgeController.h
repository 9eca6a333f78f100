#pragma once

#include "app/standin/StandInObject.h"

// The bridge controller's clock-synchronisation figures as the status bar reads them.
class StandInDawBridgeController : public StandInObject
{
    Q_OBJECT
    Q_PROPERTY(double protoolsRttMs MEMBER m_rttMs NOTIFY protoolsRttChanged)
    Q_PROPERTY(double protoolsRttMinMs MEMBER m_rttMinMs NOTIFY protoolsRttChanged)
    Q_PROPERTY(double protoolsRttMaxMs MEMBER m_rttMaxMs NOTIFY protoolsRttChanged)
    Q_PROPERTY(double protoolsRttJitterMs MEMBER m_rttJitterMs NOTIFY protoolsRttChanged)
    Q_PROPERTY(double protoolsRttStdDevMs MEMBER m_rttStdDevMs NOTIFY protoolsRttChanged)
    Q_PROPERTY(double protoolsRttPercentAbove5ms MEMBER m_rttPercentAbove5ms NOTIFY protoolsRttChanged)

public:
    using StandInObject::StandInObject;

signals:
    void protoolsRttChanged();

private:
    double m_rttMs = 0.0;
    double m_rttMinMs = -1.0;
    double m_rttMaxMs = 0.0;
    double m_rttJitterMs = 0.0;
    double m_rttStdDevMs = 0.0;
    double m_rttPercentAbove5ms = 0.0;
};
