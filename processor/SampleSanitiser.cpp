#include "processor/SampleSanitiser.h"

#include <cmath>
#include <limits>

namespace keltro
{
namespace
{
/** Whether a channel holds a sample to mend. Counting instead of stopping at
    the first one keeps the loop free of early exits, so it vectorises; NaN
    fails the comparison like a sample beyond the bound. */
bool holdsSampleToMend (const float* samples, int numSamples) noexcept
{
    int outside = 0;
    for (int i = 0; i < numSamples; ++i)
        outside += std::abs (samples[i]) <= largestInputSample ? 0 : 1;
    return outside != 0;
}

void mendSamples (float* samples, int numSamples) noexcept
{
    for (int i = 0; i < numSamples; ++i)
    {
        const float x = samples[i];
        if (! (std::abs (x) <= largestInputSample))
            samples[i] = std::abs (x) <= std::numeric_limits<float>::max() ? std::copysign (largestInputSample, x) : 0.0f;
    }
}
} // namespace

void sanitiseSamples (float* const* channels, int numChannels, int numSamples) noexcept
{
    for (int channel = 0; channel < numChannels; ++channel)
        if (holdsSampleToMend (channels[channel], numSamples))
            mendSamples (channels[channel], numSamples);
}
} // namespace keltro
