// The whole processor: speed (real-time factor with the correction running,
// and the worst single block at 64 samples) and correction accuracy over a
// set of generated clips, measured with an estimator of the benchmark's own.
// These clips are shaped like the tests' signals; bench/correction_accuracy.py
// measures the correction on realistic voices with an independent tracker.
//
//   processor_benchmark [--speed-only | --accuracy-only]

#include "processor/BrivoraAudioProcessor.h"
#include "tests/support/PitchMeasurement.h"
#include "tests/support/SyntheticVoice.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>

using namespace keltro::test;

namespace
{
using Clock = std::chrono::steady_clock;

// The value is given in the parameter's own units and converted to its 0..1 range before being
// set, so callers can pass 100 for "amount".
void setParameter (BrivoraAudioProcessor& processor, const char* id, float value)
{
    auto* parameter = processor.parameterState.getParameter (id);
    parameter->setValueNotifyingHost (parameter->convertTo0to1 (value));
}

// Scale 0 is Major in C and 2 is Chromatic, as the Clip comments state.
void configureForCorrection (BrivoraAudioProcessor& processor, int scale)
{
    setParameter (processor, "amount", 100.0f);
    setParameter (processor, "speed", 1.0f);
    setParameter (processor, "tolerance", 0.0f);
    setParameter (processor, "scale", (float) scale);
}

// Every channel gets the same copy of the mono voice.
juce::AudioBuffer<float> toBuffer (const std::vector<float>& voice, int channels)
{
    juce::AudioBuffer<float> buffer (channels, (int) voice.size());
    for (int c = 0; c < channels; ++c)
        buffer.copyFrom (c, 0, voice.data(), (int) voice.size());
    return buffer;
}

//==============================================================================
struct SpeedResult
{
    // Seconds of audio measured per second spent in processBlock.
    double realTimeFactor;
    // The slowest block's time as a share of that block's own duration.
    double worstBlockShare;
};

SpeedResult measureSpeed (int channels, int blockSize, double seconds)
{
    const double rate = 44100.0;
    BrivoraAudioProcessor processor;
    juce::AudioProcessor::BusesLayout layout;
    layout.inputBuses.add (juce::AudioChannelSet::canonicalChannelSet (channels));
    layout.outputBuses.add (juce::AudioChannelSet::canonicalChannelSet (channels));
    // The layout is set before prepareToPlay, so preparation sees the channel count.
    processor.setBusesLayout (layout);
    processor.prepareToPlay (rate, blockSize);
    configureForCorrection (processor, 0);

    // A voice 35 cents sharp of A3, so the correction runs the whole time.
    const double sung = hzOfMidi (57) * std::pow (2.0, 35.0 / 1200.0);
    // A constant pitch, so the only movement the correction has to follow is the 35-cent offset.
    auto audio = toBuffer (renderVoice (rate, (int) (seconds * rate), [sung] (double) { return sung; }), channels);

    juce::MidiBuffer midi;
    double total = 0.0, worst = 0.0;
    // Blocks that start before sample 44100 are processed but not timed. With 64-sample blocks,
    // the block at 44096 is excluded and the one at 44160 is counted.
    const int settle = (int) rate; // the first second only warms up
    // Only whole blocks run: 20 s is 882000 samples, and its last 16 samples are dropped with
    // 64-sample blocks.
    for (int start = 0; start + blockSize <= audio.getNumSamples(); start += blockSize)
    {
        // A view into the clip, processed in place, so the clip's audio is overwritten as it goes.
        juce::AudioBuffer<float> block (audio.getArrayOfWritePointers(), channels, start, blockSize);
        const auto before = Clock::now();
        processor.processBlock (block, midi);
        const double elapsed = std::chrono::duration<double> (Clock::now() - before).count();
        if (start >= settle)
        {
            total += elapsed;
            worst = std::max (worst, elapsed);
        }
    }
    const double measuredSeconds = (audio.getNumSamples() - settle) / rate;
    // For example, a worst block of 0.3 ms at 64 samples (1.45 ms of audio) gives 20.7%.
    return { measuredSeconds / total, worst / (blockSize / rate) };
}

void printSpeed()
{
    std::printf ("Whole processor, 44.1 kHz, correction running (goals: mono >= 200x, stereo >= 100x, "
                 "no 64-sample block above 25%% of its duration)\n");
    std::printf ("%-9s %6s %14s %22s\n", "channels", "block", "real time x", "worst block / duration");
    for (const int channels : { 1, 2 })
        for (const int block : { 64, 128, 512 })
        {
            // Each of the six layouts renders and runs its own 20-second clip.
            const auto r = measureSpeed (channels, block, 20.0);
            std::printf ("%-9s %6d %14.1f %21.1f%%\n", channels == 1 ? "mono" : "stereo", block, r.realTimeFactor,
                         100.0 * r.worstBlockShare);
        }
    std::printf ("\n");
}

//==============================================================================
enum class Movement { steady, vibrato, drift, glide };
const char* movementName (Movement m)
{
    switch (m)
    {
        case Movement::steady: return "steady";
        case Movement::vibrato: return "vibrato";
        case Movement::drift: return "drift";
        case Movement::glide: return "glide";
    }
    // Reached only by a value outside the four enumerators.
    return "";
}

struct Clip
{
    int voice;      // "voiceInput" index
    double note;    // the C-major note the clip sings around
    double detune;  // cents
    bool vowel;     // vowel envelope, else a plain harmonic tone
    Movement movement;
    int scale;      // 0 Major (key C), 2 Chromatic
};

struct ClipResult
{
    std::vector<double> errors; // absolute cents from the target note, voiced frames after settling
    // Wall time for all of the clip's blocks, including the settling part.
    double processSeconds;
    double audioSeconds;
};

// Renders a 3-second clip, corrects it in place in mono blocks of 512, then measures the pitch of
// the output frame by frame.
ClipResult runClip (const Clip& clip)
{
    const double rate = 44100.0, seconds = 3.0;
    const double centreHz = hzOfMidi (clip.note) * std::pow (2.0, clip.detune / 1200.0);
    const auto pitch = [&] (double t)
    {
        switch (clip.movement)
        {
            case Movement::steady: return centreHz;
            // Vibrato swings ±25 cents at 5.5 Hz; drift swings ±15 cents at 0.3 Hz.
            case Movement::vibrato: return centreHz * std::pow (2.0, 25.0 * std::sin (2.0 * M_PI * 5.5 * t) / 1200.0);
            case Movement::drift: return centreHz * std::pow (2.0, 15.0 * std::sin (2.0 * M_PI * 0.3 * t) / 1200.0);
            case Movement::glide:
                // Two semitones flat until 0.4 s, rising linearly to the centre by 1.0 s. At 0.7 s
                // it is one semitone flat.
                return centreHz * std::pow (2.0, -2.0 * (1.0 - std::clamp ((t - 0.4) / 0.6, 0.0, 1.0)) / 12.0);
        }
        return centreHz;
    };
    // An empty formant list gives the plain harmonic tone.
    static const std::vector<Formant> noFormants;
    const auto voice = renderVoice (rate, (int) (seconds * rate), pitch, clip.vowel ? vowelA() : noFormants);

    BrivoraAudioProcessor processor;
    juce::AudioProcessor::BusesLayout layout;
    layout.inputBuses.add (juce::AudioChannelSet::mono());
    layout.outputBuses.add (juce::AudioChannelSet::mono());
    processor.setBusesLayout (layout);
    processor.prepareToPlay (rate, 512);
    configureForCorrection (processor, clip.scale);
    setParameter (processor, "voiceInput", (float) clip.voice);

    auto audio = toBuffer (voice, 1);
    juce::MidiBuffer midi;
    const auto before = Clock::now();
    // 132300 samples make 258 whole blocks and a last block of 204 samples.
    for (int start = 0; start < audio.getNumSamples(); start += 512)
    {
        juce::AudioBuffer<float> block (audio.getArrayOfWritePointers(), 1, start, std::min (512, audio.getNumSamples() - start));
        processor.processBlock (block, midi);
    }
    ClipResult result;
    result.processSeconds = std::chrono::duration<double> (Clock::now() - before).count();
    result.audioSeconds = seconds;

    // Frames of the output whose input time lies after the settling second and a half.
    const int latency = processor.getLatencySamples();
    const int window = 2048;
    const double targetHz = hzOfMidi (clip.note);
    // Frames start at 1.5 s and step by 1024 samples, half the 2048 window, until a whole frame
    // plus the latency no longer fits.
    for (int inputStart = (int) (1.5 * rate); inputStart + latency + window <= audio.getNumSamples() ; inputStart += 1024)
    {
        const float* frame = audio.getReadPointer (0) + inputStart + latency;
        // The error is taken against the in-tune note, not the detuned centre, so it is the part
        // of the detune the correction left over.
        const double hz = measurePitchHz (frame, window, rate, targetHz, 120.0, 4);
        result.errors.push_back (std::abs (centsBetween (hz, targetHz)));
    }
    return result;
}

// Takes the nearest rank after rounding. For 20 values at p 0.95, 0.95 × 19 + 0.5 = 18.55, which
// floors to index 18, the 19th smallest.
double percentile (std::vector<double> values, double p)
{
    std::sort (values.begin(), values.end());
    const auto index = (size_t) std::min ((double) values.size() - 1.0, std::floor (p * (double) (values.size() - 1) + 0.5));
    return values[index];
}

void printAccuracy()
{
    // Notes of C major in each voice's range.
    const struct { int voice; double notes[2]; } voices[] = { { 0, { 72, 76 } }, { 1, { 65, 69 } }, { 2, { 57, 60 } }, { 3, { 45, 48 } } };
    // detuneIndex rises with every clip, so the detunes rotate through all clips rather than
    // restarting per table row.
    const double detunes[] = { 20.0, -30.0, 45.0, -25.0 };

    std::vector<double> all, steadyErrors;
    double processSeconds = 0.0, audioSeconds = 0.0;
    std::printf ("Correction accuracy, \"amount\" 100, \"speed\" 1, \"tolerance\" 0, 44.1 kHz mono, blocks of 512\n");
    std::printf ("%-8s %-7s %-9s %-10s %8s %8s %8s %10s\n", "voice", "signal", "movement", "scale", "frames", "median", "p95", "<=10 cents");
    const char* voiceNames[] = { "soprano", "alto", "tenor", "bass" };
    int detuneIndex = 0;
    for (const auto& v : voices)
        for (const bool vowel : { true, false })
            for (const auto movement : { Movement::steady, Movement::vibrato, Movement::drift, Movement::glide })
                for (const int scale : { 0, 2 })
                {
                    std::vector<double> errors;
                    for (const double note : v.notes)
                    {
                        // A vibrato swings 25 cents each way, so its centre stays within 25 cents
                        // of the note: the nearest note is then the same all through.
                        const double detune = movement == Movement::vibrato ? std::copysign (20.0, detunes[detuneIndex % 4])
                                                                            : detunes[detuneIndex % 4];
                        ++detuneIndex;
                        const Clip clip { v.voice, note, detune, vowel, movement, scale };
                        auto r = runClip (clip);
                        errors.insert (errors.end(), r.errors.begin(), r.errors.end());
                        processSeconds += r.processSeconds;
                        audioSeconds += r.audioSeconds;
                    }
                    const auto within = std::count_if (errors.begin(), errors.end(), [] (double e) { return e <= 10.0; });
                    std::printf ("%-8s %-7s %-9s %-10s %8zu %8.2f %8.2f %9.1f%%\n", voiceNames[v.voice], vowel ? "vowel" : "tone",
                                 movementName (movement), scale == 0 ? "C major" : "chromatic", errors.size(),
                                 percentile (errors, 0.5), percentile (errors, 0.95), 100.0 * (double) within / (double) errors.size());
                    all.insert (all.end(), errors.begin(), errors.end());
                    if (movement == Movement::steady)
                        steadyErrors.insert (steadyErrors.end(), errors.begin(), errors.end());
                }

    const auto within = std::count_if (all.begin(), all.end(), [] (double e) { return e <= 10.0; });
    // Gross errors are counted on steady clips only.
    const auto gross = std::count_if (steadyErrors.begin(), steadyErrors.end(), [] (double e) { return e > 50.0; });
    std::printf ("\nall clips: %zu frames, median %.2f cents (goal < 0.7), p95 %.2f cents (goal < 12), "
                 "%.1f%% within 10 cents (goal >= 93%%), %ld gross (> 50 cents) errors on steady notes (goal 0)\n",
                 all.size(), percentile (all, 0.5), percentile (all, 0.95), 100.0 * (double) within / (double) all.size(), (long) gross);
    // Both figures come from runClip's wall times, settling included.
    std::printf ("CPU: %.5f s per second of mono audio (goal <= 0.005), %.0fx real time\n",
                 processSeconds / audioSeconds, audioSeconds / processSeconds);
}
} // namespace

int main (int argc, char** argv)
{
    const juce::ScopedJuceInitialiser_GUI framework;
    // Only the first argument is checked, and any other value runs both parts.
    const bool speed = ! (argc > 1 && std::strcmp (argv[1], "--accuracy-only") == 0);
    const bool accuracy = ! (argc > 1 && std::strcmp (argv[1], "--speed-only") == 0);
    if (speed)
        printSpeed();
    if (accuracy)
        printAccuracy();
    return 0;
}
