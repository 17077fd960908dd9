#pragma once

#include "processor/DelayLine.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <vector>

// The bypass around the processing chain: the bypassed output is the raw input
// (before any gain) delayed by the reported latency, so bypassing never moves
// the audio in time, and the chain keeps running behind it, so the correction
// is ready the moment bypass ends.
//
// A switch acts on the output from the first sample of the block that carries
// it: hosts hand a plug-in with latency its automation aligned with its
// output. It fades over 5 ms, keeping the level whatever the processed side
// holds (its corrected-path dry signal adds to the bypassed input in phase,
// its shifted voice at a phase of its own).
//
// Per block, on the audio thread: keepInput before the chain, mix after it.
// prepare sizes everything; nothing allocates afterwards.
class BypassSwitch
{
public:
    /** How long a switch fades (see the .cpp for why 5 ms). */
    static constexpr float fadeSeconds = 0.005f;

    void prepare (double sampleRate, int numChannels, int latencySamples, int maxBlockSize);
    void release();

    /** False before prepare, after release, and for a block longer than
        prepared: such a block cannot be delayed. */
    bool canTake (int numSamples) const;

    /** Keeps the block's raw input, delayed by the latency, for the mix. The
        first numInputChannels channels are input; output channels beyond
        them are bypassed with input channel 0. */
    void keepInput (const juce::AudioBuffer<float>& block, int numInputChannels);

    /** Whether the next mix, switched as `bypassed`, is the kept input
        throughout: then the processed side is not heard at all. */
    bool restsBypassed (bool bypassed) const;

    /** Fades the processed block toward the kept input when `bypassed`, or
        back. shiftedShare: per sample, the shifted voice's gain within the
        processed block (0: all dry). */
    void mix (juce::AudioBuffer<float>& block, bool bypassed, const float* shiftedShare);

    /** Per sample of the last mix: the processed side's gain (1 processed,
        0 bypassed), for what is added to the processed side afterwards. */
    const float* processedGains() const { return processedGain.data(); }

private:
    DelayLine delayLine;
    juce::AudioBuffer<float> delayedInput; // this block's input, delayed
    std::vector<float> processedGain;
    int delayedChannels = 0;
    float step = 1.0f;      // position change per sample
    float position = -1.0f; // 0 processed .. 1 bypassed; negative: no block since prepare
};
