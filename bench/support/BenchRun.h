#pragma once

#include <benchmark/benchmark.h>

#include <vector>

namespace BenchRun {

// Prints as the console reporter does and remembers whether a benchmark stopped
// with an error (SkipWithError): such a run has no figure and must not pass.
class ErrorWatchingReporter : public benchmark::ConsoleReporter
{
public:
    void ReportRuns(const std::vector<Run>& runs) override
    {
        for (const Run& run : runs)
            m_failed = m_failed || run.error_occurred;
        benchmark::ConsoleReporter::ReportRuns(runs);
    }
    bool failed() const { return m_failed; }

private:
    bool m_failed = false;
};

// Runs the benchmarks the command line chose; the exit status for main: 1 when
// any of them stopped with an error, else 0.
inline int runSpecified()
{
    ErrorWatchingReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    return reporter.failed() ? 1 : 0;
}

} // namespace BenchRun

// BENCHMARK_MAIN() with that exit status.
#define TALVIX_BENCHMARK_MAIN()                                                                              \
    int main(int argc, char** argv)                                                                          \
    {                                                                                                        \
        benchmark::Initialize(&argc, argv);                                                                  \
        if (benchmark::ReportUnrecognizedArguments(argc, argv))                                              \
            return 1;                                                                                        \
        const int status = BenchRun::runSpecified();                                                         \
        benchmark::Shutdown();                                                                               \
        return status;                                                                                       \
    }
