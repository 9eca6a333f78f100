// A whole unit image, a model JSON document as the program loads its own, or a
// document the user imports, loaded into a model that holds what the last
// accepted input gave it. The first byte picks the form (bit 0: JSON; bit 1 with
// it: an import). A refused document leaves the model as it was; an accepted
// import leaves every area it does not hold as it was, and holds records in
// every area it read.
#include "device/kalder/KalderDataModel.h"
#include "support/FuzzInput.h"

#include <QJsonObject>

namespace {
constexpr quint8 kJsonForm = 0x01;
constexpr quint8 kImportForm = 0x02;

struct Blocks
{
    QByteArray config;
    QByteArray setlists;
    QByteArray buttons;
};

Blocks blocksOf(const KalderDataModel& model)
{
    return { model.config()->toBinary(), model.setlists()->toBinary(), model.buttons()->toBinary() };
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    FuzzInput input(data, size);
    // One model for the whole run, as the device keeps one: each input meets what
    // the last accepted one left.
    static KalderDataModel& model = *new KalderDataModel;
    static QByteArray image = model.toDeviceFormat();
    const quint8 selector = input.selector();
    const bool json = selector & kJsonForm;
    const bool import = json && (selector & kImportForm);
    const Blocks before = import ? blocksOf(model) : Blocks();
    const QJsonObject configBefore = import ? model.config()->toJson() : QJsonObject();
    KalderDataModel::Areas held;
    KalderDataModel::ImportedParts parts;
    bool loaded = false;
    if (import)
        loaded = model.importFromJsonString(QString::fromUtf8(input.rest()), &held, &parts);
    else if (json)
        loaded = model.loadFromJsonString(QString::fromUtf8(input.rest()));
    else
        loaded = model.loadFromDevice(input.rest());
    const QByteArray after = model.toDeviceFormat();
    if (!loaded && after != image)
        FuzzInput::fail("a refused document changed the model");
    if (import && loaded) {
        if (!held)
            FuzzInput::fail("an import without any area was accepted");
        if ((held.testFlag(KalderDataModel::AREA_BUTTONS) && parts.padEntries == 0)
            || (held.testFlag(KalderDataModel::AREA_CONFIG) && parts.configKeys.isEmpty()))
            FuzzInput::fail("an import took an area that holds none of its records");
        const Blocks now = blocksOf(model);
        if ((!held.testFlag(KalderDataModel::AREA_CONFIG) && now.config != before.config)
            || (!held.testFlag(KalderDataModel::AREA_SETLISTS) && now.setlists != before.setlists)
            || (!held.testFlag(KalderDataModel::AREA_BUTTONS) && now.buttons != before.buttons))
            FuzzInput::fail("an import changed an area it does not hold");
        // Within the configuration, only the keys the file holds.
        const QJsonObject configAfter = model.config()->toJson();
        for (auto it = configBefore.begin(); it != configBefore.end(); ++it) {
            if (!parts.configKeys.contains(it.key()) && configAfter.value(it.key()) != it.value())
                FuzzInput::fail("an import changed a configuration value the file does not hold");
        }
    }
    image = after;
    return 0;
}
