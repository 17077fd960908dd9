#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

// Channel accessors through which the pitch-shift engine reads its input and
// writes its output: the engine knows no framework types, only `accessor[c]`
// giving channel c's sample pointer.

class BufferChannelReader
{
public:
    explicit BufferChannelReader (const juce::AudioBuffer<float>& source) : buffer (source) {}

    const float* operator[] (int channel) const { return buffer.getReadPointer (channel); }

private:
    const juce::AudioBuffer<float>& buffer;
};

class BufferChannelWriter
{
public:
    explicit BufferChannelWriter (juce::AudioBuffer<float>& destination) : buffer (destination) {}

    /** Also marks the buffer as holding signal. */
    float* operator[] (int channel) const { return buffer.getWritePointer (channel); }

private:
    juce::AudioBuffer<float>& buffer;
};
