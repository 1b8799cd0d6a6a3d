// Factory presets and user preset files: every preset replaces the whole setup.

#include "plugin/TarnhookProcessor.h"

#include "plugin/FactoryPresets.h"

using namespace tk;

namespace
{
/** What a factory preset builder writes to: this processor's parameters, samples, pattern and
    scenes. Parameters are set with a host notification but no gesture. */
class ProcessorTarget final : public PresetTarget
{
public:
    explicit ProcessorTarget(TarnhookProcessor& p)
        : processor(p)
    {
    }

    void setTrackParam(int track, int j, float normalised) override
    {
        if (track >= 0 && track < numTracks && j >= 0 && j < numTrackParams)
            processor.trackParameter(track, j).setValueNotifyingHost(clamp01(normalised));
    }

    void setGlobalParam(int g, float normalised) override
    {
        if (g >= 0 && g < numGlobalParams)
            processor.globalParameter(g).setValueNotifyingHost(clamp01(normalised));
    }

    void loadSample(int track, const juce::String& key) override
    {
        if (key.isEmpty())
            processor.getSampleBank().clearTrack(track);
        else
            processor.getSampleBank().loadFactory(track, key, true);
    }

    Pattern& pattern() override { return processor.getPattern(); }
    Scenes& scenes() override { return processor.getScenes(); }

private:
    static float clamp01(float v) noexcept { return std::isfinite(v) ? juce::jlimit(0.0f, 1.0f, v) : 0.0f; }

    TarnhookProcessor& processor;
};

const juce::String presetExtension { ".tarnhook" };
} // namespace

void TarnhookProcessor::applyPreset(int index)
{
    edit(
        [&] {
            applyPresetLocked(index);
            return true;
        },
        true);
}

void TarnhookProcessor::applyPresetLocked(int index)
{
    const int i = juce::jlimit(0, numFactoryPresets - 1, index);

    for (auto* handle : paramHandles)
        handle->setValueNotifyingHost(handle->getDefaultValue());
    pattern.resetPattern();
    scenes.clearScenes();

    ProcessorTarget target(*this);
    buildFactoryPreset(i, target);

    presetIndex.store(i);
    setPresetName(tk::presetName(i));
    selTrack.store(0);
    page.store(0);
    editBuffers.undoValid.fill(false);
    stateVersion.fetch_add(1);
}

void TarnhookProcessor::stepPreset(int direction)
{
    const int current = presetIndex.load();
    if (current < 0)
        applyPreset(0);
    else
        // In 64 bits: a restored index is taken as read, however large.
        applyPreset((int) (((juce::int64) current + direction + numFactoryPresets) % numFactoryPresets));
}

juce::File TarnhookProcessor::presetsFolder()
{
    return juce::File::getSpecialLocation(juce::File::userDocumentsDirectory).getChildFile("Kestrelon/Tarnhook/Presets");
}

juce::Array<juce::File> TarnhookProcessor::listUserPresets()
{
    auto files = presetsFolder().findChildFiles(juce::File::findFiles, false, "*" + presetExtension);
    std::sort(files.begin(), files.end(), [](const juce::File& a, const juce::File& b) {
        return a.getFullPathName().compareIgnoreCase(b.getFullPathName()) < 0;
    });
    return files;
}

bool TarnhookProcessor::savePreset(const juce::String& name)
{
    const juce::ScopedLock setup(setupLock);
    // Characters that cannot be part of a file name are dropped, so the name can never reach
    // outside the presets folder.
    const auto fileName = juce::File::createLegalFileName(name.trim());
    if (fileName.isEmpty())
        return false;

    const auto folder = presetsFolder();
    if (! folder.isDirectory() && ! folder.createDirectory())
        return false;

    setPresetName(fileName);
    presetIndex.store(-1);

    const auto chunk = chunkFromTree(writeState());
    // Written to a temporary file that then replaces the target, so an old preset of that name is
    // never left half overwritten.
    return folder.getChildFile(fileName + presetExtension).replaceWithData(chunk.getData(), chunk.getSize());
}

bool TarnhookProcessor::loadPresetFile(const juce::File& file)
{
    const juce::ScopedLock setup(setupLock);
    if (file.getFullPathName().isEmpty() || file.isDirectory())
        return false;

    juce::MemoryBlock data;
    if (! file.loadFileAsData(data) || (juce::int64) data.getSize() < file.getSize())
        return false;

    const auto tree = treeFromChunk(data.getData(), data.getSize());
    if (! tree.isValid())
        return false;

    return edit(
        [&] {
            restoreStateLocked(tree);
            // The text before the last dot ("" for a file named ".tarnhook", which the framework's
            // own split would keep whole).
            const auto fileName = file.getFileName();
            setPresetName(fileName.containsChar('.') ? fileName.upToLastOccurrenceOf(".", false, false) : fileName);
            presetIndex.store(-1);
            return true;
        },
        true);
}

bool TarnhookProcessor::showPresetsFolder()
{
    const auto folder = presetsFolder();
    // A folder that could not be made is not revealed: the system would be shown the folder around
    // it instead, as if that were the presets folder. The caller says why nothing opened.
    if (! folder.isDirectory() && ! folder.createDirectory())
        return false;
    folder.revealToUser();
    return true;
}
