#pragma once

// Runs the processor over a mono voice as the speed benchmarks do: full
// correction, the fastest retune, no tolerance, chromatic scale; times in
// thread CPU seconds, so other processes on the machine count less.

#include "bench/VoiceMaterial.h"
#include "processor/BrivoraAudioProcessor.h"

#include <algorithm>
#include <ctime>
#include <vector>

namespace keltro::bench
{
inline double threadSeconds()
{
    timespec now {};
    clock_gettime (CLOCK_THREAD_CPUTIME_ID, &now);
    return (double) now.tv_sec + 1.0e-9 * (double) now.tv_nsec;
}

inline void setParameter (BrivoraAudioProcessor& processor, const char* id, float value)
{
    auto* parameter = processor.parameterState.getParameter (id);
    parameter->setValueNotifyingHost (parameter->convertTo0to1 (value));
}

/** A prepared processor with channels in and out, correcting at full strength. */
inline void prepareForFullCorrection (BrivoraAudioProcessor& processor, double rate, int block, int channels)
{
    juce::AudioProcessor::BusesLayout layout;
    layout.inputBuses.add (juce::AudioChannelSet::canonicalChannelSet (channels));
    layout.outputBuses.add (juce::AudioChannelSet::canonicalChannelSet (channels));
    processor.setBusesLayout (layout);
    processor.prepareToPlay (rate, block);
    setParameter (processor, "amount", 100.0f);
    setParameter (processor, "speed", 1.0f);
    setParameter (processor, "tolerance", 0.0f);
    setParameter (processor, "scale", 2.0f);
}

/** Runs the voice (copied to every channel) through processBlock in blocks of
    `block`; calls onBlock (startSample, threadSecondsOfTheBlock) after each.
    Returns the output, channels one after the other. */
template <typename OnBlock>
std::vector<float> runProcessor (const std::vector<float>& voice, double rate, int block, int channels, OnBlock&& onBlock)
{
    BrivoraAudioProcessor processor;
    prepareForFullCorrection (processor, rate, block, channels);

    const int length = (int) voice.size();
    juce::AudioBuffer<float> audio (channels, length);
    for (int c = 0; c < channels; ++c)
        audio.copyFrom (c, 0, voice.data(), length);

    juce::MidiBuffer midi;
    for (int start = 0; start < length; start += block)
    {
        juce::AudioBuffer<float> view (audio.getArrayOfWritePointers(), channels, start, std::min (block, length - start));
        const double before = threadSeconds();
        processor.processBlock (view, midi);
        onBlock (start, threadSeconds() - before);
    }

    std::vector<float> output ((std::size_t) (channels * length));
    for (int c = 0; c < channels; ++c)
        std::copy_n (audio.getReadPointer (c), length, output.begin() + (std::ptrdiff_t) c * length);
    return output;
}

inline std::vector<float> renderThroughProcessor (const std::vector<float>& voice, double rate, int block, int channels)
{
    return runProcessor (voice, rate, block, channels, [] (int, double) {});
}

/** Thread CPU seconds spent in processBlock over the whole voice, mono. */
inline double processorSeconds (const std::vector<float>& voice, double rate, int block)
{
    double total = 0.0;
    runProcessor (voice, rate, block, 1, [&] (int, double seconds) { total += seconds; });
    return total;
}

/** Thread CPU seconds of every block after the first second (start-up), mono. */
inline std::vector<double> blockSeconds (const std::vector<float>& voice, double rate, int block)
{
    std::vector<double> times;
    runProcessor (voice, rate, block, 1, [&] (int start, double seconds) {
        if (start >= (int) rate)
            times.push_back (seconds);
    });
    return times;
}

/** The slowest block as a share of a block's duration, mono, over two passes
    of the same audio: `any` is the slowest block of either pass; `both` the
    slowest block taking for each block the faster of its two passes. The
    processor does the same work in both passes, so `both` is its own cost,
    while a block that another process slowed down (cache, shared core,
    the host being preempted) shows in `any` but seldom twice at one block. */
struct WorstBlock
{
    double any, both;
};

inline WorstBlock worstBlockShare (const std::vector<float>& voice, double rate, int block)
{
    const auto first = blockSeconds (voice, rate, block);
    const auto second = blockSeconds (voice, rate, block);
    WorstBlock worst { 0.0, 0.0 };
    for (std::size_t i = 0; i < first.size(); ++i)
    {
        worst.any = std::max ({ worst.any, first[i], second[i] });
        worst.both = std::max (worst.both, std::min (first[i], second[i]));
    }
    const double duration = block / rate;
    return { worst.any / duration, worst.both / duration };
}
} // namespace keltro::bench
