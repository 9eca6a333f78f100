#pragma once

#include "device/service/DfuDeviceInfo.h"

#include <QAbstractListModel>
#include <QPointer>

class DfuUtilController;

// The DFU-mode devices of the DFU controller as a list model for the views. Every
// update resets the model; the added and removed signals tell which ids came and went.
class DfuDeviceListModel : public QAbstractListModel
{
    Q_OBJECT
    Q_CLASSINFO("QML.Element", "auto")
    Q_CLASSINFO("QML.Creatable", "false")
    Q_CLASSINFO("QML.UncreatableReason", "DfuDeviceListModel is not creatable")
    Q_PROPERTY(int count READ count NOTIFY countChanged)

public:
    enum DeviceRoles {
        DisplayNameRole = Qt::UserRole + 1,
        PersistentIdRole,
        SerialNumberRole,
        VendorIdRole,
        ProductIdRole,
        BusNumberRole,
        DeviceAddressRole,
    };
    Q_ENUM(DeviceRoles)

    explicit DfuDeviceListModel(QObject* parent = nullptr);

    int count() const { return int(m_devices.size()); }
    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

    void setScanner(DfuUtilController* controller);
    // Kept for the application shell; the model reads nothing through it.
    void setApplicationController(QObject* controller) { m_applicationController = controller; }
    void updateDevices(const QList<DfuDeviceInfo>& devices);

    Q_INVOKABLE QVariantMap getDeviceInfo(const QString& persistentId) const;
    Q_INVOKABLE int indexOfDevice(const QString& persistentId) const;
    Q_INVOKABLE QString persistentIdAt(int index) const;

signals:
    void countChanged();
    void deviceAdded(const QString& persistentId);
    void deviceRemoved(const QString& persistentId);

private:
    static QVariant roleValue(const DfuDeviceInfo& device, int role);

    QPointer<DfuUtilController> m_controller;
    QPointer<QObject> m_applicationController;
    QList<DfuDeviceInfo> m_devices;
};
