// State restores against a learning audio thread: while blocks of a sung
// voice are learnt (AI Assist on, so the bias learns too), the other thread
// restores two distinct profiles in turn and looks at the published profile
// after each restore. Every look must find one of the two whole, plus frames
// learnt on top of it, never one's count with the other's values. Built and
// run under ThreadSanitizer as well.

#include "tests/support/ProcessorTestSupport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstdint>
#include <thread>

using namespace keltro::test;

namespace
{
constexpr double sampleRate = 44100.0;
constexpr int blockSize = 256; // one analysis hop per block at 44.1 kHz
// Enough blocks for restores to meet learning steps many times over in an
// optimised build; the instrumented Debug build (ThreadSanitizer) is far
// slower, and needs far fewer to see the threads' accesses.
#ifdef NDEBUG
constexpr int audioBlocks = 30000;
#else
constexpr int audioBlocks = 1500;
#endif

struct Profile
{
    int frames;
    float low, high, confidence, mean, deviation, bias;
};

// Counts far above what the run can learn, so a learnt frame moves the mean
// and deviation by at most 127 / 10^6 semitone and the confidence by 10^-6.
// The lowest and highest notes lie outside every voice range (MIDI 37..87),
// so no learnt frame, not even a detector's octave slip, moves them.
constexpr Profile profileA { 1000000, 30.0f, 100.0f, 0.9f, 50.0f, 3.0f, 0.1f };
constexpr Profile profileB { 2000000, 35.0f, 110.0f, 0.95f, 70.0f, 9.0f, -0.1f };

// A learnt frame moves the bias by 0.00035 of the tracker's error; two
// octaves bound the error, octave slips included.
constexpr float largestBiasStep = 0.00035f * 24.0f;

void fillVoice (juce::AudioBuffer<float>& block, int& sample)
{
    for (int i = 0; i < block.getNumSamples(); ++i, ++sample)
    {
        // A harmonic tone gliding slowly between 180 and 260 Hz.
        const double hz = 220.0 + 40.0 * std::sin (sample * 2.0e-5);
        const double phase = 6.283185307179586 * hz * sample / sampleRate;
        const auto value = (float) (0.2 * std::sin (phase) + 0.08 * std::sin (2.0 * phase));
        for (int c = 0; c < block.getNumChannels(); ++c)
            block.setSample (c, i, value);
    }
}

/** A state holding the profile, with learning and AI Assist on. Its other
    parameters are left out (they restore to their defaults), which keeps a
    restore short, so that more of them meet a learning step. */
juce::MemoryBlock stateHolding (const Profile& profile)
{
    BrivoraAudioProcessor source;
    setParameter (source, "learnVoice", 1.0f);
    setParameter (source, "aiAssist", 1.0f);
    source.profileFrames = profile.frames;
    source.profileLowMidi = profile.low;
    source.profileHighMidi = profile.high;
    source.profileConfidence = profile.confidence;
    source.profilePitchMean = profile.mean;
    source.profilePitchDeviation = profile.deviation;
    source.neuralBias = profile.bias;
    juce::MemoryBlock blob;
    source.getStateInformation (blob);

    auto xml = BrivoraAudioProcessor::getXmlFromBinary (blob.getData(), (int) blob.getSize());
    for (auto* child = xml->getFirstChildElement(); child != nullptr;)
    {
        auto* next = child->getNextElement();
        if (child->getStringAttribute ("id") != "learnVoice" && child->getStringAttribute ("id") != "aiAssist")
            xml->removeChildElement (child, true);
        child = next;
    }
    blob.reset();
    BrivoraAudioProcessor::copyXmlToBinary (*xml, blob);
    return blob;
}

/** The published profile, read again while a learning step (which always
    counts its frame) lands between the first and the last value read: a look
    that straddles learning shows no mix of two profiles, only of two steps. */
Profile publishedProfile (const BrivoraAudioProcessor& p)
{
    for (;;)
    {
        const Profile seen { p.profileFrames.load(),     p.profileLowMidi.load(),        p.profileHighMidi.load(),
                             p.profileConfidence.load(), p.profilePitchMean.load(), p.profilePitchDeviation.load(),
                             p.neuralBias.load() };
        if (p.profileFrames.load() == seen.frames)
            return seen;
    }
}

/** Whether the profile is the base with `learnt` frames learnt on top of it
    (a look may see the bias one step ahead: it learns before the count). */
bool isLearntOnTopOf (const Profile& seen, const Profile& base, std::int64_t learnt)
{
    const auto steps = (float) (learnt + 1);
    const auto perFrame = 1.0f / (float) base.frames;
    return seen.low == base.low && seen.high == base.high
           && std::abs (seen.mean - base.mean) <= steps * 127.0f * perFrame
           && std::abs (seen.deviation - base.deviation) <= steps * 127.0f * perFrame
           && std::abs (seen.confidence - base.confidence) <= steps * perFrame
           && std::abs (seen.bias - base.bias) <= steps * largestBiasStep;
}

/** Whether the profile is one of the two whole, with frames learnt on top. */
bool isWholeProfile (const Profile& seen)
{
    for (const auto* base : { &profileA, &profileB })
    {
        const auto learnt = (std::int64_t) seen.frames - base->frames;
        if (learnt >= 0 && learnt < profileB.frames - profileA.frames)
            return isLearntOnTopOf (seen, *base, learnt);
    }
    return false;
}

TEST (ProfileRestoreStress, RestoresDuringLearningLeaveOneWholeProfile)
{
    BrivoraAudioProcessor processor;
    processor.prepareToPlay (sampleRate, blockSize);
    FixedPlayHead playHead (true);
    processor.setPlayHead (&playHead);

    const juce::MemoryBlock states[] = { stateHolding (profileA), stateHolding (profileB) };
    processor.setStateInformation (states[0].getData(), (int) states[0].getSize());

    std::atomic<int> blocksProcessed { 0 };
    std::thread audio ([&]
    {
        juce::AudioBuffer<float> block (2, blockSize);
        juce::MidiBuffer midi;
        int sample = 0;
        for (int round = 0; round < audioBlocks; ++round)
        {
            fillVoice (block, sample);
            processor.processBlock (block, midi);
            blocksProcessed.store (round + 1);
        }
    });

    // Restores for as long as the audio thread runs (bounded by its blocks).
    int restores = 0, mixed = 0, learntOnTop = 0;
    while (blocksProcessed.load() < audioBlocks)
    {
        const auto& state = states[restores % 2];
        processor.setStateInformation (state.getData(), (int) state.getSize());
        ++restores;
        // Now and then the look waits for two blocks, so that the audio
        // thread learns on top of the restored profile first.
        if (restores % 16 == 0)
        {
            const int target = blocksProcessed.load() + 2;
            while (blocksProcessed.load() < juce::jmin (target, audioBlocks))
                std::this_thread::yield();
        }

        const auto seen = publishedProfile (processor);
        if (! isWholeProfile (seen))
            ++mixed;
        else if (seen.frames != profileA.frames && seen.frames != profileB.frames)
            ++learntOnTop;
    }
    audio.join();

    // Settled: nothing runs any more.
    const auto settled = publishedProfile (processor);
    const auto& last = restores % 2 == 1 ? profileA : profileB;
    EXPECT_TRUE (isLearntOnTopOf (settled, last, (std::int64_t) settled.frames - last.frames))
        << "frames " << settled.frames << ", mean " << settled.mean << ", bias " << settled.bias;
    EXPECT_GE (settled.frames, last.frames);

    EXPECT_GT (restores, 0);
    EXPECT_GT (learntOnTop, 0) << "the looks never met the learning";
    EXPECT_EQ (mixed, 0) << "of " << restores << " restores";
    std::printf ("%d restores, %d mixed profiles, %d seen with frames learnt on top\n", restores, mixed, learntOnTop);
    processor.setPlayHead (nullptr);
}
} // namespace
