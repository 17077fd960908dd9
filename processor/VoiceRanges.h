#pragma once

#include <cstddef>

// The four voice ranges of the "voiceInput" choice: the pitch search of the
// analysis is limited to [minHz, maxHz], and the label names the range in the
// engine status line. Callers clamp the index to 0..3 first.
struct VoiceRange
{
    float minHz;
    float maxHz;
    const char* label;
};

inline constexpr VoiceRange voiceRanges[] = {
    { 220.0f, 1200.0f, "SOPRANO" },
    { 150.0f, 880.0f, "ALTO" },
    { 100.0f, 600.0f, "TENOR" },
    { 70.0f, 400.0f, "BASS" },
};

inline constexpr std::size_t voiceRangeCount = sizeof (voiceRanges) / sizeof (voiceRanges[0]);
