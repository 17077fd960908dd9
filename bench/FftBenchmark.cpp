// The engine's transforms beside FFTW's single-precision plans of the same
// sizes, in one process. Complex: MixedRadixFft (every plan step) against
// fftwf_plan_dft_1d; real: RealInputFft (every step) against
// fftwf_plan_dft_r2c_1d / c2r. Ours is a half-bin transform and FFTW's an
// ordinary r2c of the same length: different bins, comparable work. FFTW
// plans with FFTW_MEASURE and uses whatever instruction set the host offers;
// ours is built for the x86-64 baseline (SSE2), its power-of-two passes also
// for AVX, chosen at run time: the closing table shows both paths.
//
// Google Benchmark lists each transform on its own. The closing table times
// each pair alternately, many short rounds each, and keeps each side's fastest
// round: on a shared machine that ratio is far steadier than two separate runs.

#include "engine/RealInputFft.h"
#include "engine/VectorDispatch.h"

#include <benchmark/benchmark.h>
#include <fftw3.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <memory>
#include <random>
#include <vector>

namespace
{
std::vector<float> noise (std::uint64_t count)
{
    std::mt19937 generator (1);
    std::uniform_real_distribution<float> distribution (-1.0f, 1.0f);
    std::vector<float> values (count);
    for (auto& v : values)
        v = distribution (generator);
    return values;
}

// One prepared transform of a given kind and size; run() does one transform.
class Transform
{
public:
    virtual ~Transform() = default;
    virtual void run() = 0;
};

class OursComplex : public Transform
{
public:
    explicit OursComplex (std::uint64_t n) : inRe (noise (n)), inIm (noise (n)), outRe (n), outIm (n)
    {
        fft.buildPlan (n);
    }

    void run() override
    {
        for (const auto& step : fft.plan)
            fft.forwardStep (step, inRe.data(), inIm.data(), outRe.data(), outIm.data());
        benchmark::DoNotOptimize (outRe.data());
    }

private:
    MixedRadixFft fft;
    std::vector<float> inRe, inIm, outRe, outIm;
};

class OursReal : public Transform
{
public:
    OursReal (std::uint64_t n, bool inverseDirection) : inverse (inverseDirection), time (noise (n)), spectrum (n / 2)
    {
        fft.buildPlan (n);
        const auto values = noise (n);
        for (std::uint64_t k = 0; k < n / 2; ++k)
            spectrum[k] = { values[2 * k], values[2 * k + 1] };
    }

    void run() override
    {
        const std::uint64_t steps = fft.stepCount();
        if (inverse)
            for (std::uint64_t s = 0; s < steps; ++s)
                fft.inverseStep (s, spectrum.data(), time.data());
        else
            for (std::uint64_t s = 0; s < steps; ++s)
                fft.forwardStep (s, time.data(), spectrum.data());
        benchmark::DoNotOptimize (time.data());
        benchmark::DoNotOptimize (spectrum.data());
    }

private:
    RealInputFft fft;
    bool inverse;
    std::vector<float> time;
    std::vector<ComplexFloat> spectrum;
};

enum class FftwKind { complexForward, realForward, realInverse };

class Fftw : public Transform
{
public:
    Fftw (FftwKind kind, std::uint64_t size)
    {
        const int n = static_cast<int> (size);
        const auto values = noise (2 * size + 2);
        real = fftwf_alloc_real (size);
        complexIn = fftwf_alloc_complex (size + 1);
        complexOut = fftwf_alloc_complex (size + 1);
        std::copy (values.begin(), values.begin() + static_cast<std::ptrdiff_t> (size), real);
        for (std::uint64_t k = 0; k <= size; ++k)
        {
            complexIn[k][0] = values[2 * k];
            complexIn[k][1] = values[2 * k + 1];
        }

        if (kind == FftwKind::complexForward)
            plan = fftwf_plan_dft_1d (n, complexIn, complexOut, FFTW_FORWARD, FFTW_MEASURE);
        else if (kind == FftwKind::realForward)
            plan = fftwf_plan_dft_r2c_1d (n, real, complexOut, FFTW_MEASURE);
        else // c2r destroys its input by default; keep it so every run does the same work
            plan = fftwf_plan_dft_c2r_1d (n, complexIn, real, FFTW_MEASURE | FFTW_PRESERVE_INPUT);

        // Planning with FFTW_MEASURE overwrites the arrays: refill them.
        std::copy (values.begin(), values.begin() + static_cast<std::ptrdiff_t> (size), real);
        for (std::uint64_t k = 0; k <= size; ++k)
        {
            complexIn[k][0] = values[2 * k];
            complexIn[k][1] = values[2 * k + 1];
        }
    }

    ~Fftw() override
    {
        fftwf_destroy_plan (plan);
        fftwf_free (real);
        fftwf_free (complexIn);
        fftwf_free (complexOut);
    }

    void run() override
    {
        fftwf_execute (plan);
        benchmark::DoNotOptimize (real);
        benchmark::DoNotOptimize (complexOut);
    }

private:
    float* real = nullptr;
    fftwf_complex* complexIn = nullptr;
    fftwf_complex* complexOut = nullptr;
    fftwf_plan plan {};
};

struct Pair
{
    const char* label;
    std::uint64_t n;
    std::unique_ptr<Transform> (*ours) (std::uint64_t);
    std::unique_ptr<Transform> (*fftw) (std::uint64_t);
};

// The engine's sizes: real 6144 (44.1 and 48 kHz) and 3072 (22.05 and
// 24 kHz); complex 3072 (inside real 6144) and 1024 (a pure power of two).
const Pair pairs[] {
    { "complex forward", 3072, [] (std::uint64_t n) -> std::unique_ptr<Transform> { return std::make_unique<OursComplex> (n); },
      [] (std::uint64_t n) -> std::unique_ptr<Transform> { return std::make_unique<Fftw> (FftwKind::complexForward, n); } },
    { "complex forward", 1024, [] (std::uint64_t n) -> std::unique_ptr<Transform> { return std::make_unique<OursComplex> (n); },
      [] (std::uint64_t n) -> std::unique_ptr<Transform> { return std::make_unique<Fftw> (FftwKind::complexForward, n); } },
    { "real forward", 6144, [] (std::uint64_t n) -> std::unique_ptr<Transform> { return std::make_unique<OursReal> (n, false); },
      [] (std::uint64_t n) -> std::unique_ptr<Transform> { return std::make_unique<Fftw> (FftwKind::realForward, n); } },
    { "real inverse", 6144, [] (std::uint64_t n) -> std::unique_ptr<Transform> { return std::make_unique<OursReal> (n, true); },
      [] (std::uint64_t n) -> std::unique_ptr<Transform> { return std::make_unique<Fftw> (FftwKind::realInverse, n); } },
    { "real forward", 3072, [] (std::uint64_t n) -> std::unique_ptr<Transform> { return std::make_unique<OursReal> (n, false); },
      [] (std::uint64_t n) -> std::unique_ptr<Transform> { return std::make_unique<Fftw> (FftwKind::realForward, n); } },
    { "real inverse", 3072, [] (std::uint64_t n) -> std::unique_ptr<Transform> { return std::make_unique<OursReal> (n, true); },
      [] (std::uint64_t n) -> std::unique_ptr<Transform> { return std::make_unique<Fftw> (FftwKind::realInverse, n); } },
};

void runBenchmark (benchmark::State& state, const Pair* pair, bool fftw)
{
    const auto transform = fftw ? pair->fftw (pair->n) : pair->ours (pair->n);
    for (auto _ : state)
    {
        transform->run();
        benchmark::ClobberMemory();
    }
}

// Nanoseconds per transform of the fastest of `rounds` rounds.
double fastestRound (Transform& transform, int rounds, int iterationsPerRound, double best)
{
    for (int r = 0; r < rounds; ++r)
    {
        const auto start = std::chrono::steady_clock::now();
        for (int i = 0; i < iterationsPerRound; ++i)
            transform.run();
        const auto end = std::chrono::steady_clock::now();
        best = std::min (best, std::chrono::duration<double, std::nano> (end - start).count() / iterationsPerRound);
    }
    return best;
}

void printPairedTable (const char* path)
{
    constexpr int alternations = 40;       // ours, FFTW, ours, FFTW, …
    constexpr int transformsPerRound = 50; // short rounds: fewer interruptions inside one

    std::printf ("\nPaired timing, %s (fastest of %d alternating rounds of %d transforms)\n", path, alternations,
                 transformsPerRound);
    std::printf ("%-16s %6s %10s %10s %10s\n", "transform", "N", "ours ns", "FFTW ns", "ours/FFTW");
    for (const auto& pair : pairs)
    {
        const auto ours = pair.ours (pair.n);
        const auto fftw = pair.fftw (pair.n);
        double oursBest = 1e300, fftwBest = 1e300;
        for (int a = 0; a < alternations; ++a)
        {
            oursBest = fastestRound (*ours, 1, transformsPerRound, oursBest);
            fftwBest = fastestRound (*fftw, 1, transformsPerRound, fftwBest);
        }
        std::printf ("%-16s %6llu %10.0f %10.0f %10.2f\n", pair.label, static_cast<unsigned long long> (pair.n),
                     oursBest, fftwBest, oursBest / fftwBest);
    }
}
} // namespace

int main (int argc, char** argv)
{
    for (const auto& pair : pairs)
        for (const bool fftw : { false, true })
        {
            const std::string name = std::string (fftw ? "fftw " : "ours ") + pair.label + "/"
                                     + std::to_string (pair.n);
            benchmark::RegisterBenchmark (name.c_str(), runBenchmark, &pair, fftw);
        }

    benchmark::Initialize (&argc, argv);
    if (benchmark::ReportUnrecognizedArguments (argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();

    // Both of the power-of-two FFT's paths where this processor has AVX.
    if (vectordispatch::avxAvailable())
    {
        printPairedTable ("AVX passes");
        vectordispatch::setAvxEnabled (false);
    }
    printPairedTable ("baseline SSE2 passes");
    return 0;
}
