/*
 * Declares the object that the views and device management share for firmware updates. Views read
 * its properties and follow its change signals, while device management sees the
 * IFirmwareUpdateFlow overrides. initialize() must succeed before the getters for the parts return
 * anything but null, and shutdown() makes them null again. The settings are held here by value and
 * written through the host when a setter changes them.
 */
#pragma once

#include "device/protocol/IProtocolTimeSource.h"
#include "device/service/IFirmwareUpdateFlow.h"
#include "update/FirmwareDownloadManager.h"
#include "update/firmware/DfuDeviceListModel.h"
#include "update/firmware/DfuUtilController.h"
#include "update/firmware/UpdateManager.h"
#include "update/firmware/UpdateSettings.h"

#include <QObject>
#include <QPointer>

#include <memory>

class IUpdateModuleHost;

// The firmware-update module: owns and wires the update manager, the DFU
// controller, the firmware download manager and the DFU device list, keeps their
// settings under "update/settings" and faces the views as the "UpdateModule"
// singleton. Device management reaches the flow through IFirmwareUpdateFlow.
class UpdateModule : public QObject, public IFirmwareUpdateFlow
{
    Q_OBJECT
    Q_PROPERTY(UpdateManager* updateManager READ manager CONSTANT)
    Q_PROPERTY(DfuUtilController* dfuController READ dfuController CONSTANT)
    Q_PROPERTY(DfuDeviceListModel* dfuDeviceListModel READ dfuDeviceListModel CONSTANT)
    Q_PROPERTY(int dfuDeviceCount READ dfuDeviceCount NOTIFY dfuDeviceCountChanged)
    Q_PROPERTY(bool isDfuUpdating READ isDfuUpdating NOTIFY isDfuUpdatingChanged)
    Q_PROPERTY(int dfuProgress READ dfuProgress NOTIFY dfuProgressChanged)
    Q_PROPERTY(QString dfuStatusMessage READ dfuStatusMessage NOTIFY dfuStatusMessageChanged)
    Q_PROPERTY(FirmwareDownloadManager* firmwareDownloadManager READ firmwareDownloadManager CONSTANT)
    Q_PROPERTY(
        bool firmwareAutoMode READ firmwareAutoMode WRITE setFirmwareAutoMode NOTIFY firmwareAutoModeChanged)

public:
    static inline const QString VERSION = QStringLiteral("1.0.0");

    explicit UpdateModule(QObject* parent = nullptr);
    ~UpdateModule() override;

    // The plain pointer becomes invalid with destroyInstance(), so callers should not keep it past
    // that call.
    static UpdateModule* instance();
    static void destroyInstance();

    // Timers of the flow and of dfu-util's watch (Qt timers when never set); read by
    // the next initialize.
    void setTimeSource(std::shared_ptr<IProtocolTimeSource> timeSource)
    {
        m_timeSource = std::move(timeSource);
    }

    // Returns false for a null host, after emitting errorOccurred; a missing dfu-util or USB
    // scanner still gives true. The host is not owned and must stay valid until shutdown(), which
    // saves through it.
    bool initialize(IUpdateModuleHost* host);
    // Deletes the parts, so pointers taken earlier from the getters dangle afterwards. A second
    // call returns early.
    void shutdown();
    bool isInitialized() const { return m_initialized; }
    IUpdateModuleHost* host() const { return m_host; }

    void loadSettings();
    void saveSettings();
    // A copy: changes to it take effect once it is passed to setSettings().
    UpdateSettings settings() const { return m_settings; }
    void setSettings(const UpdateSettings& settings);

    UpdateManager* manager() const { return m_manager; }
    DfuUtilController* dfuController() const { return m_dfuController; }
    DfuDeviceListModel* dfuDeviceListModel() const { return m_listModel; }
    FirmwareDownloadManager* firmwareDownloadManager() const { return m_downloadManager; }
    int dfuDeviceCount() const;
    bool isDfuUpdating() const;
    int dfuProgress() const;
    QString dfuStatusMessage() const;
    bool firmwareAutoMode() const { return m_settings.firmwareAutoMode; }
    void setFirmwareAutoMode(bool enabled);

    // IFirmwareUpdateFlow
    bool isReady() const override { return m_initialized; }
    QList<DfuDeviceInfo> dfuDevices() const override;
    void recordExpectedDfuTransition(const QString& serialNumber, uint32_t usbLocationId) override;
    // The same object as manager(), typed as QObject so that users of the interface need not know
    // UpdateManager.
    QObject* updateManager() const override;

signals:
    void initialized();
    void shutdownComplete();
    void settingsChanged();
    // Carries the manager's updateError as well as the null-host failure of initialize().
    void errorOccurred(const QString& errorMessage);
    void dfuDeviceCountChanged();
    void isDfuUpdatingChanged();
    void dfuProgressChanged();
    void dfuStatusMessageChanged();
    void dfuMatchVersionChanged();
    void dfuDeviceAutoSelected(const QString& deviceId);
    void firmwareAutoModeChanged();

private:
    // Borrowed from the caller of initialize() and reset by shutdown(); without it, loading and
    // saving settings just log a warning.
    IUpdateModuleHost* m_host = nullptr;
    // This part and the three below are children of the module, but shutdown() deletes them
    // earlier. QPointer notices that, so a getter returns null and not a stale address.
    QPointer<UpdateManager> m_manager;
    QPointer<FirmwareDownloadManager> m_downloadManager;
    QPointer<DfuUtilController> m_dfuController;
    QPointer<DfuDeviceListModel> m_listModel;
    UpdateSettings m_settings;
    // Kept after initialize(), so a module that is shut down and initialized again uses the same
    // source.
    std::shared_ptr<IProtocolTimeSource> m_timeSource;
    // This flag, not the pointers, decides whether initialize() and shutdown() have work to do.
    bool m_initialized = false;
};
