#pragma once

#include <juce_graphics/juce_graphics.h>

namespace keltro
{
/** The word mark shown in the editor's lower left corner: the embedded resource
    "KELTRO_TECH_LOGO" decoded, or a null Image when it is missing or no image
    format understands it. Message thread. */
juce::Image loadLogoImage();

/** Decodes the embedded resource whose original file name, without its
    extension, is resourceName; a null Image when there is none or it does not
    decode. Message thread. */
juce::Image loadEmbeddedImage (const juce::String& resourceName);
} // namespace keltro
