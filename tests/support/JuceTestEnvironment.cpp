// Linked into every test program that uses the framework: one message manager
// for the whole run, as the editor and the parameter state expect.

#include <juce_events/juce_events.h>

#include <gtest/gtest.h>

namespace
{
class JuceTestEnvironment : public ::testing::Environment
{
public:
    void SetUp() override { initialiser = std::make_unique<juce::ScopedJuceInitialiser_GUI>(); }
    void TearDown() override { initialiser.reset(); }

private:
    std::unique_ptr<juce::ScopedJuceInitialiser_GUI> initialiser;
};

[[maybe_unused]] const auto* const registered = ::testing::AddGlobalTestEnvironment (new JuceTestEnvironment());
} // namespace
