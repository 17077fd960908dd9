#include "processor/BrivoraAudioProcessor.h"

#include "editor/BrivoraAudioProcessorEditor.h"
#include "processor/PitchUnits.h"
#include "processor/SampleSanitiser.h"

#include <cmath>

namespace
{
// Analysis window: about 42 ms of signal, kept between 2048 and 4096 samples.
constexpr double analysisWindowSeconds = 0.042;
constexpr int minimumWindowSize = 2048;
constexpr int maximumWindowSize = 4096;
constexpr int minimumHopSize = 64;

// 2π × 60 Hz (DC blocker corner) and 2π × 1800 Hz (analysis low-pass corner).
constexpr float dcBlockerOmega = 376.99112f;
constexpr float lowpassOmega = 11309.733f;

// Reference tone: 0.48 s long, 12 ms linear attack, 60 ms linear release, peak 0.13.
constexpr double auditionSeconds = 0.48;
constexpr double auditionAttackSeconds = 0.012;
constexpr double auditionReleaseSeconds = 0.06;
constexpr double auditionPeak = 0.13;
constexpr double twoPi = 6.283185307179586;

int auditionLengthFor (double rate)
{
    return (int) std::round (rate * auditionSeconds);
}

/** Ardour and its session tools. The framework's own host check looks only at
    the program's file name, which misses the tools (luasession, the exporter)
    that live in Ardour's folder; the whole path catches every one of them. */
bool hostIgnoresNarrowerVst3Layouts()
{
    static const bool ardour = juce::PluginHostType::getHostPath().containsIgnoreCase ("ardour");
    return ardour;
}

juce::ParameterID parameterId (const char* id)
{
    return { id, 1 };
}

// Gains move to a new value over this time, whatever the block size.
constexpr double gainRampSeconds = 0.02;
} // namespace

//==============================================================================
BrivoraAudioProcessor::BrivoraAudioProcessor()
    : juce::AudioProcessor (BusesProperties()
                                .withInput ("Input", juce::AudioChannelSet::stereo(), true)
                                .withOutput ("Output", juce::AudioChannelSet::stereo(), true)),
      parameterState (*this, nullptr, "PARAMETERS", createParameterLayout()),
      raw (parameterState)
{
    for (size_t slot = 0; slot < midiLearnParameters.size(); ++slot)
        midiLearnParameters[slot] = parameterState.getParameter (midiLearnParameterIds[slot]);
}

const std::atomic<float>& BrivoraAudioProcessor::RawParameters::of (const char* id) const
{
    auto* value = state.getRawParameterValue (id);
    jassert (value != nullptr); // every id names a parameter of createParameterLayout
    return *value;
}

BrivoraAudioProcessor::~BrivoraAudioProcessor() = default;

juce::AudioProcessorValueTreeState::ParameterLayout BrivoraAudioProcessor::createParameterLayout()
{
    using juce::AudioParameterBool;
    using juce::AudioParameterChoice;
    using juce::AudioParameterFloat;
    using juce::AudioParameterFloatAttributes;
    using juce::NormalisableRange;
    using juce::StringArray;

    juce::AudioProcessorValueTreeState::ParameterLayout layout;

    const auto knob = [] (const char* id, const char* name, float minimum, float maximum,
                          float defaultValue, const char* label)
    {
        return std::make_unique<AudioParameterFloat> (parameterId (id), name,
                                                      NormalisableRange<float> (minimum, maximum, 1.0f, 1.0f),
                                                      defaultValue,
                                                      AudioParameterFloatAttributes().withLabel (label));
    };

    layout.add (std::make_unique<AudioParameterBool> (parameterId ("bypass"), "Bypass", false),
                std::make_unique<AudioParameterBool> (parameterId ("learnVoice"), "Learn Voice", false),
                std::make_unique<AudioParameterBool> (parameterId ("midiLearn"), "MIDI Learn", false),
                std::make_unique<AudioParameterBool> (parameterId ("aiAssist"), "AI Assist", true),
                std::make_unique<AudioParameterChoice> (parameterId ("trackingMode"), "Tracking Mode",
                                                        StringArray { "Live", "Precision" }, 0),
                std::make_unique<AudioParameterChoice> (parameterId ("voiceInput"), "Voice Input",
                                                        StringArray { "Soprano", "Alto", "Tenor", "Bass" }, 2),
                knob ("amount", "Correction Amount", 0.0f, 100.0f, 100.0f, "%"),
                knob ("speed", "Retune Speed", 1.0f, 100.0f, 15.0f, " ms"),
                knob ("tolerance", "Pitch Tolerance", 0.0f, 100.0f, 8.0f, " cents"),
                knob ("humanize", "Humanize", 0.0f, 100.0f, 0.0f, " %"),
                knob ("inputGain", "Input Gain", -24.0f, 24.0f, 0.0f, " dB"),
                knob ("outputGain", "Output Gain", -24.0f, 24.0f, 0.0f, " dB"),
                std::make_unique<AudioParameterChoice> (parameterId ("key"), "Key",
                                                        StringArray { "C", "C#", "D", "D#", "E", "F",
                                                                      "F#", "G", "G#", "A", "A#", "B" },
                                                        0),
                std::make_unique<AudioParameterChoice> (parameterId ("scale"), "Scale",
                                                        StringArray { "Major", "Minor", "Chromatic" }, 0));
    return layout;
}

//==============================================================================
const juce::String BrivoraAudioProcessor::getName() const { return "Keltro Tuner"; }
double BrivoraAudioProcessor::getTailLengthSeconds() const { return 0.0; }
bool BrivoraAudioProcessor::acceptsMidi() const { return true; }
bool BrivoraAudioProcessor::producesMidi() const { return false; }
bool BrivoraAudioProcessor::hasEditor() const { return true; }
int BrivoraAudioProcessor::getNumPrograms() { return 1; }
int BrivoraAudioProcessor::getCurrentProgram() { return 0; }
void BrivoraAudioProcessor::setCurrentProgram (int) {}
const juce::String BrivoraAudioProcessor::getProgramName (int) { return {}; }
void BrivoraAudioProcessor::changeProgramName (int, const juce::String&) {}

juce::AudioProcessorEditor* BrivoraAudioProcessor::createEditor()
{
    return new BrivoraAudioProcessorEditor (*this);
}

bool BrivoraAudioProcessor::isBusesLayoutSupported (const BusesLayout& layouts) const
{
    const auto mainBus = [] (const juce::Array<juce::AudioChannelSet>& buses)
    {
        return buses.isEmpty() ? juce::AudioChannelSet() : buses.getReference (0);
    };
    const auto input = mainBus (layouts.inputBuses);
    const auto output = mainBus (layouts.outputBuses);
    const auto stereo = juce::AudioChannelSet::stereo();

    if (output != juce::AudioChannelSet::mono() && output != stereo)
        return false;

    // A voice arrives on one or two channels. With none there is nothing to
    // correct; a third would be corrected and then dropped, since at most two
    // channels reach the output (a centre channel, where a voice sits, first).
    if (input.size() < 1 || input.size() > 2)
        return false;

    // Ardour 7 asks a VST3 for narrower arrangements (mono in for a mono
    // track) and, when the plug-in agrees, keeps handing it buffers as wide
    // as the buses it reported when loaded; the framework's wrapper then
    // finds the channel counts disagree and processes silence. There only the
    // layout it loaded with works: Ardour then feeds a mono track into the
    // first input and, on its default strict-I/O tracks, pans the first output
    // to both sides.
    if (wrapperType == wrapperType_VST3 && hostIgnoresNarrowerVst3Layouts())
        return input == stereo && output == stereo;

    return true;
}

int BrivoraAudioProcessor::analysisWindowSizeFor (double rate)
{
    const auto wanted = (int) std::round (rate * analysisWindowSeconds);
    int size = minimumWindowSize;
    while (size < wanted && size < maximumWindowSize)
        size *= 2;
    return size;
}


//==============================================================================
void BrivoraAudioProcessor::prepareToPlay (double newSampleRate, int samplesPerBlock)
{
    sampleRate = newSampleRate;
    const int channels = juce::jmax (1, getTotalNumInputChannels());
    maxBlockSize = juce::jmax (1, samplesPerBlock);

    prepareCorrectionPath (channels);

    jumpCandidate = -1.0f;
    lastMidi = -1.0f;
    jumpCount = 0;
    aiDeviationState = 0.0f;
    aiConfidenceState = 0.0f;
    aiMixState = 0.0f;
    aiCenter = -1.0f;
    aiDrift = 0.0f;

    windowSize = analysisWindowSizeFor (sampleRate);
    hopSize = juce::jmax (minimumHopSize, windowSize / 8);

    analysisRing.setSize (1, 2 * windowSize);
    analysisRing.clear();
    cmnd.assign ((size_t) (windowSize / 2 + 2), 0.0f);
    analysisWindow.assign ((size_t) windowSize, 0.0f);
    yinDifference.prepare (windowSize / 2);

    ringWritePos = 0;
    hopCounter = 0;
    dcPrevOut = 0.0f;
    lowpassState = 0.0f;
    dcPrevIn = 0.0f;

    const auto rate = (float) sampleRate;
    dcCoeff = std::exp (-dcBlockerOmega / rate);
    lowpassCoeff = 1.0f - std::exp (-lowpassOmega / rate);

    heldNote = -1.0f;
    candidateNote = -1.0f;
    noteChangeCount = 0;
    smoothedMidi = -1.0f;

    // The learned voice profile is user data: a host prepares again after
    // loading a project, so preparation keeps it (like the bias and mapping).

    detectedHz.store (0.0f);
    targetHz.store (0.0f);
    pitchConfidence.store (0.0f);

    for (auto [ramp, gain] : { std::pair (&inputGainRamp, &raw.inputGain), std::pair (&outputGainRamp, &raw.outputGain) })
    {
        ramp->reset (sampleRate, gainRampSeconds);
        ramp->setCurrentAndTargetValue (juce::Decibels::decibelsToGain (gain->load()));
    }

    setLatencySamples (latencySamples);
}

void BrivoraAudioProcessor::releaseResources()
{
    shifterIn = {};
    shifterOut = {};
    dryDelay.release();
    bypassSwitch.release();
    analysisRing = {};
    cmnd.clear();
    // Nothing reads these while unprepared: no correction runs without
    // shifterIn's channels and no analysis without the ring.
    shiftedShare = std::vector<float>();
    analysisWindow = std::vector<float>();
    yinDifference.release();
    // Unprepared, a gain applies at once, as before the first preparation.
    inputGainRamp.reset (0);
    outputGainRamp.reset (0);
}

//==============================================================================
void BrivoraAudioProcessor::processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midiMessages)
{
    processBlockWithBypass (buffer, midiMessages, false);
}

void BrivoraAudioProcessor::processBlockBypassed (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midiMessages)
{
    processBlockWithBypass (buffer, midiMessages, true);
}

void BrivoraAudioProcessor::processBlockWithBypass (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midiMessages,
                                                    bool hostBypassed)
{
    const juce::ScopedNoDenormals noDenormals;

    const int numSamples = buffer.getNumSamples();
    const int numChannels = buffer.getNumChannels();

    bool recording = false;
    if (auto* currentPlayHead = getPlayHead())
        if (const auto position = currentPlayHead->getPosition())
            recording = position->getIsRecording();
    hostRecording.store (recording);

    for (int channel = getTotalNumInputChannels(); channel < juce::jmin (getTotalNumOutputChannels(), numChannels); ++channel)
        buffer.clear (channel, 0, numSamples);

    handleMidi (midiMessages);

    // Everything below, the bypassed path included, sees only finite samples
    // within a bound where no sum can overflow.
    keltro::sanitiseSamples (buffer.getArrayOfWritePointers(), juce::jmin (getTotalNumInputChannels(), numChannels), numSamples);

    // The chain runs whether bypassed or not, so the correction is ready the
    // moment bypass ends; the switch is the output's fade. A bypassed voice
    // is tracked but not learnt.
    const bool bypassed = hostBypassed || raw.bypass.load() > 0.5f;
    learningHeld = bypassed;

    // Every sample is processed alike wherever the host cut the block: parts
    // end where an analysis hop ends, so each hop's correction is decided
    // before the next hop is heard, and a block longer than prepared for runs
    // in prepared-size parts. A block of no samples is one empty part, which
    // still configures the engine.
    const bool analysing = feedsAnalysis (numChannels);
    const int longestPart = maxBlockSize > 0 ? maxBlockSize : juce::jmax (numSamples, 1);
    int start = 0;
    do
    {
        const int length = juce::jmin (numSamples - start, longestPart, analysing ? hopSize - hopCounter : longestPart);
        juce::AudioBuffer<float> part (buffer.getArrayOfWritePointers(), numChannels, start, length);
        processPart (part, bypassed);
        start += length;
    } while (start < numSamples);
}

void BrivoraAudioProcessor::processPart (juce::AudioBuffer<float>& part, bool bypassed)
{
    if (! bypassSwitch.canTake (part.getNumSamples()))
    {
        // Unprepared: nothing can be delayed, so a bypassed block passes as
        // it came in.
        if (! bypassed)
            runChain (part);
        mixInputsIntoNarrowerOutput (part);
        if (! bypassed)
            renderAuditionTone (part, nullptr);
        return;
    }

    bypassSwitch.keepInput (part, getTotalNumInputChannels());
    runChain (part);
    const bool toneHeld = bypassSwitch.restsBypassed (bypassed);
    bypassSwitch.mix (part, bypassed, shiftedShare.data());
    mixInputsIntoNarrowerOutput (part);
    if (! toneHeld)
        renderAuditionTone (part, bypassSwitch.processedGains());
}

namespace
{
/** Moves the ramp to a new gain and applies it, sample by sample while it
    moves, to every channel. */
void applyGain (juce::AudioBuffer<float>& buffer, juce::SmoothedValue<float>& ramp, float gain)
{
    ramp.setTargetValue (gain);
    const int numSamples = buffer.getNumSamples();
    if (! ramp.isSmoothing())
    {
        buffer.applyGain (ramp.getTargetValue());
        return;
    }

    auto* const* channels = buffer.getArrayOfWritePointers();
    for (int j = 0; j < numSamples; ++j)
    {
        const float value = ramp.getNextValue();
        for (int channel = 0; channel < buffer.getNumChannels(); ++channel)
            channels[channel][j] *= value;
    }
}
} // namespace

bool BrivoraAudioProcessor::feedsAnalysis (int numChannels) const
{
    return numChannels > 0 && analysisRing.getNumSamples() > 0;
}

void BrivoraAudioProcessor::runChain (juce::AudioBuffer<float>& part)
{
    const int numSamples = part.getNumSamples();
    const int numChannels = part.getNumChannels();
    const int inputChannels = juce::jmin (getTotalNumInputChannels(), numChannels);

    applyGain (part, inputGainRamp, juce::Decibels::decibelsToGain (raw.inputGain.load()));

    // The analysis hears the input channels only: output channels beyond
    // them hold no signal yet and would halve a mono voice's level.
    const bool hopDone = feedsAnalysis (numChannels)
                         && feedAnalysis (juce::AudioBuffer<float> (part.getArrayOfWritePointers(),
                                                                    juce::jmax (1, inputChannels), 0, numSamples));

    if (juce::jmin (numChannels, shifterIn.getNumChannels()) > 0)
        applyCorrection (part, alignedRatio(), decidedWetTarget);
    else if (! shiftedShare.empty())
        std::fill_n (shiftedShare.begin(), numSamples, 0.0f);

    if (hopDone)
    {
        analyse();
        decideCorrection();
    }

    // A mono voice on a wider output belongs on every side.
    if (inputChannels > 0)
        for (int channel = inputChannels; channel < numChannels; ++channel)
            part.copyFrom (channel, 0, part, 0, 0, numSamples);

    applyGain (part, outputGainRamp, juce::Decibels::decibelsToGain (raw.outputGain.load()));
}

//==============================================================================
void BrivoraAudioProcessor::triggerAudition (int note)
{
    auditionNote.exchange (juce::jlimit (0, 127, note));
    auditionSamplesLeft.exchange (auditionLengthFor (sampleRate));
}

void BrivoraAudioProcessor::renderAuditionTone (juce::AudioBuffer<float>& buffer, const float* fade)
{
    const int startLeft = auditionSamplesLeft.load();
    const int note = auditionNote.load();
    if (startLeft <= 0 || note < 0)
        return;

    const double increment = keltro::hzFromMidi ((double) note) * twoPi / sampleRate;
    const int total = juce::jmax (1, auditionLengthFor (sampleRate));
    const double releaseSamples = sampleRate * auditionReleaseSeconds;
    const double attackSamples = sampleRate * auditionAttackSeconds;

    const int numSamples = buffer.getNumSamples();
    const int numChannels = buffer.getNumChannels();
    // A tone started before a preparation at a lower rate counts more samples
    // than a whole tone now has, which would drive the attack term far below
    // zero and the level far above the peak. It restarts as a whole tone.
    int left = juce::jmin (startLeft, total);

    for (int j = 0; j < numSamples && left > 0; ++j)
    {
        const double envelope = juce::jmin (left / releaseSamples, (total - left) / attackSamples, 1.0);
        auto value = (float) (std::sin (auditionPhase) * auditionPeak * envelope);
        if (fade != nullptr)
            value *= fade[j];

        auditionPhase += increment;
        if (auditionPhase >= twoPi)
            auditionPhase -= twoPi;

        for (int channel = 0; channel < numChannels; ++channel)
            buffer.addSample (channel, j, value);

        --left;
    }

    // A trigger that landed while this block played keeps its fresh length:
    // the remainder is stored only if nobody wrote the count meanwhile. (A
    // re-trigger with exactly the count read above is indistinguishable; the
    // restart then loses at most this one block.)
    int expected = startLeft;
    auditionSamplesLeft.compare_exchange_strong (expected, left);
}

//==============================================================================
// The framework's plug-in entry: the VST3 wrapper and the standalone program
// create the processor here.
juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter()
{
    return new BrivoraAudioProcessor();
}
