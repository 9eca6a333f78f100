/*
 * Fills one model to its limits, then times turning it into JSON text, a JSON file and a device
 * image, reading each of them back, validating it and cloning it. Every benchmark does its filling
 * before the timed loop, so only the named operation is measured. The load benchmarks read into a
 * second model that is reused, so from the second iteration on a load meets a model already
 * holding the same content.
 */
#include "device/kalder/KalderDataModel.h"

#include <QTemporaryDir>

#include "support/BenchRun.h"

#include <benchmark/benchmark.h>

// Load, save and validate the largest model: 216 pads and 8 setlists of 120 tracks.
namespace {

// The default document comes first, because the pads changed at the end are the ones it leaves in
// the model. Tracks are parented to their setlist, and a setlist is handed to the database once
// its tracks are in.
void fillLargest(KalderDataModel& model)
{
    model.loadFromJson(KalderDataModel::DefaultDocumentPath);
    SetlistDatabase* database = model.setlists();
    for (int s = 0; s < SetlistDatabase::MaxSetlists; ++s) {
        KalderSetlist* setlist = database->createSetlist(QStringLiteral("Setlist %1").arg(s), s);
        for (int t = 0; t < KalderSetlist::MaxTracks; ++t) {
            auto* track = new KalderTrack(setlist);
            track->setName(QStringLiteral("Track number %1-%2").arg(s).arg(t));
            // Each value follows the track number and stays plausible to the end: track 119 gets
            // 179 BPM, length 299 and MIDI note 119, still within 0 to 127.
            track->setBpm(60 + t);
            track->setLength(180 + t);
            track->setKey(QStringLiteral("C#min"));
            track->setMidiNote(t);
            setlist->addTrack(track);
        }
        database->addSetlist(setlist);
    }
    for (KalderButton* button : model.buttons()->buttons()) {
        button->midiTrigger()->setActive(true);
        // MIDI notes end at 127, so higher pads wrap round: pad 130 gets note 2, the same as pad
        // 2.
        button->midiTrigger()->setNote(button->index() % 128);
        for (MidiMessage* note : button->midiNotes())
            note->setActive(true);
    }
}

void BM_ToJsonString(benchmark::State& state)
{
    KalderDataModel model;
    fillLargest(model);
    for (auto _ : state)
        benchmark::DoNotOptimize(model.toJsonString());
}
BENCHMARK(BM_ToJsonString)->Unit(benchmark::kMillisecond);

void BM_LoadFromJsonString(benchmark::State& state)
{
    KalderDataModel source;
    fillLargest(source);
    const QString text = source.toJsonString();
    KalderDataModel model;
    for (auto _ : state)
        benchmark::DoNotOptimize(model.loadFromJsonString(text));
    // Counts the UTF-8 size, not the two bytes per character that QString holds in memory.
    state.SetBytesProcessed(int64_t(state.iterations()) * text.toUtf8().size());
}
BENCHMARK(BM_LoadFromJsonString)->Unit(benchmark::kMillisecond);

void BM_SaveToJson(benchmark::State& state)
{
    QTemporaryDir dir;
    KalderDataModel model;
    fillLargest(model);
    const QString path = dir.filePath(QStringLiteral("model.json"));
    for (auto _ : state)
        benchmark::DoNotOptimize(model.saveToJson(path));
}
BENCHMARK(BM_SaveToJson)->Unit(benchmark::kMillisecond);

void BM_LoadFromJsonFile(benchmark::State& state)
{
    QTemporaryDir dir;
    KalderDataModel source;
    fillLargest(source);
    const QString path = dir.filePath(QStringLiteral("model.json"));
    source.saveToJson(path);
    KalderDataModel model;
    for (auto _ : state)
        benchmark::DoNotOptimize(model.loadFromJson(path));
}
BENCHMARK(BM_LoadFromJsonFile)->Unit(benchmark::kMillisecond);

void BM_Validate(benchmark::State& state)
{
    KalderDataModel model;
    fillLargest(model);
    for (auto _ : state) {
        // A fresh list per iteration, so messages of earlier runs cannot pile up.
        QStringList errors;
        benchmark::DoNotOptimize(model.validate(errors));
    }
}
BENCHMARK(BM_Validate)->Unit(benchmark::kMicrosecond);

void BM_Clone(benchmark::State& state)
{
    KalderDataModel model;
    fillLargest(model);
    // The clone has no parent, so it is deleted here, and its destruction is part of the measured
    // time.
    for (auto _ : state)
        delete model.clone(nullptr);
}
BENCHMARK(BM_Clone)->Unit(benchmark::kMillisecond);

void BM_DeviceImageRoundTrip(benchmark::State& state)
{
    KalderDataModel source;
    fillLargest(source);
    KalderDataModel model;
    for (auto _ : state)
        benchmark::DoNotOptimize(model.loadFromDevice(source.toDeviceFormat()));
}
BENCHMARK(BM_DeviceImageRoundTrip)->Unit(benchmark::kMillisecond);

} // namespace

TALVIX_BENCHMARK_MAIN()
