#pragma once

#include "engine/ComplexFloat.h"
#include "engine/RealInputFft.h"

#include <cstdint>
#include <vector>

// Per-channel input history of the STFT. The write position is shared by all
// channels; channel c occupies samples [c·ringLength, (c+1)·ringLength).
struct StftInputRing
{
    std::uint64_t position = 0;  // next write index, below the ring length
    std::vector<float> samples;
};

// Overlap-add accumulator of the STFT. Each cell carries, beside the frame sums
// of every output channel, the sum of analysis × synthesis × fftSize of every
// frame added there, so a sample is normalised by exactly the weight it got.
// An emptied cell holds 1e-30 in windowProducts, never 0, so the division is
// always finite.
struct StftOutputRing
{
    std::uint64_t position = 0;  // next read index, below blockLength
    std::vector<float> samples;  // channel c at [c·blockLength, (c+1)·blockLength)
    std::vector<float> windowProducts;
};

/** FFT length for a frame of blockLength samples: the smallest size of the form
    4·g·m with g a power of two and m in {1, 2, 3, 4, 5, 6, 8} that the search
    reaches, always ≥ blockLength (5292 → 6144, 6145 → 8192, 0 → 0). */
std::uint64_t chooseFftSize (std::uint64_t blockLength);

/** Modified Bessel function of the first kind, order 0, by its power series;
    stops at the first term not above 1e-4 (an absolute tolerance, plenty for
    a window whose values are stored in float). */
double besselI0 (double z);

/** Shape of the Kaiser-Bessel window for frames overlapping by
    overlapRatio = frame length / hop: bandwidth B in bins (at least 2) and the
    Kaiser parameter β = π·√(B²/4 − 1). */
struct KaiserBesselShape
{
    double bandwidth;
    double beta;
};

KaiserBesselShape kaiserBesselShape (double overlapRatio);

/** Writes the unnormalised Kaiser-Bessel window of `length` samples for the
    given overlap ratio into window[0 … length−1], peak value 1. Even lengths
    are centred at index length/2. Computed in double, stored as float. */
void buildKaiserBesselWindow (float* window, std::uint64_t length, double overlapRatio);

// The engine's short-time Fourier transform: windowed analysis of the newest
// frame of each channel's input history into a half-bin spectrum (bin k at
// (k + ½)·sampleRate / fftSize, no DC or Nyquist bin), and windowed resynthesis
// overlap-added into an output ring that also accumulates the window products.
//
// Every analysis or synthesis step handles one channel completely, so the
// owner can spread a hop's steps over that hop's output samples. The owner
// writes the input ring and reads the output ring directly (see the records
// above), which is why the members are public.
//
// Threads: prepare, setHopAndWindow and resetBuffers allocate or rebuild tables
// and run on the prepare path; the steps, advanceOutput and the ring accesses
// run on the audio thread, never concurrently with each other (timeBuffer and
// spectrum are shared scratch). Nothing here locks or allocates after prepare.
//
// Latency: blockLength − analysisPeak + synthesisPeak samples; the two windows
// are equal, so blockLength.
class OverlapAddStft
{
public:
    /** Empty arrays, zero positions, hop and peaks; the FFT is built for size 0. */
    OverlapAddStft() = default;

    /** Stores the counts and lengths, picks fftSize, builds the FFT plan and
        sizes every array (kept entries stay, new ones are zero). Allocates.
        historyLength is how far back (in samples) an analysis may reach. */
    void prepare (std::uint64_t inputChannelCount, std::uint64_t outputChannelCount,
                  std::uint64_t frameLength, std::uint64_t historyLength);

    /** Builds the analysis and synthesis windows for frames every hopLength
        samples (hopLength ≥ 1), normalised so that the squared window summed
        over each hop phase is 1, and finds their peaks. Prepare path. */
    void setHopAndWindow (std::uint64_t hopLength);

    /** Empties all rings and the spectrum and pre-fills the window products as
        if frames had been added every hop forever, times windowProductScale;
        input position blockLength, output position hop. Prepare path. */
    void resetBuffers (float windowProductScale);

    /** Adds one frame's window products at the output position. */
    void accumulateWindowProducts();

    /** Empties `samples` (≤ blockLength) output cells from the output position
        and moves the position on by that many. */
    void advanceOutput (std::uint64_t samples);

    /** Windows the frame of `channel` that ends samplesBack (≤ historyLength)
        samples before the input write position, rotates its analysis peak to
        time 0 and transforms it into the channel's spectrum bins. */
    void doAnalysisStep (std::uint64_t channel, std::uint64_t samplesBack);

    /** Inverse-transforms the channel's spectrum bins, windows the frame with
        time 0 on the synthesis peak and adds it into the output ring at its
        position. Channel 0 also adds the frame's window products, so channel
        0 must be synthesised first in each hop. */
    void doSynthesisStep (std::uint64_t channel);

    /** The same two steps cut into `parts` (1 … the transform's stepCount())
        pieces, run in order part = 0 … parts − 1 with the same arguments and
        nothing else of this object in between, so that a caller can spread
        one transform over several calls: the analysis windows its frame in
        part 0, the synthesis adds its frame into the ring in the last part,
        and the transform's own steps are shared out among the parts. */
    void doAnalysisPart (std::uint64_t channel, std::uint64_t samplesBack, std::uint64_t part, std::uint64_t parts);
    void doSynthesisPart (std::uint64_t channel, std::uint64_t part, std::uint64_t parts);

    RealInputFft realFft;
    StftInputRing inputRing;
    StftOutputRing outputRing;
    std::uint64_t inputChannels = 0;
    std::uint64_t outputChannels = 0;
    std::uint64_t inputRingLength = 0;  // blockLength + history, samples
    std::uint64_t blockLength = 0;      // frame and window length, samples
    std::uint64_t fftSize = 0;
    std::uint64_t bandStride = 0;       // fftSize / 2: bins per channel in `spectrum`
    std::uint64_t hop = 0;              // samples between frames
    std::vector<float> analysisWindow;
    std::vector<float> synthesisWindow;
    std::uint64_t analysisPeak = 0;     // index of the window maximum: time 0 of the frame
    std::uint64_t synthesisPeak = 0;
    std::vector<ComplexFloat> spectrum; // channel c's bins at [c·bandStride, (c+1)·bandStride)
    std::vector<float> timeBuffer;      // fftSize samples: the frame of the step in progress

private:
    void windowAnalysisFrame (std::uint64_t channel, std::uint64_t samplesBack);
    void overlapAddFrame (std::uint64_t channel);
};
