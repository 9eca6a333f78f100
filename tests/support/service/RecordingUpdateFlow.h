#pragma once

#include "device/service/IFirmwareUpdateFlow.h"

#include <QObject>

// Stands in for the update manager: records every offline notice it is sent.
class RecordingUpdateManager : public QObject
{
    Q_OBJECT

public:
    struct Notice
    {
        QString serialNumber;
        uint32_t usbLocationId = 0;
    };
    QList<Notice> offlineNotices;

public slots:
    void onKalderWentOffline(const QString& serialNumber, uint32_t usbLocationId);

signals:
    void noticeReceived();
};

// The firmware update flow as device management sees it, recording what it is told.
class RecordingUpdateFlow : public IFirmwareUpdateFlow
{
public:
    struct Transition
    {
        QString serialNumber;
        uint32_t usbLocationId = 0;
    };

    bool ready = true;
    bool hasManager = true;
    QList<DfuDeviceInfo> devices;
    QList<Transition> expectedTransitions;
    RecordingUpdateManager manager;

    bool isReady() const override { return ready; }
    QList<DfuDeviceInfo> dfuDevices() const override { return devices; }
    void recordExpectedDfuTransition(const QString& serialNumber, uint32_t usbLocationId) override
    {
        expectedTransitions.append({ serialNumber, usbLocationId });
    }
    QObject* updateManager() const override
    {
        return hasManager ? const_cast<RecordingUpdateManager*>(&manager) : nullptr;
    }
};
