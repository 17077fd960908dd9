#pragma once

#include "processor/BrivoraAudioProcessor.h"

#include <algorithm>
#include <cmath>
#include <memory>

// Small helpers shared by the processor and editor tests.
namespace keltro::test
{
/** Sets a parameter through the host interface, in the parameter's own units. */
inline void setParameter (BrivoraAudioProcessor& processor, const char* id, float value)
{
    auto* parameter = processor.parameterState.getParameter (id);
    parameter->setValueNotifyingHost (parameter->convertTo0to1 (value));
}

inline float rawValue (const BrivoraAudioProcessor& processor, const char* id)
{
    return processor.parameterState.getRawParameterValue (id)->load();
}

/** Samples a bypass switch takes to fade at a rate (the last one rounded up). */
inline int bypassFadeSamples (double rate)
{
    return (int) std::ceil (rate * BypassSwitch::fadeSeconds);
}

/** A play head that reports a position with a chosen recording flag. */
class FixedPlayHead : public juce::AudioPlayHead
{
public:
    explicit FixedPlayHead (bool isRecording, bool hasPosition = true)
        : recording (isRecording), positionAvailable (hasPosition) {}

    juce::Optional<PositionInfo> getPosition() const override
    {
        if (! positionAvailable)
            return {};
        PositionInfo info;
        info.setIsRecording (recording);
        info.setIsPlaying (recording);
        return info;
    }

    bool recording;
    bool positionAvailable;
};

/** Processes a whole signal in blocks of the given size; returns the output. */
inline juce::AudioBuffer<float> processInBlocks (BrivoraAudioProcessor& processor,
                                                 const juce::AudioBuffer<float>& input,
                                                 int blockSize)
{
    juce::AudioBuffer<float> output (input);
    juce::MidiBuffer midi;
    for (int start = 0; start < output.getNumSamples(); start += blockSize)
    {
        const int length = std::min (blockSize, output.getNumSamples() - start);
        juce::AudioBuffer<float> block (output.getArrayOfWritePointers(), output.getNumChannels(), start, length);
        processor.processBlock (block, midi);
    }
    return output;
}
} // namespace keltro::test
