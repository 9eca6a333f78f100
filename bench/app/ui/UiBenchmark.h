#pragma once

#include <benchmark/benchmark.h>

#include <algorithm>
#include <vector>

// What the window benchmarks share: each repetition is one manually timed run,
// and the report gives the slowest repetition beside the mean and median, since
// a frame budget is about the worst update, not the average one.
namespace uibench {

inline double maxOf(const std::vector<double>& values)
{
    return *std::max_element(values.begin(), values.end());
}

inline void timeRepetitions(benchmark::internal::Benchmark* bench, int repetitions, benchmark::TimeUnit unit)
{
    bench->UseManualTime()
        ->Iterations(1)
        ->Repetitions(repetitions)
        ->ReportAggregatesOnly(true)
        ->Unit(unit)
        ->ComputeStatistics("max", maxOf);
}

inline int runRegistered(int& argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}

} // namespace uibench
