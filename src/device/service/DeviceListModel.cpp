/*
 * Shows the service's device list as a Qt list model with two optional filters. updateDevices()
 * keeps the full list in m_all, applyFilters() rebuilds m_visible from it, and rows, roles and
 * lookups refer to m_visible alone. The connection, compatibility and firmware roles are not
 * stored: data() works them out from the service and the controller at each read. A change in them
 * therefore has to be announced by dataChanged or a reset, or views keep showing the old value.
 * setDeviceService() wires the signals for this and loads the first list.
 */
#include "device/service/DeviceListModel.h"

#include "device/service/ControllerFacts.h"
#include "device/service/DeviceRecordText.h"
#include "device/service/FirmwareCheck.h"
#include "device/service/IDeviceManagementService.h"
#include "device/service/KnownDeviceRegistry.h"
#include "registry/CompatibilityRegistry.h"

#include <QCoreApplication>
#include <QLoggingCategory>
#include <QSet>

Q_LOGGING_CATEGORY(lcDeviceList, "app.devicelist")

namespace {

// Sets let updateDevices() compare two lists whatever their order; an id listed twice counts once.
QSet<QString> idsOf(const QList<MidiDeviceInfo>& devices)
{
    QSet<QString> ids;
    ids.reserve(devices.size());
    for (const MidiDeviceInfo& device : devices)
        ids.insert(device.deviceId());
    return ids;
}

const char* boolText(bool value)
{
    return value ? "true" : "false";
}

} // namespace

DeviceListModel::DeviceListModel(QObject* parent)
    : QAbstractListModel(parent)
{
    qCInfo(lcDeviceList) << "DeviceListModel created";
}

int DeviceListModel::rowCount(const QModelIndex& parent) const
{
    // A valid parent is itself a row, and rows of a flat list have no children, so the count there
    // must be 0.
    return parent.isValid() ? 0 : count();
}

QVariant DeviceListModel::data(const QModelIndex& index, int role) const
{
    if (!index.isValid() || index.row() < 0 || index.row() >= m_visible.size())
        return {};
    const MidiDeviceInfo& device = m_visible.at(index.row());
    switch (role) {
    case Qt::DisplayRole:
    case DisplayNameRole:
        return DeviceRecordText::displayName(device);
    case PersistentIdRole:
        return device.deviceId();
    case ProfileNameRole:
        return device.profileName;
    case IsOnlineRole:
        return device.isOnline;
    case ManufacturerRole:
        return device.manufacturer;
    case ModelRole:
        return device.model;
    case SerialNumberRole:
        return device.effectiveSerialNumber();
    case UniqueIdRole:
        return device.uniqueId;
    case ProductIdRole:
        return int(device.usb.productId);
    case InputPortCountRole:
        return qint64(device.inputPorts.size());
    case OutputPortCountRole:
        return qint64(device.outputPorts.size());
    case IsPortARole:
        return device.isPortA();
    case PortNameRole:
        return device.portName();
    case IsKnownRole:
        return m_registry ? m_registry->isKnown(device.deviceId()) : false;
    case IsConnectedRole:
        return isConnected(device.deviceId());
    case IsCompatibleRole:
        return isCompatible(device.deviceId());
    case IsFirmwareOutdatedRole:
        return isFirmwareOutdated(device.deviceId());
    default:
        return {};
    }
}

QHash<int, QByteArray> DeviceListModel::roleNames() const
{
    // QML reads the roles by these names and getDeviceInfo() uses them as map keys, so renaming
    // one changes both.
    return {
        { DisplayNameRole, "displayName" },
        { PersistentIdRole, "persistentId" },
        { ProfileNameRole, "profileName" },
        { IsOnlineRole, "isOnline" },
        { ManufacturerRole, "manufacturer" },
        { ModelRole, "model" },
        { SerialNumberRole, "serialNumber" },
        { UniqueIdRole, "uniqueId" },
        { ProductIdRole, "productId" },
        { InputPortCountRole, "inputPortCount" },
        { OutputPortCountRole, "outputPortCount" },
        { IsPortARole, "isPortA" },
        { PortNameRole, "portName" },
        { IsKnownRole, "isKnown" },
        { IsConnectedRole, "isConnected" },
        { IsCompatibleRole, "isCompatible" },
        { IsFirmwareOutdatedRole, "isFirmwareOutdated" },
    };
}

// An empty result means no service or no controller for the id. Each caller has its own answer to
// that: isConnected() keeps to the service's list, isCompatible() says true and
// isFirmwareOutdated() false.
std::optional<ControllerFacts> DeviceListModel::controllerFacts(const QString& id) const
{
    if (!m_service)
        return std::nullopt;
    DeviceThreadController* controller = m_service->deviceController(id);
    if (!controller)
        return std::nullopt;
    return ControllerFacts::of(controller);
}

bool DeviceListModel::isConnected(const QString& id) const
{
    if (!m_service || !m_service->connectedDeviceIds().contains(id))
        return false;
    // A unit whose heartbeat ran out, or that answers only its PINGs, is not
    // shown as connected until it answers again.
    const std::optional<ControllerFacts> facts = controllerFacts(id);
    // Without a controller there is no sign of silence, so being in the service's list is enough.
    return !facts || !facts->isSilent();
}

bool DeviceListModel::isCompatible(const QString& id) const
{
    const std::optional<ControllerFacts> facts = controllerFacts(id);
    if (!facts)
        return true;
    // The verdict is used once the handshake has ended, whether it succeeded or failed.
    if (facts->isAuthenticated() || facts->isHandshakeFailed)
        return facts->isCompatible;
    return false; // the handshake is still running
}

bool DeviceListModel::isFirmwareOutdated(const QString& id) const
{
    const std::optional<ControllerFacts> facts = controllerFacts(id);
    if (!facts)
        return false;
    // The result also depends on the registry's data, which this model does not listen to; after a
    // change there, refreshFirmwareOutdatedRole() makes views ask again.
    return FirmwareCheck::isOutdated(*facts, CompatibilityRegistry::instance()->latestAvailableFirmwareForApp(
                                                 QCoreApplication::applicationVersion()));
}

void DeviceListModel::setFilterByProfile(bool enabled)
{
    // An unchanged value must not go further, as a model reset makes views drop their selection.
    if (enabled == m_filterByProfile)
        return;
    m_filterByProfile = enabled;
    applyFilters();
    // Sent after the rows are rebuilt, so a listener already sees the filtered list.
    emit filterByProfileChanged();
}

void DeviceListModel::setHideOffline(bool enabled)
{
    if (enabled == m_hideOffline)
        return;
    m_hideOffline = enabled;
    applyFilters();
    emit hideOfflineChanged();
}

void DeviceListModel::applyFilters()
{
    // Kept to tell whether the number of rows changed. If one unit replaces another, the rows are
    // reset but countChanged is not sent.
    const int before = count();
    // Clearing and refilling must stay between the begin and end calls, or views would go on using
    // indexes of rows that are gone.
    beginResetModel();
    m_visible.clear();
    for (const MidiDeviceInfo& device : std::as_const(m_all)) {
        // Each filter hides rows by itself: with both on, an online unit without a profile is
        // hidden, and so is an offline unit with one.
        if (m_filterByProfile && device.profileName.isEmpty())
            continue;
        if (m_hideOffline && !device.isOnline)
            continue;
        m_visible.append(device);
    }
    endResetModel();
    if (count() != before)
        emit countChanged();
    qCDebug(lcDeviceList).nospace() << "Filtered devices: " << count() << " (filterByProfile: "
                                    << boolText(m_filterByProfile) << ", hideOffline: " << boolText(m_hideOffline)
                                    << ")";
}

void DeviceListModel::updateDevices(const QList<MidiDeviceInfo>& devices)
{
    qCDebug(lcDeviceList) << "Updating device list, raw count:" << devices.size();
    // The ids are those of visible rows, before and after filtering. With hideOffline on, a unit
    // that goes offline is thus reported as removed although the service still lists it. Switching
    // a filter calls applyFilters() directly and reports neither additions nor removals.
    const QSet<QString> before = idsOf(m_visible);
    m_all = devices;
    applyFilters();
    const QSet<QString> after = idsOf(m_visible);
    // Sent once the rows are in place, so a slot can already look the new id up.
    for (const QString& id : after) {
        if (!before.contains(id)) {
            qCInfo(lcDeviceList) << "Device added:" << id;
            emit deviceAdded(id);
        }
    }
    for (const QString& id : before) {
        if (!after.contains(id)) {
            qCInfo(lcDeviceList) << "Device removed:" << id;
            emit deviceRemoved(id);
        }
    }
}

void DeviceListModel::wireController(const QString& id)
{
    if (!m_service)
        return;
    // A unit that has no controller is left unwired, as connectControllerState() returns early on
    // null. The id is captured by value because the handlers run long after this call.
    connectControllerState(
        m_service->deviceController(id), this, [this, id] { onDeviceCompatibilityChanged(id); },
        [this, id] { onDeviceConnectionStateChanged(id); });
}

void DeviceListModel::setDeviceService(IDeviceManagementService* service)
{
    if (service == m_service)
        return;
    if (m_service)
        m_service->disconnect(this);
    m_service = service;
    if (m_service) {
        connect(m_service, &IDeviceManagementService::deviceListChanged, this, &DeviceListModel::updateDevices);
        connect(m_service, &IDeviceManagementService::deviceConnected, this,
                &DeviceListModel::onDeviceConnectionStateChanged);
        connect(m_service, &IDeviceManagementService::deviceDisconnected, this,
                &DeviceListModel::onDeviceConnectionStateChanged);
        // The controller is looked up by id when the unit connects. Units that connected before
        // this call have already sent their signal, so the loop below wires them.
        connect(m_service, &IDeviceManagementService::deviceConnected, this, &DeviceListModel::wireController);
        const QStringList ids = m_service->connectedDeviceIds();
        for (const QString& id : ids)
            wireController(id);
        // Loads the current list at once; otherwise the model would stay as it was until the next
        // deviceListChanged.
        updateDevices(m_service->availableDevices());
    }
    qCInfo(lcDeviceList) << "DeviceService set, device count:" << count();
}

void DeviceListModel::setKnownDeviceRegistry(KnownDeviceRegistry* registry)
{
    if (registry == m_registry)
        return;
    if (m_registry)
        m_registry->disconnect(this);
    m_registry = registry;
    if (m_registry) {
        connect(m_registry, &KnownDeviceRegistry::knownDevicesChanged, this,
                [this] { announceRoleForAllRows(IsKnownRole); });
    }
    qCInfo(lcDeviceList) << "KnownDeviceRegistry set";
}

void DeviceListModel::announceRoleForAllRows(int role)
{
    // With no rows, the last index would be index(-1), which is invalid, and dataChanged must name
    // existing rows.
    if (m_visible.isEmpty())
        return;
    emit dataChanged(index(0), index(count() - 1), { role });
}

void DeviceListModel::refreshFirmwareOutdatedRole()
{
    announceRoleForAllRows(IsFirmwareOutdatedRole);
}

void DeviceListModel::onDeviceConnectionStateChanged(const QString& persistentId)
{
    // A unit hidden by a filter has no row to announce. Its state is read afresh by data() once it
    // becomes visible.
    const int row = indexOfDevice(persistentId);
    if (row < 0)
        return;
    emit dataChanged(index(row), index(row), { IsConnectedRole, IsCompatibleRole });
}

void DeviceListModel::onDeviceCompatibilityChanged(const QString& persistentId)
{
    qCInfo(lcDeviceList) << "Device compatibility changed:" << persistentId << "— refreshing filters";
    // The filters do not look at compatibility; what counts here is the reset, which makes views
    // read all the roles again.
    applyFilters();
}

QVariantMap DeviceListModel::getDeviceInfo(const QString& persistentId) const
{
    const int row = indexOfDevice(persistentId);
    if (row < 0)
        return {};
    const QModelIndex at = index(row);
    // These are roles that data() answers from the device record alone; those that ask the
    // service, a controller or the registry are not among them.
    static const QList<int> roles { DisplayNameRole, PersistentIdRole, ProfileNameRole, IsOnlineRole,
        ManufacturerRole, ModelRole, SerialNumberRole, UniqueIdRole, ProductIdRole, InputPortCountRole,
        OutputPortCountRole };
    const QHash<int, QByteArray> names = roleNames();
    QVariantMap map;
    // Going through data() keeps the values equal to what the row shows.
    for (int role : roles)
        map.insert(QString::fromLatin1(names.value(role)), data(at, role));
    return map;
}

// Searches the visible rows only, so -1 means either an unknown unit or one hidden by a filter.
int DeviceListModel::indexOfDevice(const QString& persistentId) const
{
    for (int i = 0; i < m_visible.size(); ++i) {
        if (m_visible.at(i).deviceId() == persistentId)
            return i;
    }
    return -1;
}

QString DeviceListModel::persistentIdAt(int index) const
{
    // A row number kept by a caller can be out of range after a reset, and it then gives an empty
    // id.
    if (index < 0 || index >= m_visible.size())
        return {};
    return m_visible.at(index).deviceId();
}

// Takes the same path as the service's signal, so additions and removals are reported here too.
void DeviceListModel::refresh()
{
    if (m_service)
        updateDevices(m_service->availableDevices());
}
