// The standalone program: the framework's standalone window around the same
// processor and editor as the plug-in, under the program's own name.

#include <juce_audio_devices/juce_audio_devices.h>
#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_audio_utils/juce_audio_utils.h>
#include <juce_gui_extra/juce_gui_extra.h>

#include <juce_audio_plugin_client/Standalone/juce_StandaloneFilterWindow.h>

namespace
{
const char* const applicationName = "Keltro Tuner \xe2\x80\x94 App ver " JucePlugin_VersionString;

class KeltroStandaloneApp final : public juce::JUCEApplication
{
public:
    KeltroStandaloneApp()
    {
        juce::PropertiesFile::Options options;
        options.applicationName = getApplicationName();
        options.filenameSuffix = ".settings";
        options.osxLibrarySubFolder = "Application Support";
       #if JUCE_LINUX || JUCE_BSD
        options.folderName = "~/.config";
        // The framework would take the name's ".2" for an extension and replace
        // it ("... 3.5.settings"), so the file is named here in full.
        settings = std::make_unique<juce::PropertiesFile> (
            juce::File ("~/.config").getChildFile (getApplicationName() + options.filenameSuffix), options);
       #else
        settings = std::make_unique<juce::PropertiesFile> (options);
       #endif
    }

    const juce::String getApplicationName() override { return juce::CharPointer_UTF8 (applicationName); }
    const juce::String getApplicationVersion() override { return JucePlugin_VersionString; }
    bool moreThanOneInstanceAllowed() override { return true; }
    void anotherInstanceStarted (const juce::String&) override {}

    void initialise (const juce::String&) override
    {
        const auto background = juce::LookAndFeel::getDefaultLookAndFeel()
                                    .findColour (juce::ResizableWindow::backgroundColourId);
        mainWindow = std::make_unique<juce::StandaloneFilterWindow> (getApplicationName(), background,
                                                                     settings.get(),
                                                                     false, juce::String(), nullptr,
                                                                     juce::Array<juce::StandalonePluginHolder::PluginInOuts>());
        mainWindow->setVisible (true);
    }

    void shutdown() override
    {
        // However the program ends (window, menu or signal), the processor's
        // state goes into the settings file with the device set-up.
        if (mainWindow != nullptr)
            mainWindow->pluginHolder->savePluginState();
        mainWindow = nullptr;
        settings->saveIfNeeded();
    }

    void systemRequestedQuit() override
    {
        if (mainWindow != nullptr)
            mainWindow->pluginHolder->savePluginState();
        quit();
    }

private:
    std::unique_ptr<juce::PropertiesFile> settings;
    std::unique_ptr<juce::StandaloneFilterWindow> mainWindow;
};
} // namespace

juce::JUCEApplicationBase* juce_CreateApplication();
juce::JUCEApplicationBase* juce_CreateApplication()
{
    return new KeltroStandaloneApp();
}
