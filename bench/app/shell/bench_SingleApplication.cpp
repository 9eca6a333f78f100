// How long the single-instance guard takes to decide, against its 500 ms wait:
// a second start while the first runs (it must return at once), and a start
// over the key a killed run left behind (lock and socket file remain).
#include "app/shell/SingleApplication.h"

#include <QCoreApplication>
#include <QRandomGenerator>

#include "support/BenchRun.h"

#include <benchmark/benchmark.h>

#include <csignal>
#include <sys/wait.h>
#include <unistd.h>

namespace {
QString freshKey()
{
    return QStringLiteral("TalvixLink_Bench_%1_%2")
        .arg(QCoreApplication::applicationPid())
        .arg(QRandomGenerator::global()->generate());
}

// A child claims the key and dies by SIGKILL, as a crashed run does.
void leaveKilledRunBehind(const QString& key)
{
    const pid_t child = fork();
    if (child == 0) {
        SingleApplication guard(key);
        if (guard.claim() == SingleApplication::Claim::Claimed)
            ::raise(SIGKILL);
        ::_exit(1);
    }
    int status = 0;
    ::waitpid(child, &status, 0);
}

void BM_SecondStartWhileFirstRuns(benchmark::State& state)
{
    const QString key = freshKey();
    SingleApplication first(key);
    if (first.claim() != SingleApplication::Claim::Claimed) {
        state.SkipWithError("the first guard could not claim its key");
        return;
    }
    for (auto _ : state) {
        {
            SingleApplication second(key);
            if (second.claim() != SingleApplication::Claim::AnotherRunning)
                state.SkipWithError("the second start did not find the first");
        }
        // The first instance's event loop takes the request, as in the application.
        state.PauseTiming();
        QCoreApplication::processEvents();
        state.ResumeTiming();
    }
}
BENCHMARK(BM_SecondStartWhileFirstRuns)->Unit(benchmark::kMillisecond);

void BM_StartOverAKilledRunsKey(benchmark::State& state)
{
    for (auto _ : state) {
        state.PauseTiming();
        const QString key = freshKey();
        leaveKilledRunBehind(key);
        state.ResumeTiming();
        SingleApplication next(key);
        if (next.claim() != SingleApplication::Claim::Claimed)
            state.SkipWithError("the key of the killed run was not taken over");
    }
}
BENCHMARK(BM_StartOverAKilledRunsKey)->Unit(benchmark::kMillisecond);
} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    const int status = BenchRun::runSpecified();
    benchmark::Shutdown();
    return status;
}
