#pragma once

#include <benchmark/benchmark.h>

#include <map>
#include <string>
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
} // namespace keltro::bench
