#pragma once

// First-order recurrences x_i = step (x_(i−1), v_i) along a float array (the
// spectral steps' one-pole smoothing, peak-hold and minimum passes), computed
// sixteen lanes at a time and then made exact.
//
// A serial pass waits for each step's result before the next can start, so it
// runs at the latency of the step's arithmetic per element. Here the array is
// cut into consecutive pieces, one per lane; lane 0 starts from the true carry,
// every other lane from a neutral value a warm-up stretch before its piece, so
// that by the piece's start it has mostly forgotten the wrong start. Then each
// piece in turn is recomputed serially from the true value the piece before it
// ended with, only until a recomputed value equals the lane's value to the bit:
// from there on both runs apply the same steps to the same values, so the
// lane's results already are the serial ones. The output therefore equals the
// serial pass's output bit for bit whatever the data; the warm-up only decides
// how soon the check succeeds (with hardly forgetting data, the recomputation
// runs the whole piece, which costs what the serial pass would have).
//
// `Step` provides float operator() (float x, float v) and Float4 operator()
// (Float4 x, Float4 v), rounding alike. Pure functions of their arguments; no
// allocation; safe on any thread for distinct arrays.

#include "engine/Float4.h"

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace lanerecurrence
{
constexpr std::size_t laneGroups = 4;
constexpr std::size_t lanes = 4 * laneGroups;

/** Runs x = step (x, in[i]), out[i] = x over `count` elements in increasing
    index order (or decreasing when `descending`), x starting at `carry`; in
    and out must not overlap. `neutral` is where the lanes other than the first
    start, warmUp (elements) how far before their pieces. Returns the last x. */
template <bool descending, typename Step>
float run (const float* in, float* out, std::size_t count, float carry, float neutral, std::size_t warmUp,
           const Step& step)
{
    // Position p in processing order is array index p, or count − 1 − p.
    const auto at = [count] (std::size_t p) { return descending ? count - 1 - p : p; };
    const auto sameBits = [] (float a, float b) {
        std::uint32_t x, y;
        std::memcpy (&x, &a, sizeof x);
        std::memcpy (&y, &b, sizeof y);
        return x == y;
    };

    warmUp = (warmUp + 3) & ~std::size_t { 3 };
    const std::size_t piece = count > warmUp ? ((count - warmUp) / lanes) & ~std::size_t { 3 } : 0;

    if (piece < 4 * laneGroups)
    {
        float x = carry;
        for (std::size_t p = 0; p < count; ++p)
            out[at (p)] = x = step (x, in[at (p)]);
        return x;
    }

    // Lane 0 also takes the part of the array the pieces leave over (a
    // multiple of four), as a longer start: it has no warm-up to run.
    const std::size_t start = warmUp + ((count - warmUp - lanes * piece) & ~std::size_t { 3 });
    const std::size_t steps = start + piece;

    // Four consecutive positions from p on, in processing order.
    const auto load4 = [=] (std::size_t p) {
        if constexpr (descending)
            return Float4::load (in + count - 4 - p).reversed();
        else
            return Float4::load (in + p);
    };
    const auto store4 = [=] (std::size_t p, Float4 values) {
        if constexpr (descending)
            values.reversed().store (out + count - 4 - p);
        else
            values.store (out + p);
    };

    Float4 x[laneGroups];
    x[0] = Float4::set (carry, neutral, neutral, neutral);
    for (std::size_t g = 1; g < laneGroups; ++g)
        x[g] = Float4::broadcast (neutral);

    // Lane l = 4g + k runs positions l·piece + t for t < steps.
    for (std::size_t t = 0; t < steps; t += 4)
    {
        const bool warmingUp = t < start;
        fftdetail::unrolled<laneGroups> ([&] (auto g) {
            const std::size_t first = 4 * g * piece + t;
            Float4 rows[4] = { load4 (first), load4 (first + piece), load4 (first + 2 * piece), load4 (first + 3 * piece) };
            Float4::transpose (rows[0], rows[1], rows[2], rows[3]); // now rows[m]: step t + m of the four lanes

            fftdetail::unrolled<4> ([&] (auto m) { rows[m] = x[g] = step (x[g], rows[m]); });

            Float4::transpose (rows[0], rows[1], rows[2], rows[3]); // back to one row per lane
            if (g == 0 || ! warmingUp)
                store4 (first, rows[0]);
            if (! warmingUp)
            {
                store4 (first + piece, rows[1]);
                store4 (first + 2 * piece, rows[2]);
                store4 (first + 3 * piece, rows[3]);
            }
        });
    }

    // Lane 0 started from the true carry: its values are final. Each later
    // piece is recomputed from the true value before it until it meets its
    // lane's values.
    float value = out[at (steps - 1)];
    for (std::size_t lane = 1; lane < lanes; ++lane)
    {
        const std::size_t begin = lane * piece + start;
        const std::size_t end = begin + piece;
        std::size_t p = begin;
        for (; p < end; ++p)
        {
            const float y = step (value, in[at (p)]);
            if (sameBits (y, out[at (p)]))
                break;
            out[at (p)] = value = y;
        }
        if (p < end)
            value = out[at (end - 1)];
    }

    for (std::size_t p = lanes * piece + start; p < count; ++p)
        out[at (p)] = value = step (value, in[at (p)]);
    return value;
}
} // namespace lanerecurrence
