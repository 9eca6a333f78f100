#include "config/KalderManager.h"
#include "device/kalder/KalderDataModel.h"
#include "device/kalder/KalderDevice.h"
#include "support/protocol/ManualTimeSource.h"

#include <QCoreApplication>

#include "support/BenchRun.h"

#include <benchmark/benchmark.h>

// GUI-thread cost of the edits a view makes per keystroke and of the replies a
// read-all brings: one pad edit runs the full 216-button comparison; a read-all
// applies 216 button replies, each with its single-pad check and settle restart.
namespace {

struct Manager
{
    KalderManager manager { nullptr };
    Manager()
    {
        manager.setTimeSource(std::make_shared<ManualTimeSource>());
        manager.setConfigSelectedDeviceId(QStringLiteral("usb:BENCH"));
    }
};

QVariantMap buttonReply(int index)
{
    QVariantList notes;
    for (int k = 0; k < KalderButton::NoteCount; ++k)
        notes << QVariantMap { { "note", (index + k) % 128 }, { "value", 1 }, { "channel", 2 }, { "cc", 11 },
            { "active", true } };
    return { { "buttonIndex", index }, { "logicalPosition", index },
        { "name", QStringLiteral("P%1").arg(index) }, { "ledColor", index % 10 },
        { "triggerNote", index % 128 }, { "triggerValue", 1 }, { "triggerChannel", 3 }, { "triggerCC", 9 },
        { "triggerActive", true }, { "midiNotes", notes }, { "shortPress", 1 }, { "doublePress", 0 },
        { "longPress", 0 }, { "longRelease", 0 }, { "alternativeFunction", 0 } };
}

void BM_PadEdit(benchmark::State& state)
{
    Manager m;
    KalderButton* button = m.manager.cachedButtons()->getButton(200);
    int n = 0;
    for (auto _ : state) {
        // Alternating names, so each edit changes the button and runs the check.
        button->setName(QStringLiteral("E%1").arg(n++ % 2));
        benchmark::DoNotOptimize(m.manager.padsModified());
    }
}
BENCHMARK(BM_PadEdit)->Unit(benchmark::kMicrosecond);

void BM_ReadAllButtonReplies(benchmark::State& state)
{
    Manager m;
    QList<QVariantMap> replies;
    for (int i = 0; i < ButtonConfiguration::ButtonCount; ++i)
        replies << buttonReply(i);
    for (auto _ : state) {
        for (int i = 0; i < replies.size(); ++i)
            QMetaObject::invokeMethod(&m.manager, "onButtonConfigurationReceived", Q_ARG(int, i),
                Q_ARG(QVariantMap, replies.at(i)));
    }
}
BENCHMARK(BM_ReadAllButtonReplies)->Unit(benchmark::kMillisecond);

// A unit at its limits: 8 setlists of 120 tracks each, every pad named.
QJsonObject fullUnitDocument(int variant)
{
    KalderDataModel unit;
    unit.loadFromJson(KalderManager::kDefaultModelPath);
    for (KalderButton* b : unit.buttons()->buttons())
        b->setName(QStringLiteral("U%1").arg(b->index()));
    for (int k = 0; k < SetlistDatabase::MaxSetlists; ++k) {
        KalderSetlist* setlist = unit.setlists()->createSetlist(QStringLiteral("Set %1").arg(k), 0);
        for (int t = 0; t < KalderSetlist::MaxTracks; ++t) {
            auto* track = new KalderTrack(setlist);
            track->setName(QStringLiteral("S%1T%2").arg(k).arg(t));
            track->setKey(QStringLiteral("Am"));
            track->setLength(180 + t);
            track->setBpm(t == 7 ? 90 + variant : 120);
            setlist->addTrack(track);
        }
        unit.setlists()->addSetlist(setlist);
    }
    return unit.toJsonObject();
}

// One read's end at the unit's maximum: the snapshot applied and the edited
// copy rebuilt from it and the user's edits, on the GUI thread (target < 16 ms).
void BM_ApplyAndRebuildFullUnit(benchmark::State& state)
{
    Manager m;
    const QVariantMap first { { KalderDevice::kSnapshotDocumentKey, fullUnitDocument(0) }, { "partsRead", 7 },
        { "readEnded", true } };
    QMetaObject::invokeMethod(&m.manager, "onDataModelSnapshotReceived", Q_ARG(QVariantMap, first));
    // The user renamed a track in every setlist and a pad.
    for (int k = 0; k < SetlistDatabase::MaxSetlists; ++k)
        m.manager.cachedSetlists()->getSetlist(k)->getTrack(3)->setName(QStringLiteral("Mine %1").arg(k));
    m.manager.cachedButtons()->getButton(4)->setName(QStringLiteral("MINE"));
    // The unit changed another track of each setlist, alternately.
    const QVariantMap snapshots[2] = { { { KalderDevice::kSnapshotDocumentKey, fullUnitDocument(1) },
                                           { "partsRead", 7 }, { "readEnded", true } },
        { { KalderDevice::kSnapshotDocumentKey, fullUnitDocument(2) }, { "partsRead", 7 },
            { "readEnded", true } } };
    int n = 0;
    for (auto _ : state) {
        QMetaObject::invokeMethod(
            &m.manager, "onDataModelSnapshotReceived", Q_ARG(QVariantMap, snapshots[n++ % 2]));
        benchmark::DoNotOptimize(m.manager.setlistsModified());
    }
}
BENCHMARK(BM_ApplyAndRebuildFullUnit)->Unit(benchmark::kMillisecond);

// The first read after plugging in, where everything differs from the defaults
// the session starts with: 8 setlists of 120 tracks, every pad named, applied
// and the copy rebuilt on the GUI thread (target < 16 ms). A fresh session each
// time, made outside the measured time.
void BM_ApplyFirstFullRead(benchmark::State& state)
{
    const QVariantMap read { { KalderDevice::kSnapshotDocumentKey, fullUnitDocument(0) }, { "partsRead", 7 },
        { "readEnded", true } };
    for (auto _ : state) {
        state.PauseTiming();
        auto* m = new Manager;
        state.ResumeTiming();
        QMetaObject::invokeMethod(&m->manager, "onDataModelSnapshotReceived", Q_ARG(QVariantMap, read));
        benchmark::DoNotOptimize(m->manager.setlistsModified());
        state.PauseTiming();
        delete m;
        state.ResumeTiming();
    }
}
BENCHMARK(BM_ApplyFirstFullRead)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    const int status = BenchRun::runSpecified();
    benchmark::Shutdown();
    return status;
}
