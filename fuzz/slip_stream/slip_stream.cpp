// A TCP stream of SLIP frames, arriving in reads whose sizes the first byte picks;
// each packet cut out is decoded as the transport does.
#include "osc/OscCodec.h"
#include "osc/OscVariant.h"
#include "osc/SlipFraming.h"
#include "support/FuzzInput.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    FuzzInput input(data, size);
    const QByteArray bytes = input.bytes();
    if (bytes.isEmpty())
        return 0;
    const qsizetype step = 1 + quint8(bytes.at(0)) % 64;
    SlipFraming::Stream stream;
    OscMessage message;
    for (qsizetype at = 1; at < bytes.size(); at += step) {
        const SlipFraming::Cut& cut
            = SlipFraming::receive(stream, QByteArrayView(bytes).sliced(at, qMin(step, bytes.size() - at)));
        for (QByteArrayView packet : cut.packets) {
            if (OscCodec::decode(packet, message))
                OscVariant::fromOsc(message.values);
        }
    }
    return 0;
}
