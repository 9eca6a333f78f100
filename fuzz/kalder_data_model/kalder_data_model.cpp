// A whole unit image or a model JSON document (an import), loaded into a model
// that holds what the last accepted input gave it. The first byte picks the form
// (bit 0: JSON). A refused document leaves the model as it was.
#include "device/kalder/KalderDataModel.h"
#include "support/FuzzInput.h"

namespace {
constexpr quint8 kJsonForm = 0x01;
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    FuzzInput input(data, size);
    // One model for the whole run, as the device keeps one: each input meets what
    // the last accepted one left.
    static KalderDataModel& model = *new KalderDataModel;
    static QByteArray image = model.toDeviceFormat();
    const bool loaded = (input.selector() & kJsonForm)
        ? model.loadFromJsonString(QString::fromUtf8(input.rest()))
        : model.loadFromDevice(input.rest());
    const QByteArray after = model.toDeviceFormat();
    if (!loaded && after != image)
        FuzzInput::fail("a refused document changed the model");
    image = after;
    return 0;
}
