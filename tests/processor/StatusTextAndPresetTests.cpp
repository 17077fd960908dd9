// The two status lines and the factory presets.

#include "processor/FactoryPresets.h"
#include "tests/support/ProcessorTestSupport.h"

#include <gtest/gtest.h>

using namespace keltro::test;

namespace
{
// Built from UTF-8 bytes, so the expected strings contain the single en dash character.
const juce::String enDash (juce::CharPointer_UTF8 ("\xe2\x80\x93"));

// While learnVoice is on, the status shows progress as a whole percentage of 80 frames, rounded
// down and capped at 100. For example, 30 frames gives 30 × 100 / 80 = 37.5, shown as 37, and 79
// frames gives 98.
TEST (StatusText, CalibrationPercentWhileLearning)
{
    const struct { int frames; const char* text; } rows[] = {
        { 0, "CALIBRATING VOICE 0%" },     { 1, "CALIBRATING VOICE 1%" },
        { 30, "CALIBRATING VOICE 37%" },   { 79, "CALIBRATING VOICE 98%" },
        { 80, "CALIBRATING VOICE 100%" },  { 500, "CALIBRATING VOICE 100%" },
        // A count restored from a damaged project must not overflow the arithmetic.
        { std::numeric_limits<int>::max(), "CALIBRATING VOICE 100%" },
    };

    BrivoraAudioProcessor processor;
    setParameter (processor, "learnVoice", 1.0f);
    // One processor is reused; only profileFrames changes between rows.
    for (const auto& row : rows)
    {
        processor.profileFrames = row.frames;
        EXPECT_EQ (processor.voiceProfileStatusText(), row.text) << row.frames;
    }
}

// With learnVoice off, fewer than 80 frames reads as not calibrated. From 80 frames on, the range
// is shown in whole MIDI notes rounded to nearest: 54.5 shows 55 and 71.49 shows 71. Values
// outside 0..127 show the nearer end, and a NaN low end shows 0.
TEST (StatusText, ProfileReadinessWhenNotLearning)
{
    const struct { int frames; float low, high; juce::String text; } rows[] = {
        { 0, 127.0f, 0.0f, "VOICE PROFILE NOT CALIBRATED" },
        { 79, 50.0f, 70.0f, "VOICE PROFILE NOT CALIBRATED" },
        { 80, 54.5f, 71.49f, "VOICE PROFILE READY  55" + enDash + "71 MIDI" },
        // Values from a damaged profile show the ends of the MIDI range.
        { 80, -3.0e38f, 3.0e38f, "VOICE PROFILE READY  0" + enDash + "127 MIDI" },
        { 80, std::numeric_limits<float>::quiet_NaN(), 127.6f, "VOICE PROFILE READY  0" + enDash + "127 MIDI" },
        { 200, 40.4f, 83.5f, "VOICE PROFILE READY  40" + enDash + "84 MIDI" },
    };

    BrivoraAudioProcessor processor;
    for (const auto& row : rows)
    {
        processor.profileFrames = row.frames;
        processor.profileLowMidi = row.low;
        processor.profileHighMidi = row.high;
        EXPECT_EQ (processor.voiceProfileStatusText(), row.text) << row.frames;
    }

    // The dash is the single en dash character, three bytes in UTF-8.
    const auto ready = processor.voiceProfileStatusText();
    EXPECT_NE (std::string (ready.toRawUTF8()).find ("40\xe2\x80\x93" "84"), std::string::npos);
}

// The line joins voice, tracking mode and AI Assist state with bars. With AI Assist on, the last
// part reads AWAITING RECORD while the host is not recording and LEARNING while it is; with AI
// Assist off, it reads OFF either way.
TEST (StatusText, EngineLineFollowsVoiceTrackingAndAiAssist)
{
    struct Row
    {
        float voice, tracking, aiAssist;
        bool recording;
        const char* text;
    };
    const Row rows[] = {
        { 2, 0, 1, false, "TENOR INPUT | LIVE PITCH ENGINE READY | AI ASSIST: AWAITING RECORD" },
        { 2, 0, 1, true, "TENOR INPUT | LIVE PITCH ENGINE READY | AI ASSIST LEARNING" },
        { 3, 1, 0, false, "BASS INPUT | PRECISION VOCAL TRACKING | AI ASSIST OFF" },
        { 3, 1, 0, true, "BASS INPUT | PRECISION VOCAL TRACKING | AI ASSIST OFF" },
        { 0, 0, 0, false, "SOPRANO INPUT | LIVE PITCH ENGINE READY | AI ASSIST OFF" },
        { 1, 1, 1, true, "ALTO INPUT | PRECISION VOCAL TRACKING | AI ASSIST LEARNING" },
    };

    BrivoraAudioProcessor processor;
    for (const auto& row : rows)
    {
        setParameter (processor, "voiceInput", row.voice);
        setParameter (processor, "trackingMode", row.tracking);
        setParameter (processor, "aiAssist", row.aiAssist);
        // hostRecording is set directly instead of through a play head.
        processor.hostRecording = row.recording;
        EXPECT_EQ (processor.engineStatusText(), row.text);
    }
}

TEST (StatusText, VoiceLabelIsClampedToTheFourRanges)
{
    // The raw value of a choice is always a whole index; reach past it to see the clamp.
    const struct { float raw; const char* label; } rows[] = {
        { -1.0f, "SOPRANO" }, { 2.7f, "TENOR" }, { 4.0f, "BASS" }, { 1.0e9f, "BASS" },
        { std::numeric_limits<float>::quiet_NaN(), "SOPRANO" },
    };

    BrivoraAudioProcessor processor;
    auto* raw = processor.parameterState.getRawParameterValue ("voiceInput");
    for (const auto& row : rows)
    {
        // Stores straight into the raw atomic, skipping the parameter's own range handling.
        raw->store (row.raw);
        EXPECT_TRUE (processor.engineStatusText().startsWith (juce::String (row.label) + " INPUT | ")) << row.raw;
    }
}

//==============================================================================
struct PresetValues
{
    // Plain-unit raw values of the six parameters that a factory preset sets.
    float amount, speed, tolerance, humanize, tracking, voice;
};

PresetValues currentValues (const BrivoraAudioProcessor& processor)
{
    return { rawValue (processor, "amount"), rawValue (processor, "speed"), rawValue (processor, "tolerance"),
             rawValue (processor, "humanize"), rawValue (processor, "trackingMode"), rawValue (processor, "voiceInput") };
}

void expectValues (const BrivoraAudioProcessor& processor, const PresetValues& expected)
{
    const auto actual = currentValues (processor);
    EXPECT_EQ (actual.amount, expected.amount);
    EXPECT_EQ (actual.speed, expected.speed);
    EXPECT_EQ (actual.tolerance, expected.tolerance);
    EXPECT_EQ (actual.humanize, expected.humanize);
    EXPECT_EQ (actual.tracking, expected.tracking);
    EXPECT_EQ (actual.voice, expected.voice);
}

// voiceInput is set to 1 before each preset. A preset with a voice below 0 must leave it at 1, and
// any other preset must set its own voice; precision maps to trackingMode 1 or 0.
TEST (FactoryPresets, EveryRowSetsItsKnobsTrackingAndVoiceExactly)
{
    BrivoraAudioProcessor processor;
    for (size_t index = 0; index < factoryPresets.size(); ++index)
    {
        const auto& preset = factoryPresets[index];
        SCOPED_TRACE (preset.name);
        setParameter (processor, "voiceInput", 1.0f); // Alto, so "keep" is visible
        processor.applyFactoryPreset ((int) index);
        expectValues (processor, { preset.amount, preset.speed, preset.tolerance, preset.humanize,
                                   preset.precision ? 1.0f : 0.0f, preset.voice >= 0 ? (float) preset.voice : 1.0f });
    }
}

TEST (FactoryPresets, NamedCases)
{
    BrivoraAudioProcessor processor;

    processor.applyFactoryPreset (2); // Trap Lock: speed at the range minimum
    expectValues (processor, { 100, 1, 0, 0, 0, 2 });
    // Speed 1 is the bottom of its 1..100 range, so its normalised value is exactly 0.
    EXPECT_EQ (processor.parameterState.getParameter ("speed")->getValue(), 0.0f);

    processor.applyFactoryPreset (5); // Soprano Focus
    expectValues (processor, { 78, 20, 6, 40, 1, 0 });
    // Preset 0 sets tracking back to 0 but has no voice of its own, so the voice from preset 5,
    // index 0, stays.
    processor.applyFactoryPreset (0); // Natural Polish: back to Live, Soprano kept
    expectValues (processor, { 45, 55, 18, 75, 0, 0 });

    processor.applyFactoryPreset (7); // Bass Precision
    // The last of four choices, index 3, normalises to 1. Index 1 normalises to 1/3, which is
    // compared with FLOAT_EQ because it is not exact in float.
    EXPECT_EQ (processor.parameterState.getParameter ("voiceInput")->getValue(), 1.0f);
    processor.applyFactoryPreset (6); // Alto Warmth
    EXPECT_FLOAT_EQ (processor.parameterState.getParameter ("voiceInput")->getValue(), 1.0f / 3.0f);
}

// Indices outside 0..9 must change nothing. A valid preset must leave alone both the parameters it
// does not set and the profile fields.
TEST (FactoryPresets, OutOfRangeIndicesAndUntouchedParametersStayAsTheyAre)
{
    BrivoraAudioProcessor processor;
    setParameter (processor, "key", 9.0f);
    setParameter (processor, "scale", 2.0f);
    setParameter (processor, "inputGain", -6.0f);
    setParameter (processor, "outputGain", 3.0f);
    setParameter (processor, "learnVoice", 1.0f);
    setParameter (processor, "midiLearn", 1.0f);
    setParameter (processor, "bypass", 1.0f);
    setParameter (processor, "aiAssist", 0.0f);
    processor.profileFrames = 90;
    processor.neuralBias = 0.05f;

    std::vector<float> before;
    for (auto* parameter : processor.getParameters())
        before.push_back (parameter->getValue());

    // Includes both int extremes, as well as 10 and 11 just past the ten presets.
    for (int index : { -1, 10, 11, std::numeric_limits<int>::min(), std::numeric_limits<int>::max() })
        processor.applyFactoryPreset (index);
    for (int i = 0; i < (int) before.size(); ++i)
        EXPECT_EQ (processor.getParameters()[i]->getValue(), before[(size_t) i]) << i;

    processor.applyFactoryPreset (9); // Ostrabe
    for (const char* id : { "key", "scale", "inputGain", "outputGain", "learnVoice", "midiLearn", "bypass", "aiAssist" })
        EXPECT_EQ (processor.parameterState.getParameter (id)->getValue(),
                   before[(size_t) processor.parameterState.getParameter (id)->getParameterIndex()])
            << id;
    EXPECT_EQ (processor.profileFrames.load(), 90);
    EXPECT_EQ (processor.neuralBias.load(), 0.05f);
}

// The names come back as one shared array: the static call and the calls through two processors
// all give the same address.
TEST (FactoryPresets, NamesListTheTableInOrderOnceForEveryCaller)
{
    const juce::StringArray expected { "Natural Polish", "Pop Tight", "Trap Lock", "R&B Silk", "Rap Melody",
                                       "Soprano Focus", "Alto Warmth", "Bass Precision", "Velquin", "Ostrabe" };
    const auto& names = BrivoraAudioProcessor::getFactoryPresetNames();
    EXPECT_EQ (names, expected);

    BrivoraAudioProcessor first, second;
    EXPECT_EQ (&first.getFactoryPresetNames(), &names);
    EXPECT_EQ (&second.getFactoryPresetNames(), &names);
}
} // namespace
