// Latency from RtMidiOut::sendMessage to the RtMidiIn callback through the
// in-process MIDI system, as median and 99th percentile in microseconds.

#include "midi/RtMidi.h"

#include "platform/coremidi/MidiSystemFixture.h"
#include "platform/hostclock/HostClock.h"

#include "support/BenchRun.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <thread>
#include <vector>

namespace {

// Times single note messages through the MIDI system, one in flight at a time. Each iteration
// clears the probe, takes the host time, sends, then yields until the callback has stored its own
// arrival time, so both stamps come from the same clock and their difference is the latency. The
// callback and the measuring loop share only the Probe. Once the loop ends, the samples are sorted
// and two quantiles go out as counters.
constexpr double kNanosPerMicro = 1000.0;
constexpr double kMedian = 0.5;
constexpr double kPercentile99 = 0.99;

struct Probe
{
    std::atomic<uint64_t> arrivalNanos { 0 };
    // Stored last with release and read with acquire: a loop that sees true also sees the
    // arrivalNanos written before it, which is why the time itself can be relaxed.
    std::atomic<bool> arrived { false };

    static void callback(double, std::vector<unsigned char>*, void* userData, unsigned long long)
    {
        auto* probe = static_cast<Probe*>(userData);
        probe->arrivalNanos.store(HostClock::hostTimeToNanos(HostClock::currentHostTime()), std::memory_order_relaxed);
        probe->arrived.store(true, std::memory_order_release);
    }
};

double quantile(std::vector<double>& sorted, double q)
{
    // Without this return, size() - 1 would wrap around on an empty vector.
    if (sorted.empty())
        return 0.0;
    // Truncates to the lower sample, without interpolation: 1000 samples at 0.99 give 989.01, so
    // index 989.
    const auto at = size_t(q * double(sorted.size() - 1));
    return sorted[at];
}

// Arg 0: a virtual source read through an input port (the MMC and MIDI
// time code senders' road). Arg 1: an output port sending to a virtual
// destination (the receivers' road).
void BM_SendToCallback(benchmark::State& state)
{
    MidiSystemFixture fixture;
    const bool toVirtualDestination = state.range(0) == 1;
    RtMidiOut output;
    RtMidiIn input(RtMidi::UNSPECIFIED, "RtMidi Input Client", 100);
    input.ignoreTypes(false, false, false);
    Probe probe;
    input.setCallback(&Probe::callback, &probe);
    // In both branches the virtual end opens first, because the other end finds it by name.
    if (toVirtualDestination) {
        input.openVirtualPort("Latency In");
        output.openPort(unsigned(MidiSystemFixture::destinationIndex(
                            MidiSystemFixture::findDestination(QStringLiteral("Latency In")))),
                        "RtMidi Output");
    } else {
        output.openVirtualPort("Latency Out");
        input.openPort(unsigned(MidiSystemFixture::sourceIndex(MidiSystemFixture::findSource(QStringLiteral("Latency Out")))),
                       "RtMidi Input");
    }

    const unsigned char note[] = { 0x90, 0x40, 0x7F };
    std::vector<double> micros;
    for (auto _ : state) {
        // Must come before the send, or the wait below would end on the previous note's arrival.
        probe.arrived.store(false, std::memory_order_relaxed);
        const uint64_t sent = HostClock::hostTimeToNanos(HostClock::currentHostTime());
        output.sendMessage(note, sizeof(note));
        while (!probe.arrived.load(std::memory_order_acquire))
            std::this_thread::yield();
        micros.push_back(double(probe.arrivalNanos.load(std::memory_order_relaxed) - sent) / kNanosPerMicro);
    }
    std::sort(micros.begin(), micros.end());
    state.counters["median_us"] = quantile(micros, kMedian);
    state.counters["p99_us"] = quantile(micros, kPercentile99);

    // The probe is declared after the input and so destroyed before it; closing the port and
    // removing the callback here keeps the callback from outliving its userData.
    input.closePort();
    input.cancelCallback();
    output.closePort();
}

} // namespace

BENCHMARK(BM_SendToCallback)->Arg(0)->Arg(1)->UseRealTime();

TALVIX_BENCHMARK_MAIN()
