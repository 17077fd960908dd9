#include "engine/RealInputFft.h"

#include "engine/FftAvxPasses.h"
#include "engine/Float4.h"
#include "engine/VectorDispatch.h"

#include <cmath>

namespace
{
constexpr double pi = 3.14159265358979323846264338327950288;
}

void RealInputFft::buildPlan (std::uint64_t n)
{
    const std::uint64_t m = n / 2;
    complexFft.buildPlan (m);
    packedTime.resize (m);
    packedSpectrum.resize (m);
    halfBinTwiddles.resize (n == 0 ? 0 : m / 2 + 1);
    shiftTwiddles.resize (m);

    for (std::uint64_t k = 0; k < halfBinTwiddles.size(); ++k)
    {
        const auto angle = static_cast<float> ((-2.0 * pi / static_cast<double> (n)) * (static_cast<double> (k) + 0.5)
                                               - pi / 2.0);
        halfBinTwiddles[k] = { std::cos (angle), std::sin (angle) };
    }

    for (std::uint64_t k = 0; k < m; ++k)
    {
        const auto angle = static_cast<float> (static_cast<double> (k) * (-2.0 * pi) / static_cast<double> (n));
        shiftTwiddles[k] = { std::cos (angle), std::sin (angle) };
    }
}

std::uint64_t RealInputFft::stepCount() const
{
    return complexFft.plan.size() + 2;
}

void RealInputFft::forwardStep (std::uint64_t step, const float* realInput, ComplexFloat* spectrum)
{
    const std::uint64_t planLength = complexFft.plan.size();
    const std::uint64_t m = packedTime.size();

    if (step == 0)
    {
        pack (realInput);
    }
    else if (step <= planLength)
    {
        float* timeRe = &packedTime[0].re;
        float* spectrumRe = &packedSpectrum[0].re;
        complexFft.forwardStep (complexFft.plan[step - 1], timeRe, timeRe + m, spectrumRe, spectrumRe + m);
    }
    else if (step == planLength + 1)
    {
        unpack (spectrum);
    }
}

void RealInputFft::inverseStep (std::uint64_t step, const ComplexFloat* spectrum, float* realOutput)
{
    const std::uint64_t planLength = complexFft.plan.size();
    const std::uint64_t m = packedTime.size();

    if (step == 0)
    {
        merge (spectrum);
    }
    else if (step <= planLength)
    {
        float* timeRe = &packedTime[0].re;
        float* spectrumRe = &packedSpectrum[0].re;
        complexFft.inverseStep (complexFft.plan[step - 1], spectrumRe, spectrumRe + m, timeRe, timeRe + m);
    }
    else if (step == planLength + 1)
    {
        unshift (realOutput);
    }
}

// (x[2n] + i·x[2n+1])·W_n: the pre-twiddle moves every bin of the complex
// transform by half a bin.
void RealInputFft::pack (const float* realInput)
{
    const std::uint64_t m = packedTime.size();
    if (m == 0)
        return;

    float* re = &packedTime[0].re;
    float* im = re + m;
    const float* w = &shiftTwiddles[0].re;
    if (vectordispatch::avxEnabled())
    {
        fftavx::pack (m, realInput, w, re, im);
        return;
    }

    std::uint64_t n = 0;
    for (; n + 8 <= m; n += 8)
        fftdetail::unrolled<2> ([&] (auto half) {
            const std::uint64_t i = n + 4 * half;
            Float4 xr, xi, wr, wi;
            Float4::loadInterleaved (realInput + 2 * i, xr, xi);
            Float4::loadInterleaved (w + 2 * i, wr, wi);
            (xr * wr - xi * wi).store (re + i);
            (xr * wi + xi * wr).store (im + i);
        });
    for (; n < m; ++n)
    {
        const float xr = realInput[2 * n], xi = realInput[2 * n + 1];
        const float wr = w[2 * n], wi = w[2 * n + 1];
        re[n] = xr * wr - xi * wi;
        im[n] = xr * wi + xi * wr;
    }
}

// Half-bin real FFT identity: with Z the packed transform and j = M − 1 − k,
// S = (Z_k + conj Z_j)/2 is the transform of the even samples and
// D = (Z_k − conj Z_j)/2 is i times that of the odd ones at frequency k + ½;
// H_k removes the i and applies the odd samples' one-sample delay.
// X_k = S + H_k·D and X_j = conj(S − H_k·D).
void RealInputFft::unpack (ComplexFloat* spectrum) const
{
    const std::uint64_t m = packedSpectrum.size();
    if (m == 0)
        return;

    const float* zRe = &packedSpectrum[0].re;
    const float* zIm = zRe + m;
    const float* h = &halfBinTwiddles[0].re;
    float* out = &spectrum[0].re;
    if (vectordispatch::avxEnabled())
    {
        fftavx::unpack (m, zRe, zIm, h, out);
        return;
    }

    std::uint64_t k = 0;

    // Four pairs at a time while the k group and the mirrored j group stay
    // apart; the pairs near the middle (where they meet, and for even M are
    // computed from both sides) are left to the single loop, in order.
    const Float4 half = Float4::broadcast (0.5f);
    for (; 2 * k + 7 < m; k += 4)
    {
        const std::uint64_t jLow = m - 4 - k; // j = m − 1 − k … m − 4 − k, reversed
        const auto zkRe = Float4::load (zRe + k), zkIm = Float4::load (zIm + k);
        const auto zjRe = Float4::load (zRe + jLow).reversed(), zjIm = Float4::load (zIm + jLow).reversed();
        Float4 hRe, hIm;
        Float4::loadInterleaved (h + 2 * k, hRe, hIm);

        const auto sRe = (zkRe + zjRe) * half, sIm = (zkIm - zjIm) * half;
        const auto dRe = (zkRe - zjRe) * half, dIm = (zkIm + zjIm) * half;
        const auto hdRe = hRe * dRe - hIm * dIm, hdIm = hRe * dIm + hIm * dRe;

        Float4::storeInterleaved (out + 2 * k, sRe + hdRe, sIm + hdIm);
        Float4::storeInterleaved (out + 2 * jLow, (sRe - hdRe).reversed(), (hdIm - sIm).reversed());
    }

    for (; k <= m / 2; ++k)
    {
        const std::uint64_t j = m - 1 - k;
        const float sRe = (zRe[k] + zRe[j]) * 0.5f, sIm = (zIm[k] - zIm[j]) * 0.5f;
        const float dRe = (zRe[k] - zRe[j]) * 0.5f, dIm = (zIm[k] + zIm[j]) * 0.5f;
        const float hRe = h[2 * k], hIm = h[2 * k + 1];
        const float hdRe = hRe * dRe - hIm * dIm, hdIm = hRe * dIm + hIm * dRe;
        out[2 * k] = sRe + hdRe;
        out[2 * k + 1] = sIm + hdIm;
        out[2 * j] = sRe - hdRe;
        out[2 * j + 1] = hdIm - sIm;
    }
}

// The unpack run backwards, without its halving: U = X_k + conj X_j,
// V = conj(H_k)·(X_k − conj X_j); Z_k = U + V, Z_j = conj(U − V). The missing
// ½ is where the round trip gains its factor N.
void RealInputFft::merge (const ComplexFloat* spectrum)
{
    const std::uint64_t m = packedSpectrum.size();
    if (m == 0)
        return;

    float* zRe = &packedSpectrum[0].re;
    float* zIm = zRe + m;
    const float* h = &halfBinTwiddles[0].re;
    const float* x = &spectrum[0].re;
    if (vectordispatch::avxEnabled())
    {
        fftavx::merge (m, x, h, zRe, zIm);
        return;
    }

    std::uint64_t k = 0;
    for (; 2 * k + 7 < m; k += 4)
    {
        const std::uint64_t jLow = m - 4 - k;
        Float4 xkRe, xkIm, xjRe, xjIm, hRe, hIm;
        Float4::loadInterleaved (x + 2 * k, xkRe, xkIm);
        Float4::loadInterleaved (x + 2 * jLow, xjRe, xjIm);
        xjRe = xjRe.reversed();
        xjIm = xjIm.reversed();
        Float4::loadInterleaved (h + 2 * k, hRe, hIm);

        const auto uRe = xkRe + xjRe, uIm = xkIm - xjIm;
        const auto eRe = xkRe - xjRe, eIm = xkIm + xjIm;
        const auto vRe = hRe * eRe + hIm * eIm, vIm = hRe * eIm - hIm * eRe;

        (uRe + vRe).store (zRe + k);
        (uIm + vIm).store (zIm + k);
        (uRe - vRe).reversed().store (zRe + jLow);
        (vIm - uIm).reversed().store (zIm + jLow);
    }

    for (; k <= m / 2; ++k)
    {
        const std::uint64_t j = m - 1 - k;
        const float uRe = x[2 * k] + x[2 * j], uIm = x[2 * k + 1] - x[2 * j + 1];
        const float eRe = x[2 * k] - x[2 * j], eIm = x[2 * k + 1] + x[2 * j + 1];
        const float hRe = h[2 * k], hIm = h[2 * k + 1];
        const float vRe = hRe * eRe + hIm * eIm, vIm = hRe * eIm - hIm * eRe;
        zRe[k] = uRe + vRe;
        zIm[k] = uIm + vIm;
        zRe[j] = uRe - vRe;
        zIm[j] = vIm - uIm;
    }
}

// (x[2n], x[2n+1]) = packedTime[n]·conj(W_n): undoes the half-bin shift.
void RealInputFft::unshift (float* realOutput) const
{
    const std::uint64_t m = packedTime.size();
    if (m == 0)
        return;

    const float* re = &packedTime[0].re;
    const float* im = re + m;
    const float* w = &shiftTwiddles[0].re;
    if (vectordispatch::avxEnabled())
    {
        fftavx::unshift (m, re, im, w, realOutput);
        return;
    }

    std::uint64_t n = 0;
    for (; n + 8 <= m; n += 8)
        fftdetail::unrolled<2> ([&] (auto half) {
            const std::uint64_t i = n + 4 * half;
            const auto zr = Float4::load (re + i), zi = Float4::load (im + i);
            Float4 wr, wi;
            Float4::loadInterleaved (w + 2 * i, wr, wi);
            Float4::storeInterleaved (realOutput + 2 * i, zr * wr + zi * wi, zi * wr - zr * wi);
        });
    for (; n < m; ++n)
    {
        const float zr = re[n], zi = im[n], wr = w[2 * n], wi = w[2 * n + 1];
        realOutput[2 * n] = zr * wr + zi * wi;
        realOutput[2 * n + 1] = zi * wr - zr * wi;
    }
}
