#include "app/standin/StandInBridgeModule.h"

void StandInBridgeModule::setCurrentDAW(int type)
{
    record(QStringLiteral("setCurrentDAW"), { type });
    if (type == m_currentDAW)
        return;
    m_currentDAW = type;
    emit currentDAWChanged();
}
