#pragma once

#include "engine/PhaseVocoderShifter.h"
#include "processor/YinDifference.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <array>
#include <atomic>
#include <cstdint>
#include <vector>

// Tests specialise this (one tag per test file) to reach the audio-thread state.
template <typename Tag>
struct ProcessorInternals;

// The pitch-correction processor: the one object that both deliverables create.
//
// Threads:
//  - audio thread: processBlock and everything it calls (analysis, learning,
//    correction, engine). Allocates nothing and takes no lock of ours for
//    blocks up to the prepared size.
//  - message thread: the editor, presets, artist profiles, status texts,
//    triggerAudition, armMidiLearn, resetVoiceProfile.
//  - host's choice: prepareToPlay / releaseResources (never during a block),
//    getStateInformation / setStateInformation (possibly during blocks).
//
// Values that cross threads are atomics, written with sequentially consistent
// stores or exchanges. Everything else belongs to the audio thread; prepare
// resets it while no block runs.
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
        "bypass" parameter. MIDI is still learnt and mapped, and the output is
        the input delayed by the reported latency, so bypassing never moves the
        audio in time; switching either way crossfades. */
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
        it would have replaced as it was. */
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
    juce::AudioBuffer<float> dryDelay;
    int maxBlockSize = 0;
    int latencySamples = 0;
    int dryWritePos = 0;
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
    // Hand-over of "New Artist" (resetVoiceProfile) to the audio thread.
    //
    // The message thread empties the profile atomics and neuralBias at once (so
    // the status line and a following save see the empty profile), clears
    // profileName, then raises trackerResetPending and sets profileResetState
    // to "requested". At the start of its next hop, before any learning or
    // aiPredict, the audio thread (applyPendingTrackerReset):
    //  - clears the AI Assist states when trackerResetPending was raised, so
    //    those states are only ever written by the audio thread (and prepare);
    //  - claims a requested profile reset ("requested" -> "applying"), stores
    //    the empty profile again, overwriting whatever a learning step that
    //    straddled the reset left half-written, and returns to "idle" unless a
    //    new request arrived meanwhile.
    // A profile load or state restore calls discardPendingProfileReset first:
    // it cancels a request the audio thread has not claimed and waits out one
    // being applied (a few atomic stores), so the reset can never land on top
    // of the profile stored after it. The tracker reset is never cancelled.
    // With no audio running the message thread's own stores are the reset.
    std::atomic<bool> trackerResetPending { false };

    /** Called by every message-thread operation that stores a whole profile
        (artist-profile load, state restore) before it stores it, so that a
        "New Artist" still waiting for the audio thread cannot wipe it later.
        May wait briefly while the audio thread is storing an empty profile;
        on the audio thread itself it never waits. */
    void discardPendingProfileReset();

    enum ProfileResetState : int { profileResetIdle, profileResetRequested, profileResetApplying };
    std::atomic<int> profileResetState { profileResetIdle };

    /** The attribute names under which a stored voice profile keeps its
        values: the state blob and the artist-profile file name them apart. */
    struct StoredProfileKeys
    {
        const char* frames;
        const char* lowMidi;
        const char* highMidi;
        const char* confidence;
        const char* pitchMean;
        const char* pitchDeviation;
        const char* bias;
    };

    /** Stores the voice profile and the learned bias that a project or an
        artist-profile file holds. A value that is missing, not a number, or
        outside what learning itself can produce takes its empty value, so that
        a damaged or hand-edited file can neither overflow the learning nor
        push the AI Assist tracker off the scale. Message thread, after
        discardPendingProfileReset. */
    void restoreVoiceProfile (const juce::ValueTree& stored, const StoredProfileKeys& keys);

    // Audio-thread scratch for the analysis: the current window copied out of
    // the ring (windowSize floats, sized in prepareToPlay), decimated in place.
    std::vector<float> analysisWindow;

    // YIN's difference function over the decimated window (windowSize / 2),
    // through the window's autocorrelation; prepared with the window.
    keltro::YinDifference yinDifference;

    //==============================================================================
    // Alignment of the correction with the audio it was measured on. The engine
    // applies a ratio to audio about half a block and half a hop old, while the
    // analysis describes audio only about half a window old (the smoothing adds
    // its own lag), so the engine gets the ratio of ratioAlignmentSamples plus
    // one part (of a block, see runChain) earlier. Without this a fast correction lands ahead of the
    // pitch it corrects and widens a vibrato instead of flattening it. The
    // history holds one ratio per sample and is sized in prepare.
    std::vector<float> ratioHistory;
    size_t ratioHistoryWritePos = 0;
    int ratioAlignmentSamples = 0;

    //==============================================================================
    // Bypass that keeps time and switches without a dip. The bypassed output is
    // the raw input (before any gain) delayed by latencySamples through
    // bypassDelay. The chain never stops: bypassed or not it analyses, corrects
    // and shifts, so the corrected voice is there the moment bypass ends.
    //
    // A switch lands on the host's latency-compensated timeline: bypassHistory
    // holds the host's bypass state for each input sample of the last latency
    // and block, and the output fades (bypassMix, 0 processed, 1 bypassed)
    // where the switch's own audio comes out, latencySamples later. The fade is
    // short and keeps the level whatever the processed side holds: its
    // corrected path's dry signal adds to the bypassed input in phase, its
    // shifted voice at a phase of its own, and shiftedShare (the shifted
    // voice's gain in the corrected path, per sample of the block) sets the
    // law between the two. A tone fades with the processed side; while fully
    // bypassed it neither sounds nor counts down. All of it is audio-thread
    // state, sized and reset in prepare; bypassMix is negative from prepare
    // until the first block, which starts where its bypass state says.
    juce::AudioBuffer<float> bypassDelay;
    juce::AudioBuffer<float> bypassedBlock; // this block's delayed input, channels × maxBlockSize
    int bypassWritePos = 0;
    std::vector<std::uint8_t> bypassHistory; // 1: bypassed
    size_t bypassHistoryBlockStart = 0;      // index of this block's first sample
    float bypassMix = 0.0f;
    bool learningHeld = false; // the block in progress is bypassed: its voice is tracked, not learnt
    std::vector<float> shiftedShare;

    // Stereo in, mono out: the smoothed powers of the two sides and their
    // cross term, and the gain of their sum (mixInputsIntoNarrowerOutput).
    std::array<float, 3> downmixPowers {};
    float downmixGain = 0.5f;

    // Gains of the previous block, ramped from across the next one so that a
    // gain change never steps at a block edge; negative: no previous block
    // since prepare, so the first block starts at its own gain.
    float previousInputGain = -1.0f;
    float previousOutputGain = -1.0f;

    //==============================================================================
    // Audio-thread steps of the block chain.
    void processBlockWithBypass (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midiMessages, bool hostBypassed);
    void runChain (juce::AudioBuffer<float>& buffer);
    void handleMidi (const juce::MidiBuffer& midiMessages);
    void feedAnalysis (const juce::AudioBuffer<float>& buffer);
    void analyse();
    /** The target (Hz) for the pitch of a voiced frame, hz: its nearest note in
        Chromatic, its nearest scale note with hysteresis in Major and Minor. A
        target more than 1.5 semitones from sungNowHz, the pitch sung in the
        frame, gives way to that pitch's own nearest note. */
    float snapToScale (float hz, float sungNowHz);
    void learnVoiceFrame (float hz, float confidence);
    float aiPredict (float midi, float confidence);
    void applyPendingTrackerReset();

    // Correction path: set-up inside prepareToPlay, the update (returns the wet
    // target: 0 or 1) and the shift with its dry/wet crossfade. The update and
    // the shift run for every part of a block that ends where an analysis hop
    // ends (runChain), with the knobs as read once for the whole block.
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
    /** Shifts and crossfades one part of the block: the part starts
        partOffset samples into the block. */
    void applyCorrection (juce::AudioBuffer<float>& part, int partOffset, float ratio, float wetTarget);

    /** Writes the raw block into bypassDelay and leaves the block delayed by
        latencySamples in bypassedBlock. False (nothing written) when the
        block cannot be delayed: unprepared, no channel, or longer than
        maxBlockSize. */
    bool delayForBypass (const juce::AudioBuffer<float>& buffer);

    /** Stores the block's bypass state in bypassHistory. */
    void recordBypassState (bool bypassed, int numSamples);

    /** Moves bypassHistory on past this block. */
    void finishBypassBlock (int numSamples);

    /** The host's bypass state at sample `offset` of this block, `delay`
        samples earlier (0 ≤ delay ≤ the history's reach). */
    bool bypassedAt (int offset, int delay) const;

    /** Whether the host's bypass state one latency before each of this
        block's samples, the state its output follows, is `bypassed` for all. */
    bool outputStatesAllAre (bool bypassed, int numSamples) const;

    /** Whether the output stays wholly on the bypassed input for this block. */
    bool restsBypassed (int numSamples) const;

    /** Fades the buffer (processed output) toward bypassedBlock as the host's
        bypass state, one latency old, says; output channels beyond the inputs
        take input channel 0's delayed signal. */
    void mixBypassed (juce::AudioBuffer<float>& buffer);

    /** Stereo in, mono out: the one output carries the voice of both inputs
        at the level it has on the louder one. */
    void mixInputsIntoNarrowerOutput (juce::AudioBuffer<float>& buffer);
    void renderAuditionTone (juce::AudioBuffer<float>& buffer);

    /** Semitones within which the sung pitch still counts as the note it is
        near: the hysteresis keeps a held note that close, the smoothed pitch
        starts afresh on a jump further than this, and humanize keeps no wider
        expression around it. */
    static constexpr float sameNoteSemitones = 0.65f;

    /** Analysis window for a rate: about 42 ms, a power of two in 2048..4096. */
    static int analysisWindowSizeFor (double rate);

    /** The framework's atomic raw value of a parameter, in its own units. */
    float rawParameter (juce::StringRef parameterId) const;

    // Tests reach the audio-thread state through their own specialisations.
    template <typename Tag>
    friend struct ProcessorInternals;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (BrivoraAudioProcessor)
};
