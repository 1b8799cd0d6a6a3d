#include "editor/Commands.h"

#include "editor/Panel.h"
#include "editor/StatusText.h"
#include "engine/ParamSpecs.h"
#include "patterns/Pattern.h"
#include "plugin/FactoryPresets.h"
#include "plugin/TarnhookProcessor.h"

#include <cmath>

namespace tk::ui
{

namespace
{
/** N of a key "<prefix>N" (1-based), or 0 when the key is not one of them. */
int numbered(const juce::String& key, const char* prefix, int count)
{
    if (! key.startsWith(prefix))
        return 0;
    const auto rest = key.substring((int) std::strlen(prefix));
    if (rest.length() != 1 || ! rest.containsOnly("0123456789"))
        return 0;
    const int n = rest.getIntValue();
    return n >= 1 && n <= count ? n : 0;
}

float blinking(bool blink, float during, float otherwise) { return blink ? during : otherwise; }
} // namespace

float keyLedLevel(const juce::String& key, const LedInputs& in)
{
    if (const int n = numbered(key, "track", 3))
        return n - 1 == in.selectedTrack ? 1.0f : 0.0f;
    if (const int n = numbered(key, "mute", 3))
        return in.muted[(size_t) (n - 1)] ? 1.0f : 0.0f;
    if (const int n = numbered(key, "page", 4))
    {
        const int p = n - 1;
        float level = p == in.page ? 1.0f : (16 * p < in.length ? 0.25f : 0.0f);
        if (in.playingStep >= 0 && in.playingStep / 16 == p && in.hostPlaying && p != in.page)
            level = blinking(in.blink, 0.25f, 0.7f);
        return level;
    }
    if (key == "lfoSync")
        return in.lfoSync ? 1.0f : 0.0f;
    if (key == "lfoTrig")
        return in.lfoTrig ? 1.0f : 0.0f;
    if (key == "lock")
        return in.editMode == lockMode ? blinking(in.blink, 0.5f, 1.0f) : 0.0f;
    if (key == "sceneA" || key == "sceneB")
    {
        const int scene = key == "sceneA" ? 0 : 1;
        if (in.editMode == (scene == 0 ? sceneAMode : sceneBMode))
            return blinking(in.blink, 0.5f, 1.0f);
        return in.sceneHoldsValues[(size_t) scene] ? 0.3f : 0.0f;
    }
    if (key == "undo")
        return in.hasUndo ? 0.35f : 0.0f;
    if (key == "load")
        return in.loading ? blinking(in.blink, 0.3f, 1.0f) : 0.0f;
    return 0.0f;
}

juce::String sampleTempoMessage(double bpm) { return "SAMPLE TEMPO " + juce::String(bpm, 1) + " BPM"; }

int steppedPresetIndex(int presetIndex, int direction) noexcept
{
    if (presetIndex < 0)
        return 0;
    return (presetIndex + direction + numFactoryPresets) % numFactoryPresets;
}

//==================================================================================================

void Panel::runCommand(const juce::String& key)
{
    const int t = selectedTrack(*processor);
    const juce::String n(t + 1);
    auto toggleParam = [this](int track, int j) {
        const float v = processor->trackParameter(track, j).getValue();
        processor->setParamGesture(track, j, decodeBool(v) ? 0.0f : 1.0f);
    };

    if (const int k = numbered(key, "track", 3))
    {
        selectTrack(k - 1);
    }
    else if (const int m = numbered(key, "mute", 3))
    {
        toggleParam(m - 1, TrackParam::mute);
    }
    else if (const int p = numbered(key, "page", 4))
    {
        processor->page.store(p - 1);
        stepGrid.repaint();
    }
    else if (key == "lfoSync")
    {
        toggleParam(t, TrackParam::lfoSync);
    }
    else if (key == "lfoTrig")
    {
        toggleParam(t, TrackParam::lfoTrig);
    }
    else if (key == "load")
    {
        openSampleChooser(t);
    }
    else if (key == "bpmHalf" || key == "bpmDouble")
    {
        const double bpm = key == "bpmHalf" ? processor->bpmHalf(t) : processor->bpmDouble(t);
        showMessage(sampleTempoMessage(bpm));
    }
    else if (key == "marks")
    {
        processor->resetSliceMarkers(t);
        showMessage("AUTOMATIC SLICE MARKERS");
    }
    else if (key == "clearSample")
    {
        processor->clearSample(t);
    }
    else if (key == "prev" || key == "next")
    {
        processor->applyPreset(steppedPresetIndex(processor->presetIndex.load(), key == "prev" ? -1 : 1));
    }
    else if (key == "save")
    {
        openSaveDialog();
    }
    else if (key == "lock")
    {
        if (editMode == lockMode)
        {
            editMode = normalMode;
            selectedSteps.clear();
        }
        else
        {
            editMode = lockMode;
        }
        bindEditTargets();
    }
    else if (key == "sceneA" || key == "sceneB")
    {
        const int mode = key == "sceneA" ? sceneAMode : sceneBMode;
        editMode = editMode == mode ? normalMode : mode;
        selectedSteps.clear();
        bindEditTargets();
    }
    else if (key == "dice")
    {
        processor->dice(t);
        showMessage("DICE TRACK " + n + " (UNDO TAKES IT BACK)");
    }
    else if (key == "grainDice")
    {
        processor->grainDice(t);
        showMessage("NEW GRAIN SETTINGS ON TRACK " + n);
    }
    else if (key == "undo")
    {
        if (processor->undoTrack(t))
            showMessage("UNDO");
    }
    else if (key == "copy")
    {
        processor->copyPattern(t);
        showMessage("PATTERN COPIED");
    }
    else if (key == "paste")
    {
        if (processor->pastePattern(t))
            showMessage("PATTERN PASTED");
    }
    else if (key == "clear")
    {
        if (editMode == lockMode && ! selectedSteps.empty())
        {
            processor->clearStepLocks(t, stepSetOf(selectedSteps));
            showMessage("LOCKS CLEARED");
        }
        else
        {
            processor->clearPattern(t);
            showMessage("TRACK " + n + " CLEARED (UNDO TAKES IT BACK)");
        }
    }
    refresh(true);
}

LedInputs Panel::gatherLeds() const
{
    LedInputs in;
    const int t = selectedTrack(*processor);
    in.selectedTrack = t;
    for (int k = 0; k < 3; ++k)
        in.muted[(size_t) k] = decodeBool(processor->trackParameter(k, TrackParam::mute).getValue());
    in.page = juce::jlimit(0, 3, processor->page.load());
    in.length = patternLength(processor->trackParameter(t, TrackParam::seqLen).getValue());
    in.playingStep = processor->getEngine().display(t).stepIndex.load(std::memory_order_relaxed);
    in.hostPlaying = processor->hostPlaying.load();
    in.lfoSync = decodeBool(processor->trackParameter(t, TrackParam::lfoSync).getValue());
    in.lfoTrig = decodeBool(processor->trackParameter(t, TrackParam::lfoTrig).getValue());
    in.editMode = editMode;
    in.blink = ((tickCount >> 3) & 1) != 0;
    for (int scene = 0; scene < 2; ++scene)
        for (int k = 0; k < numSceneSlots && ! in.sceneHoldsValues[(size_t) scene]; ++k)
            in.sceneHoldsValues[(size_t) scene] = ! std::isnan(processor->getScenes().sceneValue(scene, k));
    in.hasUndo = processor->hasUndo(t);
    in.loading = processor->getSampleBank().isLoading(t);
    return in;
}

void Panel::updateLeds()
{
    const auto in = gatherLeds();
    for (auto& k : keyButtons)
        k->setLed(keyLedLevel(k->name, in));
}

} // namespace tk::ui
