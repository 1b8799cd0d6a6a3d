// tarnhook-vstpresets [folder]: writes the twelve factory presets as VST3 preset files, made from
// the instrument itself (each preset applied, its samples loaded, its state taken), into the
// folder where VST3 hosts on Linux look for this vendor's and product's presets
// (~/.vst3/presets/Kestrelon/Tarnhook) or into the folder given.
//
// tarnhook-vstpresets --lv2 BUNDLE: writes the same states as LV2 presets into the LV2 bundle
// (presets.ttl) and names them in its manifest.ttl, in place of the presets the framework's
// description generator put there. The build runs it right after that generator.
//
// Exit code 0 when all were written.

#include "Lv2PresetFile.h"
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

void fail(const juce::String& message) { std::cerr << "tarnhook-vstpresets: " << message << "\n"; }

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

/** The framework's manifest has a program preset that changes nothing here (the instrument has a
    single program and ignores a change of it): it is left out, and the twelve take its place. */
int writeLv2Presets(const juce::File& bundle)
{
    const juce::String pluginUri { JucePlugin_LV2URI };
    const auto manifestFile = bundle.getChildFile("manifest.ttl");
    const auto manifest = manifestFile.loadFileAsString();
    if (! manifest.contains("<" + pluginUri + ">"))
    {
        fail(manifestFile.getFullPathName() + " is not the plug-in's manifest (written by the framework's LV2 build)");
        return 1;
    }

    std::vector<tkpresets::Lv2Preset> presets;
    juce::StringArray names;
    for (int i = 0; i < tk::presetCount(); ++i)
    {
        juce::String error;
        auto state = factoryState(i, error);
        if (! state.has_value())
        {
            fail(juce::String(tk::presetName(i)) + ": " + error);
            return 1;
        }
        presets.push_back({ tk::presetName(i), tk::presetCategory(i), std::move(*state) });
        names.add(tk::presetName(i));
    }

    // The property the framework's LV2 wrapper stores the whole state under and restores it from.
    const auto stateKey = pluginUri + ":StateString";
    const juce::String presetsName { "presets.ttl" };
    const auto presetsFile = bundle.getChildFile(presetsName);
    // Unix line ends, as the framework's generator writes them.
    const auto write = [](const juce::File& file, const juce::String& text) {
        return file.replaceWithText(text, false, false, "\n");
    };
    if (! write(presetsFile, tkpresets::lv2PresetsTurtle(pluginUri, stateKey, presets))
        || ! write(manifestFile, tkpresets::manifestWithPresets(manifest, pluginUri, names, presetsName)))
    {
        fail("could not write into " + bundle.getFullPathName());
        return 1;
    }
    std::cout << presetsFile.getFullPathName() << "\n" << manifestFile.getFullPathName() << "\n";
    return 0;
}
} // namespace

int main(int argc, char** argv)
{
    const juce::ScopedJuceInitialiser_GUI juce;
    const auto here = juce::File::getCurrentWorkingDirectory();
    if (argc > 1 && juce::String(argv[1]) == "--lv2")
    {
        if (argc != 3)
        {
            fail("--lv2 needs the LV2 bundle's folder");
            return 2;
        }
        return writeLv2Presets(here.getChildFile(argv[2]));
    }
    return run(argc > 1 ? here.getChildFile(argv[1]) : defaultFolder());
}
