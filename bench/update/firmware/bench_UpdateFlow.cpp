// GUI-thread cost of one dfu-util progress line on its way through the DFU
// controller, the update manager and the update module: reading and cutting the
// output, parsing, progress, the checklist rebuild and the property signals a view
// reads. The fake dfu-util writes 10,000 redraws before the bar's end; the GUI
// thread's CPU time for that run, less a run with the end alone, is divided by the
// line count. Target: under 50 µs per line. Both runs must end in a complete
// download, or the flash fails and so does the benchmark (exit status 1).

#include "support/BenchRun.h"
#include "support/firmware/FlowRig.h"

#include <QCoreApplication>
#include <QLoggingCategory>
#include <QSignalSpy>

#include <benchmark/benchmark.h>

#include <ctime>

namespace {

constexpr int LINES = 10000;
constexpr int FULL = 100;
constexpr int RUN_WAIT_MS = 120000;
constexpr double NS_PER_S = 1e9;
constexpr int SEGMENT_SIZE = 64;

double threadCpuSeconds()
{
    timespec now {};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return double(now.tv_sec) + double(now.tv_nsec) / NS_PER_S;
}

// GUI-thread CPU seconds of one flash whose dfu-util writes `lines` redraws.
double flashRun(int lines)
{
    FlowRig rig;
    if (!rig.initialize())
        return -1;
    QList<QByteArray> output;
    output.reserve(lines + 2);
    for (int i = 0; i < lines; ++i)
        output << FakeDfuUtil::progressLine(QStringLiteral("Download"), i % FULL, i);
    // Without its bar's end, dfu-util wrote nothing: the flash fails.
    output << FakeDfuUtil::progressLine(QStringLiteral("Download"), FULL, SEGMENT_SIZE) << "\n";
    rig.fake.output(output);
    // No region at the start of flash and a known version: the flash runs alone.
    const QString fw = rig.firmware(
        QStringLiteral(R"({"version":"6.4.0","segments":[{"address":"0x08010000","size":%1}]})")
            .arg(SEGMENT_SIZE)
            .toUtf8(),
        QByteArray(SEGMENT_SIZE, 'k'));
    int reads = 0;
    QObject::connect(&rig.module, &UpdateModule::dfuStatusMessageChanged, &rig.module,
        [&] { reads += int(rig.module.dfuStatusMessage().size() > 0); });
    QObject::connect(&rig.module, &UpdateModule::dfuProgressChanged, &rig.module,
        [&] { reads += rig.module.dfuProgress() >= 0 ? 1 : 0; });
    if (!rig.manager().startUpdate(UpdateManager::KALDER_PREFIX + FlowTestService::UNIT_ID, fw))
        return -1;
    rig.attachBootloader(FlowTestService::UNIT_LOCATION);
    QSignalSpy done(&rig.controller(), &DfuUtilController::flashComplete);
    const double start = threadCpuSeconds();
    rig.time->advanceMs(UpdateManager::FLASH_START_DELAY_MS);
    if (!done.wait(RUN_WAIT_MS) || !done.first().first().toBool())
        return -1;
    benchmark::DoNotOptimize(reads);
    return threadCpuSeconds() - start;
}

void BM_ProgressLineThroughTheFlow(benchmark::State& state)
{
    for (auto _ : state) {
        const double with = flashRun(LINES);
        const double without = flashRun(0);
        if (with < 0 || without < 0) {
            state.SkipWithError("flash run failed");
            return;
        }
        state.SetIterationTime((with - without) / LINES);
    }
}
BENCHMARK(BM_ProgressLineThroughTheFlow)->UseManualTime()->Iterations(5)->Unit(benchmark::kMicrosecond);

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    // The module saves its settings: keep them out of the application's own store.
    QCoreApplication::setOrganizationName(QStringLiteral("Talvix Controllers Bench"));
    QLoggingCategory::setFilterRules(QStringLiteral("*=false"));
    benchmark::Initialize(&argc, argv);
    return BenchRun::runSpecified();
}
