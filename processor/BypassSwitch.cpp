#include "processor/BypassSwitch.h"

#include <algorithm>
#include <cmath>

// A switch fades over 5 ms: short enough that the two sides, the corrected
// voice and the input at pitches and phases of their own, cannot cancel for
// long enough to be heard as a dip; long enough, with gains that start and
// end without a corner, to be no click.

void BypassSwitch::prepare (double sampleRate, int numChannels, int latencySamples, int maxBlockSize)
{
    delayLine.prepare (numChannels, latencySamples, maxBlockSize);
    delayedInput.setSize (numChannels, maxBlockSize); // every block overwrites what it uses
    processedGain.assign ((size_t) maxBlockSize, 1.0f);
    delayedChannels = 0;
    step = 1.0f / std::max ((float) sampleRate * fadeSeconds, 1.0f);
    position = -1.0f;
}

void BypassSwitch::release()
{
    delayLine.release();
    delayedInput = {};
    processedGain = std::vector<float>();
}

bool BypassSwitch::canTake (int numSamples) const
{
    return delayLine.getNumChannels() > 0 && numSamples <= delayedInput.getNumSamples();
}

void BypassSwitch::keepInput (const juce::AudioBuffer<float>& block, int numInputChannels)
{
    delayedChannels = std::min ({ numInputChannels, block.getNumChannels(), delayLine.getNumChannels() });
    delayLine.process (block.getArrayOfReadPointers(), delayedInput.getArrayOfWritePointers(), delayedChannels,
                       block.getNumSamples());
}

bool BypassSwitch::restsBypassed (bool bypassed) const
{
    return bypassed && (position == 1.0f || position < 0.0f);
}

void BypassSwitch::mix (juce::AudioBuffer<float>& block, bool bypassed, const float* shiftedShare)
{
    const int numSamples = block.getNumSamples();
    const int numChannels = block.getNumChannels();
    const float target = bypassed ? 1.0f : 0.0f;
    if (position < 0.0f)
        position = target; // the first block after preparing starts where its switch says

    if (delayedChannels <= 0)
    {
        std::fill_n (processedGain.begin(), numSamples, 1.0f); // nothing to bypass with
        return;
    }

    const auto* const* delayed = delayedInput.getArrayOfReadPointers();
    const auto sourceOf = [this] (int channel) { return channel < delayedChannels ? channel : 0; };

    // Most blocks neither fade nor meet a switch.
    if (position == target)
    {
        std::fill_n (processedGain.begin(), numSamples, 1.0f - target);
        if (bypassed)
            for (int channel = 0; channel < numChannels; ++channel)
                block.copyFrom (channel, 0, delayedInput, sourceOf (channel), 0, numSamples);
        return;
    }

    auto* const* out = block.getArrayOfWritePointers();
    for (int j = 0; j < numSamples; ++j)
    {
        position = std::abs (target - position) <= step ? target : position + std::copysign (step, target - position);

        if (position == 0.0f || position == 1.0f)
        {
            processedGain[(size_t) j] = 1.0f - position;
            if (position == 1.0f)
                for (int channel = 0; channel < numChannels; ++channel)
                    out[channel][j] = delayed[sourceOf (channel)][j];
            continue;
        }

        // An equal-power pair whose angle eases in and out (a raised cosine),
        // so neither gain turns a corner at either end of the fade. The
        // processed side's dry signal adds to the input in phase, its shifted
        // voice at a phase of its own: the input's gain keeps the sum's power
        // whatever their shares (s² + c² = 1), and is the plain complement of
        // the processed gain when nothing is shifted.
        const float angle = juce::MathConstants<float>::halfPi * (0.5f - 0.5f * std::cos (position * juce::MathConstants<float>::pi));
        const float processed = std::cos (angle);
        const float s = shiftedShare[j];
        const float c = std::sqrt (std::max (0.0f, 1.0f - s * s));
        const float input = std::sqrt (std::max (0.0f, 1.0f - processed * processed * s * s)) - processed * c;
        processedGain[(size_t) j] = processed;
        for (int channel = 0; channel < numChannels; ++channel)
            out[channel][j] = processed * out[channel][j] + input * delayed[sourceOf (channel)][j];
    }
}
