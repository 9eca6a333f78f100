// The settings file holding the update module's stored map, as the program reads it at start:
// screened first, then read by the module.
#include "app/settings/SettingsFileScreen.h"
#include "support/FuzzInput.h"
#include "support/SettingsFile.h"
#include "update/IUpdateModuleHost.h"
#include "update/firmware/UpdateModule.h"
#include "update/firmware/UpdateSettings.h"

#include <QSettings>

namespace {
// The application's settings store, as the application controller offers it.
class SettingsHost : public IUpdateModuleHost
{
public:
    IDeviceManagementService* deviceManagementService() const override { return nullptr; }
    DfuUtilController* dfuController() const override { return nullptr; }
    void showNotification(const QString&, const QString&, int) override { }
    bool saveSetting(const QString&, const QVariant&) override { return true; }
    QVariant loadSetting(const QString& key, const QVariant& defaultValue) const override
    {
        return QSettings().value(key, defaultValue);
    }
};
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    FuzzInput input(data, size);
    SettingsFile::replaceWith(input.bytes());
    SettingsFileScreen::screenUserSettings();
    // Kept for the whole run: the module's controller creates a folder and a process.
    static SettingsHost* host = new SettingsHost;
    static UpdateModule* module = new UpdateModule;
    if (!module->isInitialized())
        module->initialize(host);
    // Read as a start reads it, from defaults: nothing of the input before stays.
    module->setSettings(UpdateSettings());
    module->loadSettings();
    // A fresh read of this file alone must give what the module holds.
    const UpdateSettings fresh = FuzzInput::quietly([] {
        UpdateSettings read;
        const QVariant stored = QSettings().value(UpdateSettings::SETTINGS_KEY);
        if (stored.typeId() == QMetaType::QVariantMap)
            read.fromVariantMap(stored.toMap());
        return read;
    });
    if (!(module->settings() == fresh))
        FuzzInput::fail("the update settings carry a value of an earlier input");
    // What the manager does with what was read.
    module->manager()->applySettings(module->settings());
    return 0;
}
