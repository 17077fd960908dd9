// Feeds arbitrary bytes to setStateInformation, as a damaged or hostile
// project would. Checks that a blob the restore refuses changes nothing, that
// an accepted one leaves every parameter, profile value and MIDI-learn
// controller inside what the program could have written and restores to a
// state that saves and restores to the same bytes again, and that the block
// chain and the status lines then run on whatever was restored with finite
// output.

#include "processor/BrivoraAudioProcessor.h"
#include "processor/UntrustedText.h"

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

namespace
{
constexpr double sampleRate = 44100.0;
constexpr int blockSize = 256;

juce::MemoryBlock stateOf (BrivoraAudioProcessor& processor)
{
    juce::MemoryBlock blob;
    processor.getStateInformation (blob);
    return blob;
}

void require (bool condition, const char* what)
{
    if (! condition)
    {
        std::fprintf (stderr, "property violated: %s\n", what);
        std::abort();
    }
}

BrivoraAudioProcessor& fuzzedProcessor()
{
    // Kept for the whole run (and never destroyed): building a processor per
    // input would cost more than the restore under test.
    static auto* processor = []
    {
        static const auto* const initialiser = new juce::ScopedJuceInitialiser_GUI();
        juce::ignoreUnused (initialiser);
        auto* p = new BrivoraAudioProcessor();
        p->prepareToPlay (sampleRate, blockSize);
        return p;
    }();
    return *processor;
}

/** Whether a restore takes the blob: the framework's framing (a positive
    length word after the magic) around a text that the untrusted-XML parser
    accepts, with the parameter tree's root. */
bool restoreAccepts (const std::uint8_t* data, int size)
{
    if (size <= 8 || juce::ByteOrder::littleEndianInt (data) != 0x21324356u)
        return false;

    const auto length = (int) juce::ByteOrder::littleEndianInt (data + 4);
    return length > 0
           && keltro::parseUntrustedXml (reinterpret_cast<const char*> (data) + 8, (size_t) juce::jmin (size - 8, length))
                  .hasType ("PARAMETERS");
}

/** Every parameter inside its range, and the profile inside what learning produces. */
void requireRestoredValuesInRange (BrivoraAudioProcessor& processor)
{
    for (auto* parameter : processor.getParameters())
        if (auto* ranged = dynamic_cast<juce::RangedAudioParameter*> (parameter))
        {
            const float value = processor.parameterState.getRawParameterValue (ranged->paramID)->load();
            require (value >= ranged->getNormalisableRange().start && value <= ranged->getNormalisableRange().end,
                     "every parameter is inside its range");
        }

    require (processor.profileFrames.load() >= 0, "the frame count is not negative");
    for (float pitch : { processor.profileLowMidi.load(), processor.profileHighMidi.load(),
                         processor.profilePitchMean.load(), processor.profilePitchDeviation.load() })
        require (pitch >= 0.0f && pitch <= 127.0f, "pitches and the deviation are within 0..127");
    require (processor.profileConfidence.load() >= 0.0f && processor.profileConfidence.load() <= 1.0f,
             "the confidence is within 0..1");
    require (std::abs (processor.neuralBias.load()) <= 0.12f, "the bias is within its learning limit");
}

/** Every MIDI-learn slot holds a controller number (0..127) or -1 for none. */
void requireControllersInRange (const juce::MemoryBlock& state)
{
    // Read as a restore reads it: the framework's own XML reader refuses
    // names the restore keeps (a letter outside ASCII in an attribute name).
    constexpr size_t headerBytes = 8;
    require (state.getSize() > headerBytes, "a saved state has its header");
    const auto tree = keltro::parseUntrustedXml (static_cast<const char*> (state.getData()) + headerBytes,
                                                 state.getSize() - headerBytes);
    require (tree.isValid(), "a saved state reads back");
    for (int slot = 0; slot < 6; ++slot)
    {
        const int controller = tree.getProperty ("midiCC" + juce::String (slot), -2).toString().getIntValue();
        require (controller >= -1 && controller <= 127, "every controller is -1 or a MIDI controller number");
    }
}

void processVoicedBlock (BrivoraAudioProcessor& processor)
{
    static juce::AudioBuffer<float> block (2, blockSize);
    static double phase = 0.0;
    constexpr double increment = 2.0 * 3.141592653589793 * 220.0 / sampleRate;
    for (int i = 0; i < blockSize; ++i, phase += increment)
        for (int channel = 0; channel < 2; ++channel)
            block.setSample (channel, i, (float) (0.3 * std::sin (phase) + 0.1 * std::sin (2.0 * phase)));

    juce::MidiBuffer midi;
    midi.addEvent (juce::MidiMessage::controllerEvent (1, 74, 99), 0);
    processor.processBlock (block, midi);

    for (int channel = 0; channel < 2; ++channel)
        for (int i = 0; i < blockSize; ++i)
            require (std::isfinite (block.getSample (channel, i)), "block output is finite");
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput (const std::uint8_t* data, std::size_t size)
{
    if (size > (std::size_t) std::numeric_limits<int>::max())
        return 0;

    auto& processor = fuzzedProcessor();
    const auto before = stateOf (processor);
    const bool accepted = restoreAccepts (data, (int) size);

    processor.setStateInformation (data, (int) size);
    const auto restored = stateOf (processor);

    if (! accepted)
    {
        require (restored == before, "a refused blob changes nothing");
        return 0;
    }

    requireRestoredValuesInRange (processor);
    requireControllersInRange (restored);
    processor.setStateInformation (restored.getData(), (int) restored.getSize());
    require (stateOf (processor) == restored, "a saved state restores to the same bytes");

    processVoicedBlock (processor);
    (void) processor.engineStatusText();
    (void) processor.voiceProfileStatusText();
    return 0;
}
