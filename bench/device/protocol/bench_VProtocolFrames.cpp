/*
 * Measures the two directions of the message path apart: values to payload to frames, and frames
 * back to payload to values. Both use the same generated values and count frames rather than
 * messages, so a payload split over several frames is compared per frame with one that fits in a
 * single frame.
 */
#include "device/protocol/ChunkAssembler.h"
#include "device/protocol/TextPayloadCodec.h"
#include "device/protocol/VProtocolFrame.h"

#include "support/BenchRun.h"

#include <benchmark/benchmark.h>

// Microseconds per frame to encode and chunk a payload, and to reassemble and
// decode it, for payloads of 10 bytes, 1 KB and 16 KB.

namespace {

constexpr quint8 kDeviceId = 16;
constexpr quint8 kCommandId = 71;

// Values whose encoded payload is about the requested size: short texts and numbers.
QList<QVariant> valuesOfSize(int bytes)
{
    QList<QVariant> values;
    int size = 0;
    int index = 0;
    // Stops at the first value that reaches the size. For 10 bytes, "Track 0" counts 7 + 1 and the
    // number 7 counts 1 + 1, which makes exactly 10 with two values.
    while (size < bytes) {
        if (index % 2 == 0) {
            const QString text = QStringLiteral("Track %1").arg(index);
            values.append(text);
            size += int(text.size()) + 1;
        } else {
            values.append(index * 7);
            size += int(QByteArray::number(index * 7).size()) + 1;
        }
        ++index;
    }
    return values;
}

void reportPerFrame(benchmark::State& state, qint64 frames)
{
    // Frames per second, inverted: the time of one frame (printed as "1.2us").
    state.counters["per_frame"]
        = benchmark::Counter(double(frames), benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

void encodeAndChunk(benchmark::State& state)
{
    const QList<QVariant> values = valuesOfSize(int(state.range(0)));
    qint64 frames = 0;
    for (auto _ : state) {
        const QByteArray payload = TextPayloadCodec::encode(values);
        const QList<QByteArray> built
            = VProtocolFrame::buildMessage(kDeviceId, kCommandId, payload, VProtocolFrame::Notification, 1);
        benchmark::DoNotOptimize(built.constData());
        // One message may give several frames, so the number built is added, not one per
        // iteration.
        frames += built.size();
    }
    reportPerFrame(state, frames);
}

void reassembleAndDecode(benchmark::State& state)
{
    // Built once before the loop, so encoding and chunking stay out of the decode figure.
    const QList<QByteArray> frames = VProtocolFrame::buildMessage(kDeviceId, kCommandId,
        TextPayloadCodec::encode(valuesOfSize(int(state.range(0)))), VProtocolFrame::Notification, 1);
    // One assembler serves every iteration, so a completed message has to leave it ready for the
    // first chunk of the next.
    ChunkAssembler assembler;
    qint64 count = 0;
    for (auto _ : state) {
        for (const QByteArray& bytes : frames) {
            VProtocolFrame frame;
            VProtocolFrame::parse(bytes, &frame);
            if (assembler.add(frame.sequence, frame.chunkStatus(), frame.payload)
                == ChunkAssembler::Result::Complete) {
                // Decoding reads the payload of the last frame, so add is relied on to have left
                // the joined payload there when it reports Complete.
                const QList<QVariant> decoded = TextPayloadCodec::decode(frame.payload);
                benchmark::DoNotOptimize(decoded.constData());
            }
        }
        count += frames.size();
    }
    reportPerFrame(state, count);
}

} // namespace

BENCHMARK(encodeAndChunk)->Arg(10)->Arg(1024)->Arg(16 * 1024)->Unit(benchmark::kMicrosecond);
BENCHMARK(reassembleAndDecode)->Arg(10)->Arg(1024)->Arg(16 * 1024)->Unit(benchmark::kMicrosecond);

TALVIX_BENCHMARK_MAIN()
