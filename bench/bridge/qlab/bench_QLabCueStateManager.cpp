// GUI-thread time of the QLab cue-state manager for a workspace of 1,000 and
// 10,000 cues: the valuesForKeys burst of a new tree (the requests written to a
// real TCP peer, every reply applied), an unchanged and a changed running-cue
// list of 20 cues, and a cue-token lookup.
#include "bridge/qlab/QLabCueStateManager.h"
#include "bridge/qlab/QlabInterface.h"
#include "support/protocol/ManualTimeSource.h"
#include "support/qlab/QlabPeer.h"

#include <QCoreApplication>
#include <QDeadlineTimer>

#include "support/BenchRun.h"

#include <benchmark/benchmark.h>

namespace {
constexpr int kCuesPerList = 100;
constexpr int kRunning = 20;
constexpr int kConnectWaitMs = 5000;

struct Workspace
{
    QLabCueList tree;
    QStringList ids;
};

// Cue lists of 100 cues each, every fifth cue a group of three.
Workspace makeWorkspace(int cues)
{
    Workspace ws;
    ws.tree.status = QStringLiteral("ok");
    ws.tree.workspaceId = QStringLiteral("W");
    int made = 0;
    for (int l = 0; made < cues; ++l) {
        QLabCue list;
        list.uniqueID = QStringLiteral("LIST-%1").arg(l);
        list.type = QStringLiteral("Cue List");
        ws.ids << list.uniqueID;
        ++made;
        for (int c = 0; c < kCuesPerList && made < cues; ++c) {
            QLabCue cue;
            cue.uniqueID = QStringLiteral("0E3A%1-CUE-%2")
                               .arg(l, 4, 10, QLatin1Char('0'))
                               .arg(c, 4, 10, QLatin1Char('0'));
            cue.name = QStringLiteral("Cue %1.%2").arg(l).arg(c);
            ws.ids << cue.uniqueID;
            ++made;
            if (c % 5 == 0) {
                cue.type = QStringLiteral("Group");
                for (int g = 0; g < 3 && made < cues; ++g) {
                    QLabCue child;
                    child.uniqueID = cue.uniqueID + QStringLiteral("-%1").arg(g);
                    ws.ids << child.uniqueID;
                    cue.addChild(child);
                    ++made;
                }
            }
            list.addChild(cue);
        }
        ws.tree.cueLists << list;
    }
    return ws;
}

struct Rig
{
    std::shared_ptr<ManualTimeSource> clock = std::make_shared<ManualTimeSource>();
    QlabPeer peer;
    QlabInterface qlab { nullptr, clock };
    QLabCueStateManager manager { &qlab, nullptr, clock };
    Workspace ws;

    explicit Rig(int cues)
        : ws(makeWorkspace(cues))
    {
        peer.setSilent(true);
        peer.listen();
        qlab.connectToQlab(QStringLiteral("127.0.0.1"), peer.port(), 0);
        QDeadlineTimer deadline(kConnectWaitMs);
        while (!qlab.isConnected() && !deadline.hasExpired())
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 10);
    }
    void load()
    {
        emit qlab.cueListStructureReceived(ws.tree);
        const QJsonObject values { { "duration", 30.0 }, { "name", "Cue" }, { "actionElapsed", 0.0 } };
        for (const QString& id : std::as_const(ws.ids))
            emit qlab.valuesForKeysReceived(id, values);
    }
    QJsonArray runningList(int offset) const
    {
        QJsonArray list;
        for (int i = 0; i < kRunning; ++i)
            list << QJsonObject { { "uniqueID", ws.ids.at((offset + i * 7) % ws.ids.size()) },
                { "actionElapsed", 1.5 } };
        return list;
    }
};

void BM_NewTreeBurst(benchmark::State& state)
{
    Rig rig(int(state.range(0)));
    for (auto _ : state) {
        rig.load();
        state.PauseTiming();
        QCoreApplication::processEvents(); // lets the socket drain between rounds
        state.ResumeTiming();
    }
    state.counters["cues"] = double(rig.ws.ids.size());
}

void BM_RunningListUnchanged(benchmark::State& state)
{
    Rig rig(int(state.range(0)));
    rig.load();
    const QJsonArray list = rig.runningList(3);
    emit rig.qlab.runningCuesReceived(list);
    for (auto _ : state)
        emit rig.qlab.runningCuesReceived(list);
}

void BM_RunningListChanged(benchmark::State& state)
{
    Rig rig(int(state.range(0)));
    rig.load();
    const QJsonArray lists[] = { rig.runningList(3), rig.runningList(11) };
    int round = 0;
    for (auto _ : state)
        emit rig.qlab.runningCuesReceived(lists[round++ & 1]);
}

void BM_FindCueIdByCrc32(benchmark::State& state)
{
    Rig rig(int(state.range(0)));
    rig.load();
    const quint32 token = QLabCueStateManager::calculateCRC32(rig.ws.ids.last().toUtf8());
    for (auto _ : state)
        benchmark::DoNotOptimize(rig.manager.findCueIdByCrc32(token));
}

BENCHMARK(BM_NewTreeBurst)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RunningListUnchanged)->Arg(1000)->Arg(10000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_RunningListChanged)->Arg(1000)->Arg(10000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_FindCueIdByCrc32)->Arg(1000)->Arg(10000)->Unit(benchmark::kMicrosecond);
} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    // The figures are the manager's, not the log sink's.
    QLoggingCategory::setFilterRules(QStringLiteral("*=false"));
    benchmark::Initialize(&argc, argv);
    const int status = BenchRun::runSpecified();
    benchmark::Shutdown();
    return status;
}
