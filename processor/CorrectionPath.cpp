#include "processor/BrivoraAudioProcessor.h"

#include "processor/BufferChannelAccess.h"
#include "processor/PitchUnits.h"

#include <algorithm>
#include <cmath>

// The correction path: for every part of a block (the block cut where analysis
// hops end) the last analysis is turned into a smoothed correction in cents, a
// smoothed gate and a smoothed pitch ratio; the engine shifts a copy of the
// part by that ratio, and every channel is crossfaded (equal power) between
// the dry signal, delayed by the engine's latency, and the shifted signal.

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
constexpr float halfPi = 1.5707964f;

// A bypass switch fades over 5 ms. The two sides are the corrected voice and
// the input, a different pitch at a phase of its own, so in the middle of the
// fade they may cancel. Over 5 ms even two steady signals in exact opposition
// leave no 10 ms stretch of output more than 1.2 dB below the level on either
// side (the fade's power averages 0.53 of it at worst, over half the window);
// a 10 ms fade could lose 2.8 dB. And 5 ms is still no click: the gains start
// and end without a corner, and bend far less than a voice does (measured on
// sampled voices: no second difference above 1.3 times the voice's own).
constexpr float bypassCrossfadeSeconds = 0.005f;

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

/** Sizes a work buffer and clears it: nothing from before a preparation may
    sound after it. */
void resizeCleared (juce::AudioBuffer<float>& buffer, int channels, int samples)
{
    buffer.setSize (channels, samples, false, false, true);
    buffer.clear();
}
} // namespace

void BrivoraAudioProcessor::prepareCorrectionPath (int channels)
{
    // The engine's lengths come from the rate as the host's float sees it.
    const auto rate = (double) (float) sampleRate;
    const auto blockLength = (int) (rate * engineBlockSeconds);
    const auto hopLength = (int) (rate * engineHopSeconds);
    pitchShifter.prepare (channels, blockLength, hopLength, true);

    shifterIn.setSize (channels, maxBlockSize); // every use writes all of it first
    resizeCleared (shifterOut, channels, maxBlockSize);

    latencySamples = pitchShifter.delaySamples();
    resizeCleared (dryDelay, channels, latencySamples + 4 * maxBlockSize);
    resizeCleared (bypassDelay, channels, latencySamples + 4 * maxBlockSize);
    bypassedBlock.setSize (channels, maxBlockSize); // every use overwrites it first
    bypassWritePos = 0;
    bypassMix = -1.0f; // no block yet: the first one starts where its bypass state says

    const int historyReach = latencySamples + maxBlockSize;
    bypassHistory.assign ((size_t) historyReach + 1, 0);
    bypassHistoryBlockStart = 0;
    shiftedShare.assign ((size_t) maxBlockSize, 0.0f);
    downmixPowers = {};
    downmixGain = 0.5f;

    // The engine's ratio acts on audio around its frame centre, half a block
    // plus half a hop back. The analysis describes its window's centre, half a
    // window back, on average half an analysis hop (window / 8) before the
    // block's end, and the smoothing lags behind that.
    const int engineAge = blockLength / 2 + hopLength / 2;
    const int analysisLength = analysisWindowSizeFor (sampleRate);
    const int analysisAge = analysisLength / 2 + analysisLength / 16 + (int) std::round (correctionLagSeconds * sampleRate);
    ratioAlignmentSamples = juce::jmax (0, engineAge - analysisAge);
    ratioHistory.assign ((size_t) (ratioAlignmentSamples + 2 * maxBlockSize + 1), 1.0f);
    ratioHistoryWritePos = 0;

    dryWritePos = 0;
    correctionCents = 0.0f;
    shiftRatio = 1.0f;
    wetMix = 0.0f;
    gate = 0.0f;
}

BrivoraAudioProcessor::CorrectionSettings BrivoraAudioProcessor::readCorrectionSettings() const
{
    return { rawParameter ("trackingMode") > 0.5f, rawParameter ("humanize") * 0.01f, rawParameter ("tolerance"),
             rawParameter ("amount"), rawParameter ("speed") };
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

void BrivoraAudioProcessor::applyCorrection (juce::AudioBuffer<float>& buffer, int partOffset, float ratio, float wetTarget)
{
    const int numSamples = buffer.getNumSamples();
    const int channels = juce::jmin (buffer.getNumChannels(), shifterIn.getNumChannels());
    if (channels <= 0 || numSamples > maxBlockSize)
        return;

    const auto rate = (float) sampleRate;

    // The engine gets the ratio of ratioAlignmentSamples plus one part ago
    // (see the header): the update above smoothed over this whole part, so
    // its value describes the part's middle at best.
    const auto historyLength = ratioHistory.size();
    const auto delay = (size_t) (ratioAlignmentSamples + numSamples);
    const auto alignedRatio = ratioHistory[(ratioHistoryWritePos + historyLength - delay) % historyLength];
    for (auto left = (size_t) numSamples; left > 0;)
    {
        const auto part = std::min (left, historyLength - ratioHistoryWritePos);
        std::fill_n (ratioHistory.begin() + (std::ptrdiff_t) ratioHistoryWritePos, part, ratio);
        ratioHistoryWritePos += part;
        if (ratioHistoryWritePos == historyLength)
            ratioHistoryWritePos = 0;
        left -= part;
    }

    pitchShifter.setPitchRatio (juce::jlimit (minimumShiftRatio, maximumShiftRatio, alignedRatio));
    pitchShifter.setFormantScale (1.0f, true);
    const float detected = detectedHz.load();
    pitchShifter.setFundamentalHint (detected > 0.0f ? detected / rate : 0.0f);

    for (int channel = 0; channel < channels; ++channel)
        shifterIn.copyFrom (channel, 0, buffer, channel, 0, numSamples);
    // The engine reads every prepared channel; one the block does not bring
    // would otherwise hand it whatever the memory held, NaN included.
    for (int channel = channels; channel < shifterIn.getNumChannels(); ++channel)
        juce::FloatVectorOperations::clear (shifterIn.getWritePointer (channel), numSamples);

    BufferChannelWriter output (shifterOut);
    pitchShifter.shiftBlock (BufferChannelReader (shifterIn), numSamples, output, numSamples);

    const float wet = juce::jlimit (0.0f, 1.0f, wetTarget);
    const float step = 1.0f / std::max (rate * crossfadeSeconds, 1.0f);
    const int delayLength = dryDelay.getNumSamples();

    auto* const* dry = dryDelay.getArrayOfWritePointers();
    const auto* const* input = shifterIn.getArrayOfReadPointers();
    const auto* const* shifted = shifterOut.getArrayOfReadPointers();
    auto* const* out = buffer.getArrayOfWritePointers();

    // The gains change only while the position ramps; reuse them when it rests.
    // The position and the write index live in locals here: as members they
    // would go through memory on every sample, the buffers being floats too.
    float angle = -1.0f, dryGain = 1.0f, wetGain = 0.0f;
    float mix = wetMix;
    int writePos = dryWritePos;

    for (int j = 0; j < numSamples;)
    {
        mix += juce::jlimit (-step, step, wet - mix);
        const float a = mix * halfPi;
        if (a != angle)
        {
            angle = a;
            dryGain = std::cos (a);
            wetGain = std::sin (a);
        }

        // Once the position rests on its target it stays there (each step
        // adds 0), and so do the gains: the rest of the block, up to the ends
        // of the delay line, is one plain mix per channel.
        const int run = mix == wet ? std::min ({ numSamples - j, delayLength - writePos,
                                                 delayLength - (writePos >= latencySamples ? writePos - latencySamples
                                                                                           : writePos - latencySamples + delayLength) })
                                   : 1;

        int readPos = writePos - latencySamples;
        if (readPos < 0)
            readPos += delayLength;

        for (int channel = 0; channel < channels; ++channel)
        {
            float* delayed = dry[channel];
            const float* in = input[channel] + j;
            const float* wetSamples = shifted[channel] + j;
            float* result = out[channel] + j;
            for (int n = 0; n < run; ++n)
            {
                delayed[writePos + n] = in[n];
                result[n] = dryGain * delayed[readPos + n] + wetGain * wetSamples[n];
            }
        }
        std::fill_n (shiftedShare.begin() + partOffset + j, run, wetGain);

        j += run;
        writePos += run;
        if (writePos == delayLength)
            writePos = 0;
    }

    wetMix = mix;
    dryWritePos = writePos;
}

bool BrivoraAudioProcessor::delayForBypass (const juce::AudioBuffer<float>& buffer)
{
    const int numSamples = buffer.getNumSamples();
    const int channels = juce::jmin (buffer.getNumChannels(), bypassDelay.getNumChannels());
    if (channels <= 0 || numSamples > maxBlockSize)
        return false;

    const int delayLength = bypassDelay.getNumSamples();
    for (int channel = 0; channel < channels; ++channel)
    {
        float* line = bypassDelay.getWritePointer (channel);
        const float* in = buffer.getReadPointer (channel);
        float* delayed = bypassedBlock.getWritePointer (channel);
        int writePos = bypassWritePos;
        int readPos = writePos - latencySamples;
        if (readPos < 0)
            readPos += delayLength;

        // Written before read, sample by sample, so a block longer than the
        // latency reads its own earlier samples.
        for (int j = 0; j < numSamples; ++j)
        {
            line[writePos] = in[j];
            delayed[j] = line[readPos];
            if (++writePos == delayLength)
                writePos = 0;
            if (++readPos == delayLength)
                readPos = 0;
        }
    }

    bypassWritePos = (bypassWritePos + numSamples) % delayLength;
    return true;
}

void BrivoraAudioProcessor::recordBypassState (bool bypassed, int numSamples)
{
    const size_t length = bypassHistory.size();
    const auto state = (std::uint8_t) (bypassed ? 1 : 0);
    if (bypassMix < 0.0f)
    {
        // The first block after preparation: as if it had always been so.
        std::fill (bypassHistory.begin(), bypassHistory.end(), state);
        bypassMix = bypassed ? 1.0f : 0.0f;
    }
    const size_t beforeWrap = std::min ((size_t) numSamples, length - bypassHistoryBlockStart);
    std::fill_n (bypassHistory.begin() + (std::ptrdiff_t) bypassHistoryBlockStart, beforeWrap, state);
    std::fill_n (bypassHistory.begin(), (size_t) numSamples - beforeWrap, state);
}

void BrivoraAudioProcessor::finishBypassBlock (int numSamples)
{
    bypassHistoryBlockStart = (bypassHistoryBlockStart + (size_t) numSamples) % bypassHistory.size();
}

bool BrivoraAudioProcessor::bypassedAt (int offset, int delay) const
{
    const size_t length = bypassHistory.size();
    jassert (length > 0 && delay >= 0 && (size_t) delay < length);
    return bypassHistory[(bypassHistoryBlockStart + (size_t) offset + length - (size_t) delay) % length] != 0;
}

bool BrivoraAudioProcessor::outputStatesAllAre (bool bypassed, int numSamples) const
{
    // The states one latency back, in at most two runs of the ring.
    const size_t length = bypassHistory.size();
    const size_t first = (bypassHistoryBlockStart + length - (size_t) latencySamples) % length;
    const size_t beforeWrap = std::min ((size_t) numSamples, length - first);
    const auto differs = [state = (std::uint8_t) (bypassed ? 1 : 0)] (std::uint8_t s) { return s != state; };
    const auto start = bypassHistory.begin();
    return std::none_of (start + (std::ptrdiff_t) first, start + (std::ptrdiff_t) (first + beforeWrap), differs)
           && std::none_of (start, start + (std::ptrdiff_t) ((size_t) numSamples - beforeWrap), differs);
}

bool BrivoraAudioProcessor::restsBypassed (int numSamples) const
{
    return bypassMix == 1.0f && outputStatesAllAre (true, numSamples);
}

void BrivoraAudioProcessor::mixBypassed (juce::AudioBuffer<float>& buffer)
{
    const int numSamples = buffer.getNumSamples();
    const int delayedChannels = juce::jmin (bypassedBlock.getNumChannels(), getTotalNumInputChannels());
    if (delayedChannels <= 0)
        return;

    const float step = 1.0f / std::max ((float) sampleRate * bypassCrossfadeSeconds, 1.0f);
    auto* const* out = buffer.getArrayOfWritePointers();
    const auto* const* delayed = bypassedBlock.getArrayOfReadPointers();
    const int numChannels = buffer.getNumChannels();

    // Most blocks neither fade nor meet a switch: the output stays processed,
    // or is the delayed input throughout.
    if (bypassMix == 0.0f && outputStatesAllAre (false, numSamples))
        return;
    if (restsBypassed (numSamples))
    {
        for (int channel = 0; channel < numChannels; ++channel)
            buffer.copyFrom (channel, 0, bypassedBlock, channel < delayedChannels ? channel : 0, 0, numSamples);
        return;
    }

    float mix = bypassMix;
    for (int j = 0; j < numSamples; ++j)
    {
        const float target = bypassedAt (j, latencySamples) ? 1.0f : 0.0f;
        mix = std::abs (target - mix) <= step ? target : mix + std::copysign (step, target - mix);
        if (mix == 0.0f)
            continue;
        if (mix == 1.0f)
        {
            for (int channel = 0; channel < numChannels; ++channel)
                out[channel][j] = delayed[channel < delayedChannels ? channel : 0][j];
            continue;
        }

        // An equal-power pair whose angle eases in and out (a raised cosine),
        // so neither gain turns a corner at either end of the fade. The
        // processed side's corrected-path dry signal adds to the input in
        // phase, its shifted voice at a phase of its own: the input's gain
        // keeps the sum's power whatever their shares (s² + c² = 1), and is
        // the plain complement of the processed gain when nothing is shifted.
        const float angle = halfPi * (0.5f - 0.5f * std::cos (mix * juce::MathConstants<float>::pi));
        const float processedGain = std::cos (angle);
        const float s = shiftedShare[(size_t) j];
        const float c = std::sqrt (std::max (0.0f, 1.0f - s * s));
        const float inputGain = std::sqrt (std::max (0.0f, 1.0f - processedGain * processedGain * s * s)) - processedGain * c;
        for (int channel = 0; channel < numChannels; ++channel)
        {
            const float bypassed = delayed[channel < delayedChannels ? channel : 0][j];
            out[channel][j] = processedGain * out[channel][j] + inputGain * bypassed;
        }
    }
    bypassMix = mix;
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
