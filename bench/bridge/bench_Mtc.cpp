// MTC costs: the handler's work per incoming quarter frame, and how far a burst's
// host-time stamps fall from the ideal quarter-frame grid.
#include "bridge/mmcmtc/MTCHandler.h"
#include "bridge/mmcmtc/MtcCodec.h"
#include "platform/hostclock/HostClock.h"

#include <QCoreApplication>

#include "support/BenchRun.h"

#include <benchmark/benchmark.h>

#include <cmath>

namespace {

// One quarter frame into the handler, as the MIDI thread delivers it.
void BM_HandlerPerQuarterFrame(benchmark::State& state)
{
    int argc = 0;
    static QCoreApplication* app
        = QCoreApplication::instance() ? nullptr : new QCoreApplication(argc, nullptr);
    Q_UNUSED(app);
    MTCHandler handler;
    const auto pieces
        = MtcCodec::burstQuarterFrames({ 1, 0, 0, 0, 0 }, MtcCodec::planBurst(30.0, false), 1, 1, 1);
    std::vector<unsigned char> message(2);
    std::size_t k = 0;
    for (auto _ : state) {
        message[0] = pieces[k].bytes[0];
        message[1] = pieces[k].bytes[1];
        MTCHandler::midiCallback(0.0, &message, &handler, HostClock::currentHostTime());
        k = (k + 1) % pieces.size();
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_HandlerPerQuarterFrame);

// Largest distance (ns) of a burst's stamps from k / (4 fps) seconds after its start,
// under the timebase numer/denom given as arguments.
void BM_BurstStampSpacingError(benchmark::State& state)
{
    const auto numer = quint32(state.range(0));
    const auto denom = quint32(state.range(1));
    const double rates[] = { 23.976, 24.0, 25.0, 29.97, 30.0 };
    double worstNs = 0;
    for (auto _ : state) {
        for (double fps : rates) {
            const auto plan = MtcCodec::planBurst(fps, false);
            const auto pieces = MtcCodec::burstQuarterFrames({}, plan, 0, numer, denom);
            for (std::size_t k = 0; k < pieces.size(); ++k) {
                const double stampNs = double(pieces[k].hostTime) * numer / denom;
                const double idealNs = double(k) * 1e9 / (4 * fps);
                worstNs = std::max(worstNs, std::fabs(stampNs - idealNs));
            }
            benchmark::DoNotOptimize(pieces.data());
        }
    }
    state.counters["worst_spacing_error_ns"] = worstNs;
}
BENCHMARK(BM_BurstStampSpacingError)->Args({ 1, 1 })->Args({ 125, 3 })->Args({ 1000, 1 });

} // namespace

TALVIX_BENCHMARK_MAIN()
