// The whole processor's load on sung phrases with the correction at full
// strength and the fastest retune:
//   - the worst 64-sample block as a share of its duration at 44.1, 48, 96
//     and 192 kHz (thread CPU time, three runs each), goal: none above 25 %;
//     each run takes two passes, to tell the processor's own slowest block
//     from one that the rest of the machine slowed down;
//   - the real-time factor on mono at 44.1 kHz in 512-sample blocks.
//
//   processor_speed_benchmark                      both tables
//   processor_speed_benchmark --seconds S [--repeat N]
//                                                  only process S s of mono at 44.1 kHz in
//                                                  512-sample blocks, N times (for callgrind
//                                                  with --toggle-collect on processBlock, or
//                                                  a profiler)
//   processor_speed_benchmark --render FILE [--rate R] [--block N] [--seconds S] [--channels C]
//                                                  write the output as raw 32-bit floats,
//                                                  to compare builds bit for bit

#include "bench/ProcessorSpeedSupport.h"

#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>

using namespace keltro::bench;

namespace
{
void printBlockLoad()
{
    std::printf ("Worst 64-sample block, thread CPU time / block duration, mono, sung phrases, three runs "
                 "(goal: <= 25 %%)\n"
                 "each run: two passes; slowest block of either pass / slowest block of both passes "
                 "(each block at the faster of its two)\n");
    std::printf ("%10s %18s %18s %18s\n", "rate", "run 1", "run 2", "run 3");
    for (const double rate : { 44100.0, 48000.0, 96000.0, 192000.0 })
    {
        const auto voice = sungPhrases (rate, 12.0);
        std::printf ("%10.0f", rate);
        for (int run = 0; run < 3; ++run)
        {
            const auto worst = worstBlockShare (voice, rate, 64);
            std::printf (" %8.1f%% / %5.1f%%", 100.0 * worst.any, 100.0 * worst.both);
        }
        std::printf ("\n");
    }
    std::printf ("\n");
}

void printRealTimeFactor()
{
    const double rate = 44100.0, seconds = 60.0;
    const auto voice = sungPhrases (rate, seconds);
    std::printf ("Mono, 44.1 kHz, 512-sample blocks, %.0f s of sung phrases (goal: >= 250x real time)\n", seconds);
    for (int run = 0; run < 3; ++run)
    {
        const double cpu = processorSeconds (voice, rate, 512);
        std::printf ("  run %d: %.3f s CPU, %.1fx real time\n", run + 1, cpu, seconds / cpu);
    }
}
} // namespace

int main (int argc, char** argv)
{
    const juce::ScopedJuceInitialiser_GUI framework;

    std::string renderPath;
    double rate = 44100.0, seconds = 0.0;
    int block = 512, channels = 1, repeat = 1;
    for (int i = 1; i < argc; ++i)
    {
        const auto next = [&] { return i + 1 < argc ? std::string (argv[++i]) : std::string(); };
        if (std::strcmp (argv[i], "--render") == 0) renderPath = next();
        else if (std::strcmp (argv[i], "--rate") == 0) rate = std::stod (next());
        else if (std::strcmp (argv[i], "--block") == 0) block = std::stoi (next());
        else if (std::strcmp (argv[i], "--seconds") == 0) seconds = std::stod (next());
        else if (std::strcmp (argv[i], "--channels") == 0) channels = std::stoi (next());
        else if (std::strcmp (argv[i], "--repeat") == 0) repeat = std::stoi (next());
        else
        {
            std::fprintf (stderr, "unknown argument %s (see the comment at the top of this file)\n", argv[i]);
            return 1;
        }
    }

    if (! renderPath.empty())
    {
        const auto voice = sungPhrases (rate, seconds > 0.0 ? seconds : 20.0);
        const auto output = renderThroughProcessor (voice, rate, block, channels);
        std::ofstream file (renderPath, std::ios::binary);
        file.write (reinterpret_cast<const char*> (output.data()), (std::streamsize) (output.size() * sizeof (float)));
        return file ? 0 : 1;
    }

    if (seconds > 0.0)
    {
        const auto voice = sungPhrases (44100.0, seconds);
        for (int run = 0; run < repeat; ++run)
        {
            const double cpu = processorSeconds (voice, 44100.0, 512);
            std::printf ("%.3f s CPU, %.1fx real time\n", cpu, seconds / cpu);
        }
        return 0;
    }

    printBlockLoad();
    printRealTimeFactor();
    return 0;
}
