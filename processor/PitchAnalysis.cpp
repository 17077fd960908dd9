#include "processor/BrivoraAudioProcessor.h"

#include "processor/PitchUnits.h"
#include "processor/VoiceRanges.h"
#include "processor/YinDifference.h"

#include <algorithm>
#include <cmath>

// Pitch analysis (audio thread): a YIN detector over the last windowSize
// samples of the filtered mono signal, decimated by two, run every hopSize
// samples, with a zero-crossing voicing measure, an octave-jump guard, the
// optional AI Assist tracker and a slow smoother.
namespace
{
// Below this window rms (about −50 dBFS) the frame counts as silence.
constexpr float levelGateRms = 0.003f;

// YIN's absolute threshold for the first dip, and the largest global minimum
// of the normalised difference that still counts as periodic.
constexpr float dipThreshold = 0.15f;
constexpr float unvoicedThreshold = 0.22f;

// Zero-crossing voicing: full at a crossing rate of 0.13 or less, none at
// 0.23 or more; frames below voicing 0.2 are unvoiced.
constexpr float voicingCrossingRate = 0.23f;
constexpr float voicingCrossingSpan = 0.1f;
constexpr float minimumVoicing = 0.2f;

// Octave-jump guard: a jump of more than 5.5 semitones needs confidence 0.93,
// or a second frame within 0.45 semitones of the first.
constexpr float jumpSemitones = 5.5f;
constexpr float trustedJumpConfidence = 0.93f;
constexpr float jumpConfirmSemitones = 0.45f;
constexpr int jumpConfirmations = 2;

// One-pole smoothing of the pitch per hop (about 13 hops to 63 %). It
// describes the note being sung, so a jump to another note restarts it.
constexpr float smoothing = 0.075f;

// Σ x[k]² in eight interleaved partial sums, so the loop vectorises; equal to
// the sequential sum up to float rounding.
float sumOfSquaresOf (const float* x, int count)
{
    constexpr int lanes = 8;
    float partial[lanes] = {};
    int k = 0;
    for (; k + lanes <= count; k += lanes)
        for (int lane = 0; lane < lanes; ++lane)
            partial[lane] += x[k + lane] * x[k + lane];
    float sum = 0.0f;
    for (; k < count; ++k)
        sum += x[k] * x[k];
    for (const float p : partial)
        sum += p;
    return sum;
}

} // namespace

bool BrivoraAudioProcessor::feedAnalysis (const juce::AudioBuffer<float>& part)
{
    const int numChannels = part.getNumChannels();
    const int ringLength = analysisRing.getNumSamples();
    const int numSamples = part.getNumSamples();
    jassert (numSamples <= hopSize - hopCounter);
    if (numChannels <= 0 || ringLength <= 0)
        return false;

    // The write pointer marks the ring as holding signal.
    float* ring = analysisRing.getWritePointer (0);
    const float* const* channels = part.getArrayOfReadPointers();
    const auto divisor = (float) numChannels;

    // The filter states live in locals meanwhile: as members they would go
    // through memory on every sample, the ring writes being floats too.
    float previousIn = dcPrevIn, previousOut = dcPrevOut, lowpass = lowpassState;
    int writePos = ringWritePos;

    for (int i = 0; i < numSamples; ++i)
    {
        float sum = 0.0f;
        for (int channel = 0; channel < numChannels; ++channel)
            sum += channels[channel][i];
        const float x = sum / divisor;

        const float y = dcCoeff * previousOut + (x - previousIn);
        previousOut = y;
        previousIn = x;
        lowpass = lowpass + (y - lowpass) * lowpassCoeff;

        ring[writePos] = lowpass;
        if (++writePos >= ringLength)
            writePos = 0;
    }

    dcPrevIn = previousIn;
    dcPrevOut = previousOut;
    lowpassState = lowpass;
    ringWritePos = writePos;

    hopCounter += numSamples;
    if (hopCounter < hopSize)
        return false;
    hopCounter = 0;
    return true;
}

void BrivoraAudioProcessor::analyse()
{
    // A profile handed over by a restore, a load or "New Artist" (and the
    // tracker restart of the latter) is taken here, before this hop can learn
    // or run the tracker.
    applyPendingHandOver();

    const int n = windowSize;
    const int half = n / 2;
    const int ringLength = analysisRing.getNumSamples();
    jassert (ringLength >= n && (int) analysisWindow.size() >= n && (int) cmnd.size() >= half + 2);
    if (ringLength < n || (int) analysisWindow.size() < n || (int) cmnd.size() < half + 2)
        return;

    // The last n ring samples, oldest first, in one contiguous block (the
    // window wraps around the ring at most once), so the loops below vectorise.
    float* x = analysisWindow.data();
    const float* ring = analysisRing.getReadPointer (0);
    const int start = (ringWritePos - n + ringLength) % ringLength;
    const int firstPart = juce::jmin (n, ringLength - start);
    std::copy (ring + start, ring + start + firstPart, x);
    std::copy (ring, ring + (n - firstPart), x + firstPart);

    const float sumOfSquares = sumOfSquaresOf (x, n);
    int zeroCrossings = 0;
    for (int k = 1; k < n; ++k)
        zeroCrossings += (x[k] >= 0.0f) != (x[k - 1] >= 0.0f) ? 1 : 0;

    const float rms = std::sqrt (sumOfSquares / (float) n);
    if (rms < levelGateRms)
    {
        pitchConfidence.exchange (0.0f);
        detectedHz.exchange (0.0f);
        targetHz.exchange (0.0f);
        return;
    }

    // Lags are in decimated samples, so one lag is two input samples.
    const float nyquist = (float) sampleRate * 0.5f;
    const int voice = juce::jlimit (0, (int) voiceRangeCount - 1, (int) raw.voiceInput.load());
    const auto& range = voiceRanges[voice];
    const auto lags = keltro::yinLagRange (nyquist, range.minHz, range.maxHz, half);
    const int minLag = lags.minLag;
    const int maxLag = lags.maxLag;

    // Decimation by two, in place: entry j is read from 2j before it is
    // overwritten. Four entries are read before any of them is written, so
    // the compiler can move them with vector loads and shuffles.
    int decimated = 0;
    for (; decimated + 4 <= half; decimated += 4)
    {
        const int j = decimated;
        const float a = x[2 * j], b = x[2 * j + 2], c = x[2 * j + 4], d = x[2 * j + 6];
        x[j] = a;
        x[j + 1] = b;
        x[j + 2] = c;
        x[j + 3] = d;
    }
    for (; decimated < half; ++decimated)
        x[decimated] = x[2 * decimated];
    const auto minimum = yinDifference.cumulativeMeanNormalisedDifference (x, half, minLag, maxLag, cmnd.data());
    const bool hasMinimum = minimum.lag > 0;

    const float crossingRate = (float) zeroCrossings / (float) juce::jmax (n - 1, 1);
    const float voicing = juce::jlimit (0.0f, 1.0f, (voicingCrossingRate - crossingRate) / voicingCrossingSpan);

    if (! hasMinimum || minimum.value > unvoicedThreshold || voicing < minimumVoicing)
    {
        pitchConfidence.exchange (hasMinimum ? juce::jmax (1.0f - minimum.value, 0.0f) * voicing : 0.0f);
        detectedHz.exchange (0.0f);
        targetHz.exchange (0.0f);
        return;
    }

    // YIN's absolute threshold: the first dip below it, else the global minimum.
    int lag = minimum.lag;
    float lagValue = minimum.value;
    for (int tau = minLag + 1; tau < maxLag - 1; ++tau)
    {
        if (cmnd[(size_t) tau] < dipThreshold && cmnd[(size_t) tau] <= cmnd[(size_t) tau - 1]
            && cmnd[(size_t) tau] < cmnd[(size_t) tau + 1])
        {
            lag = tau;
            lagValue = cmnd[(size_t) tau];
            break;
        }
    }

    // Parabolic refinement; none at the top of the range, where the upper
    // neighbour was not computed in this hop (see keltro::parabolicLagShift).
    const float shift = keltro::parabolicLagShift (cmnd.data(), lag, maxLag);
    const float frequency = nyquist / ((float) lag + shift);

    const float confidence = juce::jlimit (0.0f, 1.0f, (1.0f - lagValue) * voicing);
    const float rawMidi = keltro::midiFromHz (frequency);

    float guarded = rawMidi;
    if (lastMidi >= 0.0f && std::abs (rawMidi - lastMidi) > jumpSemitones && confidence < trustedJumpConfidence)
    {
        if (std::abs (rawMidi - jumpCandidate) < jumpConfirmSemitones)
        {
            if (++jumpCount >= jumpConfirmations)
            {
                jumpCount = 0;
                jumpCandidate = -1.0f;
                guarded = rawMidi;
            }
            else
            {
                guarded = lastMidi;
            }
        }
        else
        {
            jumpCandidate = rawMidi;
            jumpCount = 1;
            guarded = lastMidi;
        }
    }
    else
    {
        jumpCount = 0;
        jumpCandidate = -1.0f;
    }
    lastMidi = guarded;

    const bool assist = raw.aiAssist.load() > 0.5f && hostRecording.load();
    const float tracked = assist ? aiPredict (guarded, confidence) : guarded;

    // Humanize corrects toward the smoothed pitch; without the restart it would
    // describe the note before a leap or a pause, or drag a detector slip along.
    const bool anotherNote = smoothedMidi < 0.0f || std::abs (tracked - smoothedMidi) > sameNoteSemitones;
    smoothedMidi = anotherNote ? tracked : smoothedMidi + (tracked - smoothedMidi) * smoothing;

    // The target is the note sung in this frame (steadied by AI Assist when it
    // runs), not the smoothed pitch's: that lags a dozen hops and would walk
    // through every note between the last one and this. The correction moves
    // the guarded pitch to it, so an octave slip of the detector is corrected
    // by the same cents as the true pitch.
    pitchConfidence.exchange (confidence);
    detectedHz.exchange (keltro::hzFromMidi (guarded));
    targetHz.exchange (snapToScale (keltro::hzFromMidi (tracked), keltro::hzFromMidi (guarded)));

    // The profile learns what was sung in this frame, also when the guard
    // held the published pitch back.
    learnVoiceFrame (frequency, confidence);
    publishLearnedProfile();
}
