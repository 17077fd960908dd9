// The message thread's control operations against a running audio thread:
// presets, state save and restore, artist-profile save, load, list and
// delete, "New Artist" and MIDI-learn arming, while blocks of a sung tone with
// control changes are processed. Built and run under ThreadSanitizer as well.

#include "tests/support/ProcessorTestSupport.h"
#include "tests/support/TemporaryFolder.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <thread>

using namespace keltro::test;

namespace
{
constexpr double sampleRate = 44100.0;
constexpr int blockSize = 256; // one analysis hop per block at 44.1 kHz
constexpr int controlRounds = 150;

void fillVoice (juce::AudioBuffer<float>& block, int& sample)
{
    for (int i = 0; i < block.getNumSamples(); ++i, ++sample)
    {
        // A harmonic tone gliding slowly between 180 and 260 Hz.
        const double hz = 220.0 + 40.0 * std::sin (sample * 2.0e-5);
        const double phase = 6.283185307179586 * hz * sample / sampleRate;
        const auto value = (float) (0.2 * std::sin (phase) + 0.08 * std::sin (2.0 * phase) + 0.04 * std::sin (3.0 * phase));
        for (int c = 0; c < block.getNumChannels(); ++c)
            block.setSample (c, i, value);
    }
}

TEST (ControlOperationsStress, MessageThreadOperationsRunAgainstTheAudioThread)
{
    const TemporaryHome home ("keltro-stress-home");

    BrivoraAudioProcessor processor;
    processor.prepareToPlay (sampleRate, blockSize);
    setParameter (processor, "learnVoice", 1.0f);
    setParameter (processor, "aiAssist", 1.0f);
    FixedPlayHead playHead (true);
    processor.setPlayHead (&playHead);

    std::atomic<bool> stop { false };
    std::atomic<int> blocksProcessed { 0 };
    std::atomic<bool> nonFiniteOutput { false };

    std::thread audio ([&]
    {
        juce::AudioBuffer<float> block (2, blockSize);
        juce::MidiBuffer midi;
        int sample = 0;
        for (int round = 0; ! stop.load(); ++round)
        {
            fillVoice (block, sample);
            midi.clear();
            // Every fourth block moves two controllers, one of them learnt below.
            if (round % 4 == 0)
            {
                midi.addEvent (juce::MidiMessage::controllerEvent (1, 20 + round % 3, round % 128), 0);
                midi.addEvent (juce::MidiMessage::controllerEvent (2, 74, (round / 4) % 128), 17);
            }
            processor.processBlock (block, midi);

            for (int c = 0; c < block.getNumChannels(); ++c)
                for (int i = 0; i < blockSize; ++i)
                    if (! std::isfinite (block.getSample (c, i)))
                        nonFiniteOutput.store (true);
            blocksProcessed.store (round + 1);
        }
    });

    int saves = 0, loads = 0, countsLost = 0;
    for (int round = 0; round < controlRounds; ++round)
    {
        processor.applyFactoryPreset (round % 10);

        // The state restored as saved, but with a count calibrated enough to
        // save, whatever the learning has reached. A learning step that began
        // before this restore must not write its own count plus one over it
        // afterwards: that made the profile uncalibrated again and, now and
        // then, the save fail.
        juce::MemoryBlock state;
        processor.getStateInformation (state);
        auto calibrated = BrivoraAudioProcessor::getXmlFromBinary (state.getData(), (int) state.getSize());
        calibrated->setAttribute ("profileFrames", 80 + round);
        BrivoraAudioProcessor::copyXmlToBinary (*calibrated, state);
        processor.setStateInformation (state.getData(), (int) state.getSize());

        setParameter (processor, "midiLearn", 1.0f);
        processor.armMidiLearn (round % 6);

        if (processor.saveArtistProfile ("Stress " + juce::String (round % 3)))
            ++saves;
        if (processor.profileFrames.load() < 80 + round)
            ++countsLost;
        if (processor.loadArtistProfile ("Stress " + juce::String ((round + 2) % 3)))
            ++loads;
        (void) processor.getArtistProfileNames();
        if (round % 5 == 4)
            processor.deleteArtistProfile ("Stress " + juce::String (round % 3));

        if (round % 7 == 6)
            processor.resetVoiceProfile();

        (void) processor.engineStatusText();
        (void) processor.voiceProfileStatusText();

        // Let the audio thread get through a few blocks between rounds.
        const int target = blocksProcessed.load() + 2;
        while (blocksProcessed.load() < target)
            std::this_thread::yield();
    }

    stop.store (true);
    audio.join();
    processor.setPlayHead (nullptr);

    EXPECT_EQ (saves, controlRounds);
    EXPECT_EQ (countsLost, 0);
    EXPECT_GT (loads, controlRounds / 2);
    EXPECT_FALSE (nonFiniteOutput.load());

    // What is left still round-trips through the state.
    juce::MemoryBlock state;
    processor.getStateInformation (state);
    BrivoraAudioProcessor copy;
    copy.setStateInformation (state.getData(), (int) state.getSize());
    juce::MemoryBlock again;
    copy.getStateInformation (again);
    EXPECT_EQ (again, state);
}
} // namespace
