#pragma once

#include <array>
#include <cstdint>

// The ten factory starting points. The editor lists their names; the processor
// applies a row (BrivoraAudioProcessor::applyFactoryPreset) by setting the four
// correction knobs, the tracking mode and, where given, the voice range.
struct FactoryPreset
{
    const char* name;
    float amount;    // correction amount, % (0..100)
    float speed;     // retune speed, ms (1..100)
    float tolerance; // cents (0..100)
    float humanize;  // % (0..100)
    bool precision;  // true: "Precision" tracking, false: "Live"
    std::int32_t voice; // "voiceInput" index 0..3 (Soprano..Bass), or -1 to keep the current voice
};

// Indexed without a bounds check: callers check the index against size() first.
inline constexpr std::array<FactoryPreset, 10> factoryPresets { {
    { "Natural Polish", 45.0f, 55.0f, 18.0f, 75.0f, false, -1 },
    { "Pop Tight", 85.0f, 16.0f, 5.0f, 25.0f, false, -1 },
    { "Trap Lock", 100.0f, 1.0f, 0.0f, 0.0f, false, -1 },
    { "R&B Silk", 68.0f, 38.0f, 10.0f, 65.0f, false, -1 },
    { "Rap Melody", 82.0f, 22.0f, 8.0f, 30.0f, false, -1 },
    { "Soprano Focus", 78.0f, 20.0f, 6.0f, 40.0f, true, 0 },
    { "Alto Warmth", 62.0f, 32.0f, 10.0f, 58.0f, false, 1 },
    { "Bass Precision", 72.0f, 30.0f, 9.0f, 48.0f, true, 3 },
    { "Velquin", 100.0f, 1.0f, 0.0f, 0.0f, true, -1 },
    { "Ostrabe", 100.0f, 4.0f, 0.0f, 5.0f, false, -1 },
} };
