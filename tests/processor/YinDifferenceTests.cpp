// YIN's difference function through the autocorrelation (two FFTs per
// window) against the direct sums it replaces, kept here as the reference: the
// same lag wins, every normalised value agrees within a stated bound, and the
// processor publishes the same pitch either way.

#include "processor/VoiceRanges.h"
#include "processor/YinDifference.h"
#include "tests/support/AllocationCounter.h"
#include "tests/support/ProcessorTestSupport.h"
#include "tests/support/SyntheticVoice.h"

#include <gtest/gtest.h>

#include <random>

struct YinDifferenceTestTag;
template <>
struct ProcessorInternals<YinDifferenceTestTag>
{
    /** From now on the processor's analysis takes the direct sums. */
    static void useDirectSums (BrivoraAudioProcessor& p) { p.yinDifference.release(); }
};
using Internals = ProcessorInternals<YinDifferenceTestTag>;
using namespace keltro::test;

namespace
{
// Largest difference of a normalised value between the two forms. The
// autocorrelation of a float FFT carries an error of a few 1e-7 of the
// window's energy. Over the searched lags, where d(τ) is of the order of the
// energy, the normalised values differ by about that much (measured 1.2e-6);
// at the smallest lags of a 192 kHz window, where d(τ) is a thousandth of the
// energy, by more (measured 6.4e-5 at lag 2). Those lags only feed the
// running total. A published pitch moves by a few float roundings of the
// refinement (measured 6e-7 of the frequency, 0.001 cents).
constexpr float searchedBound = 1.0e-5f;
constexpr float smallLagBound = 1.0e-4f;
constexpr float pitchBound = 2.0e-6f;

// A filtered mono window as the analysis sees it: decimated by two.
std::vector<float> decimate (const std::vector<float>& signal, int start, int length)
{
    std::vector<float> x ((std::size_t) length);
    for (int k = 0; k < length; ++k)
        x[(std::size_t) k] = signal[(std::size_t) (start + 2 * k)];
    return x;
}

struct Window
{
    std::string name;
    std::vector<float> x;
};

// Voices through the whole of every range, with and without formants, a
// tone between two lags, noise, and a voice near the level gate.
std::vector<Window> testWindows (double rate, int length)
{
    std::vector<Window> windows;
    const int span = 2 * length;
    for (const double note : { 38.0, 45.0, 52.5, 57.0, 64.0, 71.3, 78.0, 84.0 })
        for (const bool vowel : { true, false })
        {
            static const std::vector<Formant> none;
            const double hz = hzOfMidi (note);
            const auto voice = renderVoice (rate, span + 64, [hz] (double) { return hz; }, vowel ? vowelA() : none);
            windows.push_back ({ "note " + std::to_string (note) + (vowel ? " vowel" : " tone"), decimate (voice, 64, length) });
        }

    std::vector<float> sine ((std::size_t) length);
    for (int k = 0; k < length; ++k)
        sine[(std::size_t) k] = 0.1f * (float) std::sin (2.0 * M_PI * k / 80.4);
    windows.push_back ({ "sine between lags 80 and 81", sine });

    std::mt19937 random (3);
    std::normal_distribution<float> noise (0.0f, 0.05f);
    std::vector<float> noisy ((std::size_t) length);
    for (auto& value : noisy)
        value = noise (random);
    windows.push_back ({ "white noise", noisy });

    auto quiet = windows.front().x;
    for (auto& value : quiet)
        value *= 0.02f;
    windows.push_back ({ "voice near the level gate", quiet });
    return windows;
}
} // namespace

TEST (YinDifference, AutocorrelationFormChoosesTheLagOfTheDirectSumsAndAgreesWithinTheBound)
{
    // The decimated window lengths of 44.1 and 48 kHz (1024) and of 96 and
    // 192 kHz (2048), over every voice's lag range.
    for (const auto [rate, length] : { std::pair { 44100.0, 1024 }, std::pair { 192000.0, 2048 } })
    {
        keltro::YinDifference fast;
        fast.prepare (length);
        const float nyquist = (float) rate * 0.5f;

        for (const auto& window : testWindows (rate, length))
            for (int voice = 0; voice < (int) voiceRangeCount; ++voice)
            {
                SCOPED_TRACE (window.name + ", rate " + std::to_string (rate) + ", voice " + std::to_string (voice));
                const auto lags = keltro::yinLagRange (nyquist, voiceRanges[voice].minHz, voiceRanges[voice].maxHz, length);
                std::vector<float> direct ((std::size_t) length + 2, -1.0f), viaFft ((std::size_t) length + 2, -1.0f);

                const auto expected = keltro::cumulativeMeanNormalisedDifference (window.x.data(), length, lags.minLag,
                                                                                  lags.maxLag, direct.data());
                const auto actual = fast.cumulativeMeanNormalisedDifference (window.x.data(), length, lags.minLag,
                                                                             lags.maxLag, viaFft.data());

                EXPECT_EQ (actual.lag, expected.lag);
                EXPECT_NEAR (actual.value, expected.value, searchedBound);
                float worstSearched = 0.0f, worstBelow = 0.0f;
                for (int lag = 1; lag <= lags.maxLag; ++lag)
                {
                    const float difference = std::abs (viaFft[(std::size_t) lag] - direct[(std::size_t) lag]);
                    float& worst = lag >= lags.minLag ? worstSearched : worstBelow;
                    worst = std::max (worst, difference);
                }
                EXPECT_LE (worstSearched, searchedBound);
                EXPECT_LE (worstBelow, smallLagBound);
                EXPECT_EQ (viaFft[(std::size_t) lags.maxLag + 1], -1.0f) << "nothing written past maxLag";
            }
    }
}

TEST (YinDifference, UnpreparedLengthsFallBackToTheDirectSums)
{
    keltro::YinDifference unprepared;
    const auto window = testWindows (44100.0, 512).front().x;
    std::vector<float> direct (514), fallback (514);
    const auto expected = keltro::cumulativeMeanNormalisedDifference (window.data(), 512, 20, 300, direct.data());
    const auto actual = unprepared.cumulativeMeanNormalisedDifference (window.data(), 512, 20, 300, fallback.data());
    EXPECT_EQ (actual.lag, expected.lag);
    EXPECT_EQ (fallback, direct);
}

TEST (YinDifference, TheProcessorPublishesThePitchOfTheDirectSums)
{
    // A sung line through every range, hop by hop with both forms: the same
    // frames are voiced, and each published pitch differs by rounding only.
    for (const double rate : { 44100.0, 96000.0 })
    {
        SCOPED_TRACE ("rate " + std::to_string (rate));
        const auto pitch = [] (double t) { return hzOfMidi (45.0 + 30.0 * t / 3.0 + 0.4 * std::sin (2.0 * M_PI * 5.5 * t)); };
        const auto voice = renderVoice (rate, (int) (3.0 * rate), pitch);

        BrivoraAudioProcessor viaFft, direct;
        for (auto* processor : { &viaFft, &direct })
        {
            processor->prepareToPlay (rate, 256);
            setParameter (*processor, "voiceInput", 1.0f);
        }
        Internals::useDirectSums (direct);

        juce::MidiBuffer midi;
        int voicedFrames = 0;
        for (int start = 0; start + 256 <= (int) voice.size(); start += 256)
        {
            for (auto* processor : { &viaFft, &direct })
            {
                juce::AudioBuffer<float> block (2, 256);
                for (int c = 0; c < 2; ++c)
                    block.copyFrom (c, 0, voice.data() + start, 256);
                const AllocationCounter counter;
                processor->processBlock (block, midi);
                if (AllocationCounter::countsAllocations)
                    ASSERT_EQ (counter.count(), 0u);
            }
            const float expected = direct.detectedHz.load();
            ASSERT_EQ (viaFft.detectedHz.load() > 0.0f, expected > 0.0f) << "sample " << start;
            if (expected > 0.0f)
            {
                ++voicedFrames;
                ASSERT_NEAR (viaFft.detectedHz.load() / expected, 1.0f, pitchBound) << "sample " << start;
            }
            ASSERT_NEAR (viaFft.pitchConfidence.load(), direct.pitchConfidence.load(), searchedBound);
        }
        EXPECT_GT (voicedFrames, 0);
    }
}
