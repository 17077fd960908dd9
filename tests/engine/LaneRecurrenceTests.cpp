// The lane-parallel recurrences against plain serial loops, bit for bit: the
// lanes start wrong and must be corrected exactly, whatever the data (fast
// and slow forgetting, spikes far above the rest, silence, infinities and
// NaNs), in both directions and at sizes around the lane layout's limits.

#include "engine/LaneRecurrence.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <vector>

namespace
{
struct OnePole
{
    float a;
    float operator() (float x, float v) const { return x + (v - x) * a; }
    Float4 operator() (Float4 x, Float4 v) const { return x + (v - x) * Float4::broadcast (a); }
};

struct PeakHold
{
    float decay;
    float operator() (float d, float e) const { return std::max (e, d * decay); }
    Float4 operator() (Float4 d, Float4 e) const { return Float4::greaterOf (d * Float4::broadcast (decay), e); }
};

struct Minimum
{
    float growth;
    float operator() (float d, float e) const { return std::min (e, d * growth); }
    Float4 operator() (Float4 d, Float4 e) const { return Float4::lesserOf (d * Float4::broadcast (growth), e); }
};

enum class Data { noise, spikes, silenceThenNoise, nonFinite };

std::vector<float> makeData (Data kind, std::size_t count)
{
    std::mt19937 generator (17);
    std::uniform_real_distribution<float> uniform (0.0f, 1.0f);
    std::vector<float> values (count);
    for (std::size_t i = 0; i < count; ++i)
    {
        const float u = uniform (generator);
        switch (kind)
        {
            case Data::noise: values[i] = u; break;
            case Data::spikes: values[i] = (i % 97 == 3) ? 1.0e20f * u : 1.0e-20f * u; break;
            case Data::silenceThenNoise: values[i] = i < count / 2 ? 0.0f : u; break;
            case Data::nonFinite: values[i] = u; break;
        }
    }
    if (kind == Data::nonFinite && count > 40)
    {
        values[count / 3] = std::numeric_limits<float>::infinity();
        values[count / 2] = std::numeric_limits<float>::quiet_NaN();
    }
    return values;
}

// Equal to the bit, NaNs aside: which NaN an operation on two NaNs returns
// depends on the operand order the compiler picked, in either loop.
bool sameBits (const std::vector<float>& a, const std::vector<float>& b)
{
    if (a.size() != b.size())
        return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (! (std::isnan (a[i]) && std::isnan (b[i])) && std::memcmp (&a[i], &b[i], sizeof (float)) != 0)
            return false;
    return true;
}

template <typename Step>
void expectSerialBits (const Step& step, float neutral, std::size_t warmUp)
{
    for (const std::size_t count : { 0u, 5u, 63u, 64u, 300u, 1024u, 3072u, 3075u })
        for (const Data kind : { Data::noise, Data::spikes, Data::silenceThenNoise, Data::nonFinite })
            for (const bool descending : { false, true })
            {
                SCOPED_TRACE (testing::Message() << "count " << count << ", data " << static_cast<int> (kind)
                                                 << (descending ? ", descending" : ", ascending"));
                const auto in = makeData (kind, count);
                const float carry = 0.75f;

                std::vector<float> expected (count);
                float x = carry;
                for (std::size_t p = 0; p < count; ++p)
                {
                    const std::size_t i = descending ? count - 1 - p : p;
                    expected[i] = x = step (x, in[i]);
                }

                std::vector<float> out (count);
                const float last = descending ? lanerecurrence::run<true> (in.data(), out.data(), count, carry, neutral, warmUp, step)
                                              : lanerecurrence::run<false> (in.data(), out.data(), count, carry, neutral, warmUp, step);
                EXPECT_TRUE (sameBits (out, expected));
                EXPECT_TRUE (sameBits ({ last }, { x }));
            }
}
} // namespace

TEST (LaneRecurrence, OnePoleSmoothingEqualsTheSerialLoop)
{
    expectSerialBits (OnePole { 0.30102f }, 0.0f, 96);  // the engine's smoother: forgets fast
    expectSerialBits (OnePole { 0.001f }, 0.0f, 16);    // forgets far slower than the warm-up
}

TEST (LaneRecurrence, PeakHoldAndMinimumEqualTheSerialLoops)
{
    const float infinity = std::numeric_limits<float>::infinity();
    for (const float decay : { 0.9375f, 0.999f, 0.0f })
    {
        SCOPED_TRACE (decay);
        expectSerialBits (PeakHold { decay }, 0.0f, 64);
        expectSerialBits (Minimum { 1.0f / decay }, infinity, 64); // ∞ growth for decay 0
    }
}
