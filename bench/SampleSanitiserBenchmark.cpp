// Cost of making the host's input safe, per stereo block of 512 samples at
// 44.1 kHz: the sanitiser on clean audio (every block) and on a block holding
// a NaN (the mending path), beside the framework's vectorised clamp over the
// same block and the whole block chain. Prints the ratios.
//
//   sanitiser_benchmark [Google Benchmark options]

#include "bench/CollectingReporter.h"
#include "processor/BrivoraAudioProcessor.h"
#include "processor/SampleSanitiser.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdio>
#include <limits>
#include <map>
#include <string>

namespace
{
constexpr double sampleRate = 44100.0;
constexpr int blockSize = 512;
constexpr int channels = 2;

/** A stereo block of a sung-like tone (three harmonics of 220 Hz). */
juce::AudioBuffer<float> voiceBlock (int length)
{
    juce::AudioBuffer<float> block (channels, length);
    for (int i = 0; i < length; ++i)
    {
        const double phase = 2.0 * M_PI * 220.0 * i / sampleRate;
        const auto value = (float) (0.2 * std::sin (phase) + 0.1 * std::sin (2.0 * phase) + 0.05 * std::sin (3.0 * phase));
        for (int c = 0; c < channels; ++c)
            block.setSample (c, i, value);
    }
    return block;
}

void sanitiserCleanBlock (benchmark::State& state)
{
    auto block = voiceBlock (blockSize);
    for (auto _ : state)
    {
        keltro::sanitiseSamples (block.getArrayOfWritePointers(), channels, blockSize);
        benchmark::ClobberMemory();
    }
    state.counters["blocks_per_s"] = benchmark::Counter (1.0, benchmark::Counter::kIsIterationInvariantRate);
}

void sanitiserBlockWithNaN (benchmark::State& state)
{
    auto block = voiceBlock (blockSize);
    for (auto _ : state)
    {
        block.setSample (0, blockSize / 2, std::numeric_limits<float>::quiet_NaN());
        keltro::sanitiseSamples (block.getArrayOfWritePointers(), channels, blockSize);
        benchmark::ClobberMemory();
    }
    state.counters["blocks_per_s"] = benchmark::Counter (1.0, benchmark::Counter::kIsIterationInvariantRate);
}

// The framework's clamp over the same block: one pass that writes every
// sample (and lets NaN through), the cheapest comparable pass it offers.
void juceClipBlock (benchmark::State& state)
{
    auto block = voiceBlock (blockSize);
    for (auto _ : state)
    {
        for (int c = 0; c < channels; ++c)
            juce::FloatVectorOperations::clip (block.getWritePointer (c), block.getReadPointer (c),
                                               -keltro::largestInputSample, keltro::largestInputSample, blockSize);
        benchmark::ClobberMemory();
    }
    state.counters["blocks_per_s"] = benchmark::Counter (1.0, benchmark::Counter::kIsIterationInvariantRate);
}

// The whole block chain on a held note, correction running.
void processBlock (benchmark::State& state)
{
    BrivoraAudioProcessor processor;
    processor.prepareToPlay (sampleRate, blockSize);
    const auto clip = voiceBlock (blockSize * 400);
    juce::AudioBuffer<float> block (channels, blockSize);
    juce::MidiBuffer midi;
    int start = 0;
    for (auto _ : state)
    {
        for (int c = 0; c < channels; ++c)
            block.copyFrom (c, 0, clip, c, start, blockSize);
        processor.processBlock (block, midi);
        start = (start + blockSize) % clip.getNumSamples();
    }
    state.counters["blocks_per_s"] = benchmark::Counter (1.0, benchmark::Counter::kIsIterationInvariantRate);
}

BENCHMARK (sanitiserCleanBlock);
BENCHMARK (sanitiserBlockWithNaN);
BENCHMARK (juceClipBlock);
BENCHMARK (processBlock)->Unit (benchmark::kMicrosecond);

} // namespace

int main (int argc, char** argv)
{
    const juce::ScopedJuceInitialiser_GUI framework;
    auto c = keltro::bench::runCollectingCounters (argc, argv);
    const auto nanosecondsPerBlock = [&c] (const char* name)
    {
        const double rate = c[name]["blocks_per_s"];
        return rate > 0.0 ? 1.0e9 / rate : 0.0;
    };
    const double clean = nanosecondsPerBlock ("sanitiserCleanBlock");
    const double mending = nanosecondsPerBlock ("sanitiserBlockWithNaN");
    const double clamp = nanosecondsPerBlock ("juceClipBlock");
    const double chain = nanosecondsPerBlock ("processBlock");
    if (clean > 0.0 && mending > 0.0 && clamp > 0.0 && chain > 0.0)
        std::printf ("\nStereo block of %d samples at 44.1 kHz (one core):\n"
                     "  sanitiser, clean block      %8.1f ns  (%.3f ns per sample)\n"
                     "  sanitiser, block with NaN   %8.1f ns\n"
                     "  framework clamp             %8.1f ns  (sanitiser / clamp: %.2f)\n"
                     "  whole block chain           %8.1f ns  (sanitiser's share: %.3f %%)\n",
                     blockSize, clean, clean / (channels * blockSize), mending, clamp, clean / clamp, chain,
                     100.0 * clean / chain);
    return 0;
}
