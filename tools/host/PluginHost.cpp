/*
 * Locates a VST3 bundle, creates its plug-in and names channel layouts. loadVst3 can stop at a
 * missing bundle, an empty scan or a failed creation; each leaves the instance null and the error
 * filled in, so a caller needs to test only the instance.
 */
#include "host/PluginHost.h"

namespace tkhost
{

juce::File installedBundle()
{
    return juce::File::getSpecialLocation(juce::File::userHomeDirectory).getChildFile(".vst3/Tarnhook.vst3");
}

LoadResult loadVst3(const juce::File& bundle, double sampleRate, int blockSize)
{
    LoadResult result;
    if (! bundle.exists())
    {
        result.error = "No VST3 bundle at " + bundle.getFullPathName();
        return result;
    }

    juce::VST3PluginFormat format;
    juce::OwnedArray<juce::PluginDescription> found;
    format.findAllTypesForFile(found, bundle.getFullPathName());
    if (found.isEmpty())
    {
        result.error = "The bundle at " + bundle.getFullPathName() + " offers no plug-in";
        return result;
    }

    // Copied, because `found` owns the descriptions and deletes them on return. Further plug-ins
    // in the bundle are ignored.
    result.description = *found.getFirst();
    result.instance = format.createInstanceFromDescription(result.description, sampleRate, blockSize, result.error);
    if (result.instance == nullptr && result.error.isEmpty())
        result.error = "The plug-in could not be created";
    return result;
}

juce::String describeChannelSet(const juce::AudioChannelSet& set)
{
    if (set.isDisabled())
        return "disabled";
    if (set == juce::AudioChannelSet::mono())
        return "mono";
    if (set == juce::AudioChannelSet::stereo())
        return "stereo";
    return set.getDescription();
}

} // namespace tkhost
