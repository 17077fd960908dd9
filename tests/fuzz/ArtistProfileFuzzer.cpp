// Writes arbitrary bytes as an artist-profile file under $HOME (scripts/fuzz.sh
// points HOME at a scratch folder) and loads it. Checks that a refused file
// (also one without a usable profile value) changes nothing, and that an
// accepted one gives values inside what learning produces that survive a save
// and a second load unchanged.

#include "processor/BrivoraAudioProcessor.h"

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

namespace
{
// Aborts with the message so the fuzzer records the input as a crash; returning instead would let
// the run go on past a broken property.
void require (bool condition, const char* what)
{
    if (! condition)
    {
        std::fprintf (stderr, "property violated: %s\n", what);
        std::abort();
    }
}

// The whole saved state as bytes, so "changes nothing" can be checked by comparing two blobs.
juce::MemoryBlock stateOf (BrivoraAudioProcessor& processor)
{
    juce::MemoryBlock blob;
    processor.getStateInformation (blob);
    return blob;
}

// operator== compares every float exactly, so a save and second load must reproduce each value,
// not just come close.
struct Profile
{
    int frames;
    float low, high, confidence, mean, deviation, bias, voice;

    bool operator== (const Profile& o) const
    {
        return frames == o.frames && low == o.low && high == o.high && confidence == o.confidence
               && mean == o.mean && deviation == o.deviation && bias == o.bias && voice == o.voice;
    }
};

Profile profileOf (const BrivoraAudioProcessor& p)
{
    // The voice range is read from the parameter tree, so it counts as part of the profile in the
    // round trip.
    return { p.profileFrames.load(), p.profileLowMidi.load(), p.profileHighMidi.load(), p.profileConfidence.load(),
             p.profilePitchMean.load(), p.profilePitchDeviation.load(), p.neuralBias.load(),
             p.parameterState.getRawParameterValue ("voiceInput")->load() };
}

BrivoraAudioProcessor& fuzzedProcessor()
{
    // Built once on the first input and never deleted, so the framework and the processor stay
    // alive for the whole run.
    static auto* processor = []
    {
        static const auto* const initialiser = new juce::ScopedJuceInitialiser_GUI();
        juce::ignoreUnused (initialiser);
        auto* p = new BrivoraAudioProcessor();
        p->prepareToPlay (44100.0, 256);
        // Creating the folder once here means each input's file write can succeed; if it cannot be
        // created, the run aborts at the start.
        require (BrivoraAudioProcessor::getArtistProfileDirectory().createDirectory().wasOk(),
                 "profile folder can be created under $HOME");
        return p;
    }();
    return *processor;
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput (const std::uint8_t* data, std::size_t size)
{
    auto& processor = fuzzedProcessor();
    const auto file = BrivoraAudioProcessor::getArtistProfileDirectory().getChildFile ("Fuzz.keltroartist");
    // Bytes that cannot be written are skipped without checking any property.
    if (! file.replaceWithData (data, size))
        return 0;

    // Taken before the load so a refusal can be compared against it.
    const auto before = stateOf (processor);
    if (! processor.loadArtistProfile ("Fuzz"))
    {
        require (stateOf (processor) == before, "a refused profile changes nothing");
        return 0;
    }

    const auto loaded = profileOf (processor);
    require (loaded.frames >= 0, "the frame count is not negative");
    // The deviation shares the pitches' 0..127 bound.
    for (float pitch : { loaded.low, loaded.high, loaded.mean, loaded.deviation })
        require (pitch >= 0.0f && pitch <= 127.0f, "pitches and the deviation are within 0..127");
    require (loaded.confidence >= 0.0f && loaded.confidence <= 1.0f, "the confidence is within 0..1");
    require (std::abs (loaded.bias) <= 0.12f, "the bias is within its learning limit");
    require (loaded.voice >= 0.0f && loaded.voice <= 3.0f, "the voice is one of the four ranges");
    (void) processor.voiceProfileStatusText();

    // Only profiles with at least 80 frames are expected to save; smaller ones skip the round
    // trip.
    if (loaded.frames >= 80)
    {
        require (processor.saveArtistProfile ("Fuzz copy"), "a calibrated profile saves");
        // Reset between save and load, so equality shows the values came back from the file, not
        // from the first load.
        processor.resetVoiceProfile();
        require (processor.loadArtistProfile ("Fuzz copy"), "a saved profile loads");
        require (profileOf (processor) == loaded, "save and load keep every value");
    }
    return 0;
}
