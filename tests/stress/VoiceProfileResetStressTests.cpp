// "New Artist" against a running audio thread: the audio thread learns a voice
// and runs AI Assist on every hop while the message thread resets the profile
// again and again. Built and run under ThreadSanitizer as well.

#include "tests/support/ProcessorTestSupport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

struct ResetStressTestTag;
template <>
struct ProcessorInternals<ResetStressTestTag>
{
    static float aiCenter (const BrivoraAudioProcessor& p) { return p.aiCenter; }
    static float lastMidi (const BrivoraAudioProcessor& p) { return p.lastMidi; }
};
using Internals = ProcessorInternals<ResetStressTestTag>;
using namespace keltro::test;

namespace
{
constexpr int blockSize = 256; // one analysis hop per block at 44.1 kHz
constexpr int audioRounds = 1500;

void fillVoice (juce::AudioBuffer<float>& block, int& sample, bool silent)
{
    for (int i = 0; i < block.getNumSamples(); ++i, ++sample)
    {
        // A slow glide between 180 and 260 Hz keeps the profile and tracker moving.
        const double hz = 220.0 + 40.0 * std::sin (sample * 2.0e-5);
        const auto value = silent ? 0.0f : (float) (0.25 * std::sin (6.283185307179586 * hz * sample / 44100.0));
        for (int c = 0; c < block.getNumChannels(); ++c)
            block.setSample (c, i, value);
    }
}

TEST (VoiceProfileResetStress, ResetsFromTheMessageThreadNeverLeaveATornProfile)
{
    BrivoraAudioProcessor processor;
    processor.prepareToPlay (44100.0, blockSize);
    setParameter (processor, "learnVoice", 1.0f);
    setParameter (processor, "aiAssist", 1.0f);
    FixedPlayHead playHead (true);
    processor.setPlayHead (&playHead);

    juce::AudioBuffer<float> block (2, blockSize);
    juce::MidiBuffer midi;
    int sample = 0;
    std::atomic<int> audioProgress { 0 };

    std::thread audio ([&]
    {
        for (int round = 0; round < audioRounds; ++round)
        {
            fillVoice (block, sample, false);
            processor.processBlock (block, midi);
            audioProgress.store (round + 1);
        }
    });

    // Resets for as long as the audio thread runs (bounded by its rounds).
    int resets = 0;
    while (audioProgress.load() < audioRounds)
    {
        processor.resetVoiceProfile();
        ++resets;
        std::this_thread::yield();
    }
    audio.join();
    EXPECT_GT (resets, 0);

    // Let the analysis window fall silent, so the hop below learns nothing.
    for (int hop = 0; hop < 9; ++hop)
    {
        fillVoice (block, sample, true);
        processor.processBlock (block, midi);
    }

    // A final reset plus one hop leaves exactly the empty profile and a tracker
    // that starts afresh on the next voiced hop.
    processor.resetVoiceProfile();
    fillVoice (block, sample, true);
    processor.processBlock (block, midi);

    EXPECT_EQ (processor.profileFrames.load(), 0);
    EXPECT_EQ (processor.profileLowMidi.load(), 127.0f);
    EXPECT_EQ (processor.profileHighMidi.load(), 0.0f);
    EXPECT_EQ (processor.profileConfidence.load(), 0.0f);
    EXPECT_EQ (processor.profilePitchMean.load(), 0.0f);
    EXPECT_EQ (processor.profilePitchDeviation.load(), 0.0f);
    EXPECT_EQ (processor.neuralBias.load(), 0.0f);
    EXPECT_EQ (Internals::aiCenter (processor), -1.0f);

    // The next voiced hops: the tracker's first call returns its input.
    setParameter (processor, "learnVoice", 0.0f);
    for (int hop = 0; hop < 12 && Internals::aiCenter (processor) < 0.0f; ++hop)
    {
        fillVoice (block, sample, false);
        processor.processBlock (block, midi);
    }
    EXPECT_EQ (Internals::aiCenter (processor), Internals::lastMidi (processor));
    EXPECT_EQ (processor.profileFrames.load(), 0);
    processor.setPlayHead (nullptr);
}
} // namespace
