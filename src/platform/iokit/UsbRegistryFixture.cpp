#include "platform/iokit/UsbRegistryFixture.h"

#include "platform/iokit/IoRegistry.h"

using namespace IoKit::detail;

namespace UsbRegistryFixture {

namespace {

constexpr int AUDIO_INTERFACE_CLASS = 1;
constexpr int AUDIO_CONTROL_SUBCLASS = 1;
constexpr int MIDI_STREAMING_SUBCLASS = 3;
constexpr int APPLICATION_SPECIFIC_CLASS = 254;
constexpr int DFU_SUBCLASS = 1;
constexpr int STM32_VENDOR_ID = 0x0483;
constexpr int STM32_DFU_PRODUCT_ID = 0xDF11;
constexpr int KALDER_VENDOR_ID = 0x0484;
// A driver object below each interface, so that class lookups walk deeper levels.
const QString INTERFACE_DRIVER_CLASS = QStringLiteral("UsbInterfaceDriver");

// The caller must hold the registry lock, since interfaces and drivers draw their ids from the
// shared counter here. If the device took id 10 just before and has two interfaces, the first gets
// 11 and its driver 12, the second 13 and its driver 14.
EntryRef buildEntry(Registry& reg, const UsbDeviceSpec& spec, uint64_t registryId)
{
    auto entry = std::make_shared<Entry>();
    entry->registryId = registryId;
    entry->className = QString::fromLatin1(HOST_DEVICE_CLASS);
    QVariantMap& p = entry->properties;
    p.insert(QStringLiteral("idVendor"), qlonglong(spec.vendorId));
    p.insert(QStringLiteral("idProduct"), qlonglong(spec.productId));
    // An empty string leaves the key out altogether, so a lookup meets a missing property and not
    // an empty one.
    if (!spec.serialNumber.isEmpty())
        p.insert(QStringLiteral("USB Serial Number"), spec.serialNumber);
    if (!spec.productName.isEmpty())
        p.insert(QStringLiteral("USB Product Name"), spec.productName);
    if (!spec.vendorName.isEmpty())
        p.insert(QStringLiteral("USB Vendor Name"), spec.vendorName);
    // The 32-bit location is stored as a signed number: 0xFA100000 becomes -99614720, while
    // 0x14100000 stays 336592896.
    p.insert(QStringLiteral("locationID"), qlonglong(qint32(spec.locationId)));
    p.insert(QStringLiteral("USBBusNumber"), qlonglong(spec.busNumber));
    p.insert(QStringLiteral("USB Address"), qlonglong(spec.deviceAddress));
    // This runs after the standard properties so that it can replace them. An invalid QVariant as
    // the value removes the key, which lets a spec describe a device that lacks, say, idVendor.
    for (auto it = spec.extraProperties.cbegin(); it != spec.extraProperties.cend(); ++it) {
        if (it.value().isValid())
            p.insert(it.key(), it.value());
        else
            p.remove(it.key());
    }
    for (const UsbInterfaceSpec& interfaceSpec : spec.interfaces) {
        auto interfaceEntry = std::make_shared<Entry>();
        interfaceEntry->registryId = reg.nextRegistryId++;
        interfaceEntry->className = interfaceSpec.className;
        interfaceEntry->properties.insert(QStringLiteral("bInterfaceClass"), qlonglong(interfaceSpec.interfaceClass));
        interfaceEntry->properties.insert(QStringLiteral("bInterfaceSubClass"),
                                          qlonglong(interfaceSpec.interfaceSubClass));
        auto driver = std::make_shared<Entry>();
        driver->registryId = reg.nextRegistryId++;
        driver->className = INTERFACE_DRIVER_CLASS;
        interfaceEntry->children.push_back(driver);
        entry->children.push_back(interfaceEntry);
    }
    entry->descendantIteratorFails = spec.descendantIteratorFails;
    // The settling time counts from here; with settleMs at 0 the entry is quiet at once.
    entry->quietAt = std::chrono::steady_clock::now() + std::chrono::milliseconds(spec.settleMs);
    return entry;
}

} // namespace

UsbDeviceSpec UsbDeviceSpec::kalderPort(const QString& serial, uint32_t locationId, int productId)
{
    UsbDeviceSpec spec;
    spec.vendorId = KALDER_VENDOR_ID;
    spec.productId = productId;
    spec.serialNumber = serial;
    spec.productName = QStringLiteral("Kalder");
    spec.vendorName = QStringLiteral("Talvix");
    spec.locationId = locationId;
    // The top byte of the location gives the bus: 0x14100000 yields 20. The shift works on an
    // unsigned value, so a set top bit does not make the result negative.
    spec.busNumber = int(locationId >> 24);
    spec.deviceAddress = 1;
    spec.interfaces = { { QString::fromLatin1(HOST_INTERFACE_CLASS), AUDIO_INTERFACE_CLASS, AUDIO_CONTROL_SUBCLASS },
                        { QString::fromLatin1(HOST_INTERFACE_CLASS), AUDIO_INTERFACE_CLASS, MIDI_STREAMING_SUBCLASS } };
    return spec;
}

UsbDeviceSpec UsbDeviceSpec::dfuBootloader(uint32_t locationId)
{
    UsbDeviceSpec spec;
    spec.vendorId = STM32_VENDOR_ID;
    spec.productId = STM32_DFU_PRODUCT_ID;
    spec.serialNumber = QStringLiteral("STM32FxSTM32");
    spec.productName = QStringLiteral("DFU in FS Mode");
    spec.vendorName = QStringLiteral("STMicroelectronics");
    spec.locationId = locationId;
    spec.busNumber = int(locationId >> 24);
    spec.deviceAddress = 2;
    spec.interfaces = { { QString::fromLatin1(HOST_INTERFACE_CLASS), APPLICATION_SPECIFIC_CLASS, DFU_SUBCLASS } };
    return spec;
}

uint64_t plug(const UsbDeviceSpec& spec)
{
    Registry& reg = registry();
    std::lock_guard guard(reg.m_lock);
    const uint64_t id = reg.nextRegistryId++;
    EntryRef entry = buildEntry(reg, spec, id);
    reg.attached.emplace(id, entry);
    reg.notifyLocked(entry, NotificationKind::MATCHED);
    return id;
}

bool unplug(uint64_t registryId)
{
    Registry& reg = registry();
    std::lock_guard guard(reg.m_lock);
    auto it = reg.attached.find(registryId);
    if (it == reg.attached.end())
        return false;
    // This reference keeps the entry alive after the erase, because the quiet time and the
    // terminated notification below still need it.
    EntryRef entry = it->second;
    reg.attached.erase(it);
    // A device that is gone is no longer waited for.
    entry->quietAt = {};
    reg.m_quietChanged.notify_all();
    reg.notifyLocked(entry, NotificationKind::TERMINATED);
    return true;
}

uint64_t reenumerate(uint64_t registryId)
{
    Registry& reg = registry();
    std::lock_guard guard(reg.m_lock);
    auto it = reg.attached.find(registryId);
    if (it == reg.attached.end())
        return 0;
    // The copy keeps the properties and the quiet time and shares the child entries with the old
    // one, so interfaces and drivers keep their ids and only the device gets a new one.
    auto entry = std::make_shared<Entry>(*it->second);
    entry->registryId = reg.nextRegistryId++;
    reg.attached.erase(it);
    reg.attached.emplace(entry->registryId, entry);
    reg.notifyLocked(entry, NotificationKind::MATCHED);
    return entry->registryId;
}

void settle(uint64_t registryId)
{
    Registry& reg = registry();
    std::lock_guard guard(reg.m_lock);
    auto it = reg.attached.find(registryId);
    if (it == reg.attached.end())
        return;
    it->second->quietAt = std::chrono::steady_clock::now();
    reg.m_quietChanged.notify_all();
}

void injectFailure(Operation op, int successfulCallsFirst, int32_t code)
{
    Registry& reg = registry();
    std::lock_guard guard(reg.m_lock);
    // A second call for the same operation replaces the failure set before.
    reg.failures[int(op)] = InjectedFailure { successfulCallsFirst, code };
}

int waitingForQuiet()
{
    Registry& reg = registry();
    std::lock_guard guard(reg.m_lock);
    return reg.waitingForQuiet;
}

int liveHandleCount()
{
    Registry& reg = registry();
    std::lock_guard guard(reg.m_lock);
    return int(reg.handles.size());
}

void reset()
{
    Registry& reg = registry();
    std::lock_guard guard(reg.m_lock);
    // The quiet times are cleared before the map lets go of the entries, because a waiting thread
    // may hold its own reference to one and must find it quiet when it wakes.
    for (auto& [id, entry] : reg.attached)
        entry->quietAt = {};
    reg.attached.clear();
    reg.failures.clear();
    reg.m_quietChanged.notify_all();
}

} // namespace UsbRegistryFixture
