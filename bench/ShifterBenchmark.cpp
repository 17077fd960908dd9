// The pitch shifter beside Rubber Band's real-time pitch shifter (formants
// preserved; its faster R2 and finer R3 engines), on the same material in the
// same process:
//   - CPU per second of stereo 44.1 kHz audio in 512-sample calls at ratios
//     1.0293 (+50 cents) and 1.26 (+400 cents), as real-time factors and as
//     ratios to Rubber Band's;
//   - the slowest single 64-sample call as a share of the call's duration;
//   - the pitch error after +50 and +300 cents on steady synthetic vowels
//     (median over several fundamentals), measured by a long-window peak
//     search on every partial;
//   - the spectral envelope error (dB) between 300 and 3500 Hz against the
//     input's, at +50 and +300 cents.
// Goals for our engine: at most a third of the faster engine's CPU, a median
// pitch error under 0.5 cents, the envelope within 1 dB (+50 cents) and 3 dB
// (+300 cents), and no 64-sample call above 25 % of its duration.

#include "engine/PhaseVocoderShifter.h"
#include "tests/engine/ShifterTestSupport.h"

#include <benchmark/benchmark.h>
#include <rubberband/RubberBandStretcher.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <map>
#include <memory>
#include <string>
#include <vector>

using namespace shiftertest;

namespace
{
constexpr double sampleRate = 44100.0;
constexpr int audioSeconds = 1;
constexpr int audioLength = static_cast<int> (sampleRate) * audioSeconds;

using RubberBand::RubberBandStretcher;

enum class Engine
{
    ours,
    rubberBandFaster,
    rubberBandFiner
};

const char* engineName (Engine engine)
{
    switch (engine)
    {
        case Engine::ours: return "Keltro";
        case Engine::rubberBandFaster: return "RubberBand R2 (faster)";
        case Engine::rubberBandFiner: return "RubberBand R3 (finer)";
    }
    return "";
}

// One interface over both shifters: stream in, stream out, equal lengths per
// call as far as the peer allows.
class StreamShifter
{
public:
    virtual ~StreamShifter() = default;
    virtual void process (const float* const* in, float* const* out, int length) = 0;
    virtual int startDelay() const = 0;
};

class OurShifter final : public StreamShifter
{
public:
    OurShifter (int channels, float ratio, double fundamentalHz, bool spreadWork = true)
        : pitchRatio (ratio), hint (static_cast<float> (fundamentalHz / sampleRate))
    {
        prepareForRate (shifter, sampleRate, channels, spreadWork);
        shifter.seedRandomGenerator (1);
    }

    void process (const float* const* in, float* const* out, int length) override
    {
        // What the processor does before every call.
        shifter.setPitchRatio (pitchRatio);
        shifter.setFormantScale (1.0f, true);
        shifter.setFundamentalHint (hint);
        float* const* output = out;
        shifter.shiftBlock (in, length, output, length);
    }

    int startDelay() const override { return shifter.delaySamples(); }

private:
    PhaseVocoderShifter shifter;
    float pitchRatio;
    float hint;
};

class PeerShifter final : public StreamShifter
{
public:
    PeerShifter (int channels, float ratio, bool finer, int maxCall)
        : stretcher (static_cast<size_t> (sampleRate), static_cast<size_t> (channels),
                     RubberBandStretcher::OptionProcessRealTime | RubberBandStretcher::OptionFormantPreserved
                         | RubberBandStretcher::OptionThreadingNever
                         | (finer ? RubberBandStretcher::OptionEngineFiner : RubberBandStretcher::OptionEngineFaster)),
          scratch (static_cast<std::size_t> (channels), std::vector<float> (static_cast<std::size_t> (8 * maxCall + 65536))),
          scratchPointers (static_cast<std::size_t> (channels))
    {
        stretcher.setMaxProcessSize (static_cast<size_t> (maxCall));
        stretcher.setPitchScale (ratio);

        // The documented real-time start: pad, then drop the start delay.
        const auto pad = stretcher.getPreferredStartPad();
        std::vector<std::vector<float>> zeros (static_cast<std::size_t> (channels), std::vector<float> (pad));
        std::vector<const float*> zeroPointers;
        for (auto& channel : zeros)
            zeroPointers.push_back (channel.data());
        if (pad > 0)
            stretcher.process (zeroPointers.data(), pad, false);
        delay = static_cast<int> (stretcher.getStartDelay());
    }

    void process (const float* const* in, float* const* out, int length) override
    {
        stretcher.process (in, static_cast<size_t> (length), false);

        // Queue what is ready; hand out `length` samples per call, zeros
        // while the queue is still short.
        const int ready = stretcher.available();
        if (ready > 0)
        {
            for (std::size_t c = 0; c < scratch.size(); ++c)
                scratchPointers[c] = scratch[c].data() + queued;
            const auto room = static_cast<int> (scratch[0].size()) - queued;
            queued += static_cast<int> (stretcher.retrieve (scratchPointers.data(), static_cast<size_t> (std::min (ready, room))));
        }

        const int given = std::min (queued, length);
        for (std::size_t c = 0; c < scratch.size(); ++c)
        {
            std::fill (out[c], out[c] + (length - given), 0.0f);
            std::copy (scratch[c].begin(), scratch[c].begin() + given, out[c] + (length - given));
            std::copy (scratch[c].begin() + given, scratch[c].begin() + queued, scratch[c].begin());
        }
        queued -= given;
    }

    int startDelay() const override { return delay; }

private:
    RubberBandStretcher stretcher;
    std::vector<std::vector<float>> scratch;
    std::vector<float*> scratchPointers;
    int queued = 0;
    int delay = 0;
};

std::unique_ptr<StreamShifter> makeShifter (Engine engine, int channels, float ratio, double fundamentalHz, int maxCall)
{
    if (engine == Engine::ours)
        return std::make_unique<OurShifter> (channels, ratio, fundamentalHz);
    return std::make_unique<PeerShifter> (channels, ratio, engine == Engine::rubberBandFiner, maxCall);
}

// Runs a whole signal through a shifter in calls of callLength samples.
Channels runStream (StreamShifter& shifter, const Channels& input, int callLength)
{
    const std::size_t channels = input.size();
    const auto length = static_cast<int> (input[0].size());
    Channels output (channels, std::vector<float> (input[0].size()));
    std::vector<const float*> in (channels);
    std::vector<float*> out (channels);
    for (int start = 0; start + callLength <= length; start += callLength)
    {
        for (std::size_t c = 0; c < channels; ++c)
        {
            in[c] = input[c].data() + start;
            out[c] = output[c].data() + start;
        }
        shifter.process (in.data(), out.data(), callLength);
    }
    return output;
}

// Stereo voiced material: a vowel on the left, a fifth lower on the right.
Channels stereoVowel (int length)
{
    return { syntheticVowel (196.0, sampleRate, length), syntheticVowel (131.0, sampleRate, length, 0.2) };
}

//==============================================================================
// CPU per second of stereo audio.

void cpuPerSecond (benchmark::State& state, Engine engine, float ratio)
{
    const Channels input = stereoVowel (audioLength);
    Channels output (2, std::vector<float> (static_cast<std::size_t> (audioLength)));
    auto shifter = makeShifter (engine, 2, ratio, 196.0, 512);
    runStream (*shifter, input, 512); // settle past the start

    const float* in[2] {};
    float* out[2] {};
    for (auto _ : state)
    {
        for (int start = 0; start + 512 <= audioLength; start += 512)
        {
            for (std::size_t c = 0; c < 2; ++c)
            {
                in[c] = input[c].data() + start;
                out[c] = output[c].data() + start;
            }
            shifter->process (in, out, 512);
        }
        benchmark::DoNotOptimize (output[0].data());
        benchmark::ClobberMemory();
    }
    state.SetLabel ("1 s stereo, 512-sample calls");
}

void registerCpuBenchmarks()
{
    for (const float ratio : { 1.0293f, 1.26f })
        for (const Engine engine : { Engine::ours, Engine::rubberBandFaster, Engine::rubberBandFiner })
        {
            const std::string name = std::string ("CpuPerSecond/") + engineName (engine) + "/ratio " + std::to_string (ratio).substr (0, 6);
            benchmark::RegisterBenchmark (name.c_str(), [engine, ratio] (benchmark::State& state) { cpuPerSecond (state, engine, ratio); })
                ->Unit (benchmark::kMillisecond)
                ->MinTime (1.0);
        }
}

// Keeps each benchmark's CPU time per iteration for the comparison table: the
// smallest over repetitions (--benchmark_repetitions), the figure least
// disturbed by other load on the machine; the median when only aggregates
// are reported.
class RecordingReporter final : public benchmark::ConsoleReporter
{
public:
    std::map<std::string, double> cpuSecondsPerIteration;

    void ReportRuns (const std::vector<Run>& runs) override
    {
        for (const auto& run : runs)
        {
            const bool median = run.run_type == Run::RT_Aggregate && run.aggregate_name == "median";
            if (run.run_type != Run::RT_Iteration && ! median)
                continue;

            std::string name = run.run_name.function_name; // as registered
            name = name.substr (0, name.find ("/min_time"));
            const double seconds = run.GetAdjustedCPUTime() / 1000.0; // ms → s
            const auto known = cpuSecondsPerIteration.find (name);
            if (known == cpuSecondsPerIteration.end() || (! median && seconds < known->second))
                cpuSecondsPerIteration[name] = seconds;
        }
        ConsoleReporter::ReportRuns (runs);
    }
};

//==============================================================================
// Single-call times at 64-sample calls.

struct CallTimes
{
    double worstShare, percentile999Share;
};

CallTimes measureCallTimes (std::unique_ptr<StreamShifter> shifter)
{
    const int seconds = 10;
    const Channels input = stereoVowel (static_cast<int> (sampleRate) * seconds);
    Channels output (2, std::vector<float> (input[0].size()));

    const float* in[2] {};
    float* out[2] {};
    std::vector<double> seconds64;
    const int total = static_cast<int> (input[0].size());
    for (int start = 0; start + 64 <= total; start += 64)
    {
        for (std::size_t c = 0; c < 2; ++c)
        {
            in[c] = input[c].data() + start;
            out[c] = output[c].data() + start;
        }
        const auto before = std::chrono::steady_clock::now();
        shifter->process (in, out, 64);
        const auto after = std::chrono::steady_clock::now();
        if (start >= static_cast<int> (sampleRate)) // past the first second's start-up
            seconds64.push_back (std::chrono::duration<double> (after - before).count());
    }

    std::sort (seconds64.begin(), seconds64.end());
    const double callDuration = 64.0 / sampleRate;
    const auto p999 = seconds64[static_cast<std::size_t> (0.999 * static_cast<double> (seconds64.size() - 1))];
    return { seconds64.back() / callDuration, p999 / callDuration };
}

//==============================================================================
// Pitch and envelope accuracy on steady vowels.

const double accuracyFundamentals[] = { 98.0, 123.0, 147.0, 175.0, 208.0, 247.0, 294.0, 349.0 };

struct Accuracy
{
    double medianPitchCents;   // median |error| over the fundamentals
    double worstPitchCents;
    double medianEnvelopeDb;   // median over fundamentals of the mean |dB| deviation 300 … 3500 Hz
    double worstEnvelopeDb;    // largest single-partial deviation seen
};

double median (std::vector<double> values)
{
    std::sort (values.begin(), values.end());
    const std::size_t n = values.size();
    return n % 2 != 0 ? values[n / 2] : 0.5 * (values[n / 2 - 1] + values[n / 2]);
}

// Level in dB of the input's envelope at `frequency`, interpolated linearly
// in dB between the input partials around it.
double inputEnvelopeDb (const WindowedSegment& input, double f0, double frequency)
{
    const auto below = static_cast<int> (std::floor (frequency / f0));
    const double fraction = frequency / f0 - below;
    const double lower = 20.0 * std::log10 (input.magnitudeAt (below * f0));
    const double upper = 20.0 * std::log10 (input.magnitudeAt ((below + 1) * f0));
    return lower + (upper - lower) * fraction;
}

Accuracy measureAccuracy (Engine engine, double cents)
{
    const auto ratio = static_cast<float> (std::pow (2.0, cents / 1200.0));
    const int measured = static_cast<int> (sampleRate); // one second of steady output
    const int length = 20000 + 22050 + measured;

    std::vector<double> pitchErrors, envelopeErrors;
    double worstEnvelope = 0.0;
    for (const double f0 : accuracyFundamentals)
    {
        const std::vector<float> input = syntheticVowel (f0, sampleRate, length);
        auto shifter = makeShifter (engine, 1, ratio, f0, 512);
        const std::vector<float> output = runStream (*shifter, { input }, 512)[0];

        const std::size_t start = static_cast<std::size_t> (length - measured);
        const WindowedSegment in (input, start, static_cast<std::size_t> (measured), sampleRate);
        const WindowedSegment out (output, start, static_cast<std::size_t> (measured), sampleRate);

        const double shifted = f0 * static_cast<double> (ratio);
        pitchErrors.push_back (std::abs (centsBetween (out.fundamental (shifted), shifted)));

        double sum = 0.0;
        int count = 0;
        for (int h = 1; h * shifted <= 3500.0; ++h)
        {
            if (h * shifted < 300.0)
                continue;
            const double deviation = 20.0 * std::log10 (out.magnitudeAt (h * shifted)) - inputEnvelopeDb (in, f0, h * shifted);
            sum += std::abs (deviation);
            worstEnvelope = std::max (worstEnvelope, std::abs (deviation));
            ++count;
        }
        envelopeErrors.push_back (sum / count);
    }

    return { median (pitchErrors), *std::max_element (pitchErrors.begin(), pitchErrors.end()), median (envelopeErrors), worstEnvelope };
}
} // namespace

int main (int argc, char** argv)
{
    RubberBandStretcher::setDefaultDebugLevel (0);
    registerCpuBenchmarks();

    benchmark::Initialize (&argc, argv);
    RecordingReporter reporter;
    benchmark::RunSpecifiedBenchmarks (&reporter);

    const Engine engines[] = { Engine::ours, Engine::rubberBandFaster, Engine::rubberBandFiner };

    std::printf ("\nCPU per second of stereo 44.1 kHz audio (512-sample calls), as a real-time factor:\n");
    for (const float ratio : { 1.0293f, 1.26f })
    {
        std::map<Engine, double> factor;
        for (const Engine engine : engines)
        {
            const std::string name = std::string ("CpuPerSecond/") + engineName (engine) + "/ratio " + std::to_string (ratio).substr (0, 6);
            const auto found = reporter.cpuSecondsPerIteration.find (name);
            factor[engine] = found != reporter.cpuSecondsPerIteration.end() ? found->second / audioSeconds : 0.0;
        }
        std::printf ("  ratio %.4f: %s %.4f | %s %.4f | %s %.4f | ours / R2 = %.3f (goal <= 0.333), ours / R3 = %.3f\n",
                     static_cast<double> (ratio), engineName (Engine::ours), factor[Engine::ours],
                     engineName (Engine::rubberBandFaster), factor[Engine::rubberBandFaster],
                     engineName (Engine::rubberBandFiner), factor[Engine::rubberBandFiner],
                     factor[Engine::ours] / factor[Engine::rubberBandFaster], factor[Engine::ours] / factor[Engine::rubberBandFiner]);
    }

    std::printf ("\nSlowest single call at 64-sample calls (stereo, +50 cents, 9 s after start-up), share of the call's 1.45 ms:\n");
    auto printCallTimes = [] (const char* name, const CallTimes& times, const char* note)
    {
        std::printf ("  %-24s worst %6.1f %%   99.9th percentile %6.1f %%%s\n", name, 100.0 * times.worstShare,
                     100.0 * times.percentile999Share, note);
    };
    for (const Engine engine : engines)
        printCallTimes (engineName (engine), measureCallTimes (makeShifter (engine, 2, 1.0293f, 196.0, 64)),
                        engine == Engine::ours ? "   (goal: worst <= 25 %)" : "");
    printCallTimes ("Keltro, work not spread", measureCallTimes (std::make_unique<OurShifter> (2, 1.0293f, 196.0, false)),
                    "   (for contrast: a hop's work in one call)");

    std::printf ("\nAccuracy on steady vowels (f0 98 … 349 Hz, formants 700/1220/2600 Hz), mono, 512-sample calls:\n");
    for (const double cents : { 50.0, 300.0 })
    {
        std::printf ("  +%.0f cents (goals: median pitch error < 0.5 cents, envelope within %.0f dB)\n", cents, cents < 100.0 ? 1.0 : 3.0);
        for (const Engine engine : engines)
        {
            const auto accuracy = measureAccuracy (engine, cents);
            std::printf ("    %-24s pitch error median %6.3f cents, worst %6.3f | envelope 300-3500 Hz: median mean |dev| %5.2f dB, worst partial %5.2f dB\n",
                         engineName (engine), accuracy.medianPitchCents, accuracy.worstPitchCents, accuracy.medianEnvelopeDb,
                         accuracy.worstEnvelopeDb);
        }
    }

    benchmark::Shutdown();
    return 0;
}
