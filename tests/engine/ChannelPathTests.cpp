// The output stage's passes for one and two channels against its general pass
// for any channel count: all must give the same bits, and a channel that
// stays silent must change nothing in the channels beside it.

#include "tests/engine/ShifterTestSupport.h"

#include <gtest/gtest.h>

struct ChannelPathTestTag;
template <>
struct ShifterInternals<ChannelPathTestTag>
{
    static void useChannelShortcuts (PhaseVocoderShifter& s, bool use) { s.channelShortcuts = use; }
};
using Internals = ShifterInternals<ChannelPathTestTag>;
using namespace shiftertest;

namespace
{
constexpr double rate = 44100.0;
constexpr int length = 30000;

// Channels whose loudness differs from bin to bin, so every channel drives
// the phase somewhere: a vowel, a lower tone, and a higher, quieter one.
Channels voices (int count)
{
    Channels all { syntheticVowel (220.0, rate, length), harmonicTone (147.0, rate, length, 0.25),
                   harmonicTone (330.0, rate, length, 0.15) };
    all.resize (static_cast<std::size_t> (count));
    return all;
}

struct Setting
{
    const char* name;
    float ratio;
    float fundamental; // Hz; 0: the engine estimates it
};

const Setting settings[] = {
    { "mapped, formants kept, estimated fundamental", 1.26f, 0.0f },
    { "lowered, formants kept, given fundamental", 0.84f, 220.0f },
    { "unity ratio", 1.0f, 220.0f },
};

Channels render (const Channels& input, const Setting& setting, bool shortcuts, int callLength = 512)
{
    PhaseVocoderShifter shifter;
    shifter.seedRandomGenerator (7);
    prepareForRate (shifter, rate, static_cast<int> (input.size()));
    Internals::useChannelShortcuts (shifter, shortcuts);
    configure (shifter, setting.ratio, true, setting.fundamental / static_cast<float> (rate));
    return runInCalls (shifter, input, callLength);
}

void expectSameBits (const std::vector<float>& actual, const std::vector<float>& expected, const char* what)
{
    ASSERT_EQ (actual.size(), expected.size());
    for (std::size_t i = 0; i < actual.size(); ++i)
        ASSERT_EQ (actual[i], expected[i]) << what << ", sample " << i;
}
} // namespace

TEST (ChannelPaths, ShortcutsGiveTheBitsOfTheGeneralPass)
{
    // The first block runs with drawn time values (its input interval is a
    // single sample), every later one with the block's own time factor.
    for (const auto& setting : settings)
        for (const int channels : { 1, 2, 3 })
        {
            SCOPED_TRACE (std::string (setting.name) + ", " + std::to_string (channels) + " channel(s)");
            const Channels input = voices (channels);
            const Channels general = render (input, setting, false);
            const Channels fast = render (input, setting, true);
            for (std::size_t c = 0; c < input.size(); ++c)
                expectSameBits (fast[c], general[c], "shortcut against general pass");
        }
}

TEST (ChannelPaths, ASilentChannelLeavesTheOthersAsTheyWere)
{
    // Three channels, the first silent, against the other two alone: a
    // silent channel is never the loudest and adds exact zeros to every
    // energy sum, so the general pass over three channels must give the
    // two-channel pass's bits, and silence on the silent channel.
    const Channels pair = voices (2);
    Channels three { std::vector<float> (static_cast<std::size_t> (length), 0.0f), pair[0], pair[1] };

    for (const auto& setting : settings)
    {
        SCOPED_TRACE (setting.name);
        const Channels expected = render (pair, setting, true);
        const Channels output = render (three, setting, true, 300);
        for (float sample : output[0])
            ASSERT_EQ (sample, 0.0f);
        expectSameBits (output[1], expected[0], "channel 1 of three");
        expectSameBits (output[2], expected[1], "channel 2 of three");
    }
}
