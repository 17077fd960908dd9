#include "processor/BrivoraAudioProcessor.h"

#include "processor/VoiceRanges.h"

#include <algorithm>
#include <cmath>

// The two status lines under the editor's pitch readout. Message thread; each
// value is read once, so a line may mix two successive learning steps.

namespace
{
/** "voiceInput" raw value truncated and clamped to a voice-range index; a
    value that is not a number shows the first range. */
size_t voiceRangeIndex (float raw)
{
    const auto last = (float) (voiceRangeCount - 1);
    if (raw >= last)
        return voiceRangeCount - 1;
    return raw > 0.0f ? (size_t) raw : 0;
}

/** Nearest whole MIDI note, halves away from zero. A value from a damaged
    profile is first held to the MIDI range (not a number shows 0), so the
    rounding always has an integer to give. */
juce::String roundedNote (float midi)
{
    constexpr float highestNote = 127.0f;
    const float held = midi > 0.0f ? std::min (midi, highestNote) : 0.0f;
    return juce::String ((int) std::lround (held));
}
} // namespace

juce::String BrivoraAudioProcessor::engineStatusText() const
{
    juce::String text (voiceRanges[voiceRangeIndex (raw.voiceInput.load())].label);
    text << " INPUT | "
         << (raw.trackingMode.load() > 0.5f ? "PRECISION VOCAL TRACKING" : "LIVE PITCH ENGINE READY");

    if (raw.aiAssist.load() > 0.5f)
        text << (hostRecording.load() ? " | AI ASSIST LEARNING" : " | AI ASSIST: AWAITING RECORD");
    else
        text << " | AI ASSIST OFF";

    return text;
}

juce::String BrivoraAudioProcessor::voiceProfileStatusText() const
{
    const int frames = profileFrames.load();

    if (raw.learnVoice.load() > 0.5f)
    {
        // 64-bit so that a frame count restored from a damaged project cannot overflow.
        const auto percent = juce::jmin ((juce::int64) frames * 100 / calibratedProfileFrames, (juce::int64) 100);
        return "CALIBRATING VOICE " + juce::String (percent) + "%";
    }

    if (frames < calibratedProfileFrames)
        return "VOICE PROFILE NOT CALIBRATED";

    static const juce::String enDash (juce::CharPointer_UTF8 ("\xe2\x80\x93"));
    return "VOICE PROFILE READY  " + roundedNote (profileLowMidi.load()) + enDash
           + roundedNote (profileHighMidi.load()) + " MIDI";
}
