// Linked into every test program that uses the framework: one message manager
// for the whole run, as the editor and the parameter state expect, and a home
// folder of this process's own, so that nothing a test writes under ~ is seen
// by another test process or lands in the real home folder.

#include "tests/support/TemporaryFolder.h"

#include <juce_events/juce_events.h>

#include <gtest/gtest.h>

namespace
{
class JuceTestEnvironment : public ::testing::Environment
{
public:
    void SetUp() override
    {
        home = std::make_unique<keltro::test::TemporaryHome> ("keltro-test-process");
        initialiser = std::make_unique<juce::ScopedJuceInitialiser_GUI>();
    }

    void TearDown() override
    {
        initialiser.reset();
        home.reset();
    }

private:
    std::unique_ptr<keltro::test::TemporaryHome> home;
    std::unique_ptr<juce::ScopedJuceInitialiser_GUI> initialiser;
};

[[maybe_unused]] const auto* const registered = ::testing::AddGlobalTestEnvironment (new JuceTestEnvironment());
} // namespace
