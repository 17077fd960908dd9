// Input layouts beyond stereo: the engine is prepared with every input
// channel, so a three-channel input runs its general path for any channel
// count, through the whole processor.

#include "tests/support/AllocationCounter.h"
#include "tests/support/PitchMeasurement.h"
#include "tests/support/ProcessorTestSupport.h"
#include "tests/support/SyntheticVoice.h"

#include <gtest/gtest.h>

using namespace keltro::test;

TEST (ChannelLayout, ThreeInputChannelsAreCorrectedOnBothOutputs)
{
    const double rate = 44100.0;
    const int blockSize = 512;
    BrivoraAudioProcessor processor;
    juce::AudioProcessor::BusesLayout layout;
    layout.inputBuses.add (juce::AudioChannelSet::createLCR());
    layout.outputBuses.add (juce::AudioChannelSet::stereo());
    ASSERT_TRUE (processor.setBusesLayout (layout));
    processor.prepareToPlay (rate, blockSize);
    setParameter (processor, "speed", 1.0f);
    setParameter (processor, "tolerance", 0.0f);

    // The same voice 35 cents sharp of A3 on all three inputs, the third at
    // half level, so the channels differ in loudness.
    const double sung = hzOfMidi (57) * std::pow (2.0, 35.0 / 1200.0);
    const auto voice = renderVoice (rate, 3 * 44100, [sung] (double) { return sung; });
    juce::AudioBuffer<float> audio (3, (int) voice.size());
    for (int c = 0; c < 3; ++c)
        audio.copyFrom (c, 0, voice.data(), (int) voice.size(), c == 2 ? 0.5f : 1.0f);

    juce::MidiBuffer midi;
    for (int start = 0; start + blockSize <= audio.getNumSamples(); start += blockSize)
    {
        juce::AudioBuffer<float> block (audio.getArrayOfWritePointers(), 3, start, blockSize);
        const AllocationCounter counter;
        processor.processBlock (block, midi);
        ASSERT_EQ (counter.count(), 0u) << "block at " << start;
    }

    const int start = (int) (2.5 * rate) + processor.getLatencySamples() - 8192;
    for (int c = 0; c < 2; ++c)
    {
        const double hz = measurePitchHz (audio.getReadPointer (c) + start, 8192, rate, hzOfMidi (57), 100.0);
        EXPECT_NEAR (centsBetween (hz, hzOfMidi (57)), 0.0, 3.0) << "output " << c;
    }
}
