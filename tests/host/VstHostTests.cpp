// The built VST3 bundle, loaded through the framework's VST3 hosting the way a
// host loads it.

#include <juce_audio_processors/juce_audio_processors.h>

#include <gtest/gtest.h>

#include <cmath>

namespace
{
// The bundle folder "Keltro Tuner.vst3", two levels above its binary.
juce::String bundlePath()
{
    return juce::File (KELTRO_VST3_BINARY_DIR).getParentDirectory().getParentDirectory().getFullPathName();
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
} // namespace
