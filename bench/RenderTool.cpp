// Offline renderer: runs a WAV file, or a generated voice, through the
// processor in host-sized blocks with chosen parameter values, writes the
// result as a WAV file and prints the CPU real-time factor.
//
//   keltro_render --out out.wav [--in in.wav | --voice NOTE[,CENTS[,SECONDS[,VIBRATO_CENTS]]]]
//                 [--rate 44100] [--block 512] [--blocks N,N,...] [--channels 2] [--set id=value]...
//                 [--change SECONDS:id=value]... [--trace trace.txt]
//                 [--bypass FROM:UNTIL]... [--host-bypass FROM:UNTIL]...
//
// --blocks cuts the audio in blocks of the listed sizes, in turn and over
// again (a host that cuts irregularly); the processor is prepared for the
// largest of them and --block. --change sets a parameter from the given time
// of input on, splitting the block there.
//
// --trace writes one line per block: the input time of the block's end (s) and
// what the processor published after it: detected pitch (Hz), target (Hz) and
// confidence.
//
// --bypass and --host-bypass bypass the processor from FROM to UNTIL seconds of
// input, through the "bypass" parameter or the host's bypass; the block is
// split where a switch falls, as hosts with sample-accurate automation do.
//
// Examples:
//   keltro_render --voice 57,35,3 --set speed=1 --set tolerance=0 --out corrected.wav
//   keltro_render --in take.wav --set scale=2 --block 256 --out take-tuned.wav

#include "processor/BrivoraAudioProcessor.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <iostream>
#include <vector>

namespace
{
int fail (const juce::String& message)
{
    std::cerr << message << "\n";
    return 1;
}

/** A harmonic voice with a vowel-like envelope, optionally with a 5.5 Hz vibrato. */
juce::AudioBuffer<float> makeVoice (double rate, int channels, double note, double cents, double seconds, double vibratoCents)
{
    const int length = (int) (seconds * rate);
    const double baseHz = 440.0 * std::pow (2.0, (note - 69.0) / 12.0 + cents / 1200.0);
    const double formants[][3] = { { 700.0, 130.0, 1.0 }, { 1220.0, 70.0, 0.5 }, { 2600.0, 160.0, 0.25 } };
    std::vector<double> phases (64, 0.0);
    juce::AudioBuffer<float> buffer (channels, length);
    for (int i = 0; i < length; ++i)
    {
        const double t = i / rate;
        const double f0 = baseHz * std::pow (2.0, vibratoCents * std::sin (2.0 * M_PI * 5.5 * t) / 1200.0);
        double value = 0.0;
        for (int h = 1; h <= 64 && h * f0 < 0.45 * rate; ++h)
        {
            double gain = 0.02;
            for (const auto& f : formants)
            {
                const double x = (h * f0 - f[0]) / (0.5 * f[1]);
                gain += f[2] / (1.0 + x * x);
            }
            value += gain * std::sin (phases[(size_t) h - 1]);
            phases[(size_t) h - 1] = std::fmod (phases[(size_t) h - 1] + 2.0 * M_PI * h * f0 / rate, 2.0 * M_PI);
        }
        for (int c = 0; c < channels; ++c)
            buffer.setSample (c, i, (float) (0.15 * value));
    }
    return buffer;
}
juce::String blockPatternText (const std::vector<int>& sizes)
{
    juce::StringArray texts;
    for (const int size : sizes)
        texts.add (juce::String (size));
    return texts.joinIntoString (",");
}
} // namespace

int main (int argc, char** argv)
{
    const juce::ScopedJuceInitialiser_GUI framework;

    juce::String inPath, outPath, voiceSpec, tracePath;
    double rate = 44100.0;
    int block = 512, channels = 2;
    std::vector<int> blockPattern;
    struct Change { double at; juce::String id; float value; };
    std::vector<Change> changes;
    juce::StringPairArray settings;
    struct BypassSpan { double from, until; bool host; };
    std::vector<BypassSpan> bypassSpans;

    for (int i = 1; i < argc; ++i)
    {
        const juce::String arg (argv[i]);
        const auto next = [&]() { return i + 1 < argc ? juce::String (argv[++i]) : juce::String(); };
        if (arg == "--in") inPath = next();
        else if (arg == "--out") outPath = next();
        else if (arg == "--voice") voiceSpec = next();
        else if (arg == "--rate") rate = next().getDoubleValue();
        else if (arg == "--block") block = next().getIntValue();
        else if (arg == "--blocks")
        {
            for (const auto& size : juce::StringArray::fromTokens (next(), ",", ""))
                blockPattern.push_back (size.getIntValue());
        }
        else if (arg == "--change")
        {
            const auto change = next();
            const auto assignment = change.fromFirstOccurrenceOf (":", false, false);
            changes.push_back ({ change.upToFirstOccurrenceOf (":", false, false).getDoubleValue(),
                                 assignment.upToFirstOccurrenceOf ("=", false, false),
                                 assignment.fromFirstOccurrenceOf ("=", false, false).getFloatValue() });
        }
        else if (arg == "--channels") channels = next().getIntValue();
        else if (arg == "--trace") tracePath = next();
        else if (arg == "--bypass" || arg == "--host-bypass")
        {
            const auto span = next();
            bypassSpans.push_back ({ span.upToFirstOccurrenceOf (":", false, false).getDoubleValue(),
                                     span.fromFirstOccurrenceOf (":", false, false).getDoubleValue(), arg == "--host-bypass" });
        }
        else if (arg == "--set")
        {
            const auto pair = next();
            settings.set (pair.upToFirstOccurrenceOf ("=", false, false), pair.fromFirstOccurrenceOf ("=", false, false));
        }
        else
            return fail ("unknown argument " + arg + " (see the comment at the top of bench/RenderTool.cpp)");
    }
    if (blockPattern.empty())
        blockPattern.push_back (block);
    const bool patternValid = std::all_of (blockPattern.begin(), blockPattern.end(), [] (int size) { return size >= 1; });
    if (outPath.isEmpty() || (inPath.isEmpty() == voiceSpec.isEmpty()) || block < 1 || ! patternValid || channels < 1
        || channels > 2 || rate <= 0)
        return fail ("usage: keltro_render --out out.wav (--in in.wav | --voice NOTE[,CENTS[,SECONDS[,VIBRATO]]]) "
                     "[--rate R] [--block N] [--channels 1|2] [--set id=value]...");

    juce::AudioBuffer<float> audio;
    if (inPath.isNotEmpty())
    {
        juce::AudioFormatManager formats;
        formats.registerBasicFormats();
        std::unique_ptr<juce::AudioFormatReader> reader (formats.createReaderFor (juce::File::getCurrentWorkingDirectory().getChildFile (inPath)));
        if (reader == nullptr)
            return fail ("cannot read " + inPath);
        rate = reader->sampleRate;
        channels = juce::jlimit (1, 2, (int) reader->numChannels);
        audio.setSize (channels, (int) reader->lengthInSamples);
        reader->read (&audio, 0, (int) reader->lengthInSamples, 0, true, channels > 1);
    }
    else
    {
        const auto fields = juce::StringArray::fromTokens (voiceSpec, ",", "");
        audio = makeVoice (rate, channels, fields[0].getDoubleValue(), fields.size() > 1 ? fields[1].getDoubleValue() : 0.0,
                           fields.size() > 2 ? fields[2].getDoubleValue() : 3.0, fields.size() > 3 ? fields[3].getDoubleValue() : 0.0);
    }

    BrivoraAudioProcessor processor;
    juce::AudioProcessor::BusesLayout layout;
    layout.inputBuses.add (juce::AudioChannelSet::canonicalChannelSet (channels));
    layout.outputBuses.add (juce::AudioChannelSet::canonicalChannelSet (channels));
    processor.setBusesLayout (layout);
    processor.prepareToPlay (rate, std::max (block, *std::max_element (blockPattern.begin(), blockPattern.end())));

    for (const auto& key : settings.getAllKeys())
    {
        auto* parameter = processor.parameterState.getParameter (key);
        if (parameter == nullptr)
            return fail ("no parameter " + key);
        parameter->setValueNotifyingHost (parameter->convertTo0to1 (settings[key].getFloatValue()));
    }

    juce::MidiBuffer midi;
    juce::String trace;
    const auto started = std::chrono::steady_clock::now();
    // Where each span's bypass is on, and where a switch splits a block.
    const auto bypassAt = [&] (int sample, bool host)
    {
        for (const auto& span : bypassSpans)
            if (span.host == host && sample >= (int) std::lround (span.from * rate) && sample < (int) std::lround (span.until * rate))
                return true;
        return false;
    };
    std::vector<int> switches;
    for (const auto& span : bypassSpans)
        switches.insert (switches.end(), { (int) std::lround (span.from * rate), (int) std::lround (span.until * rate) });
    for (const auto& change : changes)
    {
        if (processor.parameterState.getParameter (change.id) == nullptr)
            return fail ("no parameter " + change.id);
        switches.push_back ((int) std::lround (change.at * rate));
    }
    auto* bypass = processor.parameterState.getParameter ("bypass");

    size_t nextBlock = 0;
    for (int start = 0; start < audio.getNumSamples();)
    {
        int end = std::min (start + blockPattern[nextBlock++ % blockPattern.size()], audio.getNumSamples());
        for (const int at : switches)
            if (at > start && at < end)
                end = at;
        juce::AudioBuffer<float> view (audio.getArrayOfWritePointers(), channels, start, end - start);
        if (! bypassSpans.empty())
            bypass->setValueNotifyingHost (bypassAt (start, false) ? 1.0f : 0.0f);
        for (const auto& change : changes)
            if ((int) std::lround (change.at * rate) == start)
            {
                auto* parameter = processor.parameterState.getParameter (change.id);
                parameter->setValueNotifyingHost (parameter->convertTo0to1 (change.value));
            }
        if (bypassAt (start, true))
            processor.processBlockBypassed (view, midi);
        else
            processor.processBlock (view, midi);
        start = end;
        if (tracePath.isNotEmpty())
            trace << juce::String (start / rate, 5) << " " << juce::String (processor.detectedHz.load(), 3) << " "
                  << juce::String (processor.targetHz.load(), 3) << " " << juce::String (processor.pitchConfidence.load(), 3) << "\n";
    }
    const double cpuSeconds = std::chrono::duration<double> (std::chrono::steady_clock::now() - started).count();
    if (tracePath.isNotEmpty() && ! juce::File::getCurrentWorkingDirectory().getChildFile (tracePath).replaceWithText (trace))
        return fail ("cannot write " + tracePath);
    const double audioSeconds = audio.getNumSamples() / rate;

    const auto outFile = juce::File::getCurrentWorkingDirectory().getChildFile (outPath);
    outFile.deleteFile();
    juce::WavAudioFormat wav;
    std::unique_ptr<juce::AudioFormatWriter> writer (wav.createWriterFor (new juce::FileOutputStream (outFile), rate,
                                                                          (unsigned int) channels, 32, {}, 0));
    if (writer == nullptr || ! writer->writeFromAudioSampleBuffer (audio, 0, audio.getNumSamples()))
        return fail ("cannot write " + outPath);

    std::cout << "rendered " << audioSeconds << " s at " << rate << " Hz in blocks of "
              << blockPatternText (blockPattern) << ", "
              << channels << " channel(s); latency " << processor.getLatencySamples() << " samples\n"
              << "CPU " << cpuSeconds << " s: " << audioSeconds / cpuSeconds << "x real time\n"
              << "wrote " << outFile.getFullPathName() << "\n";
    return 0;
}
