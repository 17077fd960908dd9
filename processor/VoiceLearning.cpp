#include "processor/BrivoraAudioProcessor.h"

#include "processor/PitchUnits.h"

#include <cmath>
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
} // namespace

void BrivoraAudioProcessor::learnVoiceFrame (float hz, float confidence)
{
    if (! (rawParameter ("learnVoice") >= 0.5f && confidence >= learningConfidence && hz > 0.0f))
        return;

    const float midi = keltro::midiFromHz (hz);
    const int frames = profileFrames.load();
    const float mean = profilePitchMean.load();
    const float deviation = profilePitchDeviation.load();
    const auto count = (float) (frames + 1);
    const float distance = midi - mean;

    profileFrames.exchange (frames + 1);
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

    if (rawParameter ("learnVoice") > 0.5f && confidence > learningConfidence)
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
