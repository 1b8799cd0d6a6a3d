#include "editor/Bindings.h"

#include "editor/StatusText.h"
#include "patterns/Pattern.h"
#include "plugin/TarnhookProcessor.h"

#include <cmath>

namespace tk::ui
{

int trackParamIndex(const juce::String& key)
{
    for (int j = 0; j < numTrackParams; ++j)
        if (key == trackParamSpecs[(size_t) j].key)
            return j;
    return -1;
}

int globalParamIndex(const juce::String& key)
{
    for (int g = 0; g < numGlobalParams; ++g)
        if (key == globalParamSpecs[(size_t) g].key)
            return g;
    return -1;
}

Binding makeBinding(ParamWidget& widget, const layout::Control& row)
{
    Binding b;
    b.widget = &widget;
    const juce::String column(row.param);
    if (column.length() == 8 && column.startsWith("t") && column.endsWith("_level"))
    {
        b.trackParam = TrackParam::level;
        const int n = column.substring(1, 2).getIntValue();
        b.fixedTrack = (n >= 1 && n <= numTracks) ? n - 1 : -1;
        if (b.fixedTrack < 0)
            b.trackParam = -1;
    }
    else if (column.startsWith("#"))
    {
        b.trackParam = trackParamIndex(column.substring(1));
    }
    else if (column.isNotEmpty())
    {
        b.globalParam = globalParamIndex(column);
    }
    return b;
}

int selectedTrack(const TarnhookProcessor& processor) { return juce::jlimit(0, numTracks - 1, processor.selTrack.load()); }

int sliceCount(const TarnhookProcessor& processor, int track)
{
    SliceList slices {};
    return juce::jmax(1, processor.getSliceBoundaries(track, slices));
}

juce::RangedAudioParameter* resolveParameter(const Binding& binding, const TarnhookProcessor& processor)
{
    if (binding.globalParam >= 0)
        return &processor.globalParameter(binding.globalParam);
    if (binding.trackParam >= 0)
        return &processor.trackParameter(binding.fixedTrack >= 0 ? binding.fixedTrack : selectedTrack(processor),
                                         binding.trackParam);
    return nullptr;
}

TarnhookProcessor::StepSet stepSetOf(const std::set<int>& steps)
{
    TarnhookProcessor::StepSet set = 0;
    for (const int s : steps)
        set |= TarnhookProcessor::stepBit(s);
    return set;
}

namespace
{
int roundEven(float v) { return (int) std::nearbyint(v); }

void giveLockTarget(EditTarget& target, const EditState& state, int track, int slot)
{
    auto* processor = state.processor;
    const auto* steps = state.selectedSteps;
    target.hasValue = [processor, steps, track, slot](float& out) {
        if (steps->empty())
            return false;
        const auto& step = processor->getPattern().step(track, *steps->begin());
        if ((step.lockMask.load() & (1 << slot)) == 0)
            return false;
        out = step.locks[(size_t) slot].load();
        return true;
    };
    target.store = [processor, steps, track, slot](float x) { processor->setStepLock(track, stepSetOf(*steps), slot, x); };
    target.remove = [processor, steps, track, slot] { processor->removeStepLock(track, stepSetOf(*steps), slot); };
}

void giveSceneTarget(EditTarget& target, TarnhookProcessor* processor, int scene, int slot)
{
    target.hasValue = [processor, scene, slot](float& out) {
        const float v = processor->getScenes().sceneValue(scene, slot);
        if (std::isnan(v))
            return false;
        out = v;
        return true;
    };
    target.store = [processor, scene, slot](float x) { processor->setSceneValue(scene, slot, x); };
    target.remove = [processor, scene, slot] { processor->removeSceneValue(scene, slot); };
}
} // namespace

void bindEditTarget(Binding& binding, const EditState& state)
{
    binding.target.clear();
    const int selected = selectedTrack(*state.processor);
    const int d = binding.fixedTrack >= 0 ? binding.fixedTrack : selected;
    const int mode = *state.editMode;

    if (mode == lockMode)
    {
        const int slot = binding.trackParam >= 0 ? lockSlotForParam(binding.trackParam) : -1;
        if (slot >= 0 && d == selected && ! state.selectedSteps->empty())
            giveLockTarget(binding.target, state, d, slot);
    }
    else if (mode == sceneAMode || mode == sceneBMode)
    {
        const int scene = mode == sceneAMode ? 0 : 1;
        int slot = -1;
        if (binding.globalParam >= 0)
            slot = globalSceneSlot(binding.globalParam);
        else if (binding.trackParam >= 0)
            slot = sceneSlot(d, binding.trackParam);
        if (slot >= 0)
            giveSceneTarget(binding.target, state.processor, scene, slot);
    }

    if (binding.widget != nullptr)
        binding.widget->setTarget(binding.target.isSet() ? &binding.target : nullptr);
}

namespace
{
/** Runs `read` on the lowest selected step when LOCK mode has a selection. */
template <typename Read>
bool readLowest(const EditState& state, Read read)
{
    if (*state.editMode != lockMode || state.selectedSteps->empty())
        return false;
    const int track = selectedTrack(*state.processor);
    read(state.processor->getPattern().step(track, *state.selectedSteps->begin()), track);
    return true;
}

/** Sets a field of every selected step when LOCK mode has a selection. */
void writeSelected(const EditState& state, TarnhookProcessor::StepField field, int value)
{
    if (*state.editMode != lockMode || state.selectedSteps->empty())
        return;
    state.processor->setStepField(selectedTrack(*state.processor), stepSetOf(*state.selectedSteps), field, value);
    if (state.onStepsEdited != nullptr)
        state.onStepsEdited();
}
} // namespace

void installStepEditor(ParamWidget& widget, const EditState& state)
{
    const auto& key = widget.key;
    if (key == "stepVel")
    {
        widget.numSteps = 0;
        widget.getter = [state](float& v) {
            return readLowest(state, [&](const Step& s, int) { v = (float) (s.vel.load() - 1) / 126.0f; });
        };
        widget.setter = [state](float x) { writeSelected(state, TarnhookProcessor::StepField::vel, roundEven(x * 126.0f) + 1); };
    }
    else if (key == "stepChance")
    {
        widget.numSteps = 0;
        widget.getter = [state](float& v) {
            return readLowest(state, [&](const Step& s, int) { v = (float) s.chance.load() / 100.0f; });
        };
        widget.setter = [state](float x) { writeSelected(state, TarnhookProcessor::StepField::chance, roundEven(x * 100.0f)); };
    }
    else if (key == "stepCond")
    {
        widget.numSteps = numConditions;
        widget.getter = [state](float& v) {
            return readLowest(state, [&](const Step& s, int) { v = (float) s.cond.load() / 9.0f; });
        };
        widget.setter = [state](float x) { writeSelected(state, TarnhookProcessor::StepField::cond, roundEven(x * 9.0f)); };
    }
    else if (key == "stepRetrig")
    {
        widget.numSteps = 8;
        widget.getter = [state](float& v) {
            return readLowest(state, [&](const Step& s, int) { v = (float) (s.retrig.load() - 1) / 7.0f; });
        };
        widget.setter = [state](float x) { writeSelected(state, TarnhookProcessor::StepField::retrig, roundEven(x * 7.0f) + 1); };
    }
    else if (key == "stepSlice")
    {
        widget.numSteps = 0;
        widget.getter = [state](float& v) {
            return readLowest(state, [&](const Step& s, int track) {
                const int n = sliceCount(*state.processor, track);
                v = n < 2 ? 0.0f : (float) (s.slice.load() % n) / (float) (n - 1);
            });
        };
        widget.setter = [state](float x) {
            const int track = selectedTrack(*state.processor);
            const int n = sliceCount(*state.processor, track);
            const int slice = roundEven((float) (n - 1) * x);
            writeSelected(state, TarnhookProcessor::StepField::slice, slice);
            // Turning the slice knob always lets the slice be heard, selection or not.
            state.processor->auditionSlice(track, slice);
        };
    }
}

} // namespace tk::ui
