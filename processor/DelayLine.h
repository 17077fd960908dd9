#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

// A fixed delay for a few channels: what goes in comes out delaySamples later
// (zeros before that). prepare sizes it on the prepare path; process runs on
// the audio thread and allocates nothing.
class DelayLine
{
public:
    /** Sizes and clears the line for blocks of up to maxBlockSize samples. */
    void prepare (int numChannels, int delaySamples, int maxBlockSize);

    /** Gives the memory back; process then does nothing. */
    void release();

    int getNumChannels() const { return line.getNumChannels(); }

    /** Writes numSamples (up to the prepared block size) of the first
        numChannels channels of `in`, and writes to `out` the same channels
        delaySamples older; `in` and `out` may be the same. Channels beyond
        the line's are left alone. */
    void process (const float* const* in, float* const* out, int numChannels, int numSamples);

private:
    juce::AudioBuffer<float> line;
    int delay = 0;
    int writePos = 0;
};
