// tarnhook-vstpresets [folder]: writes the twelve factory presets as VST3 preset files, made from
// the instrument itself (each preset applied, its samples loaded, its state taken), into the
// folder where VST3 hosts on Linux look for this vendor's and product's presets
// (~/.vst3/presets/Kestrelon/Tarnhook) or into the folder given. Exit code 0 when all were written.

#include "OfflineRender.h"
#include "VstPresetFile.h"

#include "plugin/FactoryPresets.h"

#include <iostream>

namespace
{
juce::File defaultFolder()
{
    return juce::File::getSpecialLocation(juce::File::userHomeDirectory)
        .getChildFile(".vst3/presets")
        .getChildFile(JucePlugin_Manufacturer)
        .getChildFile(JucePlugin_Name);
}

/** The state of factory preset `index` as a host gets it from the plug-in, without the window's
    scale: loading a preset sets up the sound and the pattern, never the size of the panel. */
std::optional<juce::MemoryBlock> factoryState(int index, juce::String& error)
{
    TarnhookProcessor processor;
    processor.applyPreset(index);
    juce::StringArray warnings;
    if (! tkrender::waitForSamples(processor, 20000, warnings) || ! warnings.isEmpty())
    {
        error = "the built-in samples did not load: " + warnings.joinIntoString("; ");
        return std::nullopt;
    }
    auto tree = processor.writeState();
    tree.removeProperty("uiScale", nullptr);
    return TarnhookProcessor::chunkFromTree(tree);
}

int run(const juce::File& folder)
{
    const auto created = folder.createDirectory();
    if (created.failed())
    {
        std::cerr << "tarnhook-vstpresets: could not create " << folder.getFullPathName() << ": " << created.getErrorMessage()
                  << "\n";
        return 1;
    }

    const auto classId =
        tkpresets::componentClassId((juce::uint32) JucePlugin_ManufacturerCode, (juce::uint32) JucePlugin_PluginCode);
    for (int i = 0; i < tk::presetCount(); ++i)
    {
        juce::String error;
        const auto state = factoryState(i, error);
        const auto file = folder.getChildFile(juce::File::createLegalFileName(tk::presetName(i)) + ".vstpreset");
        if (! state.has_value())
        {
            std::cerr << "tarnhook-vstpresets: " << tk::presetName(i) << ": " << error << "\n";
            return 1;
        }
        const tkpresets::PresetInfo info { tk::presetName(i), tk::presetCategory(i), JucePlugin_Name, JucePlugin_Vst3Category };
        const auto preset = tkpresets::makeVstPreset(classId, *state, info);
        if (! file.replaceWithData(preset.getData(), preset.getSize()))
        {
            std::cerr << "tarnhook-vstpresets: could not write " << file.getFullPathName() << "\n";
            return 1;
        }
        std::cout << file.getFullPathName() << "\n";
    }
    return 0;
}
} // namespace

int main(int argc, char** argv)
{
    const juce::ScopedJuceInitialiser_GUI juce;
    const auto folder = argc > 1 ? juce::File::getCurrentWorkingDirectory().getChildFile(argv[1]) : defaultFolder();
    return run(folder);
}
