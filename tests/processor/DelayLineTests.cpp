// The delay line on its own: exact delay whatever the block sizes, blocks
// longer than the delay and in-place use included.

#include "processor/DelayLine.h"

#include <gtest/gtest.h>

#include <vector>

namespace
{
TEST (DelayLine, DelaysEveryChannelExactlyWhateverTheBlocks)
{
    struct Row { int delay; int maxBlock; std::vector<int> blocks; bool inPlace; };
    const Row rows[] = { { 100, 64, { 64 }, false },     { 100, 64, { 1, 7, 64, 33 }, true },
                         { 10, 64, { 64, 13 }, false },  { 10, 64, { 64, 13 }, true }, // blocks longer than the delay
                         { 0, 16, { 5, 16 }, false } };
    for (const auto& row : rows)
    {
        SCOPED_TRACE ("delay " + std::to_string (row.delay) + (row.inPlace ? ", in place" : ""));
        DelayLine line;
        line.prepare (2, row.delay, row.maxBlock);
        const int length = 1000;
        std::vector<float> in[2], out[2];
        for (int c = 0; c < 2; ++c)
        {
            for (int i = 0; i < length; ++i)
                in[c].push_back ((float) (i + 1) * (c == 0 ? 1.0f : -1.0f));
            // In-place rows start the output as a copy of the input, and reads then come from that
            // same vector.
            out[c] = row.inPlace ? in[c] : std::vector<float> ((size_t) length, 0.0f);
        }
        size_t next = 0;
        for (int start = 0; start < length;)
        {
            // Block sizes cycle and the last block is cut to what remains: for { 1, 7, 64, 33 },
            // nine cycles reach 945 and the rest goes 1, 7, 47.
            const int n = std::min (row.blocks[next++ % row.blocks.size()], length - start);
            const float* from[2] = { (row.inPlace ? out[0] : in[0]).data() + start, (row.inPlace ? out[1] : in[1]).data() + start };
            float* to[2] = { out[0].data() + start, out[1].data() + start };
            line.process (from, to, 2, n);
            start += n;
        }
        // With delay 100, out[100] must equal in[0] = 1. With delay 0, the output equals the
        // input.
        for (int c = 0; c < 2; ++c)
            for (int i = 0; i < length; ++i)
                ASSERT_EQ (out[c][(size_t) i], i < row.delay ? 0.0f : in[c][(size_t) (i - row.delay)]) << "channel " << c << ", sample " << i;
    }
}
} // namespace
