// The whole processor beside x42 fat1, an open pitch corrector, hosted as an
// LV2 plug-in through lilv in the same process, on the same mono sung phrases
// (44.1 kHz, 512-sample blocks). Both correct at full strength with their
// fastest retune over all twelve notes. Prints thread CPU seconds, real-time
// factors and our CPU as a ratio of fat1's (goal: <= 0.8, and >= 250x real
// time). Three rounds, alternating, so both see the same machine load.
//
//   fat1_benchmark [--seconds S]     (default 324 s of audio)

#include "bench/ProcessorSpeedSupport.h"

#include <lilv/lilv.h>
#include <lv2/atom/atom.h>
#include <lv2/urid/urid.h>

#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <string>

using namespace keltro::bench;

namespace
{
constexpr const char* fat1Uri = "http://gareus.org/oss/lv2/fat1";

// The urid:map feature the plug-in requires.
class UridMap
{
public:
    // The handle passed to the plug-in is this object's address, and the feature points at the map
    // member. A UridMap must therefore stay where it is once getFeature() has been handed out: a
    // copy would carry pointers back to the original.
    UridMap() : map { this, &UridMap::mapUri }, feature { LV2_URID__map, &map } {}

    const LV2_Feature* getFeature() const { return &feature; }
    // Goes through the same mapUri the plug-in calls, so the host's ids and the plug-in's ids
    // agree.
    LV2_URID uridOf (const char* uri) { return mapUri (this, uri); }

private:
    // emplace inserts only when the URI is absent, and its size() argument is read before the
    // insertion. Ids therefore run 1, 2, 3… and 0 is never handed out. For example, the first URI
    // maps to 1, a second to 2, and the first again to 1.
    static LV2_URID mapUri (LV2_URID_Map_Handle handle, const char* uri)
    {
        auto& ids = static_cast<UridMap*> (handle)->ids;
        return ids.emplace (uri, (LV2_URID) ids.size() + 1).first->second;
    }

    std::map<std::string, LV2_URID> ids;
    LV2_URID_Map map;
    LV2_Feature feature;
};

// Hosts one plug-in instance for the object's lifetime: the constructor instantiates it, wires its
// ports and activates it; process() runs it; the destructor deactivates and frees it.
class Fat1
{
public:
    Fat1 (LilvWorld* world, const LilvPlugin* plugin, double rate, int maxBlock)
    {
        // LV2 feature lists end with a null pointer.
        const LV2_Feature* features[] = { uridMap.getFeature(), nullptr };
        instance = lilv_plugin_instantiate (plugin, rate, features);
        // On failure the instance stays null; isValid() reports this and the destructor skips the
        // teardown.
        if (instance == nullptr)
            return;

        const uint32_t portCount = lilv_plugin_get_num_ports (plugin);
        // Each control port is connected to the address of its own element, so this vector must
        // not be resized after the loop below.
        controls.assign (portCount, 0.0f);
        std::vector<float> defaults (portCount, 0.0f);
        // Fills only the defaults. A NaN default is replaced with 0 further down.
        lilv_plugin_get_port_ranges_float (plugin, nullptr, nullptr, defaults.data());

        // These three class nodes exist only for the lilv_port_is_a tests in the loop and are
        // freed after it.
        LilvNode* audioClass = lilv_new_uri (world, LILV_URI_AUDIO_PORT);
        LilvNode* inputClass = lilv_new_uri (world, LILV_URI_INPUT_PORT);
        LilvNode* atomClass = lilv_new_uri (world, LV2_ATOM__AtomPort);

        // An empty MIDI sequence: no notes, so the scale ports decide.
        sequence.atom.type = uridMap.uridOf (LV2_ATOM__Sequence);
        // A sequence whose size covers only the body header holds no events.
        sequence.atom.size = sizeof (LV2_Atom_Sequence_Body);
        sequence.body.unit = 0;
        sequence.body.pad = 0;

        // Audio ports are split by direction and connected per block in process(). Each atom port
        // gets the same empty sequence. Every other port is treated as a control.
        for (uint32_t index = 0; index < portCount; ++index)
        {
            const LilvPort* port = lilv_plugin_get_port_by_index (plugin, index);
            const std::string symbol = lilv_node_as_string (lilv_port_get_symbol (plugin, port));
            if (lilv_port_is_a (plugin, port, audioClass))
            {
                (lilv_port_is_a (plugin, port, inputClass) ? inputPort : outputPort) = index;
            }
            else if (lilv_port_is_a (plugin, port, atomClass))
            {
                lilv_instance_connect_port (instance, index, &sequence);
            }
            else
            {
                controls[index] = std::isnan (defaults[index]) ? 0.0f : defaults[index];
                // These two symbols give full correction and the fastest retune, as the processor
                // side is configured.
                if (symbol == "corr")
                    controls[index] = 1.0f; // full correction
                if (symbol == "fastmode")
                    controls[index] = 1.0f; // fastest retune
                lilv_instance_connect_port (instance, index, &controls[index]);
            }
        }
        lilv_node_free (audioClass);
        lilv_node_free (inputClass);
        lilv_node_free (atomClass);
        (void) maxBlock;
        // Activated only after every port except the audio ones is connected.
        lilv_instance_activate (instance);
    }

    ~Fat1()
    {
        if (instance != nullptr)
        {
            lilv_instance_deactivate (instance);
            lilv_instance_free (instance);
        }
    }

    bool isValid() const { return instance != nullptr; }

    /** Thread CPU seconds to run the voice through the plug-in in blocks of `block`. */
    double process (const std::vector<float>& voice, int block)
    {
        std::vector<float> output (voice.size());
        double total = 0.0;
        // The last block may be short: for example, 1000 samples in blocks of 512 run as 512 and
        // then 488.
        for (std::size_t start = 0; start < voice.size(); start += (std::size_t) block)
        {
            const auto count = (uint32_t) std::min<std::size_t> ((std::size_t) block, voice.size() - start);
            // The input port reads the voice in place, without a copy. The output goes into a
            // buffer that is never read.
            lilv_instance_connect_port (instance, inputPort, const_cast<float*> (voice.data() + start));
            lilv_instance_connect_port (instance, outputPort, output.data() + start);
            // Each run starts from an empty sequence.
            sequence.atom.size = sizeof (LV2_Atom_Sequence_Body);
            // Only lilv_instance_run is timed; connecting ports is left out of the total.
            const double before = threadSeconds();
            lilv_instance_run (instance, count);
            total += threadSeconds() - before;
        }
        return total;
    }

private:
    UridMap uridMap;
    LilvInstance* instance = nullptr;
    std::vector<float> controls;
    LV2_Atom_Sequence sequence {};
    uint32_t inputPort = 0, outputPort = 0;
};
} // namespace

int main (int argc, char** argv)
{
    const juce::ScopedJuceInitialiser_GUI framework;
    double seconds = 324.0;
    // Only "--seconds" followed by a value is read, and any other argument is ignored. std::stod
    // throws on a value that is not a number.
    for (int i = 1; i < argc; ++i)
        if (std::strcmp (argv[i], "--seconds") == 0 && i + 1 < argc)
            seconds = std::stod (argv[++i]);

    LilvWorld* world = lilv_world_new();
    lilv_world_load_all (world);
    LilvNode* uri = lilv_new_uri (world, fat1Uri);
    const LilvPlugin* plugin = lilv_plugins_get_by_uri (lilv_world_get_all_plugins (world), uri);
    if (plugin == nullptr)
    {
        std::fprintf (stderr, "fat1 is not installed (Debian package x42-plugins)\n");
        return 1;
    }

    const double rate = 44100.0;
    const int block = 512;
    const auto voice = sungPhrases (rate, seconds);

    std::printf ("%.0f s of mono sung phrases, 44.1 kHz, blocks of %d, full correction, fastest retune\n", seconds, block);
    std::printf ("%6s %12s %10s %12s %10s %14s\n", "round", "Keltro CPU", "x real", "fat1 CPU", "x real", "Keltro / fat1");
    // Each round times the processor first and then a newly created fat1 instance, so the two
    // alternate under the same load.
    for (int round = 1; round <= 3; ++round)
    {
        const double ours = processorSeconds (voice, rate, block);
        double theirs = 0.0;
        {
            // The inner scope frees the instance before the next round, so every round starts from
            // a fresh plug-in.
            Fat1 fat1 (world, plugin, rate, block);
            if (! fat1.isValid())
            {
                std::fprintf (stderr, "fat1 could not be instantiated\n");
                return 1;
            }
            theirs = fat1.process (voice, block);
        }
        // Real-time factors are audio seconds over CPU seconds: for example, 324 s of audio in 1.2
        // s of CPU prints 270.0x.
        std::printf ("%6d %11.3fs %9.1fx %11.3fs %9.1fx %14.2f\n", round, ours, seconds / ours, theirs, seconds / theirs,
                     ours / theirs);
    }

    lilv_node_free (uri);
    lilv_world_free (world);
    return 0;
}
