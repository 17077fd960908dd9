#include "processor/BrivoraAudioProcessor.h"

#include "processor/PitchUnits.h"
#include "processor/UntrustedText.h"

#include <cmath>
#include <limits>
#include <mutex>
#include <thread>
#include <utility>

// Voice learning and the AI Assist tracker (audio thread), reading a stored
// profile, and the hand-over of whole profiles between the threads (see the
// comment at VoiceProfile in the header).
namespace
{
// Frames below this confidence teach the profile nothing; the bias learns
// only from frames strictly above it.
constexpr float learningConfidence = 0.85f;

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

    auto& profile = learnedProfile;
    const float midi = keltro::midiFromHz (hz);

    // The count saturates, so the divisor below is always 1 or more.
    if (profile.frames < mostLearnedFrames)
        ++profile.frames;
    const auto count = (float) profile.frames;
    const float distance = midi - profile.pitchMean;

    profile.pitchMean += distance / count;
    profile.pitchDeviation += (std::abs (distance) - profile.pitchDeviation) / count;
    profile.confidence += (confidence - profile.confidence) / count;
    profile.lowMidi = juce::jmin (midi, profile.lowMidi);
    profile.highMidi = juce::jmax (midi, profile.highMidi);
    learnedProfileChanged = true;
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
                             + learnedProfile.bias;
    const float predictionError = midi - prediction;
    const float gain = confidence * gainPerConfidence
                       + (learnedProfile.frames < calibratedProfileFrames ? uncalibratedBaseGain : calibratedBaseGain);

    aiCenter = prediction + juce::jlimit (-centreStepLimit, centreStepLimit, predictionError) * gain;
    aiDrift = juce::jlimit (-driftLimit, driftLimit, aiDrift * driftDecay + predictionError * driftInput);

    if (raw.learnVoice.load() > 0.5f && ! learningHeld && confidence > learningConfidence)
    {
        learnedProfile.bias = juce::jlimit (-biasLimit, biasLimit, learnedProfile.bias + predictionError * biasRate);
        learnedProfileChanged = true;
    }

    return aiCenter;
}

//==============================================================================
template <typename Keys>
std::optional<BrivoraAudioProcessor::VoiceProfile> BrivoraAudioProcessor::readStoredVoiceProfile (const juce::ValueTree& stored)
{
    using keltro::readStoredFloatWithin;
    const auto frames = keltro::readStoredIntegerWithin (stored, Keys::frames, 0, mostLearnedFrames);
    const auto low = readStoredFloatWithin (stored, Keys::lowMidi, lowestStoredMidi, highestStoredMidi);
    const auto high = readStoredFloatWithin (stored, Keys::highMidi, lowestStoredMidi, highestStoredMidi);
    const auto confidence = readStoredFloatWithin (stored, Keys::confidence, lowestConfidence, highestConfidence);
    const auto mean = readStoredFloatWithin (stored, Keys::pitchMean, lowestStoredMidi, highestStoredMidi);
    const auto deviation = readStoredFloatWithin (stored, Keys::pitchDeviation, 0.0f, largestStoredDeviation);
    const auto bias = readStoredFloatWithin (stored, Keys::bias, -biasLimit, biasLimit);

    if (! (frames || low || high || confidence || mean || deviation || bias))
        return std::nullopt;

    const VoiceProfile empty;
    return VoiceProfile { frames.value_or (empty.frames),
                          low.value_or (empty.lowMidi),
                          high.value_or (empty.highMidi),
                          confidence.value_or (empty.confidence),
                          mean.value_or (empty.pitchMean),
                          deviation.value_or (empty.pitchDeviation),
                          bias.value_or (empty.bias) };
}

template std::optional<BrivoraAudioProcessor::VoiceProfile>
    BrivoraAudioProcessor::readStoredVoiceProfile<BrivoraAudioProcessor::StateProfileKeys> (const juce::ValueTree&);
template std::optional<BrivoraAudioProcessor::VoiceProfile>
    BrivoraAudioProcessor::readStoredVoiceProfile<BrivoraAudioProcessor::ArtistProfileKeys> (const juce::ValueTree&);

BrivoraAudioProcessor::VoiceProfile BrivoraAudioProcessor::publishedVoiceProfile() const
{
    return { profileFrames.load(),    profileLowMidi.load(),        profileHighMidi.load(), profileConfidence.load(),
             profilePitchMean.load(), profilePitchDeviation.load(), neuralBias.load() };
}

void BrivoraAudioProcessor::publishVoiceProfile (const VoiceProfile& profile)
{
    profileFrames.store (profile.frames);
    profileLowMidi.store (profile.lowMidi);
    profileHighMidi.store (profile.highMidi);
    profileConfidence.store (profile.confidence);
    profilePitchMean.store (profile.pitchMean);
    profilePitchDeviation.store (profile.pitchDeviation);
    neuralBias.store (profile.bias);
}

void BrivoraAudioProcessor::postVoiceProfile (const VoiceProfile& profile)
{
    const std::lock_guard<std::mutex> onePoster (profilePostLock);

    // Raised before profilePublishing is read, as the audio thread raises
    // profilePublishing before it reads this: of a publish and a post that
    // overlap, at least one sees the other (all sequentially consistent).
    profilePosting.store (true);
    while (profilePublishing.load())
        std::this_thread::yield();

    publishVoiceProfile (profile);
    postedProfiles.post (profile);
    profilePosting.store (false);
}

void BrivoraAudioProcessor::publishLearnedProfile()
{
    // The bias step and the frame of one hop go out together, as one store
    // of the seven values.
    if (! std::exchange (learnedProfileChanged, false))
        return;

    profilePublishing.store (true);
    if (! profilePosting.load() && ! postedProfiles.hasNewValue())
        publishVoiceProfile (learnedProfile);
    profilePublishing.store (false);
}

void BrivoraAudioProcessor::applyPendingHandOver()
{
    // A "New Artist" posts its profile before it raises the flag, so the hop
    // that restarts the tracker also takes the empty profile.
    if (trackerResetPending.load() && trackerResetPending.exchange (false))
    {
        aiDeviationState = 0.0f;
        aiConfidenceState = 0.0f;
        aiMixState = 0.0f;
        aiCenter = -1.0f;
        aiDrift = 0.0f;
    }

    postedProfiles.take (learnedProfile);
}

void BrivoraAudioProcessor::resetVoiceProfile()
{
    postVoiceProfile ({});
    profileName.clear();
    trackerResetPending.store (true);
}
