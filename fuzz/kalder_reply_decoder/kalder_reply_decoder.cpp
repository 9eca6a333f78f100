// The values of a PARAMETERS, BUTTON, SETLIST_INFO or SETLIST_TRACK reply (picked
// by the first byte), read from the text payload behind it and applied to a data
// model, as the device does with a read reply or the unit's own notification.
#include "device/kalder/ButtonConfiguration.h"
#include "device/kalder/DeviceConfiguration.h"
#include "device/kalder/KalderButton.h"
#include "device/kalder/KalderReplyDecoder.h"
#include "device/kalder/SetlistDatabase.h"
#include "device/protocol/TextPayloadCodec.h"
#include "support/FuzzInput.h"

namespace {
constexpr int kReplyKinds = 4;
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    FuzzInput input(data, size);
    const QList<QVariant> values = TextPayloadCodec::decode(input.rest());
    switch (input.selector() % kReplyKinds) {
    case 0: {
        DeviceConfiguration config;
        KalderReplyDecoder::parametersMap(values);
        KalderReplyDecoder::applyParameters(values, &config);
        break;
    }
    case 1: {
        KalderButton button;
        const int index = values.isEmpty() ? 0 : int(KalderReplyDecoder::toInteger(values.front()));
        KalderReplyDecoder::buttonMap(values, index);
        KalderReplyDecoder::applyButton(values, &button);
        break;
    }
    case 2: {
        SetlistDatabase database;
        const KalderReplyDecoder::SetlistInfo info = KalderReplyDecoder::decodeSetlistInfo(values);
        info.toMap();
        KalderReplyDecoder::applySetlistInfo(info, &database);
        break;
    }
    default: {
        SetlistDatabase database;
        if (const auto track = KalderReplyDecoder::decodeSetlistTrack(values)) {
            track->toMap();
            KalderReplyDecoder::applySetlistTrack(*track, &database);
        }
        break;
    }
    }
    return 0;
}
