// Values read back from a project (the state blob) and from artist-profile
// files: one table of texts, each tried wherever such a value is stored. A
// text that is not wholly a number inside what the program could have written
// counts as missing: a parameter takes its default, a controller "none", a
// profile value its empty value in a restore, and a profile file holding only
// that value is refused.

#include "tests/support/ProcessorTestSupport.h"
#include "tests/support/TemporaryFolder.h"

#include <gtest/gtest.h>

#include <limits>
#include <optional>
#include <string>

struct StoredValueTestTag;
template <>
struct ProcessorInternals<StoredValueTestTag>
{
    static int midiCC (const BrivoraAudioProcessor& p) { return p.midiCC[0].load(); }
};
using Internals = ProcessorInternals<StoredValueTestTag>;
using namespace keltro::test;

namespace
{
enum class Stored
{
    amount,     // a parameter: a PARAM child in the blob
    voiceInput, // a parameter, also an attribute of a profile file
    midiCC0,    // a controller number, -1 for none
    frames,
    lowMidi,
    highMidi,
    confidence,
    pitchMean,
    pitchDeviation,
    bias,
};

struct Place
{
    const char* blobName; // a PARAM id or an attribute of the blob's root
    const char* fileName; // an attribute of a profile file's root, or null
    double missing;       // the value when the text counts as missing
};

Place placeOf (Stored stored)
{
    switch (stored)
    {
        case Stored::amount:         return { "amount", nullptr, 100.0 };
        case Stored::voiceInput:     return { "voiceInput", "voiceInput", 2.0 };
        case Stored::midiCC0:        return { "midiCC0", nullptr, -1.0 };
        case Stored::frames:         return { "profileFrames", "frames", 0.0 };
        case Stored::lowMidi:        return { "profileLowMidi", "lowMidi", 127.0 };
        case Stored::highMidi:       return { "profileHighMidi", "highMidi", 0.0 };
        case Stored::confidence:     return { "profileConfidence", "confidence", 0.0 };
        case Stored::pitchMean:      return { "profilePitchMean", "pitchMean", 0.0 };
        case Stored::pitchDeviation: return { "profilePitchDeviation", "pitchDeviation", 0.0 };
        case Stored::bias:           return { "neuralBias", "neuralBias", 0.0 };
    }
    return {};
}

bool isParameter (Stored stored) { return stored == Stored::amount || stored == Stored::voiceInput; }

double valueOf (BrivoraAudioProcessor& p, Stored stored)
{
    switch (stored)
    {
        case Stored::amount:         return rawValue (p, "amount");
        case Stored::voiceInput:     return rawValue (p, "voiceInput");
        case Stored::midiCC0:        return Internals::midiCC (p);
        case Stored::frames:         return p.profileFrames.load();
        case Stored::lowMidi:        return p.profileLowMidi.load();
        case Stored::highMidi:       return p.profileHighMidi.load();
        case Stored::confidence:     return p.profileConfidence.load();
        case Stored::pitchMean:      return p.profilePitchMean.load();
        case Stored::pitchDeviation: return p.profilePitchDeviation.load();
        case Stored::bias:           return p.neuralBias.load();
    }
    return 0.0;
}

/** Counts compare exactly, the other values as the floats they are held in. */
void expectValue (Stored stored, double actual, double expected)
{
    if (stored == Stored::frames || stored == Stored::midiCC0)
        EXPECT_EQ ((long long) actual, (long long) expected);
    else
        EXPECT_EQ ((float) actual, (float) expected);
}

juce::MemoryBlock stateOf (BrivoraAudioProcessor& processor)
{
    juce::MemoryBlock blob;
    processor.getStateInformation (blob);
    return blob;
}

/** A profile and settings unlike both the defaults and every row's value. */
void makeCurrent (BrivoraAudioProcessor& p)
{
    setParameter (p, "amount", 37.0f);
    setParameter (p, "voiceInput", 1.0f);
    p.profileFrames = 96;
    p.profileLowMidi = 52.0f;
    p.profileHighMidi = 71.25f;
    p.profileConfidence = 0.9375f;
    p.profilePitchMean = 60.5f;
    p.profilePitchDeviation = 1.5f;
    p.neuralBias = 0.0625f;
}

TEST (StoredValues, OnlyWholeNumbersInsideWhatTheProgramWritesAreRead)
{
    const TemporaryHome home ("keltro-stored-values");
    const auto folder = BrivoraAudioProcessor::getArtistProfileDirectory();
    ASSERT_TRUE (folder.createDirectory());

    constexpr auto missing = std::nullopt;
    const struct { Stored stored; const char* text; std::optional<double> expected; } rows[] = {
        // Not a number, or not wholly one.
        { Stored::amount, "", missing },
        { Stored::amount, "abc", missing },
        { Stored::amount, "12abc", missing },
        { Stored::amount, "   ", missing },
        { Stored::amount, "nan", missing },
        { Stored::frames, "", missing },
        { Stored::frames, "12abc", missing },
        { Stored::frames, "85.0", missing }, // an integer has no fraction
        { Stored::frames, "1e30", missing },
        { Stored::highMidi, "71.5xyz", missing },
        { Stored::confidence, "abc", missing },
        { Stored::lowMidi, "", missing },
        { Stored::midiCC0, "12abc", missing },
        { Stored::voiceInput, "inf", missing },
        { Stored::bias, "-inf", missing },
        // Numbers outside what the program writes, also past the types' ranges.
        { Stored::amount, "-1", missing },
        { Stored::amount, "1e30", missing },
        { Stored::voiceInput, "7", missing },
        { Stored::midiCC0, "300", missing },
        { Stored::midiCC0, "-5", missing },
        { Stored::midiCC0, "4294967297", missing }, // not wrapped to 1
        { Stored::frames, "-1", missing },
        { Stored::frames, "4294967376", missing },
        { Stored::lowMidi, "127.5", missing },
        { Stored::lowMidi, "1e39", missing },
        { Stored::lowMidi, "1e99999999999", missing },
        { Stored::highMidi, "-1", missing },
        { Stored::confidence, "1.01", missing },
        { Stored::pitchMean, "128", missing },
        { Stored::pitchDeviation, "-0.5", missing },
        { Stored::bias, "0.1201", missing },
        { Stored::bias, "5", missing },
        // Inside, up to the limits; blanks around a number are allowed.
        { Stored::amount, "0", 0.0 },
        { Stored::amount, " 4e1 ", 40.0 },
        { Stored::voiceInput, "3", 3.0 },
        { Stored::midiCC0, "127", 127.0 },
        { Stored::midiCC0, "0", 0.0 },
        { Stored::frames, "2147483647", std::numeric_limits<int>::max() },
        { Stored::frames, " 85\t", 85.0 },
        { Stored::lowMidi, "0", 0.0 },
        { Stored::highMidi, "127", 127.0 },
        { Stored::confidence, "1", 1.0 },
        { Stored::pitchMean, "60.125", 60.125 },
        { Stored::pitchDeviation, "127", 127.0 },
        { Stored::bias, "-0.12", -0.12f },
    };

    for (const auto& row : rows)
    {
        const auto place = placeOf (row.stored);
        SCOPED_TRACE (juce::String (place.blobName) + "=\"" + row.text + "\"");
        const double expected = row.expected.value_or (place.missing);

        // The state blob: the value alone, the rest missing too.
        {
            BrivoraAudioProcessor processor;
            makeCurrent (processor);
            juce::XmlElement root ("PARAMETERS");
            if (isParameter (row.stored))
            {
                auto* parameter = root.createNewChildElement ("PARAM");
                parameter->setAttribute ("id", place.blobName);
                parameter->setAttribute ("value", row.text);
            }
            else
            {
                root.setAttribute (place.blobName, row.text);
            }
            juce::MemoryBlock blob;
            BrivoraAudioProcessor::copyXmlToBinary (root, blob);
            processor.setStateInformation (blob.getData(), (int) blob.getSize());
            expectValue (row.stored, valueOf (processor, row.stored), expected);

            const auto text = stateOf (processor).toString();
            EXPECT_FALSE (text.contains ("nan") || text.contains ("inf"));
        }

        // A profile file. The voice needs a profile value beside it to load;
        // a profile value alone loads when it counts and is refused otherwise.
        if (place.fileName != nullptr)
        {
            BrivoraAudioProcessor processor;
            makeCurrent (processor);
            const auto before = stateOf (processor);
            const bool voice = row.stored == Stored::voiceInput;
            const auto file = folder.getChildFile ("Row.keltroartist");
            ASSERT_TRUE (file.replaceWithText (juce::String ("<KELTRO_ARTIST_PROFILE ") + (voice ? "frames=\"90\" " : "")
                                               + place.fileName + "=\"" + row.text + "\"/>"));

            const bool loaded = processor.loadArtistProfile ("Row");
            if (voice || row.expected.has_value())
            {
                EXPECT_TRUE (loaded);
                expectValue (row.stored, valueOf (processor, row.stored), expected);
            }
            else
            {
                EXPECT_FALSE (loaded);
                EXPECT_EQ (stateOf (processor), before);
            }
        }
    }
}
} // namespace
