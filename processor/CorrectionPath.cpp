#include "processor/BrivoraAudioProcessor.h"

#include "processor/BufferChannelAccess.h"
#include "processor/PitchUnits.h"

#include <algorithm>
#include <cmath>

// The correction path: after every analysis hop the analysis is turned into a
// smoothed correction in cents, a smoothed gate and a smoothed pitch ratio;
// over the following hops the engine shifts a copy of the audio by that ratio,
// and every channel is crossfaded (equal power) between the dry signal,
// delayed by the engine's latency, and the shifted signal.

namespace
{
// The engine analyses 0.12 s blocks every 0.03 s.
constexpr double engineBlockSeconds = 0.12;
constexpr double engineHopSeconds = 0.03;

// Confidence needed to correct: Precision tracking, Live with a calibrated
// voice profile, Live otherwise.
constexpr float precisionThreshold = 0.84f;
constexpr float calibratedLiveThreshold = 0.70f;
constexpr float liveThreshold = 0.78f;

// One-pole time constants in ms.
constexpr float gateOpenMs = 18.0f;
constexpr float gateCloseMs = 95.0f;
constexpr float releaseMs = 80.0f;
constexpr float fastestCorrectionMs = 14.0f; // "speed" 1 ms would retune audibly hard
constexpr float ratioSmoothingMs = 20.0f;

// The crossfade position moves at most one full swing per 36 ms.
constexpr float crossfadeSeconds = 0.036f;

// A stereo input on a mono output: how fast the level match of the two sides
// follows, and the power (about −100 dBFS) below which it holds its gain.
constexpr float downmixFollowSeconds = 0.05f;
constexpr float downmixSilence = 1.0e-10f;

// A correction is engaged in full from 2 cents with the gate open, and eases in
// below that. The shifted signal takes over from the dry one at a twentieth of
// full engagement (0.1 cent with the gate open), where its pitch is still the
// dry voice's, and hands back only once the gate has all but closed, some
// 220 ms after the voice stopped or lost its pitch: the crossfade acts on audio
// one latency (0.15 s) older than the analysis that decides it, so handing back
// sooner would return the uncorrected voice before the end of its note.
constexpr float centsForFullEngagement = 2.0f;
constexpr float engagementHeard = 0.05f;
constexpr float gateHeard = 0.1f;

// The correction's own lag at vibrato rates (its 14 ms and 20 ms one-pole
// smoothing at about 5 Hz), which the alignment below need not add again.
constexpr double correctionLagSeconds = 0.03;

constexpr float minimumShiftRatio = 0.5f;
constexpr float maximumShiftRatio = 2.0f;
} // namespace

void BrivoraAudioProcessor::prepareCorrectionPath (int channels)
{
    // The engine's lengths come from the rate as the host's float sees it.
    const auto rate = (double) (float) sampleRate;
    const auto blockLength = (int) (rate * engineBlockSeconds);
    const auto hopLength = (int) (rate * engineHopSeconds);
    pitchShifter.prepare (channels, blockLength, hopLength, true);

    shifterIn.setSize (channels, maxBlockSize); // every use writes all of it first
    // Nothing from before a preparation may sound after it.
    shifterOut.setSize (channels, maxBlockSize, false, false, true);
    shifterOut.clear();

    latencySamples = pitchShifter.delaySamples();
    dryDelay.prepare (channels, latencySamples, maxBlockSize);
    bypassSwitch.prepare (sampleRate, channels, latencySamples, maxBlockSize);
    shiftedShare.assign ((size_t) maxBlockSize, 0.0f);
    downmixPowers = {};
    downmixGain = 0.5f;

    // The engine's ratio acts on audio around its frame centre, half a block
    // plus half a hop back. The analysis describes its window's centre, half a
    // window back, on average half an analysis hop (window / 8) before the
    // hop's end, and the smoothing lags behind that.
    const int engineAge = blockLength / 2 + hopLength / 2;
    const int analysisLength = analysisWindowSizeFor (sampleRate);
    const int analysisHop = juce::jmax (1, analysisLength / 8);
    const int analysisAge = analysisLength / 2 + analysisLength / 16 + (int) std::round (correctionLagSeconds * sampleRate);
    const int alignment = juce::jmax (0, engineAge - analysisAge);
    const int delayHops = (alignment + analysisHop - 1) / analysisHop;
    ratioDecisions.assign ((size_t) delayHops + 1, 1.0f);
    oldestRatioDecision = 0;
    decidedWetTarget = 0.0f;
    decidedFundamentalHint = 0.0f;

    correctionCents = 0.0f;
    shiftRatio = 1.0f;
    wetMix = 0.0f;
    gate = 0.0f;
}

BrivoraAudioProcessor::CorrectionSettings BrivoraAudioProcessor::readCorrectionSettings() const
{
    return { raw.trackingMode.load() > 0.5f, raw.humanize.load() * 0.01f, raw.tolerance.load(),
             raw.amount.load(), raw.speed.load() };
}

float BrivoraAudioProcessor::updateCorrection (int numSamples, const CorrectionSettings& settings)
{
    const auto rate = (float) sampleRate;

    const float threshold = settings.precision ? precisionThreshold
                                               : (profileFrames.load() >= calibratedProfileFrames ? calibratedLiveThreshold
                                                                                                  : liveThreshold);
    const float detected = detectedHz.load();
    const float confidence = pitchConfidence.load();

    float correctionTarget = 0.0f, correctionMs = releaseMs, gateTarget = 0.0f, gateMs = gateCloseMs;

    if (detected > 0.0f && confidence >= threshold)
    {
        const float detectedNote = keltro::midiFromHz (detected);
        const float targetNote = keltro::midiFromHz (targetHz.load());
        const float humanize = settings.humanize;
        // Humanize moves the reference from the instantaneous toward the smoothed
        // pitch, keeping the expression around the note being sung; never wider
        // than that note, for the smoothed pitch may lag (AI Assist after a leap).
        const float expression = juce::jlimit (-sameNoteSemitones, sameNoteSemitones, smoothedMidi - detectedNote);
        const float reference = detectedNote + expression * humanize;
        const float distanceCents = (targetNote - reference) * 100.0f;
        const float beyondTolerance = std::max (std::abs (distanceCents) - settings.tolerance, 0.0f);

        correctionTarget = std::copysign (beyondTolerance * settings.amount * 0.01f, distanceCents);
        correctionMs = (humanize * 8.0f + 1.0f) * settings.speed;
        gateTarget = 1.0f;
        gateMs = gateOpenMs;
    }

    // One-pole coefficient for a time constant in ms over this part.
    const auto k = [numSamples, rate] (float ms) { return 1.0f - std::exp (-(float) numSamples / (rate * ms * 0.001f)); };

    gate += (gateTarget - gate) * k (gateMs);
    correctionCents += (correctionTarget - correctionCents) * k (std::max (correctionMs, fastestCorrectionMs));

    // Small corrections and a half-open gate scale the shift, not the mix: a
    // partial mix of the dry voice and its shifted copy, even a cent apart,
    // beats into a slow tremolo. So the output is the dry voice alone until
    // there is something to correct, then the shifted one alone, and only the
    // crossfade ramp mixes them, at equal pitch. Handing back only when the
    // voice stops keeps a voice that hovers at the tolerance from toggling the
    // crossfade: a mix of the two at equal pitch swells by up to 3 dB.
    const float engagement = juce::jlimit (0.0f, 1.0f, std::abs (correctionCents) / centsForFullEngagement) * gate;
    shiftRatio += (keltro::ratioFromCents (correctionCents * engagement) - shiftRatio) * k (ratioSmoothingMs);
    // Which of the two is heard now: the side of its middle the crossfade is on.
    const bool shiftedHeard = wetMix > 0.5f ? gate >= gateHeard : engagement >= engagementHeard;
    return shiftedHeard ? 1.0f : 0.0f;
}

void BrivoraAudioProcessor::decideCorrection()
{
    decidedWetTarget = updateCorrection (hopSize, readCorrectionSettings());
    const float detected = detectedHz.load();
    decidedFundamentalHint = detected > 0.0f ? detected / (float) sampleRate : 0.0f;
    ratioDecisions[oldestRatioDecision] = shiftRatio;
    oldestRatioDecision = (oldestRatioDecision + 1) % ratioDecisions.size();
}

float BrivoraAudioProcessor::alignedRatio() const
{
    return ratioDecisions.empty() ? 1.0f : ratioDecisions[oldestRatioDecision];
}

void BrivoraAudioProcessor::applyCorrection (juce::AudioBuffer<float>& buffer, float ratio, float wetTarget)
{
    const int numSamples = buffer.getNumSamples();
    const int channels = juce::jmin (buffer.getNumChannels(), shifterIn.getNumChannels());
    if (channels <= 0)
        return;
    jassert (numSamples <= shifterIn.getNumSamples()); // parts are cut to the prepared size

    const auto rate = (float) sampleRate;

    pitchShifter.setPitchRatio (juce::jlimit (minimumShiftRatio, maximumShiftRatio, ratio));
    pitchShifter.setFormantScale (1.0f, true);
    pitchShifter.setFundamentalHint (decidedFundamentalHint);

    for (int channel = 0; channel < channels; ++channel)
        shifterIn.copyFrom (channel, 0, buffer, channel, 0, numSamples);
    // The engine reads every prepared channel; one the block does not bring
    // would otherwise hand it whatever the memory held, NaN included.
    for (int channel = channels; channel < shifterIn.getNumChannels(); ++channel)
        juce::FloatVectorOperations::clear (shifterIn.getWritePointer (channel), numSamples);

    BufferChannelWriter output (shifterOut);
    pitchShifter.shiftBlock (BufferChannelReader (shifterIn), numSamples, output, numSamples);

    // The engine has read its input: shifterIn now becomes the dry signal,
    // delayed as much as the engine delays the shifted one.
    dryDelay.process (shifterIn.getArrayOfReadPointers(), shifterIn.getArrayOfWritePointers(), channels, numSamples);

    const float wet = juce::jlimit (0.0f, 1.0f, wetTarget);
    const float step = 1.0f / std::max (rate * crossfadeSeconds, 1.0f);

    const auto* const* dry = shifterIn.getArrayOfReadPointers();
    const auto* const* shifted = shifterOut.getArrayOfReadPointers();
    auto* const* out = buffer.getArrayOfWritePointers();

    // The gains change only while the position ramps; reuse them when it rests.
    float angle = -1.0f, dryGain = 1.0f, wetGain = 0.0f;
    float mix = wetMix;

    for (int j = 0; j < numSamples;)
    {
        mix += juce::jlimit (-step, step, wet - mix);
        const float a = mix * juce::MathConstants<float>::halfPi;
        if (a != angle)
        {
            angle = a;
            dryGain = std::cos (a);
            wetGain = std::sin (a);
        }

        // Once the position rests on its target it stays there (each step
        // adds 0), and so do the gains: the rest of the part is one plain mix
        // per channel.
        const int run = mix == wet ? numSamples - j : 1;
        for (int channel = 0; channel < channels; ++channel)
        {
            const float* delayed = dry[channel] + j;
            const float* wetSamples = shifted[channel] + j;
            float* result = out[channel] + j;
            for (int n = 0; n < run; ++n)
                result[n] = dryGain * delayed[n] + wetGain * wetSamples[n];
        }
        std::fill_n (shiftedShare.begin() + j, run, wetGain);
        j += run;
    }

    wetMix = mix;
}

void BrivoraAudioProcessor::mixInputsIntoNarrowerOutput (juce::AudioBuffer<float>& buffer)
{
    if (getTotalNumOutputChannels() != 1 || juce::jmin (getTotalNumInputChannels(), buffer.getNumChannels()) != 2)
        return;

    // One voice, wherever it sits: on one side, on both, or panned between
    // (left = a × right), the sum times max(Pl, Pr) / (max(Pl, Pr) + Clr)
    // carries it at the louder side's level, which is the level it would have
    // on a mono track. The powers and the cross term are smoothed alike, so
    // for one voice their ratio is exact from its first sample; two unrelated
    // signals are summed as they are, and in silence the gain holds.
    const float follow = 1.0f - std::exp (-1.0f / ((float) sampleRate * downmixFollowSeconds));
    float* left = buffer.getWritePointer (0);
    const float* right = buffer.getReadPointer (1);
    for (int j = 0; j < buffer.getNumSamples(); ++j)
    {
        downmixPowers[0] += (left[j] * left[j] - downmixPowers[0]) * follow;
        downmixPowers[1] += (right[j] * right[j] - downmixPowers[1]) * follow;
        downmixPowers[2] += (left[j] * right[j] - downmixPowers[2]) * follow;
        const float louder = std::max (downmixPowers[0], downmixPowers[1]);
        if (louder > downmixSilence)
            downmixGain = louder / (louder + juce::jlimit (0.0f, louder, downmixPowers[2]));
        left[j] = downmixGain * (left[j] + right[j]);
    }
}
