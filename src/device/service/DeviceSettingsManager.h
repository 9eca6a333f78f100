#pragma once

#include <QSettings>
#include <QString>

// The chosen input port, output port and device of one device slot, named by a
// key prefix, in a settings store of its own (not the application's main store).
class DeviceSettingsManager : public QSettings
{
public:
    static inline const QString ORGANIZATION = QStringLiteral("TalvixControllers");
    static inline const QString APPLICATION = QStringLiteral("NorvelDebugApp");
    static inline const QString NO_PORT = QStringLiteral("None");

    explicit DeviceSettingsManager(QString prefix);

    QString getInputDevice() const;
    QString getOutputDevice() const;
    void setInputDevice(const QString& portName);
    void setOutputDevice(const QString& portName);
    void saveDevice(bool isInput, const QString& portName);
    QString getPersistentDeviceId() const;
    void setPersistentDeviceId(const QString& persistentId);

private:
    const QString m_prefix;
    const QString m_inputKey;
    const QString m_outputKey;
    const QString m_persistentIdKey;
};
