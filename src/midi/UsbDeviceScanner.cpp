/*
 * Watches USB devices through IOKit notifications on its own thread and keeps a list of those
 * attached. run() sets up the notifications, takes in the devices already present, then serves a
 * run loop until stopScanning clears the running flag. Arrivals are read into a UsbDeviceInfo,
 * checked against the list and named through m_places before they are added; removals are matched
 * by registry id. m_lock guards both the list and m_places, so the query methods may be called
 * from other threads, and m_runLoopLock guards the run loop handle. The device signals are emitted
 * from the scanner thread, after m_lock is released.
 */
#include "midi/UsbDeviceScanner.h"

#include "midi/MidiObjectText.h"

#include <QLoggingCategory>
#include <QMutexLocker>

Q_LOGGING_CATEGORY(lcUsb, "device.usb")

namespace {

const char HOST_DEVICE_CLASS[] = "IOUSBHostDevice";
const char HOST_INTERFACE_CLASS[] = "IOUSBHostInterface";
const char LEGACY_INTERFACE_CLASS[] = "IOUSBInterface";

constexpr int AUDIO_INTERFACE_CLASS = 1;
constexpr int APPLICATION_SPECIFIC_CLASS = 254;
constexpr int DFU_SUBCLASS = 1;
constexpr uint16_t STM32_VENDOR_ID = 0x0483;
constexpr uint16_t STM32_DFU_PRODUCT_ID = 0xDF11;

constexpr uint32_t LOW_16_BITS = 0xFFFF;
constexpr uint32_t LOW_8_BITS = 0xFF;

} // namespace

UsbDeviceScanner::UsbDeviceScanner(QObject* parent)
    : QThread(parent)
{
    // Queued signal delivery between threads has to copy these types by their registered meta
    // type.
    qRegisterMetaType<UsbDeviceInfo>();
    qRegisterMetaType<QList<UsbDeviceInfo>>();
    qCInfo(lcUsb) << "UsbDeviceScanner created";
}

UsbDeviceScanner::~UsbDeviceScanner()
{
    // A QThread must not be destroyed while it still runs, and this returns only once the thread
    // has ended.
    stopScanning();
    qCInfo(lcUsb) << "UsbDeviceScanner destroyed";
}

void UsbDeviceScanner::startScanning()
{
    if (isRunning()) {
        qCDebug(lcUsb) << "Scanner already running";
        return;
    }
    // Set before start(), because a thread that found the flag still false would leave its loop at
    // once.
    m_running = true;
    qCInfo(lcUsb) << "Starting USB device scanning with IOKit notifications";
    start();
    emit scanningChanged();
}

void UsbDeviceScanner::stopScanning()
{
    if (!isRunning())
        return;
    qCInfo(lcUsb) << "Stopping USB device scanning...";
    // Cleared before the loop is stopped: in the other order run() could wake, find the flag still
    // true and enter another slice. The flag also covers a stop that comes before run() has stored
    // its loop.
    m_running = false;
    {
        // Keeps run() from resetting the handle while it is being used here.
        QMutexLocker guard(&m_runLoopLock);
        RunLoop::stop(m_runLoop);
    }
    // The thread is never terminated: it may hold the list lock or be inside a
    // platform call. Every wait on it runs in short slices that check the running
    // flag, so it ends soon after the flag is cleared.
    if (!wait(STOP_WAIT_MS)) {
        qCWarning(lcUsb) << "Scanner thread did not stop within" << STOP_WAIT_MS << "ms, waiting for it to finish";
        wait();
    }
    emit scanningChanged();
    qCInfo(lcUsb) << "USB device scanning stopped";
}

bool UsbDeviceScanner::isScanning() const
{
    return isRunning();
}

QList<UsbDeviceInfo> UsbDeviceScanner::devices() const
{
    // The caller gets its own copy, which later arrivals and removals do not change.
    QMutexLocker guard(&m_lock);
    return m_devices;
}

int UsbDeviceScanner::deviceCount() const
{
    QMutexLocker guard(&m_lock);
    return int(m_devices.size());
}

bool UsbDeviceScanner::isSharedSerial(const QString& serial) const
{
    QMutexLocker guard(&m_lock);
    return !serial.isEmpty() && m_places.hasHome(serial);
}

QString UsbDeviceScanner::serialKeyAt(const QString& serial, uint32_t locationId) const
{
    QMutexLocker guard(&m_lock);
    return m_places.keyAt(serial, locationId);
}

UsbDeviceInfo UsbDeviceScanner::findDevice(const QString& persistentId) const
{
    QMutexLocker guard(&m_lock);
    for (const UsbDeviceInfo& device : m_devices) {
        // For units that share a serial, the plain id finds the one at the home, and the others
        // are found only with their location in the id, as in "usb:sn:<serial>@14100000".
        if (device.getPersistentId() == persistentId)
            return device;
    }
    // No match gives a default-built value, recognizable by its vendor and product ids of 0, which
    // no listed device has.
    return {};
}

// Takes the test as a pointer to a UsbDeviceInfo method, so the MIDI and DFU queries share one
// locked pass over the list. A device that offers both appears in both results.
QList<UsbDeviceInfo> UsbDeviceScanner::devicesWhere(bool (UsbDeviceInfo::*offers)() const) const
{
    QMutexLocker guard(&m_lock);
    QList<UsbDeviceInfo> result;
    for (const UsbDeviceInfo& device : m_devices) {
        if ((device.*offers)())
            result << device;
    }
    return result;
}

QList<UsbDeviceInfo> UsbDeviceScanner::midiDevices() const
{
    return devicesWhere(&UsbDeviceInfo::hasMidi);
}

QList<UsbDeviceInfo> UsbDeviceScanner::dfuDevices() const
{
    return devicesWhere(&UsbDeviceInfo::hasDfu);
}

void UsbDeviceScanner::run()
{
    qCInfo(lcUsb) << "USB scanner thread started";
    // Set-up has to happen on this thread, since the notification source is attached to the run
    // loop of the thread that calls it.
    if (!initIoKit()) {
        qCCritical(lcUsb) << "Failed to initialize IOKit in scanner thread";
        // Release what was set up before the failing step.
        cleanupIoKit();
        return;
    }
    {
        QMutexLocker guard(&m_runLoopLock);
        m_runLoop = RunLoop::current();
    }
    qCInfo(lcUsb) << "Starting CFRunLoop for IOKit notifications";
    // Each slice is limited in time, so the flag is looked at again even when no device event or
    // stop call wakes the loop.
    while (m_running)
        RunLoop::runInMode(RUN_LOOP_SLICE_SECONDS, true);
    {
        // Done before the clean-up, so that a late stopScanning no longer reaches for a loop this
        // thread has finished with.
        QMutexLocker guard(&m_runLoopLock);
        m_runLoop.reset();
    }
    qCInfo(lcUsb) << "CFRunLoop exited";
    cleanupIoKit();
    qCInfo(lcUsb) << "USB scanner thread finished";
}

bool UsbDeviceScanner::initIoKit()
{
    m_notificationPort = IoKit::notificationPortCreate();
    if (!m_notificationPort) {
        qCCritical(lcUsb) << "Failed to create IONotificationPort";
        return false;
    }
    RunLoop::addSource(RunLoop::current(), IoKit::notificationPortGetRunLoopSource(m_notificationPort));
    qCInfo(lcUsb) << "IONotificationPort created and attached to CFRunLoop";

    const std::optional<IoKit::Matching> arrivals = IoKit::serviceMatching(HOST_DEVICE_CLASS);
    if (!arrivals) {
        qCCritical(lcUsb) << "Failed to create matching dictionary";
        return false;
    }
    IoKit::Return result = IoKit::serviceAddMatchingNotification(
        m_notificationPort, IoKit::SERVICE_MATCHED, *arrivals, &UsbDeviceScanner::deviceAddedCallback, this,
        &m_arrivalIterator);
    if (result != IoKit::RETURN_SUCCESS) {
        qCCritical(lcUsb) << "Failed to register device arrival notification:" << result;
        return false;
    }
    qCInfo(lcUsb) << "Registered for device arrival notifications";
    // Emptying the iterator does two jobs: it delivers the devices that were attached before
    // registration, and it arms the notification. IOKit sends no further arrivals while entries
    // are left in it.
    enumerateExistingDevices(m_arrivalIterator);

    const std::optional<IoKit::Matching> removals = IoKit::serviceMatching(HOST_DEVICE_CLASS);
    if (!removals) {
        qCCritical(lcUsb) << "Failed to create matching dictionary for removals";
        return false;
    }
    result = IoKit::serviceAddMatchingNotification(m_notificationPort, IoKit::SERVICE_TERMINATE, *removals,
                                                   &UsbDeviceScanner::deviceRemovedCallback, this,
                                                   &m_removalIterator);
    if (result != IoKit::RETURN_SUCCESS) {
        qCCritical(lcUsb) << "Failed to register device removal notification:" << result;
        return false;
    }
    qCInfo(lcUsb) << "Registered for device removal notifications";
    // The removal iterator must be emptied too before its notification is armed. Whatever it
    // yields now is released without being reported.
    while (IoKit::Service service = IoKit::iteratorNext(m_removalIterator))
        IoKit::objectRelease(service);
    return true;
}

void UsbDeviceScanner::cleanupIoKit()
{
    qCInfo(lcUsb) << "Cleaning up IOKit resources";
    // Set-up can fail at any step, so each handle is checked on its own. Clearing it afterwards
    // lets this run again without releasing anything twice.
    if (m_arrivalIterator != IoKit::NO_OBJECT) {
        IoKit::objectRelease(m_arrivalIterator);
        m_arrivalIterator = IoKit::NO_OBJECT;
    }
    if (m_removalIterator != IoKit::NO_OBJECT) {
        IoKit::objectRelease(m_removalIterator);
        m_removalIterator = IoKit::NO_OBJECT;
    }
    if (m_notificationPort) {
        IoKit::notificationPortDestroy(m_notificationPort);
        m_notificationPort = nullptr;
    }
    qCInfo(lcUsb) << "IOKit resources cleaned up";
}

void UsbDeviceScanner::enumerateExistingDevices(IoKit::Iterator iterator)
{
    qCInfo(lcUsb) << "Enumerating existing USB devices...";
    int count = 0;
    // The devices found here are read without the quiet wait that deviceAddedCallback makes. The
    // count includes services that onDeviceArrived ignores or already knows.
    while (IoKit::Service service = IoKit::iteratorNext(iterator)) {
        onDeviceArrived(service);
        IoKit::objectRelease(service);
        ++count;
    }
    qCInfo(lcUsb) << "Enumerated" << count << "existing USB device(s)";
}

void UsbDeviceScanner::deviceAddedCallback(void* context, IoKit::Iterator iterator)
{
    auto* self = static_cast<UsbDeviceScanner*>(context);
    // One notification can cover several devices, and the iterator has to be read to its end to
    // arm the next one.
    while (IoKit::Service service = IoKit::iteratorNext(iterator)) {
        // The interfaces of a fresh device may join the registry after the device itself.
        // classifyDevice looks for them below the device, so reading too early could miss them.
        self->waitUntilQuiet(service);
        self->onDeviceArrived(service);
        IoKit::objectRelease(service);
    }
}

void UsbDeviceScanner::deviceRemovedCallback(void* context, IoKit::Iterator iterator)
{
    auto* self = static_cast<UsbDeviceScanner*>(context);
    while (IoKit::Service service = IoKit::iteratorNext(iterator)) {
        self->onDeviceLeft(service);
        IoKit::objectRelease(service);
    }
}

void UsbDeviceScanner::waitUntilQuiet(IoKit::Service service)
{
    // The outcome is not looked at: a device that does not settle is read anyway.
    for (int waited = 0; waited < QUIET_WAIT_LIMIT_MS && m_running; waited += QUIET_WAIT_SLICE_MS) {
        if (IoKit::serviceWaitQuiet(service, QUIET_WAIT_SLICE_MS) != IoKit::RETURN_TIMEOUT)
            return;
    }
}

void UsbDeviceScanner::onDeviceArrived(IoKit::Service service)
{
    const UsbDeviceInfo info = createDeviceInfo(service);
    // A vendor or product id that is missing reads as 0. Such a device is neither listed nor
    // signalled, so its later removal finds no entry and stays silent as well.
    if (info.vendorId == 0 || info.productId == 0)
        return;
    qCInfo(lcUsb) << "USB device arrived:" << info.getDisplayName() << "VID:" << Qt::hex << info.vendorId
                  << "PID:" << info.productId << Qt::dec << "Class:" << int(info.deviceClass);

    UsbDeviceInfo arrived = info;
    QStringList staleIds;
    {
        // Held from the duplicate check to the append, so that readers never see the list with a
        // stale entry gone and its replacement not yet added.
        QMutexLocker guard(&m_lock);
        for (const UsbDeviceInfo& listed : std::as_const(m_devices)) {
            // The registry id names one service, so a second report of the same service ends here
            // without any signal.
            if (listed.registryId == info.registryId) {
                qCDebug(lcUsb) << "Device already tracked:" << listed.getPersistentId();
                return;
            }
        }
        // An entry of the same unit is stale when the unit came back at its place
        // (re-enumerated without a removal notice, as after sleep) or when its old
        // service is gone. One still attached elsewhere is another unit that
        // carries the same serial: both stay, told apart by where they are plugged.
        for (qsizetype i = m_devices.size() - 1; i >= 0; --i) {
            const UsbDeviceInfo& listed = m_devices.at(i);
            if (!sameUnitIdentity(listed, info))
                continue;
            // Take a listed unit at 0x14100000 and an arrival with the same serial at 0x14200000.
            // If the old service is gone, the unit has moved and its entry is dropped; if it is
            // still registered, there are two units and both stay.
            if (listed.locationId == info.locationId || !isAttached(listed.registryId)) {
                // Copied before removeAt, which destroys the entry that listed refers to.
                const QString staleId = listed.getPersistentId();
                qCInfo(lcUsb) << "Device re-enumerated without prior termination (likely after sleep/wake), "
                                 "removing stale entry:"
                              << staleId;
                staleIds << staleId;
                m_devices.removeAt(i);
            }
        }
        // Must come after the stale entries are removed. Otherwise a single unit moved to another
        // port would look like two units meeting, and its old port would be stored as a home.
        arrived.serialShared = m_places.namedByPlace(info, m_devices);
        if (arrived.serialShared)
            qCWarning(lcUsb) << "USB device" << info.getDisplayName() << "at location" << Qt::hex
                             << info.locationId << Qt::dec
                             << "carries a serial that another unit carries too — named by its place:"
                             << arrived.getPersistentId();
        m_devices.append(arrived);
    }
    // Sent after the lock is released, because devices() takes it again and a directly connected
    // slot may call a query method. Departures go first: a unit back at its place usually has the
    // same id as its stale entry, and the reverse order would tell receivers that the newcomer had
    // left.
    for (const QString& staleId : std::as_const(staleIds))
        emit deviceLeft(staleId);
    emit deviceArrived(arrived);
    emit devicesChanged(devices());
}

bool UsbDeviceScanner::sameUnitIdentity(const UsbDeviceInfo& a, const UsbDeviceInfo& b)
{
    // Serials are compared without the location suffix, so a unit named by its place still matches
    // its plain serial. A unit with its own serial never matches one without; two without are
    // compared by location, or by bus and address.
    if (a.hasUnitSerial() || b.hasUnitSerial())
        return a.hasUnitSerial() && b.hasUnitSerial() && a.serialNumber == b.serialNumber;
    return a.getPersistentId() == b.getPersistentId();
}

bool UsbDeviceScanner::isAttached(uint64_t registryId)
{
    const IoKit::Service service = IoKit::serviceForRegistryEntryId(registryId);
    if (service == IoKit::NO_OBJECT)
        return false;
    // The lookup hands back a reference that the caller owns, even when only its existence
    // matters.
    IoKit::objectRelease(service);
    return true;
}

void UsbDeviceScanner::onDeviceLeft(IoKit::Service service)
{
    uint64_t registryId = 0;
    IoKit::registryEntryGetRegistryEntryId(service, &registryId);
    QString id;
    bool removed = false;
    {
        QMutexLocker guard(&m_lock);
        for (qsizetype i = 0; i < m_devices.size(); ++i) {
            // Matching by registry id rather than by persistent id means that a late notice for a
            // replaced service cannot remove the newer entry of the same unit. The home in
            // m_places is left as it is, so ids stay the same when the unit returns.
            if (m_devices.at(i).registryId == registryId) {
                id = m_devices.at(i).getPersistentId();
                qCInfo(lcUsb) << "USB device left:" << m_devices.at(i).getDisplayName();
                m_devices.removeAt(i);
                removed = true;
                break;
            }
        }
    }
    if (!removed)
        return;
    emit deviceLeft(id);
    emit devicesChanged(devices());
}

UsbDeviceInfo UsbDeviceScanner::createDeviceInfo(IoKit::Service service)
{
    UsbDeviceInfo info;
    IoKit::registryEntryGetRegistryEntryId(service, &info.registryId);
    // Shared by all the integer reads below and used only when a read succeeds, so a missing
    // property leaves its field at 0.
    int32_t value = 0;
    if (readIntegerProperty(service, QStringLiteral("idVendor"), &value))
        info.vendorId = uint16_t(uint32_t(value) & LOW_16_BITS);
    if (readIntegerProperty(service, QStringLiteral("idProduct"), &value))
        info.productId = uint16_t(uint32_t(value) & LOW_16_BITS);
    info.serialNumber = readStringProperty(service, QStringLiteral("USB Serial Number"));
    info.productName = readStringProperty(service, QStringLiteral("USB Product Name"));
    info.vendorName = readStringProperty(service, QStringLiteral("USB Vendor Name"));
    if (readIntegerProperty(service, QStringLiteral("locationID"), &value))
        info.locationId = uint32_t(value);
    if (readIntegerProperty(service, QStringLiteral("USBBusNumber"), &value))
        info.busNumber = uint8_t(uint32_t(value) & LOW_8_BITS);
    if (readIntegerProperty(service, QStringLiteral("USB Address"), &value))
        info.deviceAddress = uint8_t(uint32_t(value) & LOW_8_BITS);
    // Needs the location and bus number, so it comes after both have been read.
    info.portPath = UsbDeviceInfo::buildPortPath(info.locationId, info.busNumber);
    info.deviceClass = classifyDevice(service);

    const bool offersKnownInterface = info.deviceClass == UsbDeviceClass::Midi
        || info.deviceClass == UsbDeviceClass::Dfu || info.deviceClass == UsbDeviceClass::MidiAndDfu;
    // The interfaces have the first word. The id pair decides only when they showed neither MIDI
    // nor DFU, for instance because they were not registered yet.
    if (!offersKnownInterface && info.vendorId == STM32_VENDOR_ID && info.productId == STM32_DFU_PRODUCT_ID) {
        info.deviceClass = UsbDeviceClass::Dfu;
        qCDebug(lcUsb) << "VID/PID fallback: STM32 DFU bootloader reclassified as Dfu";
    }
    qCDebug(lcUsb) << "Created UsbDeviceInfo:" << "VID:" << Qt::hex << info.vendorId << "PID:" << info.productId
                   << Qt::dec << "Serial:" << info.serialNumber << "Name:" << info.productName << "Location:"
                   << Qt::hex << info.locationId << Qt::dec << "PortPath:" << info.portPath
                   << "Class:" << int(info.deviceClass);
    return info;
}

UsbDeviceClass UsbDeviceScanner::classifyDevice(IoKit::Service service)
{
    IoKit::Iterator iterator = IoKit::NO_OBJECT;
    // The walk is recursive because an interface need not be a direct child of the device. Unknown
    // is returned only when this walk cannot start; a finished walk that finds nothing gives
    // Other.
    if (IoKit::registryEntryCreateIterator(service, IoKit::SERVICE_PLANE, IoKit::ITERATE_RECURSIVELY, &iterator)
        != IoKit::RETURN_SUCCESS) {
        qCDebug(lcUsb) << "Failed to create child iterator for device classification";
        return UsbDeviceClass::Unknown;
    }
    bool anyDescendant = false;
    bool midi = false;
    bool dfu = false;
    while (IoKit::Object child = IoKit::iteratorNext(iterator)) {
        anyDescendant = true;
        char className[IoKit::CLASS_NAME_CAPACITY] = {};
        if (IoKit::objectGetClass(child, className) == IoKit::RETURN_SUCCESS) {
            const QByteArray name(className);
            // A partial match is enough, so longer class names that contain one of these are
            // accepted too.
            if (name.contains(HOST_INTERFACE_CLASS) || name.contains(LEGACY_INTERFACE_CLASS)) {
                int32_t interfaceClass = 0;
                int32_t interfaceSubClass = 0;
                if (readIntegerProperty(child, QStringLiteral("bInterfaceClass"), &interfaceClass)) {
                    // The flags add up over all interfaces, so one of each kind makes MidiAndDfu.
                    // DFU needs both class 254 and subclass 1; class 254 alone sets nothing.
                    if (interfaceClass == AUDIO_INTERFACE_CLASS)
                        midi = true;
                    else if (interfaceClass == APPLICATION_SPECIFIC_CLASS
                             && readIntegerProperty(child, QStringLiteral("bInterfaceSubClass"), &interfaceSubClass)
                             && interfaceSubClass == DFU_SUBCLASS)
                        dfu = true;
                }
            }
        }
        // Every child from the iterator is an owned reference, so it is released whether or not it
        // was an interface.
        IoKit::objectRelease(child);
    }
    IoKit::objectRelease(iterator);
    if (!anyDescendant)
        return UsbDeviceClass::Other;
    if (midi && dfu)
        return UsbDeviceClass::MidiAndDfu;
    if (midi)
        return UsbDeviceClass::Midi;
    if (dfu)
        return UsbDeviceClass::Dfu;
    return UsbDeviceClass::Other;
}

bool UsbDeviceScanner::readIntegerProperty(IoKit::Object entry, const QString& key, int32_t* out)
{
    const QVariant value = IoKit::registryEntryCreateProperty(entry, key);
    // Any other type counts as missing, and the caller's variable is then left untouched.
    if (value.typeId() != QMetaType::LongLong)
        return false;
    *out = int32_t(value.toLongLong());
    return true;
}

QString UsbDeviceScanner::readStringProperty(IoKit::Object entry, const QString& key)
{
    // Names and serials of any USB device: cut where they come in.
    const QVariant value = IoKit::registryEntryCreateProperty(entry, key);
    // A property that is absent or not text becomes an empty string, which for a serial means the
    // unit is identified by its place.
    return value.typeId() == QMetaType::QString ? MidiObjectText::bounded(value.toString()) : QString();
}
