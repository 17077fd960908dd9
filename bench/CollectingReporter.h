#pragma once

#include <benchmark/benchmark.h>

#include <map>
#include <string>
#include <utility>
#include <vector>

namespace keltro::bench
{
/** Keeps the console output and remembers each benchmark's counters, so that
    main() can print the ratio of ours to the reference run beside it. */
class CollectingReporter : public benchmark::ConsoleReporter
{
public:
    void ReportRuns (const std::vector<Run>& runs) override
    {
        for (const auto& run : runs)
            for (const auto& [name, counter] : run.counters)
                counters[run.benchmark_name()][name] = counter.value;
        ConsoleReporter::ReportRuns (runs);
    }

    std::map<std::string, std::map<std::string, double>> counters;
};

/** Runs the benchmarks the command line selects, printing as usual, and
    returns their counters by benchmark name and counter name. */
inline std::map<std::string, std::map<std::string, double>> runCollectingCounters (int& argc, char** argv)
{
    benchmark::Initialize (&argc, argv);
    CollectingReporter reporter;
    benchmark::RunSpecifiedBenchmarks (&reporter);
    benchmark::Shutdown();
    return std::move (reporter.counters);
}
} // namespace keltro::bench
