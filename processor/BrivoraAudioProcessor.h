#pragma once

#include "engine/PhaseVocoderShifter.h"
#include "processor/BypassSwitch.h"
#include "processor/DelayLine.h"
#include "processor/LatestValueMailbox.h"
#include "processor/YinDifference.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <array>
#include <atomic>
#include <cstdint>
#include <mutex>
#include <optional>
#include <vector>

// Tests specialise this (one tag per test file) to reach the audio-thread state.
template <typename Tag>
struct ProcessorInternals;

// The pitch-correction processor: the one object that both deliverables create.
//
// Threads:
//  - audio thread: processBlock and everything it calls (analysis, learning,
//    correction, engine). Allocates nothing and takes no lock of ours, for
//    blocks of any length: one longer than prepared for runs in parts of the
//    prepared size.
//  - message thread: the editor, presets, artist profiles, status texts,
//    triggerAudition, armMidiLearn, resetVoiceProfile.
//  - host's choice: prepareToPlay / releaseResources (never during a block),
//    getStateInformation / setStateInformation (possibly during blocks).
//
// Values that cross threads are atomics, written with sequentially consistent
// stores or exchanges, or whole voice profiles in their mailbox (see there).
// Everything else belongs to the audio thread; prepare resets it while no
// block runs.
//
// Units: frequencies in Hz, pitches in MIDI note numbers (69 = A4 = 440 Hz,
// fractional where smoothed), corrections in cents, times in ms, gains in dB.
class BrivoraAudioProcessor : public juce::AudioProcessor
{
public:
    BrivoraAudioProcessor();
    ~BrivoraAudioProcessor() override;

    //==============================================================================
    // Identity and fixed answers.
    const juce::String getName() const override;
    void prepareToPlay (double newSampleRate, int samplesPerBlock) override;
    void releaseResources() override;
    void processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midiMessages) override;
    using juce::AudioProcessor::processBlock;

    /** The host's own bypass (the VST3 wrapper's "Bypass"): the same as the
        "bypass" parameter (see BypassSwitch). MIDI is still learnt and mapped. */
    void processBlockBypassed (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midiMessages) override;
    using juce::AudioProcessor::processBlockBypassed;

    double getTailLengthSeconds() const override;
    bool acceptsMidi() const override;
    bool producesMidi() const override;

    juce::AudioProcessorEditor* createEditor() override;
    bool hasEditor() const override;

    int getNumPrograms() override;
    int getCurrentProgram() override;
    void setCurrentProgram (int index) override;
    const juce::String getProgramName (int index) override;
    void changeProgramName (int index, const juce::String& newName) override;

    void getStateInformation (juce::MemoryBlock& destData) override;
    void setStateInformation (const void* data, int sizeInBytes) override;

    bool isBusesLayoutSupported (const BusesLayout& layouts) const override;

    /** The 14 parameters in host order. */
    static juce::AudioProcessorValueTreeState::ParameterLayout createParameterLayout();

    //==============================================================================
    // Message-thread operations.

    /** Starts a 0.48 s reference tone of the MIDI note (clamped to 0..127) on
        every output channel. A trigger while a tone plays restarts its length. */
    void triggerAudition (int note);

    /** While "midiLearn" is on, arms the knob slot (clamped to 0..5) so the next
        MIDI control change is learnt for it. */
    void armMidiLearn (int slot);

    /** IDs of the six MIDI-learnable knob parameters; the index is the slot. */
    static const std::array<const char*, 6> midiLearnParameterIds;

    /** "New Artist": empties the voice profile and the learned bias at once and
        has the audio thread restart the AI Assist tracker before its next use. */
    void resetVoiceProfile();

    /** Artist profiles, message thread only; each file operation blocks.
        Save, load and delete take the name through sanitiseProfileName, which
        gives any name it returns back unchanged; the list offers only such
        names, each naming exactly its own file. A failed save leaves the file
        it would have replaced as it was; a save also removes what interrupted
        saves left behind (temporary files older than a minute). A load is
        refused, changing nothing, unless the file holds at least one usable
        profile value (the voice alone is not a profile). */
    bool saveArtistProfile (const juce::String& name);
    bool loadArtistProfile (const juce::String& name);
    bool deleteArtistProfile (const juce::String& name);
    juce::StringArray getArtistProfileNames() const;
    static juce::String sanitiseProfileName (const juce::String& name);
    static juce::File getArtistProfileDirectory();

    /** Applies factory preset 0..9; any other index does nothing. */
    void applyFactoryPreset (int index);
    static const juce::StringArray& getFactoryPresetNames();

    juce::String voiceProfileStatusText() const;
    juce::String engineStatusText() const;

    /** A voice profile with at least this many learned frames counts as
        calibrated: it lowers Live tracking's confidence threshold, slows the
        AI Assist tracker, may be saved and reads "CALIBRATED". */
    static constexpr int calibratedProfileFrames = 80;

    //==============================================================================
    // Members, in declaration order. The editor reads the published values and
    // the profile atomics directly; audio-thread state is private.

    juce::AudioProcessorValueTreeState parameterState;

private:
    // The framework's atomic raw value of each parameter, in its own units,
    // looked up once: the audio thread reads them without a search by name.
    struct RawParameters
    {
        explicit RawParameters (juce::AudioProcessorValueTreeState& parameters) : state (parameters) {}
        const std::atomic<float>& of (const char* id) const;

        juce::AudioProcessorValueTreeState& state; // first: the members below look their values up in it
        const std::atomic<float>& bypass { of ("bypass") };
        const std::atomic<float>& learnVoice { of ("learnVoice") };
        const std::atomic<float>& midiLearn { of ("midiLearn") };
        const std::atomic<float>& aiAssist { of ("aiAssist") };
        const std::atomic<float>& trackingMode { of ("trackingMode") };
        const std::atomic<float>& voiceInput { of ("voiceInput") };
        const std::atomic<float>& amount { of ("amount") };
        const std::atomic<float>& speed { of ("speed") };
        const std::atomic<float>& tolerance { of ("tolerance") };
        const std::atomic<float>& humanize { of ("humanize") };
        const std::atomic<float>& inputGain { of ("inputGain") };
        const std::atomic<float>& outputGain { of ("outputGain") };
        const std::atomic<float>& key { of ("key") };
        const std::atomic<float>& scale { of ("scale") };
    };
    const RawParameters raw;

    // The parameters MIDI learn drives, by slot (midiLearnParameterIds).
    std::array<juce::RangedAudioParameter*, 6> midiLearnParameters;

public:
    double sampleRate = 44100.0;
    std::atomic<float> detectedHz { 0.0f };
    std::atomic<float> targetHz { 0.0f };
    std::atomic<float> pitchConfidence { 0.0f };
    // Written by the audio thread every block, read by the editor; atomic so
    // the read is well defined, ordered with nothing else.
    std::atomic<bool> hostRecording { false };
    std::atomic<int> auditionNote { -1 };
    std::atomic<int> auditionSamplesLeft { 0 };

private:
    double auditionPhase = 0.0;
    PhaseVocoderShifter pitchShifter;
    juce::AudioBuffer<float> shifterIn;
    juce::AudioBuffer<float> shifterOut;
    DelayLine dryDelay;
    int maxBlockSize = 0;
    int latencySamples = 0;
    float correctionCents = 0.0f;
    float shiftRatio = 1.0f;
    float wetMix = 0.0f;
    float gate = 0.0f;
    juce::AudioBuffer<float> analysisRing;
    std::vector<float> cmnd;
    int ringWritePos = 0;
    int hopCounter = 0;
    int windowSize = 1024;
    int hopSize = 128;
    float dcPrevIn = 0.0f;
    float dcPrevOut = 0.0f;
    float lowpassState = 0.0f;
    float dcCoeff = 0.99f;
    float lowpassCoeff = 0.1f;
    float heldNote = -1.0f;
    float candidateNote = -1.0f;
    float smoothedMidi = -1.0f;
    float lastMidi = -1.0f;
    float jumpCandidate = -1.0f;
    int jumpCount = 0;
    float aiDeviationState = 0.0f;
    float aiConfidenceState = 0.0f;
    float aiMixState = 0.0f;
    float aiCenter = -1.0f;
    float aiDrift = 0.0f;

public:
    std::atomic<float> neuralBias { 0.0f };

private:
    int noteChangeCount = 0;

public:
    std::atomic<int> profileFrames { 0 };
    std::atomic<float> profileLowMidi { 127.0f };
    std::atomic<float> profileHighMidi { 0.0f };
    std::atomic<float> profileConfidence { 0.0f };
    std::atomic<float> profilePitchMean { 0.0f };
    std::atomic<float> profilePitchDeviation { 0.0f };

private:
    juce::String profileName;
    std::array<std::atomic<int>, 6> midiCC { { { -1 }, { -1 }, { -1 }, { -1 }, { -1 }, { -1 } } };
    std::atomic<int> midiLearnSlot { -1 };

    //==============================================================================
    // Whole voice profiles between the threads.
    //
    // The audio thread learns on a copy of its own, learnedProfile, and after
    // each hop that learnt publishes it to the profile atomics (profileFrames
    // .. neuralBias). A restore, a load or "New Artist" hands over a whole
    // profile through postVoiceProfile: it publishes it to the atomics at once
    // (so the editor, a save and getStateInformation see it, also when no audio
    // runs) and posts it to postedProfiles, from which the audio thread takes
    // it into learnedProfile at the start of its next hop. So learning goes on
    // from exactly the posted profile, never from a mix of two.
    //
    // The two publishers exclude each other, so the atomics never mix two
    // profiles either: the audio thread publishes only while no post is under
    // way (profilePosting) or waiting in the mailbox, since its copy is then
    // older than the atomics; a post first waits out a publish the audio
    // thread has already begun (seven stores, profilePublishing). The audio
    // thread never waits. "New Artist" also raises trackerResetPending: the
    // hop that takes its profile restarts the AI Assist tracker, whose states
    // only the audio thread (and prepare) write.

    /** A voice profile and its learned bias; the defaults are the empty profile. */
    struct VoiceProfile
    {
        int frames = 0;
        float lowMidi = 127.0f; // no lowest note yet
        float highMidi = 0.0f;  // no highest note yet
        float confidence = 0.0f;
        float pitchMean = 0.0f;
        float pitchDeviation = 0.0f;
        float bias = 0.0f;
    };

    /** The attribute names under which the state blob keeps the profile. */
    struct StateProfileKeys
    {
        static inline const juce::Identifier frames { "profileFrames" }, lowMidi { "profileLowMidi" },
            highMidi { "profileHighMidi" }, confidence { "profileConfidence" }, pitchMean { "profilePitchMean" },
            pitchDeviation { "profilePitchDeviation" }, bias { "neuralBias" };
    };

    /** The attribute names under which an artist-profile file keeps it. */
    struct ArtistProfileKeys
    {
        static inline const juce::Identifier frames { "frames" }, lowMidi { "lowMidi" }, highMidi { "highMidi" },
            confidence { "confidence" }, pitchMean { "pitchMean" }, pitchDeviation { "pitchDeviation" },
            bias { "neuralBias" };
    };

    /** The profile that a project or an artist-profile file holds (Keys names
        its attributes), or nothing when not one of its values is usable. A
        value that is missing, not wholly a number, or outside what learning
        itself can produce takes its empty value, so that a damaged or
        hand-edited file can neither overflow the learning nor push the AI
        Assist tracker off the scale. */
    template <typename Keys>
    static std::optional<VoiceProfile> readStoredVoiceProfile (const juce::ValueTree& stored);

    /** The profile atomics, each read once. */
    VoiceProfile publishedVoiceProfile() const;

    /** Publishes the profile and posts it to the audio thread. Any thread but
        the audio thread inside a block; may wait briefly for the audio thread
        to finish publishing (never when called on the audio thread itself). */
    void postVoiceProfile (const VoiceProfile& profile);

    void publishVoiceProfile (const VoiceProfile& profile);

    /** Audio thread, once a hop's learning steps are done: publishes
        learnedProfile if they changed it, unless a newer one is posted. */
    void publishLearnedProfile();

    /** Audio thread, at the start of every hop: takes a posted profile and a
        pending tracker restart. */
    void applyPendingHandOver();

    VoiceProfile learnedProfile; // audio thread
    bool learnedProfileChanged = false; // audio thread: since the last publishLearnedProfile
    keltro::LatestValueMailbox<VoiceProfile> postedProfiles;
    std::mutex profilePostLock; // one poster at a time: a host may restore on a thread of its own
    std::atomic<bool> profilePosting { false };
    std::atomic<bool> profilePublishing { false };
    std::atomic<bool> trackerResetPending { false };

    // Audio-thread scratch for the analysis: the current window copied out of
    // the ring (windowSize floats, sized in prepareToPlay), decimated in place.
    std::vector<float> analysisWindow;

    // YIN's difference function over the decimated window (windowSize / 2),
    // through the window's autocorrelation; prepared with the window.
    keltro::YinDifference yinDifference;

    //==============================================================================
    // The correction is decided once per analysis hop, when the hop's analysis
    // is done, and holds for the samples of the next hop: where a host block
    // ends can move neither what is decided nor where it takes effect.
    //
    // Alignment of the correction with the audio it was measured on: the
    // engine applies a ratio to audio about half a block and half a hop old,
    // while the analysis describes audio only about half a window old (the
    // smoothing adds its own lag), so the engine gets the ratio decided the
    // difference earlier, rounded up to whole hops. Without this a fast
    // correction lands ahead of the pitch it corrects and widens a vibrato
    // instead of flattening it.
    std::vector<float> ratioDecisions; // the ratios of the last hops, a ring; the oldest is in force
    size_t oldestRatioDecision = 0;
    float decidedWetTarget = 0.0f;       // crossfade target for the hop
    float decidedFundamentalHint = 0.0f; // detected pitch / rate for the engine, 0: none

    // Per sample of the part in progress, the shifted voice's gain in the
    // corrected output (BypassSwitch keeps the level by it).
    std::vector<float> shiftedShare;

    BypassSwitch bypassSwitch;
    bool learningHeld = false; // the block in progress is bypassed: its voice is tracked, not learnt

    // Stereo in, mono out: the smoothed powers of the two sides and their
    // cross term, and the gain of their sum (mixInputsIntoNarrowerOutput).
    std::array<float, 3> downmixPowers {};
    float downmixGain = 0.5f;

    // Gains move to a new value over a fixed time, sample by sample.
    juce::SmoothedValue<float> inputGainRamp;
    juce::SmoothedValue<float> outputGainRamp;

    //==============================================================================
    // Audio-thread steps of the block chain.
    void processBlockWithBypass (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midiMessages, bool hostBypassed);

    /** One part of a host block: at most maxBlockSize samples, never past the
        end of an analysis hop. The one place a host block is cut. */
    void processPart (juce::AudioBuffer<float>& part, bool bypassed);
    void runChain (juce::AudioBuffer<float>& part);
    void handleMidi (const juce::MidiBuffer& midiMessages);

    /** Whether a block of this many channels feeds the analysis (prepared,
        and a channel to hear). Both where a block is cut and what runs on
        each part follow it, so they never disagree. */
    bool feedsAnalysis (int numChannels) const;
    /** Feeds a part of no more than the rest of the current hop; true when
        it completes the hop, whose analysis is then due. */
    bool feedAnalysis (const juce::AudioBuffer<float>& part);
    void analyse();
    /** The target (Hz) for the pitch of a voiced frame, hz: its nearest note in
        Chromatic, its nearest scale note with hysteresis in Major and Minor. A
        target more than 1.5 semitones from sungNowHz, the pitch sung in the
        frame, gives way to that pitch's own nearest note. */
    float snapToScale (float hz, float sungNowHz);
    void learnVoiceFrame (float hz, float confidence);
    float aiPredict (float midi, float confidence);

    // Correction path: set-up inside prepareToPlay, the update (returns the wet
    // target: 0 or 1), the decision that runs it once per analysis hop, and
    // the shift with its dry/wet crossfade for every part of a block.
    struct CorrectionSettings
    {
        bool precision;  // "trackingMode" is Precision
        float humanize;  // fraction 0..1
        float tolerance; // cents
        float amount;    // %
        float speed;     // ms
    };
    CorrectionSettings readCorrectionSettings() const;
    void prepareCorrectionPath (int channels);
    float updateCorrection (int numSamples, const CorrectionSettings& settings);
    /** After each hop's analysis: the update over the hop, and what the
        samples of the following hops are shifted and crossfaded with. */
    void decideCorrection();
    /** The ratio for the engine now: the oldest in ratioDecisions. */
    float alignedRatio() const;
    /** Shifts and crossfades one part of a block (at most maxBlockSize). */
    void applyCorrection (juce::AudioBuffer<float>& part, float ratio, float wetTarget);

    /** Stereo in, mono out: the one output carries the voice of both inputs
        at the level it has on the louder one. */
    void mixInputsIntoNarrowerOutput (juce::AudioBuffer<float>& buffer);

    /** Adds the reference tone to every channel; fade (null: none) scales it
        per sample, so that it fades with the processed side of a bypass. */
    void renderAuditionTone (juce::AudioBuffer<float>& buffer, const float* fade);

    /** Semitones within which the sung pitch still counts as the note it is
        near: the hysteresis keeps a held note that close, the smoothed pitch
        starts afresh on a jump further than this, and humanize keeps no wider
        expression around it. */
    static constexpr float sameNoteSemitones = 0.65f;

    /** Analysis window for a rate: about 42 ms, a power of two in 2048..4096. */
    static int analysisWindowSizeFor (double rate);

    // Tests reach the audio-thread state through their own specialisations.
    template <typename Tag>
    friend struct ProcessorInternals;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (BrivoraAudioProcessor)
};
