// The settings file holding the bridge record ("bridge/settings"), the per-DAW
// options and the saved marker lists, as the program reads them at start:
// screened first, then read by the bridge module and its views' controller;
// then the saved lists as loading one reads them.
#include "app/settings/SettingsFileScreen.h"
#include "bridge/manager/BridgeModule.h"
#include "bridge/manager/BridgeSettings.h"
#include "bridge/manager/DAWBridgeController.h"
#include "bridge/manager/IBridgeModuleHost.h"
#include "bridge/manager/SavedMarkerLists.h"
#include "settings/SettingsWriteCheck.h"
#include "support/FuzzInput.h"
#include "support/SettingsFile.h"

#include <QSettings>

namespace {
// Named as the host the module makes its views' controller for, with the
// application's settings store behind it.
class ApplicationController : public QObject, public IBridgeModuleHost
{
    Q_OBJECT
public:
    IDeviceManagementService* deviceManagementService() const override { return nullptr; }
    void showNotification(const QString&, const QString&, NotificationType) override { }
    bool saveSetting(const QString& key, const QVariant& value) override
    {
        QSettings settings;
        settings.setValue(key, value);
        return SettingsWriteCheck::commit(settings, key);
    }
    QVariant loadSetting(const QString& key, const QVariant& defaultValue) const override
    {
        return QSettings().value(key, defaultValue);
    }
signals:
    void dawConnectionChanged(bool connected);
};
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    FuzzInput input(data, size);
    SettingsFile::replaceWith(input.bytes());
    SettingsFileScreen::screenUserSettings();
    static ApplicationController* host = new ApplicationController;
    BridgeModule* module = BridgeModule::instance();
    // The module outlives the input: it starts from defaults, as at a start.
    module->setSettings(BridgeSettings());
    if (!module->initialize(host))
        FuzzInput::fail("the module refused a host");
    // A fresh read of this file alone must give what the module holds.
    const BridgeSettings fresh = FuzzInput::quietly([] {
        BridgeSettings read;
        const QVariant stored = QSettings().value(BridgeSettings::kSettingsKey);
        if (stored.isValid() && stored.canConvert<QVariantMap>())
            read.loadFromVariantMap(stored.toMap());
        return read;
    });
    if (!(module->settings() == fresh))
        FuzzInput::fail("the bridge settings carry a value of an earlier input");
    const DAWBridgeController* controller = module->dawBridgeController();
    if (!controller)
        FuzzInput::fail("no views' controller for the application host");
    for (const QVariant& list : controller->savedMarkerLists()) {
        QList<Marker> markers;
        for (const QVariant& stored : list.toMap().value(SavedMarkerLists::kMarkersKey).toList())
            markers.append(SavedMarkerLists::fromStoredMarker(stored.toMap()));
        SavedMarkerLists::markerRows(markers, true);
    }
    module->shutdown();
    return 0;
}

#include "bridge_settings.moc"
