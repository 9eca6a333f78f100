/*
 * Declares a Qt list model that holds two device lists, m_all and m_visible, and takes its count
 * from the second. The device service and the known-device registry are handed in through setters
 * after construction, so both pointers are null until then. Device lists and per-device changes
 * come in through the public slots, which take a list or a persistent id.
 */
#pragma once

#include "device/service/ControllerFacts.h"
#include "midi/MidiDeviceInfo.h"

#include <QAbstractListModel>
#include <QList>
#include <QPointer>
#include <QVariantMap>

#include <optional>

class IDeviceManagementService;
class KnownDeviceRegistry;

// The devices the service reports, one row each, filtered for the views, with
// their names, ids, port facts and live known, connected, compatible and
// firmware-outdated states. GUI thread only.
class DeviceListModel : public QAbstractListModel
{
    Q_OBJECT
    Q_PROPERTY(int count READ count NOTIFY countChanged)
    Q_PROPERTY(bool filterByProfile READ filterByProfile WRITE setFilterByProfile NOTIFY filterByProfileChanged)
    Q_PROPERTY(bool hideOffline READ hideOffline WRITE setHideOffline NOTIFY hideOfflineChanged)

public:
    // Numbering starts one above Qt::UserRole, which keeps these roles clear of Qt's built-in
    // ones. The values follow the order of the names: PersistentIdRole is Qt::UserRole + 2, and a
    // role inserted in the middle shifts those after it.
    enum DeviceRoles {
        DisplayNameRole = Qt::UserRole + 1,
        PersistentIdRole,
        ProfileNameRole,
        IsOnlineRole,
        ManufacturerRole,
        ModelRole,
        SerialNumberRole,
        UniqueIdRole,
        ProductIdRole,
        InputPortCountRole,
        OutputPortCountRole,
        IsPortARole,
        PortNameRole,
        IsKnownRole,
        IsConnectedRole,
        IsCompatibleRole,
        IsFirmwareOutdatedRole,
    };
    Q_ENUM(DeviceRoles)

    explicit DeviceListModel(QObject* parent = nullptr);

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    QHash<int, QByteArray> roleNames() const override;

    // The container's size type is wider than int, and the count property is declared as int,
    // hence the cast.
    int count() const { return int(m_visible.size()); }
    bool filterByProfile() const { return m_filterByProfile; }
    bool hideOffline() const { return m_hideOffline; }
    void setFilterByProfile(bool enabled);
    void setHideOffline(bool enabled);

    void setDeviceService(IDeviceManagementService* service);
    void setKnownDeviceRegistry(KnownDeviceRegistry* registry);
    void refreshFirmwareOutdatedRole();
    void applyFilters();

    Q_INVOKABLE QVariantMap getDeviceInfo(const QString& persistentId) const;
    Q_INVOKABLE int indexOfDevice(const QString& persistentId) const;
    Q_INVOKABLE QString persistentIdAt(int index) const;
    Q_INVOKABLE void refresh();

signals:
    void countChanged();
    void filterByProfileChanged();
    void hideOfflineChanged();
    void deviceAdded(const QString& persistentId);
    void deviceRemoved(const QString& persistentId);

public slots:
    void updateDevices(const QList<MidiDeviceInfo>& devices);
    void onDeviceConnectionStateChanged(const QString& persistentId);
    void onDeviceCompatibilityChanged(const QString& persistentId);

private:
    void wireController(const QString& id);
    // The result can be empty, so a caller has to test it before reading a fact.
    std::optional<ControllerFacts> controllerFacts(const QString& id) const;
    bool isConnected(const QString& id) const;
    bool isCompatible(const QString& id) const;
    bool isFirmwareOutdated(const QString& id) const;
    void announceRoleForAllRows(int role);

    // Guarded pointers do not own their objects and turn null once the object is destroyed, so
    // test them before use.
    QPointer<IDeviceManagementService> m_service;
    QPointer<KnownDeviceRegistry> m_registry;
    QList<MidiDeviceInfo> m_all;
    QList<MidiDeviceInfo> m_visible;
    // Both filters start switched on.
    bool m_filterByProfile = true;
    bool m_hideOffline = true;
};
