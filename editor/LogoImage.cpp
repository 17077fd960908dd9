#include "editor/LogoImage.h"

#include "KeltroBinaryData.h"

namespace keltro
{
juce::Image loadEmbeddedImage (const juce::String& resourceName)
{
    // The resources are linked into the same library as this code, so the
    // plug-in finds its own logo, never one of the host program's.
    for (int i = 0; i < KeltroBinaryData::namedResourceListSize; ++i)
    {
        const char* const variableName = KeltroBinaryData::namedResourceList[i];
        const juce::String originalName (KeltroBinaryData::getNamedResourceOriginalFilename (variableName));

        if (originalName.upToLastOccurrenceOf (".", false, false) != resourceName)
            continue;

        int size = 0;
        const char* const data = KeltroBinaryData::getNamedResource (variableName, size);
        if (data == nullptr || size <= 0)
            return {};

        juce::MemoryInputStream stream (data, (size_t) size, false);
        return juce::ImageFileFormat::loadFrom (stream);
    }

    return {};
}

juce::Image loadLogoImage()
{
    return loadEmbeddedImage ("KELTRO_TECH_LOGO");
}
} // namespace keltro
