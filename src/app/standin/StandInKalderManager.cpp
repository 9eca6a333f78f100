#include "app/standin/StandInKalderManager.h"

void StandInKalderManager::dismissDeviceDataConflict()
{
    record(QStringLiteral("dismissDeviceDataConflict"));
}

void StandInKalderManager::adoptDeviceData(bool pads, bool setlists, bool config)
{
    record(QStringLiteral("adoptDeviceData"), { pads, setlists, config });
}
