// The state blob: its bytes, a full round trip, what a restore accepts, and
// that every rejected blob leaves the processor exactly as it was.

#include "processor/UntrustedText.h"
#include "tests/processor/GoldenFiles.h"
#include "tests/support/ProcessorTestSupport.h"

#include <gtest/gtest.h>

#include <functional>
#include <limits>
#include <string>

// Tests the processor's saved state: the framed XML blob written by getStateInformation, a full
// save and restore between two processors, and how setStateInformation treats damaged, hostile or
// malformed blobs. Blobs are built either with the framework's binary-XML writer (blobOf) or by
// hand (blobOfRawText), which can frame text the framework's parser would refuse.
// makeEverythingNonDefault and snapshot give a state where every saved field differs from a fresh
// processor, so a restore that drops or misreads a field shows up. Whether a blob was refused is
// judged by comparing the bytes saved before and after the restore.
struct StateTestTag;
template <>
struct ProcessorInternals<StateTestTag>
{
    // Reads one controller slot; -1 means no controller is assigned.
    static int midiCC (const BrivoraAudioProcessor& p, int slot) { return p.midiCC[(size_t) slot].load(); }
    // Writes a slot directly, with no MIDI learn step, so a test can set a mapping without sending
    // MIDI.
    static void setMidiCC (BrivoraAudioProcessor& p, int slot, int controller) { p.midiCC[(size_t) slot] = controller; }
    // Returns a reference, so a test can set the name and later read it back after a restore.
    static juce::String& profileName (BrivoraAudioProcessor& p) { return p.profileName; }
};
using Internals = ProcessorInternals<StateTestTag>;
using namespace keltro::test;

namespace
{
// Saves the current state into a new block; comparing two such blocks is how these tests see
// whether anything changed.
juce::MemoryBlock stateOf (BrivoraAudioProcessor& processor)
{
    juce::MemoryBlock blob;
    processor.getStateInformation (blob);
    return blob;
}

std::string textOf (const juce::MemoryBlock& blob)
{
    // Drops the 8-byte header (magic word and length) and the final zero byte. A 100-byte blob
    // gives the 91 characters starting at offset 8. The blob must hold at least 9 bytes.
    return std::string (static_cast<const char*> (blob.getData()) + 8, blob.getSize() - 9);
}

juce::MemoryBlock blobOf (const juce::String& xmlText)
{
    juce::MemoryBlock blob;
    // Uses the framework's own writer, so the header and terminator match a real save. The text
    // must parse, since the parse result is dereferenced without a check.
    BrivoraAudioProcessor::copyXmlToBinary (*juce::parseXML (xmlText), blob);
    return blob;
}

juce::uint32 wordAt (const juce::MemoryBlock& blob, size_t offset)
{
    // Reads the 4 bytes at offset as a little-endian word, the byte order of the blob's header.
    return juce::ByteOrder::littleEndianInt (static_cast<const char*> (blob.getData()) + offset);
}

void restore (BrivoraAudioProcessor& processor, const juce::MemoryBlock& blob)
{
    // Passes the raw pointer and size the way a host does.
    processor.setStateInformation (blob.getData(), (int) blob.getSize());
}

/** The framework's framing around any text, also one its own parser refuses. */
juce::MemoryBlock blobOfRawText (const std::string& text)
{
    juce::MemoryBlock blob;
    juce::MemoryOutputStream out (blob, false);
    // Same layout the framework writes: magic word, text length, the text, then one zero byte.
    out.writeInt (0x21324356);
    // The length counts the text only, not the terminator.
    out.writeInt ((int) text.size());
    out.write (text.data(), text.size());
    out.writeByte (0);
    // Flushes so the stream's bytes are in blob before it is returned.
    out.flush();
    return blob;
}

/** A second of a sung tone while the host records and the voice is learnt,
    so AI Assist and the learning both run on what was restored. */
bool outputStaysFiniteWhileLearning (BrivoraAudioProcessor& processor)
{
    constexpr double rate = 44100.0;
    FixedPlayHead recording (true);
    // The play head is a local, so it is detached again below, before returning, to leave the
    // processor without a pointer to it.
    processor.setPlayHead (&recording);
    setParameter (processor, "learnVoice", 1.0f);
    setParameter (processor, "aiAssist", 1.0f);
    setParameter (processor, "bypass", 0.0f);

    // One second at 44.1 kHz: 44100 samples on each of two channels.
    juce::AudioBuffer<float> signal (2, (int) rate);
    for (int i = 0; i < signal.getNumSamples(); ++i)
    {
        const double phase = 2.0 * juce::MathConstants<double>::pi * 220.0 * i / rate;
        // A 220 Hz tone plus its 440 Hz second harmonic, peaking below 0.2 + 0.08 = 0.28,
        // identical on both channels.
        const auto value = (float) (0.2 * std::sin (phase) + 0.08 * std::sin (2.0 * phase));
        signal.setSample (0, i, value);
        signal.setSample (1, i, value);
    }
    const auto output = processInBlocks (processor, signal, 256);
    processor.setPlayHead (nullptr);

    bool finite = true;
    for (int channel = 0; channel < output.getNumChannels(); ++channel)
        for (int i = 0; i < output.getNumSamples(); ++i)
            finite = finite && std::isfinite (output.getSample (channel, i));
    return finite;
}

/** A processor whose every saved value differs from a fresh one. */
void makeEverythingNonDefault (BrivoraAudioProcessor& processor)
{
    // Each value differs from the default given in parameterTable; for example, aiAssist defaults
    // to on, so it is switched off here.
    const struct { const char* id; float value; } parameters[] = {
        { "bypass", 1 }, { "learnVoice", 1 }, { "midiLearn", 1 }, { "aiAssist", 0 }, { "trackingMode", 1 },
        { "voiceInput", 3 }, { "amount", 37 }, { "speed", 61 }, { "tolerance", 22 }, { "humanize", 9 },
        { "inputGain", -7 }, { "outputGain", 13 }, { "key", 10 }, { "scale", 2 },
    };
    for (const auto& parameter : parameters)
        setParameter (processor, parameter.id, parameter.value);

    // Profile fields and the bias are set directly to values a fresh processor never has.
    processor.profileFrames = 123;
    processor.profileLowMidi = 48.25f;
    processor.profileHighMidi = 74.5f;
    processor.profileConfidence = 0.91f;
    processor.profilePitchMean = 60.125f;
    processor.profilePitchDeviation = 1.75f;
    processor.neuralBias = -0.0625f;
    // The six slots get controllers 20, 27, 34, 41, 48 and 55.
    for (int slot = 0; slot < 6; ++slot)
        Internals::setMidiCC (processor, slot, 20 + slot * 7);
}

// All profile fields, the bias and the six controller slots, taken at one moment so two processors
// can be compared field by field.
struct ProfileSnapshot
{
    int frames;
    float low, high, confidence, mean, deviation, bias;
    std::array<int, 6> controllers;
};

ProfileSnapshot snapshot (const BrivoraAudioProcessor& processor)
{
    ProfileSnapshot s { processor.profileFrames.load(), processor.profileLowMidi.load(),
                        processor.profileHighMidi.load(), processor.profileConfidence.load(),
                        processor.profilePitchMean.load(), processor.profilePitchDeviation.load(),
                        processor.neuralBias.load(), {} };
    for (int slot = 0; slot < 6; ++slot)
        s.controllers[(size_t) slot] = Internals::midiCC (processor, slot);
    return s;
}

// Uses exact float equality: a restore must give back the very same values, not near ones.
void expectSameProfile (const ProfileSnapshot& a, const ProfileSnapshot& b)
{
    EXPECT_EQ (a.frames, b.frames);
    EXPECT_EQ (a.low, b.low);
    EXPECT_EQ (a.high, b.high);
    EXPECT_EQ (a.confidence, b.confidence);
    EXPECT_EQ (a.mean, b.mean);
    EXPECT_EQ (a.deviation, b.deviation);
    EXPECT_EQ (a.bias, b.bias);
    EXPECT_EQ (a.controllers, b.controllers);
}

//==============================================================================
TEST (ProcessorState, FreshBlobBytesMatchTheGoldenText)
{
    BrivoraAudioProcessor processor;
    const auto blob = stateOf (processor);

    // More than 9 bytes means a header, a terminator and at least one character of text. The
    // ASSERT keeps the reads below inside the blob.
    ASSERT_GT (blob.getSize(), 9u);
    EXPECT_EQ (wordAt (blob, 0), 0x21324356u); // "VC2!"
    EXPECT_EQ (std::string (static_cast<const char*> (blob.getData()), 4), "VC2!");
    // The length word counts the text only: the total size minus 8 header bytes minus the
    // terminator.
    EXPECT_EQ (wordAt (blob, 4), blob.getSize() - 9);
    EXPECT_EQ (blob[blob.getSize() - 1], 0);

    // Profile attributes in order, then the mapping, then the PARAM children,
    // all on one line after the declaration.
    const auto golden = goldenBytes ("fresh-state.xml");
    ASSERT_GT (golden.getSize(), 0u) << "golden file missing";
    EXPECT_EQ (textOf (blob), golden.toString().toStdString());

    // A block the host hands in with old content is overwritten and trimmed.
    juce::MemoryBlock reused (blob.getSize() * 3, true);
    reused.fillWith (0x7f);
    processor.getStateInformation (reused);
    EXPECT_EQ (reused, blob);
}

// A fully non-default state, restored into a new processor, must come back field for field and
// byte for byte.
TEST (ProcessorState, RoundTripKeepsParametersProfileBiasAndMapping)
{
    BrivoraAudioProcessor source;
    makeEverythingNonDefault (source);
    // The name is set on the source but is not part of the state, so the restored processor's name
    // stays empty.
    Internals::profileName (source) = "Anna";
    const auto blob = stateOf (source);

    BrivoraAudioProcessor restored;
    restore (restored, blob);

    // Compares the normalised value of each parameter by index, naming the parameter on failure.
    for (int i = 0; i < source.getParameters().size(); ++i)
        EXPECT_EQ (restored.getParameters()[i]->getValue(), source.getParameters()[i]->getValue())
            << source.getParameters()[i]->getName (32);
    expectSameProfile (snapshot (restored), snapshot (source));
    EXPECT_TRUE (Internals::profileName (restored).isEmpty());

    // Writing again gives the same bytes.
    EXPECT_EQ (stateOf (restored), blob);
}

// A prepareToPlay at a different rate after the restore must not reset the restored profile.
TEST (ProcessorState, RestoredProfileSurvivesTheNextPreparation)
{
    BrivoraAudioProcessor source;
    makeEverythingNonDefault (source);

    BrivoraAudioProcessor restored;
    restore (restored, stateOf (source));
    restored.prepareToPlay (48000.0, 256);

    expectSameProfile (snapshot (restored), snapshot (source));
}

// The reset requested before the restore must not win over the restored profile once the next
// audio block runs.
TEST (ProcessorState, RestoreAfterAPendingNewArtistKeepsTheRestoredProfile)
{
    BrivoraAudioProcessor source;
    makeEverythingNonDefault (source);
    // Bypass and learning are switched off, so the silent block below is neither bypassed nor
    // learning.
    setParameter (source, "bypass", 0.0f);
    setParameter (source, "learnVoice", 0.0f);

    BrivoraAudioProcessor restored;
    restored.prepareToPlay (44100.0, 512);
    restored.resetVoiceProfile(); // not yet carried out by an audio block
    restore (restored, stateOf (source));

    juce::AudioBuffer<float> block (2, 512);
    block.clear();
    juce::MidiBuffer midi;
    restored.processBlock (block, midi);

    expectSameProfile (snapshot (restored), snapshot (source));
}

// A valid root with no attributes and no children: missing profile attributes fall back to a fresh
// processor's values, and every controller slot becomes -1, instead of keeping the old values.
TEST (ProcessorState, MissingAttributesEmptyTheProfileAndClearTheMapping)
{
    BrivoraAudioProcessor processor;
    makeEverythingNonDefault (processor);
    restore (processor, blobOf ("<PARAMETERS/>"));

    // A fresh profile: 0 frames, low 127, high 0, every other field 0, and no controllers
    // assigned.
    expectSameProfile (snapshot (processor), { 0, 127.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, { -1, -1, -1, -1, -1, -1 } });
}

// Each row has one of two outcomes. If it has a check, the blob is accepted, its values are
// checked, and the saved text must hold no nan or inf. If it has none, the blob is refused and the
// saved bytes must not change. Either way, the processor must then still give finite audio while
// learning, with a finite profile and a bias within 0.12.
TEST (ProcessorState, HostileBlobsGiveDefaultsOrAreRefusedAndTheSoundGoesOn)
{
    // profileFrames plus maximumXmlAttributes more attributes: one more than the limit.
    std::string manyAttributes = "<PARAMETERS profileFrames=\"90\"";
    for (int i = 0; i < keltro::maximumXmlAttributes; ++i)
        manyAttributes += " x" + std::to_string (i) + "=\"1\"";
    manyAttributes += "/>";
    // The root plus maximumXmlElements children: one element more than the limit.
    std::string manyElements = "<PARAMETERS profileFrames=\"90\">";
    for (int i = 0; i < keltro::maximumXmlElements; ++i)
        manyElements += "<PARAM/>";
    manyElements += "</PARAMETERS>";

    using Check = std::function<void (BrivoraAudioProcessor&)>;
    // An empty std::function; the loop tests it to choose the refused branch.
    const Check refused {};
    const struct { const char* name; std::string text; Check check; } rows[] = {
        // Our blobs hold PARAM children only; any other child is dropped, also
        // one whose value would be good.
        { "NaN in a child that is not PARAM", R"(<PARAMETERS><X id="inputGain" value="nan"/></PARAMETERS>)",
          [] (BrivoraAudioProcessor& p) { EXPECT_EQ (rawValue (p, "inputGain"), 0.0f); } },
        { "good value in a child that is not PARAM",
          R"(<PARAMETERS><X id="amount" value="40.0"/><PARAM id="speed" value="30.0"/></PARAMETERS>)",
          [] (BrivoraAudioProcessor& p)
          {
              // amount keeps its default of 100 because its value sat in a child named X; speed,
              // in a PARAM child, is applied.
              EXPECT_EQ (rawValue (p, "amount"), 100.0f);
              EXPECT_EQ (rawValue (p, "speed"), 30.0f);
              EXPECT_EQ (textOf (stateOf (p)).find ("<X"), std::string::npos);
          } },
        { "parameter values outside their ranges",
          R"(<PARAMETERS><PARAM id="inputGain" value="1e30"/><PARAM id="key" value="12.0"/>)"
          R"(<PARAM id="amount" value="-1.0"/><PARAM id="tolerance" value="100.0"/></PARAMETERS>)",
          [] (BrivoraAudioProcessor& p)
          {
              // Values outside their ranges are not clamped to the nearest end: they fall back to
              // the default, as with 1e30 giving 0 and -1 giving 100.
              EXPECT_EQ (rawValue (p, "inputGain"), 0.0f);
              EXPECT_EQ (rawValue (p, "key"), 0.0f);
              EXPECT_EQ (rawValue (p, "amount"), 100.0f);
              EXPECT_EQ (rawValue (p, "tolerance"), 100.0f); // the range's end is inside
          } },
        { "profile values outside what learning produces",
          R"(<PARAMETERS profileFrames="-1" neuralBias="3e38" profileConfidence="7" profileLowMidi="-3" midiCC2="64"/>)",
          [] (BrivoraAudioProcessor& p)
          {
              // Each bad profile value falls back to its fresh default, while the valid midiCC2 of
              // 64 is kept. One bad field therefore does not refuse the whole blob.
              expectSameProfile (snapshot (p), { 0, 127.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, { -1, -1, 64, -1, -1, -1 } });
          } },
        { "frame count at the largest int", R"(<PARAMETERS profileFrames="2147483647"/>)",
          [] (BrivoraAudioProcessor& p) { EXPECT_EQ (p.profileFrames.load(), std::numeric_limits<int>::max()); } },
        { "foreign root", R"(<FOO profileFrames="90"><PARAM id="amount" value="33.0"/></FOO>)", refused },
        { "more attributes than ours could hold", manyAttributes, refused },
        { "more elements than ours could hold", manyElements, refused },
    };

    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.name);
        BrivoraAudioProcessor processor;
        // The processor is prepared and given a non-default amount and frame count, so the bytes
        // saved before differ from a fresh save. A refused blob that reset the processor would
        // then be caught.
        processor.prepareToPlay (44100.0, 256);
        setParameter (processor, "amount", 37.0f);
        processor.profileFrames = 123;
        const auto before = stateOf (processor);

        restore (processor, blobOfRawText (row.text));
        if (row.check)
        {
            row.check (processor);
            const auto text = textOf (stateOf (processor));
            // A nan or inf in the saved text would mean a non-finite value reached the state.
            EXPECT_EQ (text.find ("nan"), std::string::npos);
            EXPECT_EQ (text.find ("inf"), std::string::npos);
        }
        else
        {
            EXPECT_EQ (stateOf (processor), before);
        }

        // Runs learning and AI Assist on whatever was restored, to check that the audio stays
        // finite afterwards.
        EXPECT_TRUE (outputStaysFiniteWhileLearning (processor));
        const auto profile = snapshot (processor);
        EXPECT_GE (profile.frames, 0);
        for (float value : { profile.low, profile.high, profile.confidence, profile.mean, profile.deviation })
            EXPECT_TRUE (std::isfinite (value));
        // The bias must stay within 0.12 either way, even when a row supplied 3e38 for it.
        EXPECT_LE (std::abs (profile.bias), 0.12f);
    }
}

// Every row must be refused outright: the bytes saved after the restore equal those saved before
// it.
TEST (ProcessorState, RejectedBlobsChangeNothing)
{
    BrivoraAudioProcessor reference;
    const auto valid = stateOf (reference);

    // Copies the valid blob and overwrites the 4 bytes at offset with word, to damage the magic
    // word or the length.
    const auto withWord = [&valid] (size_t offset, juce::uint32 word)
    {
        auto blob = valid;
        // Converts the host-order word into the little-endian order the header uses.
        const auto littleEndian = juce::ByteOrder::swapIfBigEndian (word);
        blob.copyFrom (&littleEndian, (int) offset, 4);
        return blob;
    };

    // 40 nested opening tags that are never closed, placed inside the root.
    std::string deepElements;
    for (int level = 0; level < 40; ++level)
        deepElements += "<a>";

    // A saved state with one value unquoted, as a hand edit might leave it.
    const auto savedText = juce::String (textOf (valid));
    // The ASSERT ensures the replace below changes something; otherwise this row would restore a
    // valid blob.
    ASSERT_TRUE (savedText.contains ("midiCC0=\"-1\""));
    const auto unquoted = savedText.replace ("midiCC0=\"-1\"", "midiCC0=-1").toStdString();

    // Rows cover framing damage (too short, wrong magic, bad length), text that is not well-formed
    // XML, base64-prefixed attributes, bytes that are not UTF-8, document types and entities,
    // processing instructions, bad character references, repeated attributes, and nesting that
    // goes too deep.
    const struct { const char* name; juce::MemoryBlock blob; } rows[] = {
        { "empty", {} },
        { "four bytes", juce::MemoryBlock (valid.getData(), 4) },
        { "header only", juce::MemoryBlock (valid.getData(), 8) },
        { "wrong magic", withWord (0, 0x21324357u) },
        { "zero length", withWord (4, 0u) },
        { "negative length", withWord (4, 0x80000000u) },
        { "not XML", blobOfRawText ("profileFrames=90") },
        { "blank text", blobOfRawText ("   ") },
        { "cut inside an element", juce::MemoryBlock (valid.getData(), valid.getSize() / 2) },
        { "unclosed root", blobOfRawText (R"(<PARAMETERS profileFrames="90"><PARAM id="amount" value="5.0"/>)") },
        { "unquoted value", blobOfRawText (unquoted) },
        { "a second root", blobOfRawText (R"(<PARAMETERS profileFrames="90"/><PARAMETERS/>)") },
        // Binary attributes the framework's tree reader would decode, sized from the text.
        { "base64 negative size", blobOfRawText (R"(<PARAMETERS base64:x="-1.A" profileFrames="90"/>)") },
        { "base64 huge size", blobOfRawText (R"(<PARAMETERS base64:a="100000000.A" profileFrames="90"/>)") },
        { "base64 ordinary size", blobOfRawText (R"(<PARAMETERS profileFrames="90"><PARAM id="amount" base64:value="4.AAAAAA"/></PARAMETERS>)") },
        // Bytes that are not UTF-8 (a cut sequence, a lone lead byte at the end).
        { "broken UTF-8 inside", blobOfRawText ("<PARAMETERS profileFrames=\"90\"><PARAM id=\"amou\xce\xce\xcent\" value=\"5.0\"/></PARAMETERS>") },
        { "lead byte at the end", blobOfRawText ("<PARAMETERS profileFrames=\"90\"/>\xe2") },
        { "document type", blobOfRawText (R"(<!DOCTYPE PARAMETERS><PARAMETERS profileFrames="90"/>)") },
        { "entity declared in a document type", blobOfRawText (R"(<!DOCTYPE PARAMETERS [<!ENTITY n "90">]><PARAMETERS profileFrames="&n;"/>)") },
        { "processing instruction in the root", blobOfRawText (R"(<PARAMETERS profileFrames="90"><?x?><PARAM id="amount" value="5.0"/></PARAMETERS>)") },
        { "processing instruction in a tag", blobOfRawText (R"(<PARAMETERS <?x?> profileFrames="90"/>)") },
        { "named entity", blobOfRawText (R"(<PARAMETERS profileFrames="&ninety;"/>)") },
        { "reference to a control character", blobOfRawText (R"(<PARAMETERS profileFrames="90" x="&#1;"/>)") },
        { "reference past the last code point", blobOfRawText (R"(<PARAMETERS profileFrames="&#x110000;"/>)") },
        { "repeated attribute", blobOfRawText (R"(<PARAMETERS profileFrames="90" profileFrames="91"/>)") },
        { "repeated attribute in a child", blobOfRawText (R"(<PARAMETERS><PARAM id="amount" value="5.0" value="6.0"/></PARAMETERS>)") },
        { "nested too deep", blobOfRawText (R"(<PARAMETERS profileFrames="90">)" + deepElements + "</PARAMETERS>") },
    };

    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.name);
        BrivoraAudioProcessor processor;
        // Every field is non-default, so a restore that reset anything would change the bytes.
        makeEverythingNonDefault (processor);
        const auto before = stateOf (processor);

        restore (processor, row.blob);
        EXPECT_EQ (stateOf (processor), before);
    }

    // A null pointer with size 0 is the host's "no state".
    BrivoraAudioProcessor processor;
    makeEverythingNonDefault (processor);
    const auto before = stateOf (processor);
    // A null pointer with size 0 must leave the state untouched.
    processor.setStateInformation (nullptr, 0);
    EXPECT_EQ (stateOf (processor), before);
}

// The length word decides how much text is read. Bytes after it are ignored, and a length past the
// end of the blob is read only as far as the bytes present.
TEST (ProcessorState, BytesPastTheLengthAreIgnoredAndAShortBlobIsReadAsFarAsItGoes)
{
    BrivoraAudioProcessor source;
    makeEverythingNonDefault (source);
    const auto blob = stateOf (source);
    const auto text = textOf (blob);

    // Junk after the terminator.
    auto trailing = blob;
    // The 16 bytes of junk go after the terminator, with no terminator of their own.
    trailing.append ("<junk attr=\"1\"/>", 16);

    // Junk between the text and the terminator, outside the length.
    auto inside = blob;
    // Replaces the terminator with 7 bytes of junk followed by a new terminator; the length word
    // still covers only the original text.
    inside.removeSection (inside.getSize() - 1, 1);
    inside.append ("<junk/>", 7);
    inside.append ("\0", 1);

    // A length word larger than the bytes present, and no terminator.
    juce::MemoryBlock longLength (blob.getData(), blob.getSize() - 1);
    const auto bigLength = juce::ByteOrder::swapIfBigEndian ((juce::uint32) text.size() + 1000);
    longLength.copyFrom (&bigLength, 4, 4);

    for (const auto* variant : { &trailing, &inside, &longLength })
    {
        BrivoraAudioProcessor restored;
        restore (restored, *variant);
        // All three variants restore the source state, shown by a save equal to the original blob.
        EXPECT_EQ (stateOf (restored), blob);
    }
}
} // namespace
