/*
 * Creates the DAW bridge controller as a child of the module and announces a changed DAW type once
 * it is stored, so handlers read the new one.
 */
#include "app/standin/StandInBridgeModule.h"

#include "app/standin/StandInDawBridgeController.h"

StandInBridgeModule::StandInBridgeModule(QObject* parent)
    : StandInObject(parent)
    , m_dawBridgeController(new StandInDawBridgeController(this))
{
}

void StandInBridgeModule::setCurrentDAW(int type)
{
    record(QStringLiteral("setCurrentDAW"), { type });
    if (type == m_currentDAW)
        return;
    m_currentDAW = type;
    emit currentDAWChanged();
}
