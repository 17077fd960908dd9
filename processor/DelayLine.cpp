#include "processor/DelayLine.h"

#include <algorithm>

namespace
{
/** Copies count samples between a ring of ringLength and a flat array, in at
    most two runs around the ring's end. */
void copyIntoRing (float* ring, int ringLength, int at, const float* from, int count)
{
    const int beforeEnd = std::min (count, ringLength - at);
    std::copy (from, from + beforeEnd, ring + at);
    std::copy (from + beforeEnd, from + count, ring);
}

void copyOutOfRing (const float* ring, int ringLength, int at, float* to, int count)
{
    const int beforeEnd = std::min (count, ringLength - at);
    std::copy (ring + at, ring + at + beforeEnd, to);
    std::copy (ring, ring + (count - beforeEnd), to + beforeEnd);
}
} // namespace

void DelayLine::prepare (int numChannels, int delaySamples, int maxBlockSize)
{
    // Room for the delay and one whole block, so a block longer than the delay
    // reads its own earlier samples after they were written.
    line.setSize (numChannels, delaySamples + std::max (maxBlockSize, 1), false, false, true);
    line.clear();
    delay = delaySamples;
    writePos = 0;
}

void DelayLine::release()
{
    line = {};
    writePos = 0;
}

void DelayLine::process (const float* const* in, float* const* out, int numChannels, int numSamples)
{
    const int ringLength = line.getNumSamples();
    const int channels = std::min (numChannels, line.getNumChannels());
    jassert (numSamples >= 0 && numSamples + delay <= ringLength);
    if (channels <= 0 || numSamples <= 0 || numSamples + delay > ringLength)
        return;

    const int readPos = (writePos - delay + ringLength) % ringLength;
    for (int c = 0; c < channels; ++c)
    {
        // Written in full before anything is read: out may be in.
        float* ring = line.getWritePointer (c);
        copyIntoRing (ring, ringLength, writePos, in[c], numSamples);
        copyOutOfRing (ring, ringLength, readPos, out[c], numSamples);
    }
    writePos = (writePos + numSamples) % ringLength;
}
