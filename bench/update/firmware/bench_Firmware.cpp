// The firmware path's hot spots: a whole-flash DfuSe file (256 KiB) built in memory
// and written to the controller's folder (target under 5 ms), the suffix CRC beside
// zlib's crc32 over the same bytes, and one dfu-util progress line (target under 5 µs).

#include "update/firmware/DfuSeFile.h"
#include "update/firmware/DfuUtilController.h"

#include "device/protocol/QtProtocolTimeSource.h"

#include <QCoreApplication>
#include <QFile>
#include <QLoggingCategory>

#include "support/BenchRun.h"

#include <benchmark/benchmark.h>
#include <zlib.h>

namespace {

// Times the steps that turn flash contents into a DfuSe file and read the flashing tool's progress
// back. The build and checksum benchmarks take their input from this function, which fills one
// region the size of the flash with a fixed pattern: byte 9 is 279 & 0xFF, or 23, and the pattern
// repeats every 256 bytes. Building is measured in memory and again through the controller with
// the file written, so the difference shows the cost of the folder and the disk. The progress
// benchmarks parse one fixed line, first directly and then through the reader.
FlashRegionList wholeFlash()
{
    QByteArray data(int(KalderFlash::SIZE_BYTES), '\0');
    for (int i = 0; i < data.size(); ++i)
        data[i] = char((i * 31) & 0xFF);
    return { { data, KalderFlash::BASE_ADDRESS, false, QStringLiteral("app") } };
}

void BM_BuildDfuSeImage(benchmark::State& state)
{
    const FlashRegionList regions = wholeFlash();
    for (auto _ : state)
        benchmark::DoNotOptimize(DfuSeFile::build(regions));
}
BENCHMARK(BM_BuildDfuSeImage)->Unit(benchmark::kMillisecond);

void BM_BuildDfuSeFile(benchmark::State& state)
{
    const FlashRegionList regions = wholeFlash();
    // /bin/true exits successfully without doing anything, so no flashing tool is needed for a
    // controller that only builds files here.
    DfuUtilController controller(QStringLiteral("/bin/true"), QtProtocolTimeSource::shared());
    for (auto _ : state) {
        const QString path = controller.buildDfuSeFile(regions);
        // Removing the file is kept out of the measured time, and doing it every round keeps the
        // images from piling up.
        state.PauseTiming();
        QFile::remove(path);
        state.ResumeTiming();
    }
}
BENCHMARK(BM_BuildDfuSeFile)->Unit(benchmark::kMillisecond);

void BM_DfuSeCrc32(benchmark::State& state)
{
    // The copy shares the bytes and keeps them alive after the temporary region list is gone.
    const QByteArray bytes = wholeFlash().first().data;
    for (auto _ : state)
        benchmark::DoNotOptimize(dfuSeCrc32(bytes));
    state.SetBytesProcessed(state.iterations() * bytes.size());
}
BENCHMARK(BM_DfuSeCrc32)->Unit(benchmark::kMicrosecond);

void BM_ZlibCrc32(benchmark::State& state)
{
    const QByteArray bytes = wholeFlash().first().data;
    // Zero is zlib's starting value for a new checksum.
    for (auto _ : state)
        benchmark::DoNotOptimize(
            crc32(0L, reinterpret_cast<const Bytef*>(bytes.constData()), uInt(bytes.size())));
    state.SetBytesProcessed(state.iterations() * bytes.size());
}
BENCHMARK(BM_ZlibCrc32)->Unit(benchmark::kMicrosecond);

void BM_ParseProgressLine(benchmark::State& state)
{
    const QString line = QStringLiteral("Download\t[==========               ]  40%        65536 bytes");
    int percent = 0;
    QString phase;
    for (auto _ : state)
        benchmark::DoNotOptimize(DfuOutputReader::parseProgressLine(line, percent, phase));
}
BENCHMARK(BM_ParseProgressLine);

// A redraw as it arrives: bytes to line to progress value.
void BM_FeedProgressRedraw(benchmark::State& state)
{
    const QByteArray redraw = "\rDownload\t[==========               ]  40%        65536 bytes";
    // One reader serves all rounds, so it sees a run of redraws, each opening with a carriage
    // return and none ending in a newline.
    DfuOutputReader reader;
    for (auto _ : state)
        benchmark::DoNotOptimize(reader.feed(redraw));
}
BENCHMARK(BM_FeedProgressRedraw);

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    // Turns off every logging category, so log output does not add to the times.
    QLoggingCategory::setFilterRules(QStringLiteral("*=false"));
    benchmark::Initialize(&argc, argv);
    const int status = BenchRun::runSpecified();
    return status;
}
