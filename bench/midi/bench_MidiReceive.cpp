// The cost per byte of reading a MIDI input into messages: the stream reader the
// port layer uses, beside the packet-at-a-time reading it replaced (kept here as
// the reference only), on the same packets in one run. Goal: the reader no slower
// than 1.2 times the reference. Run:
//   build/bench/midi/bench_MidiReceive --benchmark_repetitions=9
//       --benchmark_enable_random_interleaving=true --benchmark_report_aggregates_only=true
// Streams: 0 a unit's frames, one a packet; 1 notes, one a packet; 2 frames with
// clock and notes as packets of their own between them; 3 frames cut into 16-byte
// packets. Every stream reads the same under both, so both do the same work.

#include "midi/MidiStreamReader.h"

#include <benchmark/benchmark.h>

#include <cstdint>
#include <random>
#include <vector>

namespace {

using Packet = std::vector<unsigned char>;

constexpr unsigned char kIgnoreTimeAndSense = MidiStreamReader::IGNORE_TIME | MidiStreamReader::IGNORE_SENSE;
constexpr size_t kUnitCap = 256;
constexpr int kFramesPerStream = 2000;
constexpr size_t kLargestPayload = 55;
constexpr size_t kCutPacket = 16;

// The reference: a packet parsed from its first byte, a continuing SysEx taking
// its next packets whole, its end judged by a packet's last byte.
struct Reference
{
    std::vector<unsigned char> message;
    bool continueSysex = false;
    size_t delivered = 0;

    void deliver()
    {
        delivered += message.size();
        benchmark::DoNotOptimize(message.data());
        message.clear();
    }

    static size_t messageSize(unsigned char status, unsigned char ignoreFlags, bool* skip)
    {
        *skip = false;
        if (status < 0xC0)
            return 3;
        if (status < 0xE0)
            return 2;
        if (status <= 0xEF)
            return 3;
        switch (status) {
        case 0xF1:
            *skip = (ignoreFlags & MidiStreamReader::IGNORE_TIME) != 0;
            return 2;
        case 0xF2:
            return 3;
        case 0xF3:
            return 2;
        case 0xF8:
            *skip = (ignoreFlags & MidiStreamReader::IGNORE_TIME) != 0;
            return 1;
        case 0xFE:
            *skip = (ignoreFlags & MidiStreamReader::IGNORE_SENSE) != 0;
            return 1;
        default:
            return 1;
        }
    }

    void receive(const unsigned char* bytes, size_t length, unsigned char ignoreFlags)
    {
        const bool ignoreSysEx = (ignoreFlags & MidiStreamReader::IGNORE_SYSEX) != 0;
        if (continueSysex) {
            if (!ignoreSysEx)
                message.insert(message.end(), bytes, bytes + length);
            continueSysex = bytes[length - 1] != 0xF7;
            if (!ignoreSysEx && !continueSysex)
                deliver();
            return;
        }
        size_t i = 0;
        while (i < length) {
            const unsigned char status = bytes[i];
            if (!(status & 0x80))
                break;
            size_t size = 0;
            bool skip = false;
            if (status == 0xF0) {
                continueSysex = bytes[length - 1] != 0xF7;
                if (ignoreSysEx)
                    break;
                size = length - i;
            } else {
                size = messageSize(status, ignoreFlags, &skip);
            }
            if (size > length - i)
                break;
            if (!skip) {
                message.assign(bytes + i, bytes + i + size);
                if (!continueSysex)
                    deliver();
            }
            i += size;
        }
    }
};

struct CountingSink final : MidiStreamReader::Sink
{
    size_t delivered = 0;
    void message(std::vector<unsigned char>& bytes, double) override
    {
        delivered += bytes.size();
        benchmark::DoNotOptimize(bytes.data());
    }
    void dropped(MidiStreamReader::Drop, size_t, unsigned char) override {}
};

Packet frame(std::mt19937& random)
{
    Packet bytes { 0xF0, 0x00, 0x3F, 0x6B, 0x10 };
    const size_t payload = random() % (kLargestPayload + 1);
    for (size_t i = 0; i < 3 + payload; ++i)
        bytes.push_back((unsigned char)(random() % 0x80));
    bytes.push_back(0xF7);
    return bytes;
}

std::vector<Packet> stream(int kind)
{
    std::mt19937 random(7);
    std::vector<Packet> packets;
    for (int n = 0; n < kFramesPerStream; ++n) {
        switch (kind) {
        case 0:
            packets.push_back(frame(random));
            break;
        case 1:
            packets.push_back({ 0x90, (unsigned char)(random() % 0x80), 0x7F });
            break;
        case 2:
            packets.push_back(frame(random));
            packets.push_back({ 0xF8 });
            packets.push_back({ 0x80, (unsigned char)(random() % 0x80), 0x00 });
            break;
        default: {
            const Packet whole = frame(random);
            for (size_t at = 0; at < whole.size(); at += kCutPacket)
                packets.emplace_back(whole.begin() + long(at), whole.begin() + long(std::min(whole.size(), at + kCutPacket)));
            break;
        }
        }
    }
    return packets;
}

size_t byteCount(const std::vector<Packet>& packets)
{
    size_t bytes = 0;
    for (const Packet& p : packets)
        bytes += p.size();
    return bytes;
}

void report(benchmark::State& state, size_t bytesPerRun)
{
    const auto bytes = double(bytesPerRun) * double(state.iterations());
    state.SetBytesProcessed(int64_t(bytes));
    // Seconds a byte, shown with an SI prefix (n, p).
    state.counters["s_per_byte"] = benchmark::Counter(bytes, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

void BM_Reference(benchmark::State& state)
{
    const std::vector<Packet> packets = stream(int(state.range(0)));
    Reference reference;
    for (auto _ : state) {
        for (const Packet& p : packets)
            reference.receive(p.data(), p.size(), kIgnoreTimeAndSense);
    }
    benchmark::DoNotOptimize(reference.delivered);
    report(state, byteCount(packets));
}

void BM_StreamReader(benchmark::State& state)
{
    const std::vector<Packet> packets = stream(int(state.range(0)));
    MidiStreamReader reader(kUnitCap);
    CountingSink sink;
    for (auto _ : state) {
        for (const Packet& p : packets)
            reader.feed(p.data(), p.size(), kIgnoreTimeAndSense, 0.0, sink);
    }
    benchmark::DoNotOptimize(sink.delivered);
    report(state, byteCount(packets));
}

} // namespace

BENCHMARK(BM_Reference)->DenseRange(0, 3);
BENCHMARK(BM_StreamReader)->DenseRange(0, 3);

BENCHMARK_MAIN();
