/*
 * Keeps the devices of a controller that carry the boot loader's USB ids and serves them to views
 * as rows. setScanner connects the model to a controller and takes its present list at once; after
 * that each devicesChanged signal runs updateDevices. That filters the new list, swaps it in
 * within a model reset and then tells by persistent id which devices went and came. Lookups by id
 * or by row read the same list, so a row number holds only until the next update.
 */
#include "update/firmware/DfuDeviceListModel.h"

#include "update/firmware/DfuSeFile.h"
#include "update/firmware/DfuUtilController.h"

#include <QLoggingCategory>

Q_LOGGING_CATEGORY(lcDfuList, "dfuListModel")

namespace {
constexpr int HEX_BASE = 16;

bool containsId(const QList<DfuDeviceInfo>& devices, const QString& id)
{
    return std::any_of(devices.cbegin(), devices.cend(),
        [&id](const DfuDeviceInfo& device) { return device.getPersistentId() == id; });
}
} // namespace

DfuDeviceListModel::DfuDeviceListModel(QObject* parent)
    : QAbstractListModel(parent)
{
}

// A valid parent is one of the rows, and rows of a flat list have no children.
int DfuDeviceListModel::rowCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : count();
}

// Shared by data and getDeviceInfo, so both give the same value for a role; an unknown role gives
// an invalid QVariant.
QVariant DfuDeviceListModel::roleValue(const DfuDeviceInfo& device, int role)
{
    switch (role) {
    case DisplayNameRole:
        return device.getDisplayName();
    case PersistentIdRole:
        return device.getPersistentId();
    case SerialNumberRole:
        return device.usb.serialNumber;
    case VendorIdRole:
        return int(device.usb.vendorId);
    case ProductIdRole:
        return int(device.usb.productId);
    case BusNumberRole:
        return int(device.usb.busNumber);
    case DeviceAddressRole:
        return int(device.usb.deviceAddress);
    default:
        return {};
    }
}

QVariant DfuDeviceListModel::data(const QModelIndex& index, int role) const
{
    if (!index.isValid() || index.row() < 0 || index.row() >= count())
        return {};
    return roleValue(m_devices.at(index.row()), role);
}

QHash<int, QByteArray> DfuDeviceListModel::roleNames() const
{
    return { { DisplayNameRole, "displayName" }, { PersistentIdRole, "persistentId" },
        { SerialNumberRole, "serialNumber" }, { VendorIdRole, "vendorId" }, { ProductIdRole, "productId" },
        { BusNumberRole, "busNumber" }, { DeviceAddressRole, "deviceAddress" } };
}

void DfuDeviceListModel::setScanner(DfuUtilController* controller)
{
    // The pointer turns null by itself when the old controller is destroyed, so only a living one
    // is disconnected.
    if (m_controller)
        m_controller->disconnect(this);
    m_controller = controller;
    if (!controller)
        return;
    connect(controller, &DfuUtilController::devicesChanged, this, &DfuDeviceListModel::updateDevices);
    // The signal tells of later changes only; devices already plugged in must be fetched here.
    updateDevices(controller->devices());
}

void DfuDeviceListModel::updateDevices(const QList<DfuDeviceInfo>& devices)
{
    QList<DfuDeviceInfo> kept;
    for (const DfuDeviceInfo& device : devices) {
        if (device.usb.vendorId == DfuSeFile::BOOTLOADER_VENDOR_ID
            && device.usb.productId == DfuSeFile::BOOTLOADER_PRODUCT_ID) {
            kept.append(device);
            continue;
        }
        qCDebug(lcDfuList) << "Filtered out non-Talvix DFU device:" << device.usb.getDisplayName()
                           << "VID:" << qPrintable(QString::number(device.usb.vendorId, HEX_BASE))
                           << "PID:" << qPrintable(QString::number(device.usb.productId, HEX_BASE));
    }
    // The old list is needed after the swap to work out the differences.
    const QList<DfuDeviceInfo> old = m_devices;
    beginResetModel();
    m_devices = kept;
    endResetModel();
    emit countChanged();
    // Told only after the reset, so a slot that looks up an id finds the new rows. A device
    // present in both lists gives neither signal, even if its other data changed.
    for (const DfuDeviceInfo& device : old) {
        const QString id = device.getPersistentId();
        if (containsId(m_devices, id))
            continue;
        qCDebug(lcDfuList) << "Device removed from model:" << device.getDisplayName();
        emit deviceRemoved(id);
    }
    for (const DfuDeviceInfo& device : std::as_const(m_devices)) {
        const QString id = device.getPersistentId();
        if (containsId(old, id))
            continue;
        qCDebug(lcDfuList) << "Device added to model:" << device.getDisplayName();
        emit deviceAdded(id);
    }
    qCDebug(lcDfuList) << "DFU device list updated, count:" << count();
}

QVariantMap DfuDeviceListModel::getDeviceInfo(const QString& persistentId) const
{
    const int row = indexOfDevice(persistentId);
    if (row < 0)
        return {};
    QVariantMap map;
    // The keys are the role names that delegates use, such as "vendorId".
    const QHash<int, QByteArray> names = roleNames();
    for (auto it = names.cbegin(); it != names.cend(); ++it)
        map.insert(QString::fromLatin1(it.value()), roleValue(m_devices.at(row), it.key()));
    return map;
}

int DfuDeviceListModel::indexOfDevice(const QString& persistentId) const
{
    for (int i = 0; i < count(); ++i) {
        if (m_devices.at(i).getPersistentId() == persistentId)
            return i;
    }
    return -1;
}

QString DfuDeviceListModel::persistentIdAt(int index) const
{
    return index >= 0 && index < count() ? m_devices.at(index).getPersistentId() : QString();
}
