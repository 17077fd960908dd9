// The built VST3 bundle, loaded through the framework's VST3 hosting the way a
// host loads it.

#include "processor/BypassSwitch.h"
#include "tests/support/AllocationCounter.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

namespace
{
// The bundle folder "Keltro Tuner.vst3", two levels above its binary.
juce::String bundlePath()
{
    return juce::File (KELTRO_VST3_BINARY_DIR).getParentDirectory().getParentDirectory().getFullPathName();
}

// A sung tone: harmonics of a fundamental near A3 with a slow vibrato, so
// that no stretch of it repeats exactly.
float voiceSample (int i)
{
    const double t = i / 44100.0;
    const double phase = 2.0 * M_PI * (222.0 * t + 1.5 * std::sin (2.0 * M_PI * 0.7 * t));
    double value = 0.0;
    for (int harmonic = 1; harmonic <= 12; ++harmonic)
        value += std::sin (harmonic * phase) / harmonic;
    return (float) (0.1 * value);
}

float largestKink (const juce::AudioBuffer<float>& buffer, int channel, int from, int to)
{
    float largest = 0.0f;
    for (int i = std::max (from, 1); i < to - 1; ++i)
        largest = std::max (largest, std::abs (buffer.getSample (channel, i + 1) - 2.0f * buffer.getSample (channel, i)
                                               + buffer.getSample (channel, i - 1)));
    return largest;
}

// The framework's VST3 host reads the latency before it activates the
// plug-in, which is where the plug-in prepares and computes it; the report
// reaches the host later through the message thread. A second preparation
// reads the value the first one left.
void prepareWithLatencyKnown (juce::AudioPluginInstance& hosted)
{
    hosted.prepareToPlay (44100.0, 512);
    hosted.releaseResources();
    hosted.prepareToPlay (44100.0, 512);
}

class HostedPlugin : public ::testing::Test
{
protected:
    void SetUp() override
    {
        formatManager.addFormat (new juce::VST3PluginFormat());

        juce::OwnedArray<juce::PluginDescription> found;
        juce::VST3PluginFormat format;
        format.findAllTypesForFile (found, bundlePath());
        ASSERT_EQ (found.size(), 1) << "no plug-in found in " << bundlePath();
        description = *found[0];

        juce::String error;
        plugin = formatManager.createPluginInstance (description, 44100.0, 512, error);
        ASSERT_NE (plugin, nullptr) << error;
    }

    void TearDown() override { plugin.reset(); }

    juce::AudioProcessorParameter* findParameter (const juce::String& name) const
    {
        for (auto* parameter : plugin->getParameters())
            if (parameter->getName (100) == name)
                return parameter;
        return nullptr;
    }

    juce::ScopedJuceInitialiser_GUI framework;
    juce::AudioPluginFormatManager formatManager;
    juce::PluginDescription description;
    std::unique_ptr<juce::AudioPluginInstance> plugin;
};

TEST_F (HostedPlugin, IdentifiesItself)
{
    EXPECT_EQ (description.name, "Keltro Tuner");
    EXPECT_EQ (description.manufacturerName, "Keltro Technologies");
    EXPECT_EQ (description.version, "3.5.2");
    EXPECT_FALSE (description.isInstrument);
    EXPECT_EQ (plugin->getName(), "Keltro Tuner");
    EXPECT_TRUE (plugin->acceptsMidi());
    EXPECT_FALSE (plugin->producesMidi());
    EXPECT_EQ (plugin->getMainBusNumInputChannels(), 2);
    EXPECT_EQ (plugin->getMainBusNumOutputChannels(), 2);
}

TEST_F (HostedPlugin, ShowsTheFourteenParametersAndTheWrappersBypass)
{
    const char* const expected[] = { "Bypass", "Learn Voice", "MIDI Learn", "AI Assist", "Tracking Mode",
                                     "Voice Input", "Correction Amount", "Retune Speed", "Pitch Tolerance",
                                     "Humanize", "Input Gain", "Output Gain", "Key", "Scale" };
    const auto& parameters = plugin->getParameters();
    ASSERT_GE (parameters.size(), 15);
    for (int i = 0; i < 14; ++i)
    {
        EXPECT_EQ (parameters[i]->getName (100), expected[i]) << "index " << i;
        EXPECT_TRUE (parameters[i]->isAutomatable()) << "index " << i;
    }

    // The wrapper's own host bypass follows ours; none of ours is the bypass.
    EXPECT_EQ (parameters[14]->getName (100), "Bypass");
    EXPECT_EQ (plugin->getBypassParameter(), parameters[14]);

    // VST3 hosts deliver MIDI controllers only through parameters, so the
    // wrapper adds one hidden, non-automatable proxy per channel and controller
    // and turns them back into control changes for MIDI learn.
    EXPECT_EQ (parameters.size(), 15 + 16 * 130);
    for (int i = 15; i < parameters.size(); ++i)
    {
        ASSERT_TRUE (parameters[i]->getName (100).startsWith ("MIDI CC ")) << "index " << i;
        ASSERT_FALSE (parameters[i]->isAutomatable()) << "index " << i;
    }
}

TEST_F (HostedPlugin, ProcessesAudio)
{
    plugin->prepareToPlay (44100.0, 512);
    juce::AudioBuffer<float> buffer (2, 512);
    juce::MidiBuffer midi;
    double energyIn = 0.0, energyOut = 0.0;
    for (int block = 0; block < 40; ++block)
    {
        for (int ch = 0; ch < 2; ++ch)
            for (int i = 0; i < 512; ++i)
            {
                const auto value = 0.25f * (float) std::sin (0.05 * (block * 512 + i));
                buffer.setSample (ch, i, value);
                energyIn += value * value;
            }
        plugin->processBlock (buffer, midi);
        for (int ch = 0; ch < 2; ++ch)
            for (int i = 0; i < 512; ++i)
            {
                ASSERT_TRUE (std::isfinite (buffer.getSample (ch, i)));
                energyOut += buffer.getSample (ch, i) * buffer.getSample (ch, i);
            }
    }
    plugin->releaseResources();
    // The signal comes through (delayed by the reported latency at most).
    EXPECT_GT (energyOut, 0.1 * energyIn * (40.0 * 512 - plugin->getLatencySamples()) / (40.0 * 512));
}

TEST_F (HostedPlugin, EveryOutputChannelCarriesTheVoiceInEveryLayout)
{
    using Set = juce::AudioChannelSet;
    const std::pair<Set, Set> layouts[] = { { Set::mono(), Set::mono() },
                                            { Set::mono(), Set::stereo() },
                                            { Set::stereo(), Set::stereo() },
                                            { Set::stereo(), Set::mono() } };
    for (const auto& [input, output] : layouts)
    {
        SCOPED_TRACE (input.getDescription() + " -> " + output.getDescription());
        juce::String error;
        auto hosted = formatManager.createPluginInstance (description, 44100.0, 512, error);
        ASSERT_NE (hosted, nullptr) << error;
        juce::AudioProcessor::BusesLayout layout;
        layout.inputBuses.add (input);
        layout.outputBuses.add (output);
        ASSERT_TRUE (hosted->setBusesLayout (layout));
        prepareWithLatencyKnown (*hosted);

        const int latency = hosted->getLatencySamples();
        const int channels = std::max (input.size(), output.size());
        const int length = latency + 40 * 512;
        juce::AudioBuffer<float> signal (channels, length);
        signal.clear();
        for (int c = 0; c < input.size(); ++c)
            for (int i = 0; i < length; ++i)
                signal.setSample (c, i, voiceSample (i));
        juce::MidiBuffer midi;
        for (int start = 0; start < length; start += 512)
        {
            juce::AudioBuffer<float> block (signal.getArrayOfWritePointers(), channels, start, std::min (512, length - start));
            hosted->processBlock (block, midi);
        }
        hosted->releaseResources();

        double inputEnergy = 0.0;
        for (int i = 0; i < length - latency; ++i)
            inputEnergy += voiceSample (i) * voiceSample (i);
        for (int c = 0; c < output.size(); ++c)
        {
            double energy = 0.0;
            for (int i = latency; i < length; ++i)
                energy += signal.getSample (c, i) * signal.getSample (c, i);
            EXPECT_GT (energy, 0.5 * inputEnergy) << "output channel " << c;
        }
    }
}

// A host calls process() on its real-time thread, so what the framework's
// wrapper adds around our processor must not allocate either. The bundle
// leaves operator new to the dynamic linker, which binds it to this program's
// counting replacement. The framework's host side sizes its channel lists in
// the first block and allocates nothing after, so from then on all the counter
// sees is the plug-in's. Odd sizes and one-sample blocks cut the voice off
// any grid.
TEST_F (HostedPlugin, ProcessAllocatesNothingAfterTheFirstBlock)
{
    KELTRO_SKIP_UNLESS_ALLOCATIONS_COUNTED();
    using Set = juce::AudioChannelSet;
    const std::pair<Set, Set> layouts[] = { { Set::mono(), Set::mono() },
                                            { Set::mono(), Set::stereo() },
                                            { Set::stereo(), Set::stereo() },
                                            { Set::stereo(), Set::mono() } };
    const int blockSizes[] = { 1, 32, 64, 441, 512, 4096 };
    constexpr int warmUpBlocks = 1;
    constexpr int countedSamples = 44100; // a second of singing

    for (const auto& [input, output] : layouts)
        for (const int blockSize : blockSizes)
        {
            SCOPED_TRACE (input.getDescription() + " -> " + output.getDescription() + ", blocks of "
                          + juce::String (blockSize));
            juce::String error;
            auto hosted = formatManager.createPluginInstance (description, 44100.0, blockSize, error);
            ASSERT_NE (hosted, nullptr) << error;
            juce::AudioProcessor::BusesLayout layout;
            layout.inputBuses.add (input);
            layout.outputBuses.add (output);
            ASSERT_TRUE (hosted->setBusesLayout (layout));
            hosted->prepareToPlay (44100.0, blockSize);

            const int countedBlocks = countedSamples / blockSize;
            juce::AudioBuffer<float> block (std::max (input.size(), output.size()), blockSize);
            juce::MidiBuffer midi;
            std::size_t allocations = 0;
            for (int index = 0; index < warmUpBlocks + countedBlocks; ++index)
            {
                block.clear();
                for (int c = 0; c < input.size(); ++c)
                    for (int i = 0; i < blockSize; ++i)
                        block.setSample (c, i, voiceSample (index * blockSize + i));

                const AllocationCounter counter;
                hosted->processBlock (block, midi);
                if (index >= warmUpBlocks)
                    allocations += counter.count();
            }
            hosted->releaseResources();
            EXPECT_EQ (allocations, 0u) << "in " << countedBlocks << " blocks";
        }
}

TEST_F (HostedPlugin, BothBypassesKeepTheLatencyAndSwitchWithoutClicks)
{
    // Ours ("Bypass", first) and the wrapper's, which makes the framework call
    // processBlockBypassed.
    for (const int index : { 0, 14 })
    {
        SCOPED_TRACE (index == 0 ? "bypass parameter" : "host bypass");
        juce::String error;
        auto hosted = formatManager.createPluginInstance (description, 44100.0, 512, error);
        ASSERT_NE (hosted, nullptr) << error;
        auto* bypass = hosted->getParameters()[index];
        ASSERT_EQ (bypass->getName (100), "Bypass");
        prepareWithLatencyKnown (*hosted);

        const int latency = hosted->getLatencySamples();
        ASSERT_EQ (latency, 6615);
        const int bypassFrom = 80 * 512, bypassUntil = 160 * 512, length = 260 * 512;
        juce::AudioBuffer<float> signal (2, length);
        for (int c = 0; c < 2; ++c)
            for (int i = 0; i < length; ++i)
                signal.setSample (c, i, voiceSample (i));
        const juce::AudioBuffer<float> input (signal);

        juce::MidiBuffer midi;
        for (int start = 0; start < length; start += 512)
        {
            bypass->setValue (start >= bypassFrom && start < bypassUntil ? 1.0f : 0.0f);
            juce::AudioBuffer<float> block (signal.getArrayOfWritePointers(), 2, start, 512);
            hosted->processBlock (block, midi);
        }
        hosted->releaseResources();
        // Each switch acts on the output of the block that carries it, as the
        // host aligns automation with a latent plug-in's output, and fades
        // within 5 ms; bypassed, the output is the input delayed by the latency.
        const int fade = (int) std::ceil (44100.0 * BypassSwitch::fadeSeconds);
        for (int c = 0; c < 2; ++c)
            for (int i = bypassFrom + fade; i < bypassUntil; ++i)
                ASSERT_EQ (signal.getSample (c, i), input.getSample (c, i - latency)) << "sample " << i;

        const float ownKink = largestKink (input, 0, 0, length);
        EXPECT_LT (largestKink (signal, 0, bypassFrom - 512, bypassFrom + 512), 1.2f * ownKink);
        EXPECT_LT (largestKink (signal, 0, bypassUntil - 512, bypassUntil + 512), 1.2f * ownKink);
    }
}

TEST_F (HostedPlugin, HostStateBringsParameterValuesBack)
{
    auto* speed = findParameter ("Retune Speed");
    auto* key = findParameter ("Key");
    auto* aiAssist = findParameter ("AI Assist");
    ASSERT_NE (speed, nullptr);
    ASSERT_NE (key, nullptr);
    ASSERT_NE (aiAssist, nullptr);

    speed->setValueNotifyingHost (54.0f / 99.0f); // 55 ms
    key->setValueNotifyingHost (7.0f / 11.0f); // G
    aiAssist->setValueNotifyingHost (0.0f);

    juce::MemoryBlock state;
    plugin->getStateInformation (state);
    ASSERT_GT (state.getSize(), 0u);

    juce::String error;
    auto restored = formatManager.createPluginInstance (description, 44100.0, 512, error);
    ASSERT_NE (restored, nullptr) << error;
    restored->setStateInformation (state.getData(), (int) state.getSize());

    const auto& parameters = restored->getParameters();
    EXPECT_NEAR (parameters[7]->getValue(), 54.0f / 99.0f, 1.0e-6f);
    EXPECT_NEAR (parameters[12]->getValue(), 7.0f / 11.0f, 1.0e-6f);
    EXPECT_EQ (parameters[3]->getValue(), 0.0f);
    EXPECT_EQ (parameters[7]->getCurrentValueAsText(), "55");
}

// The component's own state, as the wrapper's getState writes it: our
// processor's blob, then the wrapper's private-data trailer.
juce::MemoryBlock componentStateOf (juce::AudioPluginInstance& hosted)
{
    juce::MemoryBlock hostState;
    hosted.getStateInformation (hostState);
    const auto xml = juce::AudioProcessor::getXmlFromBinary (hostState.getData(), (int) hostState.getSize());
    juce::MemoryBlock component;
    if (xml != nullptr && xml->getChildByName ("IComponent") != nullptr)
        component.fromBase64Encoding (xml->getChildByName ("IComponent")->getAllSubText());
    return component;
}

// Hands the component exactly these bytes: the framework's host wraps the
// component's state in XML of its own, which is rebuilt around them here, so
// the wrapper's setState reads them as a host's project would give them.
void setComponentState (juce::AudioPluginInstance& hosted, const juce::MemoryBlock& bytes)
{
    juce::XmlElement hostXml ("VST3PluginState");
    hostXml.createNewChildElement ("IComponent")->addTextElement (bytes.toBase64Encoding());
    juce::MemoryBlock hostState;
    juce::AudioProcessor::copyXmlToBinary (hostXml, hostState);
    hosted.setStateInformation (hostState.getData(), (int) hostState.getSize());
}

// The trailer ends with the private data's size (8 bytes, little-endian) and
// the text "JUCEPrivateData" (15 bytes).
constexpr size_t trailerMagicBytes = 15;

juce::uint64 privateDataSizeOf (const juce::MemoryBlock& component)
{
    return juce::ByteOrder::littleEndianInt64 (static_cast<const char*> (component.getData()) + component.getSize()
                                               - trailerMagicBytes - sizeof (juce::uint64));
}

/** The component state with its private data (after its 8-byte separator)
    replaced by these bytes. */
juce::MemoryBlock withPrivateData (const juce::MemoryBlock& component, const juce::MemoryBlock& privateData)
{
    const auto pluginStateEnd = component.getSize() - trailerMagicBytes - 2 * sizeof (juce::uint64)
                                - (size_t) privateDataSizeOf (component);
    juce::MemoryOutputStream out;
    out.write (component.getData(), pluginStateEnd + sizeof (juce::uint64));
    out << privateData;
    out.writeInt64 ((juce::int64) privateData.getSize());
    out << "JUCEPrivateData";
    return out.getMemoryBlock();
}

juce::MemoryBlock withSizeWord (juce::MemoryBlock component, juce::uint64 sizeWord)
{
    sizeWord = juce::ByteOrder::swapIfBigEndian (sizeWord);
    component.copyFrom (&sizeWord, (int) (component.getSize() - trailerMagicBytes - sizeof (juce::uint64)),
                        sizeof (sizeWord));
    return component;
}

/** Trees nested `levels` deep, as the framework's tree writer lays them out:
    per level a one-letter type, no properties and one child. */
juce::MemoryBlock nestedTrees (int levels)
{
    juce::MemoryOutputStream out;
    for (int level = 0; level < levels; ++level)
    {
        out.writeString ("a");
        out.writeCompressedInt (0);
        out.writeCompressedInt (level + 1 < levels ? 1 : 0);
    }
    return out.getMemoryBlock();
}

void expectProcessesAndSaves (juce::AudioPluginInstance& hosted)
{
    hosted.prepareToPlay (44100.0, 512);
    juce::AudioBuffer<float> block (2, 512);
    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < 512; ++i)
            block.setSample (c, i, voiceSample (i));
    juce::MidiBuffer midi;
    hosted.processBlock (block, midi);
    hosted.releaseResources();
    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < 512; ++i)
            ASSERT_TRUE (std::isfinite (block.getSample (c, i)));
    EXPECT_GT (componentStateOf (hosted).getSize(), 0u);
}

TEST_F (HostedPlugin, ComponentStateRoundTripKeepsEveryByteAndTheHostBypass)
{
    findParameter ("Retune Speed")->setValueNotifyingHost (54.0f / 99.0f);
    plugin->getParameters()[14]->setValueNotifyingHost (1.0f);
    const auto saved = componentStateOf (*plugin);
    ASSERT_GT (privateDataSizeOf (saved), 0u);

    juce::String error;
    auto restored = formatManager.createPluginInstance (description, 44100.0, 512, error);
    ASSERT_NE (restored, nullptr) << error;
    setComponentState (*restored, saved);

    EXPECT_EQ (restored->getParameters()[14]->getValue(), 1.0f);
    EXPECT_NEAR (restored->getParameters()[7]->getValue(), 54.0f / 99.0f, 1.0e-6f);
    EXPECT_EQ (componentStateOf (*restored), saved);
}

TEST_F (HostedPlugin, CraftedPrivateDataNeitherCrashesNorLeaksIntoTheState)
{
    findParameter ("Retune Speed")->setValueNotifyingHost (54.0f / 99.0f);
    const auto saved = componentStateOf (*plugin);
    ASSERT_GT (privateDataSizeOf (saved), 0u);

    struct Case
    {
        const char* name;
        juce::MemoryBlock component;
        bool restoresThePluginState;
    };
    const Case cases[] = {
        // A size word far beyond the data: the blob is damaged, nothing of it is restored.
        { "size word of 1 GiB", withSizeWord (saved, juce::uint64 (1) << 30), false },
        // Framed correctly, but not private data the wrapper writes: skipped,
        // the processor's state in front of it still restored. The
        // framework's tree reader would recurse once per level.
        { "300000 nested trees", withPrivateData (saved, nestedTrees (300000)), true },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        juce::String error;
        auto hosted = formatManager.createPluginInstance (description, 44100.0, 512, error);
        ASSERT_NE (hosted, nullptr) << error;
        hosted->getParameters()[14]->setValueNotifyingHost (1.0f);
        const auto before = componentStateOf (*hosted);

        setComponentState (*hosted, c.component);

        EXPECT_EQ (hosted->getParameters()[14]->getValue(), 1.0f) << "the host bypass is unchanged";
        if (c.restoresThePluginState)
            EXPECT_NEAR (hosted->getParameters()[7]->getValue(), 54.0f / 99.0f, 1.0e-6f);
        else
            EXPECT_EQ (componentStateOf (*hosted), before);
        expectProcessesAndSaves (*hosted);
    }
}
} // namespace
