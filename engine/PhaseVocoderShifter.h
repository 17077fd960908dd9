#pragma once

#include <cstdint>

// Placeholder of the pitch-shift engine's interface, so the processor builds
// before the engine lands: it passes input through undelayed.
class PhaseVocoderShifter
{
public:
    void prepare (int channelCount, int blockLength, int hopLength, bool spreadWorkOverHop)
    {
        channels = channelCount;
        (void) blockLength;
        (void) hopLength;
        (void) spreadWorkOverHop;
    }

    int delaySamples() const { return 0; }
    void setPitchRatio (float ratio) { (void) ratio; }
    void setFormantScale (float scale, bool preserveFormants) { (void) scale; (void) preserveFormants; }
    void setFundamentalHint (float fraction) { (void) fraction; }
    void seedRandomGenerator (std::uint32_t seed) { (void) seed; }

    template <typename Input, typename Output>
    void shiftBlock (const Input& in, int inLength, Output& out, int outLength)
    {
        for (int c = 0; c < channels; ++c)
            for (int i = 0; i < outLength; ++i)
                out[c][i] = inLength > 0 ? in[c][i % inLength] : 0.0f;
    }

private:
    int channels = 0;
};
