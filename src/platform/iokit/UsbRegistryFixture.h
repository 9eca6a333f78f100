#pragma once

#include <QList>
#include <QString>
#include <QVariantMap>

#include <cstdint>

// Test-side control of the IOKit stand-in: USB host devices are plugged,
// unplugged and re-enumerated here, and failures are injected. Product code
// never includes this header.
namespace UsbRegistryFixture {

inline constexpr char HOST_DEVICE_CLASS[] = "IOUSBHostDevice";
inline constexpr char HOST_INTERFACE_CLASS[] = "IOUSBHostInterface";

struct UsbInterfaceSpec
{
    QString className = QString::fromLatin1(HOST_INTERFACE_CLASS);
    int interfaceClass = 0;
    int interfaceSubClass = 0;
};

struct UsbDeviceSpec
{
    int vendorId = 0;
    int productId = 0;
    QString serialNumber; // empty: the property is absent
    QString productName;
    QString vendorName;
    uint32_t locationId = 0;
    int busNumber = 0;
    int deviceAddress = 0;
    QList<UsbInterfaceSpec> interfaces;
    // Properties set last, replacing the ones above (for wrong kinds or extra keys).
    QVariantMap extraProperties;
    bool descendantIteratorFails = false;
    // The device keeps its drivers busy this long after it was plugged.
    int settleMs = 0;

    // A Kalder port with its USB-MIDI (audio class) interfaces.
    static UsbDeviceSpec kalderPort(const QString& serial, uint32_t locationId, int productId);
    // The STM32 DFU boot loader, 0483:DF11 with its generic serial.
    static UsbDeviceSpec dfuBootloader(uint32_t locationId);
};

enum class Operation { NOTIFICATION_PORT, MATCHING_DICTIONARY, ARRIVAL_NOTIFICATION, REMOVAL_NOTIFICATION };

// Adds a device: matched notifications fire. Returns its registry entry id.
uint64_t plug(const UsbDeviceSpec& spec);
// Removes it: terminated notifications fire. False when the id is not attached.
bool unplug(uint64_t registryId);
// The device comes back under a new registry id and the old entry vanishes without
// a terminated notification (as after sleep). Returns the new id, 0 when unknown.
uint64_t reenumerate(uint64_t registryId);
// Lets a device that is still settling become quiet at once.
void settle(uint64_t registryId);

// The next matching call of `op` after `successfulCallsFirst` successful ones fails
// (with `code` where the operation returns one).
void injectFailure(Operation op, int successfulCallsFirst = 0, int32_t code = -536870212);

// Number of threads blocked in serviceWaitQuiet right now.
int waitingForQuiet();
// Handles handed out and not released.
int liveHandleCount();
// Unplugs every device silently and clears injected failures.
void reset();

} // namespace UsbRegistryFixture
