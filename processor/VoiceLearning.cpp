#include "processor/BrivoraAudioProcessor.h"

#include "processor/PitchUnits.h"
#include "processor/UntrustedText.h"

#include <cmath>
#include <limits>
#include <thread>

// Voice learning and the AI Assist tracker (audio thread), and the "New
// Artist" reset with its hand-over (see the comment at trackerResetPending).
namespace
{
// Frames below this confidence teach the profile nothing; the bias learns
// only from frames strictly above it.
constexpr float learningConfidence = 0.85f;

// Empty profile values: no lowest note yet (127) and no highest (0).
constexpr float emptyLowMidi = 127.0f;
constexpr float emptyHighMidi = 0.0f;

// AI Assist: fixed weights of the three recurrent states.
constexpr float errorLimit = 2.0f;
constexpr float deviationRecurrence = 0.72f, deviationInput = 0.34f;
constexpr float confidenceDrift = 0.22f, confidenceRecurrence = 0.81f, confidenceInput = 0.15f;
constexpr float mixRecurrence = 0.66f, mixDeviation = 0.2f, mixConfidence = 0.12f;
constexpr float deviationOutput = 0.055f, mixOutput = 0.025f;

// AI Assist: centre update per hop, at most 0.85 semitone times the gain.
constexpr float centreStepLimit = 0.85f;
constexpr float gainPerConfidence = 0.24f;
constexpr float uncalibratedBaseGain = 0.14f, calibratedBaseGain = 0.09f;

// AI Assist: drift decays by 0.88 per hop and stays within ±0.2 semitone.
constexpr float driftDecay = 0.88f, driftInput = 0.075f, driftLimit = 0.2f;

// Learned bias: a slow step per confident frame, kept within ±0.12 semitone.
constexpr float biasRate = 0.00035f, biasLimit = 0.12f;

// The learned frame count stops here instead of overflowing.
constexpr int mostLearnedFrames = std::numeric_limits<int>::max();

// What learning can produce, and so all that a stored profile may hold. Every
// learned pitch comes from the detector's voice ranges (70 to 1200 Hz, about
// MIDI 37 to 87) and the empty profile's lowest and highest notes are 127 and
// 0, so the lowest, highest and mean pitch stay within the MIDI notes 0..127.
// The deviation is a running mean of distances between two such pitches (the
// first frame's measured from the empty mean 0), so it stays within 0..127 as
// well, and the confidence is a running mean of confidences within 0..1. The
// pitch bounds are the MIDI range rather than the voice ranges so that a
// profile learned with wider ranges still loads; the bias is the one value
// that reaches the audio, and it is held to its own learning limit.
constexpr float lowestStoredMidi = 0.0f, highestStoredMidi = 127.0f;
constexpr float largestStoredDeviation = highestStoredMidi - lowestStoredMidi;
constexpr float lowestConfidence = 0.0f, highestConfidence = 1.0f;
} // namespace

void BrivoraAudioProcessor::learnVoiceFrame (float hz, float confidence)
{
    if (! (raw.learnVoice.load() >= 0.5f && ! learningHeld && confidence >= learningConfidence && hz > 0.0f))
        return;

    const float midi = keltro::midiFromHz (hz);
    const int frames = profileFrames.load();
    const float mean = profilePitchMean.load();
    const float deviation = profilePitchDeviation.load();

    // A count that is somehow negative starts again from the empty profile's,
    // and the count saturates, so the divisor below is always 1 or more.
    const int learnedFrames = frames < 0 ? 1 : (frames < mostLearnedFrames ? frames + 1 : frames);
    const auto count = (float) learnedFrames;
    const float distance = midi - mean;

    // A profile that the message thread loaded, restored or reset since the
    // loads above wins: this frame is dropped rather than counted on top of
    // the old profile's count, which would, for one, turn a calibrated profile
    // just loaded back into an uncalibrated one.
    int expectedFrames = frames;
    if (! profileFrames.compare_exchange_strong (expectedFrames, learnedFrames))
        return;

    profilePitchMean.exchange (mean + distance / count);
    profilePitchDeviation.exchange (deviation + (std::abs (distance) - deviation) / count);
    const float meanConfidence = profileConfidence.load();
    profileConfidence.exchange (meanConfidence + (confidence - meanConfidence) / count);
    profileLowMidi.exchange (juce::jmin (midi, profileLowMidi.load()));
    profileHighMidi.exchange (juce::jmax (midi, profileHighMidi.load()));
}

float BrivoraAudioProcessor::aiPredict (float midi, float confidence)
{
    if (aiCenter < 0.0f)
    {
        aiCenter = midi;
        aiDrift = 0.0f;
        return midi;
    }

    const float error = juce::jlimit (-errorLimit, errorLimit, midi - aiCenter);
    aiDeviationState = std::tanh (aiDeviationState * deviationRecurrence + error * deviationInput);
    aiConfidenceState = std::tanh (aiDrift * confidenceDrift + aiConfidenceState * confidenceRecurrence
                                   + confidence * confidenceInput);
    aiMixState = std::tanh (aiMixState * mixRecurrence + aiDeviationState * mixDeviation
                            - aiConfidenceState * mixConfidence);

    const float prediction = aiDrift + aiCenter + aiDeviationState * deviationOutput + aiMixState * mixOutput
                             + neuralBias.load();
    const float predictionError = midi - prediction;
    const float gain = confidence * gainPerConfidence
                       + (profileFrames.load() < calibratedProfileFrames ? uncalibratedBaseGain : calibratedBaseGain);

    aiCenter = prediction + juce::jlimit (-centreStepLimit, centreStepLimit, predictionError) * gain;
    aiDrift = juce::jlimit (-driftLimit, driftLimit, aiDrift * driftDecay + predictionError * driftInput);

    if (raw.learnVoice.load() > 0.5f && ! learningHeld && confidence > learningConfidence)
        neuralBias.exchange (juce::jlimit (-biasLimit, biasLimit, neuralBias.load() + predictionError * biasRate));

    return aiCenter;
}

//==============================================================================
namespace
{
void storeEmptyProfile (std::atomic<int>& frames, std::atomic<float>& low, std::atomic<float>& high,
                        std::atomic<float>& confidence, std::atomic<float>& mean, std::atomic<float>& deviation,
                        std::atomic<float>& bias)
{
    frames.exchange (0);
    low.exchange (emptyLowMidi);
    high.exchange (emptyHighMidi);
    confidence.exchange (0.0f);
    mean.exchange (0.0f);
    deviation.exchange (0.0f);
    bias.exchange (0.0f);
}
} // namespace

void BrivoraAudioProcessor::restoreVoiceProfile (const juce::ValueTree& stored, const StoredProfileKeys& keys)
{
    using keltro::readStoredFloatWithin;
    profileFrames.exchange (keltro::readStoredIntegerWithin (stored, keys.frames, 0, 0, mostLearnedFrames));
    profileLowMidi.exchange (readStoredFloatWithin (stored, keys.lowMidi, emptyLowMidi, lowestStoredMidi, highestStoredMidi));
    profileHighMidi.exchange (readStoredFloatWithin (stored, keys.highMidi, emptyHighMidi, lowestStoredMidi, highestStoredMidi));
    profileConfidence.exchange (readStoredFloatWithin (stored, keys.confidence, 0.0f, lowestConfidence, highestConfidence));
    profilePitchMean.exchange (readStoredFloatWithin (stored, keys.pitchMean, 0.0f, lowestStoredMidi, highestStoredMidi));
    profilePitchDeviation.exchange (readStoredFloatWithin (stored, keys.pitchDeviation, 0.0f, 0.0f, largestStoredDeviation));
    neuralBias.exchange (readStoredFloatWithin (stored, keys.bias, 0.0f, -biasLimit, biasLimit));
}

void BrivoraAudioProcessor::resetVoiceProfile()
{
    storeEmptyProfile (profileFrames, profileLowMidi, profileHighMidi, profileConfidence, profilePitchMean,
                       profilePitchDeviation, neuralBias);
    profileName.clear();

    // Raised after the stores: a learning step that began before the audio
    // thread sees the request is followed by its re-store of the empty profile.
    trackerResetPending.exchange (true);
    profileResetState.exchange (profileResetRequested);
}

void BrivoraAudioProcessor::applyPendingTrackerReset()
{
    if (trackerResetPending.load() && trackerResetPending.exchange (false))
    {
        aiDeviationState = 0.0f;
        aiConfidenceState = 0.0f;
        aiMixState = 0.0f;
        aiCenter = -1.0f;
        aiDrift = 0.0f;
    }

    int expected = profileResetRequested;
    if (profileResetState.load() == profileResetRequested
        && profileResetState.compare_exchange_strong (expected, profileResetApplying))
    {
        storeEmptyProfile (profileFrames, profileLowMidi, profileHighMidi, profileConfidence, profilePitchMean,
                           profilePitchDeviation, neuralBias);
        // A reset requested while these stores ran stays requested for the next hop.
        expected = profileResetApplying;
        profileResetState.compare_exchange_strong (expected, profileResetIdle);
    }
}

void BrivoraAudioProcessor::discardPendingProfileReset()
{
    for (;;)
    {
        int state = profileResetRequested;
        if (profileResetState.compare_exchange_strong (state, profileResetIdle) || state == profileResetIdle)
            return;

        // The audio thread is storing the empty profile (seven stores); the
        // caller's profile must come after them.
        std::this_thread::yield();
    }
}
