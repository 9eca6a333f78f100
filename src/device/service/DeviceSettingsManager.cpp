/*
 * Stores one slot's port names and device id under three keys made from the slot's prefix, so
 * slots with different prefixes share one store without overwriting each other. A port never saved
 * reads back as NO_PORT.
 */
#include "device/service/DeviceSettingsManager.h"

// The keys are built from m_prefix, not from the moved-from parameter. This relies on m_prefix
// being declared before them; a prefix "a" gives "a_in", "a_out" and "a_persistentId".
DeviceSettingsManager::DeviceSettingsManager(QString prefix)
    : QSettings(ORGANIZATION, APPLICATION)
    , m_prefix(std::move(prefix))
    , m_inputKey(m_prefix + QStringLiteral("_in"))
    , m_outputKey(m_prefix + QStringLiteral("_out"))
    , m_persistentIdKey(m_prefix + QStringLiteral("_persistentId"))
{
}

QString DeviceSettingsManager::getInputDevice() const
{
    return value(m_inputKey, NO_PORT).toString();
}

QString DeviceSettingsManager::getOutputDevice() const
{
    return value(m_outputKey, NO_PORT).toString();
}

void DeviceSettingsManager::setInputDevice(const QString& portName)
{
    setValue(m_inputKey, portName);
}

void DeviceSettingsManager::setOutputDevice(const QString& portName)
{
    setValue(m_outputKey, portName);
}

void DeviceSettingsManager::saveDevice(bool isInput, const QString& portName)
{
    setValue(isInput ? m_inputKey : m_outputKey, portName);
}

// Unlike the ports, an id never saved reads back as an empty string, not NO_PORT.
QString DeviceSettingsManager::getPersistentDeviceId() const
{
    return value(m_persistentIdKey).toString();
}

void DeviceSettingsManager::setPersistentDeviceId(const QString& persistentId)
{
    setValue(m_persistentIdKey, persistentId);
}
