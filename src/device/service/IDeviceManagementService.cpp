/*
 * Defines the interface's constructor, which passes the parent to QObject, and destructor.
 */
#include "device/service/IDeviceManagementService.h"

IDeviceManagementService::IDeviceManagementService(QObject* parent)
    : QObject(parent)
{
}

IDeviceManagementService::~IDeviceManagementService() = default;
