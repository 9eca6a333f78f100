// Messages per second of our OSC codec and SLIP framing, in three groups:
//  - Codec: our encode into a reused packet and decode, beside liblo's
//    lo_message_serialise into a reused buffer and lo_message_deserialise of the
//    same message, in the same run. Target: ours at least liblo's rate.
//  - Framing: SLIP framing of each packet and the cutting of a stream of 64
//    frames read 1 to 64 bytes at a time. liblo has no SLIP function to set
//    beside it (its framing lives inside its TCP server), so its target is its
//    own: at least liblo's codec rate for the same message, so that framing
//    never costs more than the reference codec.
//  - TcpPath: the two together, as a message goes over our TCP transport:
//    encode, frame, cut from 1 to 64 byte reads (each copied into the receiving
//    stream, as the transport's socket read is), decode. Target: at least
//    liblo's serialise and deserialise rate for the same message.
//  - FramingEncode, FramingCut: the framing row's parts, no target.
// Run several repetitions with --benchmark_enable_random_interleaving=true on a
// busy machine, so a burst of load does not fall on one side only.
#include "osc/OscCodec.h"
#include "osc/SlipFraming.h"

#include "support/BenchRun.h"

#include <benchmark/benchmark.h>
#include <lo/lo.h>

#include <cstdlib>
#include <string>
#include <vector>

namespace {

constexpr int kBatch = 64; // messages per stream
constexpr int kMaxRead = 64;
constexpr int kBlobBytes = 1024;
constexpr int kInt = 42;
constexpr float kFloat = 2.5f;
const char* const kText = "hello";

enum Shape : int { NoArguments = 0, IntFloatString = 1, KiBBlob = 2 };

const char* addressOf(int shape)
{
    switch (shape) {
    case NoArguments:
        return "/stop";
    case IntFloatString:
        return "/cue/go";
    default:
        return "/blob";
    }
}

OscMessage ourMessage(int shape)
{
    OscMessage m { QString::fromLatin1(addressOf(shape)), {} };
    if (shape == IntFloatString) {
        m.values << OscValue::of(OscType::Int32, kInt) << OscValue::ofReal(OscType::Float, kFloat)
                 << OscValue::ofBytes(OscType::String, QByteArray(kText));
    } else if (shape == KiBBlob) {
        QByteArray blob(kBlobBytes, '\0');
        for (int i = 0; i < kBlobBytes; ++i)
            blob[i] = char(i);
        m.values << OscValue::ofBytes(OscType::Blob, blob);
    }
    return m;
}

lo_message liblMessage(int shape, std::vector<unsigned char>& blobData, lo_blob& blob)
{
    lo_message m = lo_message_new();
    blob = nullptr;
    if (shape == IntFloatString) {
        lo_message_add_int32(m, kInt);
        lo_message_add_float(m, kFloat);
        lo_message_add_string(m, kText);
    } else if (shape == KiBBlob) {
        blobData.resize(kBlobBytes);
        for (int i = 0; i < kBlobBytes; ++i)
            blobData[std::size_t(i)] = static_cast<unsigned char>(i);
        blob = lo_blob_new(kBlobBytes, blobData.data());
        lo_message_add_blob(m, blob);
    }
    return m;
}

const char* labelOf(int shape)
{
    switch (shape) {
    case NoArguments:
        return "no arguments";
    case IntFloatString:
        return "ifs";
    default:
        return "1 KiB blob";
    }
}

// Cuts `stream` as reads of 1, 2, ... 64, 1, 2, ... bytes arrive, each copied
// into the receiving stream as a socket read is; the number of packets
// `onPacket` took.
template <typename OnPacket>
int cutInReads(const QByteArray& stream, SlipFraming::Stream& receiving, OnPacket onPacket)
{
    int got = 0;
    int read = 1;
    for (qsizetype at = 0; at < stream.size(); at += read, read = read % kMaxRead + 1) {
        const SlipFraming::Cut& cut = SlipFraming::receive(
            receiving, QByteArrayView(stream).sliced(at, qMin<qsizetype>(read, stream.size() - at)));
        for (QByteArrayView packet : cut.packets)
            got += onPacket(packet) ? 1 : 0;
    }
    return got;
}

void BM_Codec_Ours(benchmark::State& state)
{
    const int shape = int(state.range(0));
    const OscMessage message = ourMessage(shape);
    QByteArray packet;
    OscMessage decoded;
    for (auto _ : state) {
        for (int i = 0; i < kBatch; ++i) {
            OscCodec::encode(message, packet);
            if (!OscCodec::decode(packet, decoded)) {
                state.SkipWithError("a message was lost");
                break;
            }
            benchmark::DoNotOptimize(decoded.values.constData());
        }
    }
    state.SetItemsProcessed(state.iterations() * kBatch);
    state.SetLabel(labelOf(shape));
}
BENCHMARK(BM_Codec_Ours)->DenseRange(NoArguments, KiBBlob);

void BM_Codec_Liblo(benchmark::State& state)
{
    const int shape = int(state.range(0));
    std::vector<unsigned char> blobData;
    lo_blob blob = nullptr;
    lo_message message = liblMessage(shape, blobData, blob);
    const char* path = addressOf(shape);
    std::vector<char> buffer(lo_message_length(message, path));
    for (auto _ : state) {
        for (int i = 0; i < kBatch; ++i) {
            size_t size = buffer.size();
            lo_message_serialise(message, path, buffer.data(), &size);
            int result = 0;
            lo_message back = lo_message_deserialise(buffer.data(), size, &result);
            if (!back) {
                state.SkipWithError("liblo could not read its own message");
                break;
            }
            benchmark::DoNotOptimize(lo_message_get_argc(back));
            lo_message_free(back);
        }
    }
    state.SetItemsProcessed(state.iterations() * kBatch);
    state.SetLabel(labelOf(shape));
    lo_message_free(message);
    if (blob)
        lo_blob_free(blob);
}
BENCHMARK(BM_Codec_Liblo)->DenseRange(NoArguments, KiBBlob);

// Frames 64 packets into one stream and cuts it from reads of 1 to 64 bytes;
// with `codec`, each message is encoded before and decoded after, as over TCP.
void framedStream(benchmark::State& state, bool codec)
{
    const int shape = int(state.range(0));
    const OscMessage message = ourMessage(shape);
    QByteArray packet = OscCodec::encode(message);
    const qsizetype packetSize = packet.size();
    QByteArray frame;
    QByteArray stream;
    SlipFraming::Stream receiving;
    OscMessage decoded;
    for (auto _ : state) {
        stream.resize(0); // keeps its capacity: the stream is built again each round
        for (int i = 0; i < kBatch; ++i) {
            if (codec)
                OscCodec::encode(message, packet);
            SlipFraming::encode(packet, frame);
            stream += frame;
        }
        const int got = cutInReads(stream, receiving, [&](QByteArrayView cut) {
            if (!codec) {
                benchmark::DoNotOptimize(cut.constData());
                return cut.size() == packetSize;
            }
            const bool ok = OscCodec::decode(cut, decoded);
            benchmark::DoNotOptimize(decoded.values.constData());
            return ok;
        });
        if (got != kBatch) {
            state.SkipWithError("a message was lost");
            break;
        }
    }
    state.SetItemsProcessed(state.iterations() * kBatch);
    state.SetBytesProcessed(state.iterations() * stream.size()); // of the framed stream
    state.SetLabel(labelOf(shape));
}

void BM_Framing(benchmark::State& state)
{
    framedStream(state, false);
}
BENCHMARK(BM_Framing)->DenseRange(NoArguments, KiBBlob);

void BM_TcpPath(benchmark::State& state)
{
    framedStream(state, true);
}
BENCHMARK(BM_TcpPath)->DenseRange(NoArguments, KiBBlob);

// The framing row's parts, to tell where a message's time goes: framing 64
// packets into a stream, and cutting a framed stream, from reads of 1 to 64
// bytes (second argument 1) or from one read of the whole stream (0).
void BM_FramingEncode(benchmark::State& state)
{
    const int shape = int(state.range(0));
    const QByteArray packet = OscCodec::encode(ourMessage(shape));
    QByteArray frame;
    QByteArray stream;
    for (auto _ : state) {
        stream.resize(0);
        for (int i = 0; i < kBatch; ++i) {
            SlipFraming::encode(packet, frame);
            stream += frame;
        }
        benchmark::DoNotOptimize(stream.constData());
    }
    state.SetItemsProcessed(state.iterations() * kBatch);
    state.SetLabel(labelOf(shape));
}
BENCHMARK(BM_FramingEncode)->DenseRange(NoArguments, KiBBlob);

void BM_FramingCut(benchmark::State& state)
{
    const int shape = int(state.range(0));
    const bool inReads = state.range(1) != 0;
    const QByteArray frame = SlipFraming::encode(OscCodec::encode(ourMessage(shape)));
    const QByteArray stream = frame.repeated(kBatch);
    SlipFraming::Stream receiving;
    for (auto _ : state) {
        int got = 0;
        if (inReads) {
            got = cutInReads(stream, receiving, [](QByteArrayView cut) {
                benchmark::DoNotOptimize(cut.constData());
                return true;
            });
        } else {
            got = int(SlipFraming::receive(receiving, stream).packets.size());
        }
        if (got != kBatch) {
            state.SkipWithError("a message was lost");
            break;
        }
    }
    state.SetItemsProcessed(state.iterations() * kBatch);
    state.SetLabel(std::string(labelOf(shape)) + (inReads ? ", reads of 1 to 64 bytes" : ", one read"));
}
BENCHMARK(BM_FramingCut)->ArgsProduct({ { NoArguments, IntFloatString, KiBBlob }, { 0, 1 } });

} // namespace

TALVIX_BENCHMARK_MAIN()
