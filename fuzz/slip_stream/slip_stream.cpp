// A TCP stream of SLIP frames, arriving in reads whose sizes the first byte picks
// (its low six bits) under a frame bound it also picks (its top two: the real
// one, or one small enough that frames run past it and are skipped);
// each packet cut out is decoded as the transport does. Reads go in turn through
// the copying entry point and, as the transport reads a socket, straight into
// the stream's room.
#include "osc/OscCodec.h"
#include "osc/OscVariant.h"
#include "osc/SlipFraming.h"
#include "support/FuzzInput.h"

#include <cstring>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    FuzzInput input(data, size);
    const QByteArray bytes = input.bytes();
    if (bytes.isEmpty())
        return 0;
    constexpr qsizetype kSmallBounds[] = { SlipFraming::kMaxFrameBytes, 16, 64, 1024 };
    const qsizetype step = 1 + quint8(bytes.at(0)) % 64;
    SlipFraming::Stream stream;
    stream.maxFrameBytes = kSmallBounds[quint8(bytes.at(0)) / 64];
    OscMessage message;
    bool direct = false;
    for (qsizetype at = 1; at < bytes.size(); at += step, direct = !direct) {
        const QByteArrayView read = QByteArrayView(bytes).sliced(at, qMin(step, bytes.size() - at));
        const SlipFraming::Cut* cut = nullptr;
        if (direct) {
            std::memcpy(SlipFraming::space(stream, read.size()), read.data(), size_t(read.size()));
            cut = &SlipFraming::arrived(stream, read.size());
        } else {
            cut = &SlipFraming::receive(stream, read);
        }
        for (QByteArrayView packet : cut->packets) {
            if (OscCodec::decode(packet, message))
                OscVariant::fromOsc(message.values);
        }
    }
    return 0;
}
