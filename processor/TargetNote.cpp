#include "processor/BrivoraAudioProcessor.h"

// Target note selection: to be built.
float BrivoraAudioProcessor::snapToScale (float hz) { return hz; }
