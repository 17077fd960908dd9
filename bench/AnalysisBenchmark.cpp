// Cost of the pitch analysis per second of audio, as a real-time factor, for
// the Bass range at 44.1 kHz (the widest lag search: lags 1..315 of a window
// decimated to 1024 samples), beside aubio's YIN over the same window (2048),
// hop (256) and audio. Also the difference function alone beside aubio's
// YIN core on one window. Prints both factors and their ratio.
//
//   analysis_benchmark [Google Benchmark options]

#include "bench/CollectingReporter.h"
#include "processor/BrivoraAudioProcessor.h"
#include "processor/VoiceRanges.h"
#include "processor/YinDifference.h"

// The YIN core (new_aubio_pitchyin) is declared among aubio's unstable API.
#define AUBIO_UNSTABLE 1
#include <aubio/aubio.h>
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdio>
#include <map>
#include <random>
#include <string>
#include <vector>

struct AnalysisBenchmarkTag;
template <>
struct ProcessorInternals<AnalysisBenchmarkTag>
{
    static void feedAnalysis (BrivoraAudioProcessor& p, const juce::AudioBuffer<float>& hop)
    {
        if (p.feedAnalysis (hop))
            p.analyse();
    }
};
using Internals = ProcessorInternals<AnalysisBenchmarkTag>;

namespace
{
constexpr double sampleRate = 44100.0;
constexpr int windowSize = 2048; // what prepare chooses at 44.1 kHz
constexpr int hopSize = 256;
constexpr double clipSeconds = 10.0;
constexpr int bassVoice = 3;

// A bass singing around 110 Hz with a 5 Hz vibrato: harmonics falling 6 dB per
// octave under an "ah" formant envelope, with a little breath noise.
const std::vector<float>& bassClip()
{
    static const std::vector<float> clip = []
    {
        const int length = (int) (clipSeconds * sampleRate);
        std::vector<float> samples ((size_t) length);
        std::mt19937 random (3);
        std::uniform_real_distribution<float> breath (-0.004f, 0.004f);
        double phase = 0.0;
        for (int i = 0; i < length; ++i)
        {
            const double t = i / sampleRate;
            const double f0 = 110.0 * std::pow (2.0, 0.4 / 12.0 * std::sin (2.0 * M_PI * 5.0 * t));
            double value = 0.0;
            for (int h = 1; h * f0 < 5000.0; ++h)
            {
                const double hz = h * f0;
                const double envelope = 0.3 + 1.0 / (1.0 + std::pow ((hz - 700.0) / 130.0, 2.0))
                                        + 0.5 / (1.0 + std::pow ((hz - 1220.0) / 140.0, 2.0));
                value += envelope / h * std::sin (h * phase);
            }
            phase = std::fmod (phase + 2.0 * M_PI * f0 / sampleRate, 2.0 * M_PI * 64.0);
            samples[(size_t) i] = (float) (0.12 * value) + breath (random);
        }
        return samples;
    }();
    return clip;
}

void setParameter (BrivoraAudioProcessor& processor, const char* id, float value)
{
    auto* parameter = processor.parameterState.getParameter (id);
    parameter->setValueNotifyingHost (parameter->convertTo0to1 (value));
}

class RecordingPlayHead : public juce::AudioPlayHead
{
public:
    juce::Optional<PositionInfo> getPosition() const override
    {
        PositionInfo info;
        info.setIsRecording (true);
        return info;
    }
};

//==============================================================================
// The whole analysis as the block chain runs it: mono mix of a stereo block,
// DC blocker, low-pass, ring, and every 256 samples YIN with voicing, guard,
// AI Assist (recording), smoother, target note and voice learning.
void keltroAnalysis (benchmark::State& state)
{
    BrivoraAudioProcessor processor;
    processor.prepareToPlay (sampleRate, hopSize);
    setParameter (processor, "voiceInput", (float) bassVoice);
    setParameter (processor, "aiAssist", 1.0f);
    setParameter (processor, "learnVoice", 1.0f);
    RecordingPlayHead playHead;
    processor.setPlayHead (&playHead);
    juce::AudioBuffer<float> warmUp (2, hopSize);
    warmUp.clear();
    juce::MidiBuffer midi;
    processor.processBlock (warmUp, midi); // sets the recording flag

    const auto& clip = bassClip();
    const int blocks = (int) clip.size() / hopSize;
    juce::AudioBuffer<float> stereo (2, blocks * hopSize);
    for (int c = 0; c < 2; ++c)
        stereo.copyFrom (c, 0, clip.data(), blocks * hopSize);

    int voiced = 0;
    for (auto _ : state)
    {
        for (int b = 0; b < blocks; ++b)
        {
            const juce::AudioBuffer<float> block (stereo.getArrayOfWritePointers(), 2, b * hopSize, hopSize);
            Internals::feedAnalysis (processor, block);
            voiced += processor.detectedHz.load() > 0.0f ? 1 : 0;
        }
    }
    processor.setPlayHead (nullptr);

    const double audioSeconds = blocks * hopSize / sampleRate;
    state.counters["x_realtime"] = benchmark::Counter (audioSeconds, benchmark::Counter::kIsIterationInvariantRate);
    state.counters["voiced"] = (double) voiced / ((double) blocks * (double) state.iterations());
}

// aubio's YIN through its pitch object: the same window, hop and audio (mono).
void aubioYin (benchmark::State& state)
{
    aubio_pitch_t* pitch = new_aubio_pitch ("yin", windowSize, hopSize, (uint_t) sampleRate);
    aubio_pitch_set_unit (pitch, "Hz");
    fvec_t* input = new_fvec (hopSize);
    fvec_t* output = new_fvec (1);

    const auto& clip = bassClip();
    const int blocks = (int) clip.size() / hopSize;
    int voiced = 0;
    for (auto _ : state)
    {
        for (int b = 0; b < blocks; ++b)
        {
            for (int i = 0; i < hopSize; ++i)
                input->data[i] = clip[(size_t) (b * hopSize + i)];
            aubio_pitch_do (pitch, input, output);
            voiced += output->data[0] > 0.0f ? 1 : 0;
        }
    }

    const double audioSeconds = blocks * hopSize / sampleRate;
    state.counters["x_realtime"] = benchmark::Counter (audioSeconds, benchmark::Counter::kIsIterationInvariantRate);
    state.counters["voiced"] = (double) voiced / ((double) blocks * (double) state.iterations());

    del_fvec (output);
    del_fvec (input);
    del_aubio_pitch (pitch);
}

//==============================================================================
// One window's difference function alone: ours over the decimated window and
// the Bass lags, aubio's over the full window and all its lags.
void keltroDifferenceFunction (benchmark::State& state)
{
    const auto& clip = bassClip();
    std::vector<float> decimated (windowSize / 2);
    for (int k = 0; k < windowSize / 2; ++k)
        decimated[(size_t) k] = clip[(size_t) (2 * k)];
    std::vector<float> cmnd (windowSize / 2 + 2);
    const auto& bass = voiceRanges[bassVoice];
    const auto lags = keltro::yinLagRange ((float) sampleRate * 0.5f, bass.minHz, bass.maxHz, windowSize / 2);

    for (auto _ : state)
    {
        benchmark::DoNotOptimize (keltro::cumulativeMeanNormalisedDifference (decimated.data(), windowSize / 2,
                                                                              lags.minLag, lags.maxLag, cmnd.data()));
        benchmark::ClobberMemory();
    }
    state.counters["windows_per_s"] = benchmark::Counter (1.0, benchmark::Counter::kIsIterationInvariantRate);
}

void aubioYinCore (benchmark::State& state)
{
    aubio_pitchyin_t* yin = new_aubio_pitchyin (windowSize);
    fvec_t* input = new_fvec (windowSize);
    fvec_t* output = new_fvec (1);
    const auto& clip = bassClip();
    for (int k = 0; k < windowSize; ++k)
        input->data[k] = clip[(size_t) k];

    for (auto _ : state)
    {
        aubio_pitchyin_do (yin, input, output);
        benchmark::DoNotOptimize (output->data[0]);
    }
    state.counters["windows_per_s"] = benchmark::Counter (1.0, benchmark::Counter::kIsIterationInvariantRate);

    del_fvec (output);
    del_fvec (input);
    del_aubio_pitchyin (yin);
}

BENCHMARK (keltroAnalysis)->Unit (benchmark::kMillisecond);
BENCHMARK (aubioYin)->Unit (benchmark::kMillisecond);
BENCHMARK (keltroDifferenceFunction)->Unit (benchmark::kMicrosecond);
BENCHMARK (aubioYinCore)->Unit (benchmark::kMicrosecond);

} // namespace

int main (int argc, char** argv)
{
    const juce::ScopedJuceInitialiser_GUI framework;
    auto c = keltro::bench::runCollectingCounters (argc, argv);
    const double ours = c["keltroAnalysis"]["x_realtime"];
    const double aubio = c["aubioYin"]["x_realtime"];
    if (ours > 0.0 && aubio > 0.0)
        std::printf ("\nBass at 44.1 kHz, window 2048, hop 256 (one core):\n"
                     "  Keltro analysis  %8.1f x real time (goal: 200 x or more)\n"
                     "  aubio YIN        %8.1f x real time\n"
                     "  ratio            %8.1f x (decimation alone buys about 4 x)\n",
                     ours, aubio, ours / aubio);

    const double oursCore = c["keltroDifferenceFunction"]["windows_per_s"];
    const double aubioCore = c["aubioYinCore"]["windows_per_s"];
    if (oursCore > 0.0 && aubioCore > 0.0)
        std::printf ("  difference function alone: %.0f vs %.0f windows/s, ratio %.1f x\n", oursCore, aubioCore,
                     oursCore / aubioCore);
    return 0;
}
