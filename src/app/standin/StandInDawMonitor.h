/*
 * Offers pages five running flags with no setter in C++, so a test writes them through the
 * properties. Qt's generated code emits a flag's own signal when the value differs. The class
 * looks for no process and does not link the flags, so several can be true at once.
 */
#pragma once

#include "app/standin/StandInObject.h"

class StandInDawMonitor : public StandInObject
{
    Q_OBJECT
    Q_PROPERTY(bool isAbletonRunning MEMBER m_isAbletonRunning NOTIFY isAbletonRunningChanged)
    Q_PROPERTY(bool isLogicRunning MEMBER m_isLogicRunning NOTIFY isLogicRunningChanged)
    Q_PROPERTY(bool isReaperRunning MEMBER m_isReaperRunning NOTIFY isReaperRunningChanged)
    Q_PROPERTY(bool isBitwigRunning MEMBER m_isBitwigRunning NOTIFY isBitwigRunningChanged)
    Q_PROPERTY(bool isCubaseRunning MEMBER m_isCubaseRunning NOTIFY isCubaseRunningChanged)

public:
    using StandInObject::StandInObject;

signals:
    void isAbletonRunningChanged();
    void isLogicRunningChanged();
    void isReaperRunningChanged();
    void isBitwigRunningChanged();
    void isCubaseRunningChanged();

private:
    bool m_isAbletonRunning = false;
    bool m_isLogicRunning = false;
    bool m_isReaperRunning = false;
    bool m_isBitwigRunning = false;
    bool m_isCubaseRunning = false;
};
