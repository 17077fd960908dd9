#pragma once

#include "engine/ComplexFloat.h"
#include "engine/OverlapAddStft.h"

#include <cstdint>
#include <random>
#include <vector>

// Tests specialise this with a tag of their own to reach the private state.
template <typename Tag>
struct ShifterInternals;

// Bookkeeping of the block (one analysis and synthesis frame, started every
// hop of output samples) in progress.
struct BlockSchedule
{
    std::uint64_t samplesSinceBlock = ~std::uint64_t {}; // output samples since the block started; all ones: none yet
    std::uint64_t totalSteps = 0;                        // steps of the block
    std::uint64_t currentStep = 0;                       // next step to run
    bool newSpectrum = false;                            // the input advanced: analyse it
    bool reanalysePrevious = false;                      // the input moved by other than a hop: analyse the previous frame too
    bool frequenciesMapped = false;                      // pitch ratio ≠ 1
    bool processFormants = false;                        // run the formant steps
    float timeFactor = 0.0f;                             // output hop / input interval of the block
};

// One channel's bin.
struct BinState
{
    ComplexFloat current;  // newest analysed spectrum
    ComplexFloat previous; // spectrum one hop earlier, phase-advanced to this block
    ComplexFloat output;   // output spectrum
    float energy;          // |current|², rescaled by the formant steps
};

// Input interpolated at an output bin's source position.
struct MappedInput
{
    float energy;       // interpolated energy × map slope, never negative
    ComplexFloat value; // interpolated `current`
};

// A run of bins whose summed energy exceeds its smoothed value.
struct SpectralPeak
{
    float sourceBin; // energy-weighted centre, fractional input bin
    float targetBin; // fractional output bin it moves to
};

// Where an output bin reads the input.
struct BinMapEntry
{
    float sourceBin; // fractional input bin
    float slope;     // d sourceBin / d output bin: input bins spanned, scales energy
};

// Phase-vocoder pitch shifter: shifts one or more channels by a frequency ratio
// without changing their length, keeping the spectral envelope (formants) in
// place when asked. Each hop of output samples starts a block whose work is cut
// into numbered steps (one analysis per channel, the spectral steps, one
// synthesis per channel); with spread work they run evenly over the hop's
// output samples, so the cost per call stays flat, at one hop of latency.
//
// Frequencies are fractions of the sample rate; bin b of a channel spectrum is
// centred at (b + ½) / fftSize. Lengths are in samples.
//
// Latency: delaySamples() = blockLength (+ hop with spread work). The output of
// shiftBlock is the input delayed by that many samples, pitch-shifted.
//
// Threads: prepare runs on the prepare path (it allocates everything); the
// setters, clearSpectralState and shiftBlock run on the audio thread and are
// real-time safe: no allocation, no locks, no exceptions, no I/O. The object is
// not shared between threads, and prepare never runs concurrently with them.
class PhaseVocoderShifter
{
public:
    /** Seeds the random generator from the platform's non-deterministic source. */
    PhaseVocoderShifter();

    /** channelCount ≥ 1 channels in and out; frames of blockLength samples every
        hopLength samples (1 ≤ hopLength ≤ blockLength); spreadWorkOverHop spreads each
        block's steps over its hop. Allocates; clears the spectral state but
        keeps the settings, the silence count and the fundamental estimate. */
    void prepare (int channelCount, int blockLength, int hopLength, bool spreadWorkOverHop);

    /** Input-to-output delay of shiftBlock in samples. */
    int delaySamples() const;

    /** Frequency multiplier (the processor keeps it in 0.5 … 2). */
    void setPitchRatio (float ratio);

    /** Scales the output's spectral envelope by `scale` in frequency;
        preserveFormants keeps the envelope in place when the pitch moves. */
    void setFormantScale (float scale, bool preserveFormants);

    /** Fundamental of the input in Hz / sample rate; 0 or less: estimate it. */
    void setFundamentalHint (float fraction);

    /** Zeroes every bin and forgets the block in progress; the next output
        sample starts a new block. */
    void clearSpectralState();

    /** Reseeds the generator behind the random phase-gradient offsets (tests
        use it for reproducible output). */
    void seedRandomGenerator (std::uint32_t seed);

    /** Reads the prepared number of input channels, inLength samples each
        (in[c] → const float*), and writes as many output channels of
        outLength samples (out[c] → float*); the processor passes equal
        lengths. in and out may be accessor objects or plain pointer arrays.
        Once the input has stayed below an energy of 1e-15 per sample for two
        frames' worth of samples (its delayed tail has played out), it is
        passed straight through, undelayed, from the next such sample until
        sound returns; so where the calls are cut changes nothing. (A call of
        unequal lengths is judged whole, by its energy.) Before prepare it
        does nothing. Audio thread; real-time safe. */
    template <typename Input, typename Output>
    void shiftBlock (const Input& in, int inLength, Output& out, int outLength)
    {
        for (int c = 0; c < channels; ++c)
        {
            callInput[static_cast<std::size_t> (c)] = in[c];
            callOutput[static_cast<std::size_t> (c)] = out[c];
        }

        shiftChannels (inLength, outLength);
    }

private:
    template <typename Tag>
    friend struct ShifterInternals;

    void shiftChannels (int inLength, int outLength);
    bool isSilentInput (int index) const;
    void soundHeard();
    void passSilenceThrough (int first, int end, int inLength);
    void produceOutput (int first, int end, int inLength, int outLength);
    void startBlock (int outputIndex, int inLength, int outLength);
    std::uint64_t stepsDueAfter (std::uint64_t samplesIntoHop) const;
    std::uint64_t nextSampleWithStepDue() const;
    void readOutput (StftOutputRing& ring, int first, int count);
    void runBlockStep (std::uint64_t step);
    void runAnalysisStep (std::uint64_t channel, std::uint64_t samplesBack, std::uint64_t part);
    void copySpectrumToBins (ComplexFloat BinState::*field);
    void copyOutputToSpectrum();
    void feedInputUpTo (int index);
    void resetSchedule();

    // Spectral mapping.
    void planBinRanges();
    std::uint64_t countSpectralSteps() const;
    void runSpectralStep (std::uint64_t step);
    float binAdvanceStepAngle() const;
    ComplexFloat sourceAdvanceAt (float fraction) const;
    void buildBinAdvance();
    void advancePhases (std::uint64_t channel);
    void smoothBandEnergy (std::uint64_t step, float width);
    void storeBinEnergies (int begin, int end, float* channelSum);
    void locatePeaks (std::uint64_t part, std::uint64_t parts);
    void addPeak (float energySum, float weightedSum);
    void buildBinMap (std::uint64_t part, std::uint64_t parts);
    void buildIdentityMap (int begin, int end);
    void writeConstantOffsets (int begin, int end, float offset);
    void mapChannelInput (std::uint64_t channel, int begin, int end);
    struct SourceChunk;
    void locateSources (int first, SourceChunk& chunk) const;
    void interpolateAtSources (std::uint64_t channel, int first, SourceChunk& chunk);
    void carryOutputPhases (std::uint64_t channel, int first, const SourceChunk& chunk);
    void mapBinInput (std::uint64_t channel, int j);
    void synthesiseBinRange (std::uint64_t range);
    void synthesiseSingleChannelBins (int begin, int end, float nearTime, float farTime, int overlap);
    void synthesiseTwoChannelBins (int begin, int end, float nearTime, float farTime, int overlap);
    void synthesiseBinsWithDrawnTimes (int begin, int end, float timeScale, int overlap);
    ComplexFloat phaseStepAt (std::uint64_t channel, int bin, float timeOffset) const;
    std::uint64_t loudestChannelAt (int bin) const;
    void finishMainBin (std::uint64_t main, std::uint64_t bin, ComplexFloat prediction, ComplexFloat value);
    void finishChannelBin (std::uint64_t channel, std::uint64_t bin, ComplexFloat mainOutput, ComplexFloat mainValue);
    float drawTimeValue (float timeScale);

    // Formant compensation.
    std::uint64_t formantStepCount() const;
    void runFormantStep (std::uint64_t step);
    void scanEnvelopeMaxima (int until);
    float estimateFundamentalBin();

    bool spreadWork = false;        // run each block's steps over its hop instead of at its first sample
    BlockSchedule schedule;
    std::uint64_t silentSamples = 0; // input samples counted while the input stays silent
    bool clearOnSilence = true;     // armed by sound; the first silence passed through clears the spectra
    float pitchRatio = 1.0f;        // frequency multiplier
    float ratioLimit = 0.5f;        // fraction of the sample rate above which the ratio map adds instead of multiplies
    bool formantCompensation = false;
    float formantScale = 1.0f;
    float inverseFormantScale = 1.0f;
    OverlapAddStft stft;
    StftInputRing inputSnapshot;    // input ring as it stood at the block start
    StftOutputRing outputSnapshot;  // output ring at the block start (spread work reads it); only the hop read from it is copied
    std::vector<float> inputScratch; // blockLength + hop samples: staging of feedInputUpTo
    int channels = 0;
    int bands = 0;                  // bins per channel: fftSize / 2
    int previousInputOffset = -1;   // input offset of the last block start, from the start of the current call, not counting silence passed through
    std::vector<BinState> bins;     // channel c, bin b at c·bands + b
    std::vector<SpectralPeak> peaks; // capacity from prepare, never grown
    std::vector<float> bandEnergy;     // |current|² summed over channels, per bin
    std::vector<float> smoothedEnergy; // bandEnergy through four one-pole passes
    std::vector<std::uint32_t> aboveSmoothed; // one bit per bin: bandEnergy > smoothedEnergy (locatePeaks)
    struct PeakRun
    {
        bool open;
        float energySum, weightedSum;
    };
    PeakRun openRun {}; // a run reaching the end of one part of the peak search, carried into the next
    struct RatioMapping
    {
        float ratio, limit; // pitchRatio and ratioLimit as they stood at the step's first part
    };
    RatioMapping peakMapping { 1.0f, 0.5f }; // the peak search's targets
    std::vector<BinMapEntry> binMap;
    // buildBinMap's stretches between neighbouring peaks (entry k: peaks k − 1
    // and k; bands / 2 + 1 entries), and the stretch each bin lies in.
    struct MapStretch
    {
        float lowerTarget, lowerOffset, offsetChange, inverseSpan, slopeScale;
    };
    std::vector<MapStretch> mapStretches;
    std::vector<std::uint32_t> stretchOfBin;
    bool mapTargetsRise = true; // every peak's target at or above the one before (buildBinMap part 0)
    std::vector<MappedInput> mappedInput; // channel c, bin b at c·bands + b
    std::mt19937 randomGenerator;   // time values of blocks whose input jumped
    std::uint64_t spectralStepCount = 0; // runSpectralStep steps of the current block (countSpectralSteps)
    float smoothingCarry = 0.0f;    // running value between energy-smoothing passes
    float fundamentalEstimate = 0.0f; // running Σ best bin × weight of the estimate
    float fundamentalWeight = 0.0f;   // running Σ weight
    float fundamentalBin = 0.0f;      // fundamental as a fractional bin, this block
    std::vector<float> formantEnvelope; // bands + 2 entries (energy); the top two stay 0
    float fundamentalHint = 0.0f;     // Hz / sample rate; 0 or less: estimate
    struct EnvelopeScan
    {
        int best, second, third; // strongest local maxima of the envelope so far (bins)
        int next;                // next bin to scan
        float hint;              // fundamentalHint at the block's first envelope step
    };
    EnvelopeScan envelopeScan { 0, 0, 0, 1, 0.0f }; // carried between the envelope steps of a block
    struct RescaleSettings
    {
        float pitchRatio, ratioLimit, formantScale, inverseFormantScale;
        bool formantCompensation;
    };
    RescaleSettings rescaleSettings { 1.0f, 0.5f, 1.0f, 1.0f, false }; // as they stood at the block's first rescaling step

    // Per call: the channel pointers the template copied, and how much of the
    // call's input has been written to the input ring.
    std::vector<const float*> callInput;
    std::vector<float*> callOutput;
    int fed = 0;

    // e^(i·(n / sourceAdvanceSteps)·step) for n = 0 … sourceAdvanceSteps, step
    // being the difference of neighbouring bins' advance over a hop: the phase
    // advance of a fractional source position relative to its lower bin; and
    // e^(−i·step), from the upper bin back to the lower (see mapChannelInput).
    static constexpr int sourceAdvanceSteps = 1024;
    std::vector<ComplexFloat> sourceAdvanceTable;
    ComplexFloat oneBinBack { 1.0f, 0.0f };

    // Input ring cells written since inputSnapshot last equalled the ring.
    std::uint64_t inputWrittenSinceSnapshot = 0;

    // bands entries: each bin's bin-centre advance over a hop (advancePhases).
    // It depends on fftSize and hop alone, so prepare builds it.
    std::vector<ComplexFloat> binAdvance;

    // bands entries: the other array of the lane-parallel passes (energy
    // smoothing, envelope smoothing), which cannot run in place.
    std::vector<float> smoothingLanes;

    // Output stage scratch, bands entries each: the loudest channel per bin,
    // and value × conj(current at source − t) and at source − N·t of that
    // channel, which a bin's lower neighbours use and the bin below it (or N
    // below) uses as its upper neighbour.
    std::vector<std::uint32_t> loudestChannel;
    std::vector<ComplexFloat> nearPhaseStep;
    std::vector<ComplexFloat> farPhaseStep;

    // Steps the output stage, and the peak search, the bin map and each
    // channel's mapped input, are cut into (planBinRanges, from the number
    // of bins); and the steps of one channel's transform (prepare).
    std::uint64_t outputRanges = 8;
    std::uint64_t mappingRanges = 1;
    std::uint64_t transformParts = 1; // steps of one channel's analysis or synthesis

    // The output stage's one- and two-channel passes, which give the bits of
    // the general pass faster; tests switch them off to compare the two.
    bool channelShortcuts = true;
};
