// The processor object: parameters, buses and its fixed answers.

#include "tests/support/ProcessorTestSupport.h"

#include <gtest/gtest.h>

// Checks the processor object's fixed surface against hand-written expectations. It covers each
// parameter's order, id, name, label, range, step, default and concrete JUCE class against
// parameterTable, and the exact choice strings. It also covers the constant answers of a freshly
// built processor, which bus layouts it accepts, and the editor's opening size. ProcessorInternals
// is specialised on a tag declared only in this file, which keeps it a distinct type from other
// files' specialisations. Through it the tests read the processor's midiCC slots and
// midiLearnSlot. Each test builds its own processor, so no state passes between tests.
struct ObjectTestTag;
template <>
struct ProcessorInternals<ObjectTestTag>
{
    // The slot is cast to size_t to index the array; the loops here pass slots 0 to 5.
    static int midiCC (const BrivoraAudioProcessor& p, int slot) { return p.midiCC[(size_t) slot].load(); }
    static int midiLearnSlot (const BrivoraAudioProcessor& p) { return p.midiLearnSlot.load(); }
};
using Internals = ProcessorInternals<ObjectTestTag>;

namespace
{
// Picks which concrete JUCE parameter class a row must be: switches are AudioParameterBool,
// choices are AudioParameterChoice, and knobs are AudioParameterFloat with their interval checked
// as well.
enum class Kind { switchParameter, choice, knob };

// One expected parameter; its index in parameterTable is the host index it must sit at.
struct ParameterRow
{
    const char* id;
    const char* name;
    Kind kind;
    // All four values are in the parameter's plain units, not normalised 0..1; step is compared
    // only for knobs.
    float minimum, maximum, step, defaultValue;
    const char* label;
    // Number of choice strings; it is read only for choice rows, and knobs carry 0.
    int numChoices;
};

// Host order, names, ranges, steps, defaults (in the parameter's own units) and labels.
const ParameterRow parameterTable[] = {
    { "bypass", "Bypass", Kind::switchParameter, 0, 1, 1, 0, "", 2 },
    { "learnVoice", "Learn Voice", Kind::switchParameter, 0, 1, 1, 0, "", 2 },
    { "midiLearn", "MIDI Learn", Kind::switchParameter, 0, 1, 1, 0, "", 2 },
    { "aiAssist", "AI Assist", Kind::switchParameter, 0, 1, 1, 1, "", 2 },
    { "trackingMode", "Tracking Mode", Kind::choice, 0, 1, 1, 0, "", 2 },
    { "voiceInput", "Voice Input", Kind::choice, 0, 3, 1, 2, "", 4 },
    { "amount", "Correction Amount", Kind::knob, 0, 100, 1, 100, "%", 0 },
    { "speed", "Retune Speed", Kind::knob, 1, 100, 1, 15, " ms", 0 },
    { "tolerance", "Pitch Tolerance", Kind::knob, 0, 100, 1, 8, " cents", 0 },
    { "humanize", "Humanize", Kind::knob, 0, 100, 1, 0, " %", 0 },
    { "inputGain", "Input Gain", Kind::knob, -24, 24, 1, 0, " dB", 0 },
    { "outputGain", "Output Gain", Kind::knob, -24, 24, 1, 0, " dB", 0 },
    { "key", "Key", Kind::choice, 0, 11, 1, 0, "", 12 },
    { "scale", "Scale", Kind::choice, 0, 2, 1, 0, "", 3 },
};

// Walks the processor's parameter list and the table in step. A reordered, added or removed
// parameter fails either the size check or the per-index id check.
TEST (ProcessorObject, ParametersInHostOrderWithTheirRangesDefaultsAndLabels)
{
    BrivoraAudioProcessor processor;
    const auto& parameters = processor.getParameters();
    // ASSERT rather than EXPECT, since a longer parameter list would index past the end of
    // parameterTable.
    ASSERT_EQ (parameters.size(), (int) std::size (parameterTable));

    for (int i = 0; i < parameters.size(); ++i)
    {
        const auto& row = parameterTable[i];
        SCOPED_TRACE (row.id);
        // Every parameter must be ranged; the ASSERT ends this test before a null pointer is used.
        auto* ranged = dynamic_cast<juce::RangedAudioParameter*> (parameters[i]);
        ASSERT_NE (ranged, nullptr);
        EXPECT_EQ (ranged->paramID, row.id);
        EXPECT_EQ (ranged->getVersionHint(), 1);
        // Asking for up to 100 characters means no name in the table is shortened.
        EXPECT_EQ (ranged->getName (100), row.name);
        EXPECT_EQ (ranged->getLabel(), row.label);
        EXPECT_TRUE (ranged->isAutomatable());
        EXPECT_FALSE (ranged->isMetaParameter());
        EXPECT_EQ (ranged->getCategory(), juce::AudioProcessorParameter::genericParameter);

        const auto& range = ranged->getNormalisableRange();
        EXPECT_EQ (range.start, row.minimum);
        EXPECT_EQ (range.end, row.maximum);
        EXPECT_EQ (range.skew, 1.0f);
        EXPECT_FALSE (range.symmetricSkew);
        // The default is held normalised, and converting it back must give the plain value
        // exactly. For example, speed's range 1..100 with default 15 normalises to (15 - 1) / 99
        // and must come back as 15.
        EXPECT_EQ (ranged->convertFrom0to1 (ranged->getDefaultValue()), row.defaultValue);
        // The raw atomic in the parameter state must already hold the plain-unit default, with no
        // host call made yet.
        EXPECT_EQ (processor.parameterState.getRawParameterValue (row.id)->load(), row.defaultValue);

        switch (row.kind)
        {
            case Kind::switchParameter:
                EXPECT_NE (dynamic_cast<juce::AudioParameterBool*> (ranged), nullptr);
                break;
            case Kind::choice:
            {
                auto* choice = dynamic_cast<juce::AudioParameterChoice*> (ranged);
                ASSERT_NE (choice, nullptr);
                EXPECT_EQ (choice->choices.size(), row.numChoices);
                break;
            }
            case Kind::knob:
                EXPECT_NE (dynamic_cast<juce::AudioParameterFloat*> (ranged), nullptr);
                // Only knobs have their interval compared against the table's step.
                EXPECT_EQ (range.interval, row.step);
                break;
        }
    }

    // Bypass is an ordinary parameter here: the processor does not hand it to the host as its
    // bypass parameter.
    EXPECT_EQ (processor.getBypassParameter(), nullptr);
}

// Checks the exact display strings of each choice, in order, since a choice's raw value is an
// index into this list.
TEST (ProcessorObject, ChoiceTextsAreTheTablesOwn)
{
    BrivoraAudioProcessor processor;
    const auto choicesOf = [&] (const char* id)
    { return dynamic_cast<juce::AudioParameterChoice*> (processor.parameterState.getParameter (id))->choices; };
    EXPECT_EQ (choicesOf ("trackingMode"), (juce::StringArray { "Live", "Precision" }));
    EXPECT_EQ (choicesOf ("voiceInput"), (juce::StringArray { "Soprano", "Alto", "Tenor", "Bass" }));
    EXPECT_EQ (choicesOf ("key"), (juce::StringArray { "C", "C#", "D", "D#", "E", "F", "F#", "G", "G#", "A", "A#", "B" }));
    EXPECT_EQ (choicesOf ("scale"), (juce::StringArray { "Major", "Minor", "Chromatic" }));
}

// Covers the constant answers of a new processor, plus the starting values of the voice profile
// and the MIDI mapping.
TEST (ProcessorObject, NewProcessorGivesItsFixedAnswers)
{
    BrivoraAudioProcessor processor;
    EXPECT_EQ (processor.getName(), "Keltro Tuner");
    EXPECT_EQ (processor.getTailLengthSeconds(), 0.0);
    EXPECT_TRUE (processor.acceptsMidi());
    EXPECT_FALSE (processor.producesMidi());
    EXPECT_FALSE (processor.isMidiEffect());
    EXPECT_FALSE (processor.supportsMPE());
    EXPECT_TRUE (processor.hasEditor());
    EXPECT_EQ (processor.getNumPrograms(), 1);
    EXPECT_EQ (processor.getCurrentProgram(), 0);
    // With a single program, a request for program 3 is ignored and the current program stays 0.
    processor.setCurrentProgram (3);
    EXPECT_EQ (processor.getCurrentProgram(), 0);
    EXPECT_EQ (processor.getProgramName (0), "");
    EXPECT_EQ (processor.getLatencySamples(), 0);
    // sampleRate starts at 44100 before any prepareToPlay call.
    EXPECT_EQ (processor.sampleRate, 44100.0);

    EXPECT_EQ (processor.profileFrames.load(), 0);
    // A new profile starts with its low end above its high end (127 and 0), an empty range.
    EXPECT_EQ (processor.profileLowMidi.load(), 127.0f);
    EXPECT_EQ (processor.profileHighMidi.load(), 0.0f);
    // -1 marks a slot with no controller assigned.
    for (int slot = 0; slot < 6; ++slot)
        EXPECT_EQ (Internals::midiCC (processor, slot), -1);
    EXPECT_EQ (Internals::midiLearnSlot (processor), -1);

    EXPECT_EQ (processor.getBus (true, 0)->getName(), "Input");
    EXPECT_EQ (processor.getBus (false, 0)->getName(), "Output");
    // The default layout is two channels in and two out.
    EXPECT_EQ (processor.getTotalNumInputChannels(), 2);
    EXPECT_EQ (processor.getTotalNumOutputChannels(), 2);
}

// Each case pairs one input bus with one output bus; layouts with an empty bus list are checked
// after the loop.
TEST (ProcessorObject, AcceptsOneOrTwoInputChannelsWithAMonoOrStereoOutput)
{
    BrivoraAudioProcessor processor;
    using Set = juce::AudioChannelSet;
    struct Case { Set input; Set output; bool supported; };
    // Mono and stereo are accepted on either side. Two discrete channels are accepted as input but
    // refused as output. A disabled input and any three- or four-channel set are refused.
    const Case cases[] = {
        { Set::stereo(), Set::stereo(), true },
        { Set::mono(), Set::stereo(), true },
        { Set::stereo(), Set::mono(), true },
        { Set::mono(), Set::mono(), true },
        { Set::discreteChannels (2), Set::stereo(), true },
        { Set::disabled(), Set::stereo(), false }, // nothing to correct
        { Set::createLCR(), Set::stereo(), false }, // the centre would be dropped
        { Set::quadraphonic(), Set::mono(), false },
        { Set::stereo(), Set::createLCR(), false },
        { Set::stereo(), Set::quadraphonic(), false },
        { Set::stereo(), Set::discreteChannels (2), false },
    };
    for (const auto& c : cases)
    {
        juce::AudioProcessor::BusesLayout layout;
        layout.inputBuses.add (c.input);
        layout.outputBuses.add (c.output);
        // The streamed descriptions name the failing pair in the test output.
        EXPECT_EQ (processor.isBusesLayoutSupported (layout), c.supported)
            << c.input.getDescription() << " -> " << c.output.getDescription();
    }

    // A layout with no output bus at all, or no input bus at all, is refused outright.
    juce::AudioProcessor::BusesLayout noOutput;
    noOutput.inputBuses.add (Set::stereo());
    EXPECT_FALSE (processor.isBusesLayoutSupported (noOutput));
    juce::AudioProcessor::BusesLayout noInputBus;
    noInputBus.outputBuses.add (Set::stereo());
    EXPECT_FALSE (processor.isBusesLayoutSupported (noInputBus));
}

// The unique_ptr owns the editor. Being declared after the processor, it is destroyed first, so
// the editor never outlives the processor it was made from.
TEST (ProcessorObject, CreatesItsEditorAtTheOpeningSize)
{
    BrivoraAudioProcessor processor;
    std::unique_ptr<juce::AudioProcessorEditor> editor (processor.createEditor());
    ASSERT_NE (editor, nullptr);
    EXPECT_EQ (editor->getWidth(), 1120);
    EXPECT_EQ (editor->getHeight(), 640);
}
} // namespace
