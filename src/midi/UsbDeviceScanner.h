#pragma once

#include "midi/UnitPlaces.h"
#include "midi/UsbDeviceInfo.h"
#include "platform/iokit/IoKit.h"

#include <QMutex>
#include <QThread>

#include <atomic>

// Keeps the list of attached USB host devices. Runs its own thread with a run loop
// on which arrival and removal notifications are delivered; the list is read from
// any thread under a lock.
class UsbDeviceScanner : public QThread
{
    Q_OBJECT
    Q_PROPERTY(int deviceCount READ deviceCount NOTIFY devicesChanged)
    Q_PROPERTY(bool scanning READ isScanning NOTIFY scanningChanged)

public:
    // How long a stop waits for the thread before it is reported as late.
    static constexpr unsigned long STOP_WAIT_MS = 3000;
    // Longest wait for an arriving device to settle.
    static constexpr int QUIET_WAIT_LIMIT_MS = 2000;
    // The settle wait runs in slices of this length so that a stop ends it.
    static constexpr int QUIET_WAIT_SLICE_MS = 100;
    static constexpr double RUN_LOOP_SLICE_SECONDS = 0.1;

    explicit UsbDeviceScanner(QObject* parent = nullptr);
    ~UsbDeviceScanner() override;

    void startScanning();
    void stopScanning();
    bool isScanning() const;

    QList<UsbDeviceInfo> devices() const;
    int deviceCount() const;
    UsbDeviceInfo findDevice(const QString& persistentId) const;
    QList<UsbDeviceInfo> midiDevices() const;
    QList<UsbDeviceInfo> dfuDevices() const;
    // Whether several units carry this serial, so that only their places tell
    // them apart: nothing stored under one of their ids may pass to another.
    bool isSharedSerial(const QString& serial) const;
    // The serial key a unit of `serial` at `locationId` is named by.
    QString serialKeyAt(const QString& serial, uint32_t locationId) const;

    // A record read from one device service (also used by the tests on the stand-in).
    static UsbDeviceInfo createDeviceInfo(IoKit::Service service);
    static UsbDeviceClass classifyDevice(IoKit::Service service);

signals:
    void devicesChanged(const QList<UsbDeviceInfo>& devices);
    void deviceArrived(const UsbDeviceInfo& device);
    void deviceLeft(const QString& persistentId);
    void scanningChanged();

protected:
    void run() override;

private:
    bool initIoKit();
    void cleanupIoKit();
    void enumerateExistingDevices(IoKit::Iterator iterator);
    static void deviceAddedCallback(void* context, IoKit::Iterator iterator);
    static void deviceRemovedCallback(void* context, IoKit::Iterator iterator);
    void waitUntilQuiet(IoKit::Service service);
    void onDeviceArrived(IoKit::Service service);
    void onDeviceLeft(IoKit::Service service);
    // Both name one unit: the same serial, or without one the same location-based id.
    static bool sameUnitIdentity(const UsbDeviceInfo& a, const UsbDeviceInfo& b);
    static bool isAttached(uint64_t registryId);
    static bool readIntegerProperty(IoKit::Object entry, const QString& key, int32_t* out);
    static QString readStringProperty(IoKit::Object entry, const QString& key);
    QList<UsbDeviceInfo> devicesWhere(bool (UsbDeviceInfo::*offers)() const) const;

    mutable QMutex m_lock;
    QList<UsbDeviceInfo> m_devices; // guarded by m_lock, in order of arrival
    UnitPlaces m_places; // guarded by m_lock; read at construction
    std::atomic<bool> m_running { false };

    QMutex m_runLoopLock;
    RunLoop::LoopRef m_runLoop; // guarded by m_runLoopLock; set while run() serves notifications

    // Touched only on the scanner thread.
    IoKit::NotificationPortRef m_notificationPort = nullptr;
    IoKit::Iterator m_arrivalIterator = IoKit::NO_OBJECT;
    IoKit::Iterator m_removalIterator = IoKit::NO_OBJECT;
};
