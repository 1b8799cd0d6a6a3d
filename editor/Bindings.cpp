/*
 * Turns a control's table row, together with the selected track and the session's mode, into what
 * its widget reads and writes. Ordinary controls resolve to a parameter, which bindEditTarget can
 * overlay with a lock or scene target; step editors have no parameter and work through the getter
 * and setter from installStepField. The callbacks hold plain pointers to the controller and
 * session, so both must outlive them. Lock and scene targets also freeze the track, slot and scene
 * they were built with, so bindEditTarget has to run again when the selected track, the mode or
 * the edited scene changes.
 */
#include "editor/Bindings.h"

#include "editor/EditController.h"
#include "editor/EditSession.h"
#include "editor/StatusText.h"
#include "patterns/Pattern.h"

#include <cmath>

namespace tk::ui
{

namespace
{
using namespace controldefs;
using P = TarnhookProcessor::StepField;
namespace TP = TrackParam;
namespace GP = GlobalParam;

constexpr StepFieldRule velRule { P::vel, 1, 127, 0, false };
constexpr StepFieldRule chanceRule { P::chance, 0, 100, 0, false };
// The highest value is the last condition's index, so there are as many detents as conditions.
constexpr StepFieldRule condRule { P::cond, 0, numConditions - 1, numConditions, false };
constexpr StepFieldRule retrigRule { P::retrig, 1, 8, 8, false };
// Both bounds stay 0 because the range comes from the slice count at the time of use; the
// fixed-range formula would divide by zero here.
constexpr StepFieldRule sliceRule { P::slice, 0, 0, 0, true };
} // namespace

// clang-format off
constexpr std::array<ControlDef, layout::numControls> controlRows { {
    ofSelected("slices", TP::slices),       ofSelected("slice", TP::slice),         ofSelected("pitch", TP::pitch),
    ofSelected("start", TP::start),         ofSelected("length", TP::length),       ofSelected("sliceMode", TP::sliceMode),
    ofSelected("reverse", TP::reverse),     ofSelected("loop", TP::loop),           ofSelected("warp", TP::warp),
    ofSelected("keys", TP::keys),           ofSelected("voice", TP::voice),         ofSelected("grain", TP::grain),
    ofSelected("grSize", TP::grSize),       ofSelected("grDensity", TP::grDensity), ofSelected("grSpray", TP::grSpray),
    ofSelected("grScan", TP::grScan),       ofSelected("grDetune", TP::grDetune),   ofSelected("grSpread", TP::grSpread),
    ofSelected("grShape", TP::grShape),
    ofTrack("level1", 0, TP::level),        ofTrack("level2", 1, TP::level),        ofTrack("level3", 2, TP::level),
    global("master", GP::master),
    ofSelected("attack", TP::attack),       ofSelected("hold", TP::hold),           ofSelected("release", TP::release),
    ofSelected("vel", TP::vel),             ofSelected("pan", TP::pan),             ofSelected("cutoff", TP::cutoff),
    ofSelected("reso", TP::reso),           ofSelected("fEnv", TP::fEnv),           ofSelected("fDecay", TP::fDecay),
    ofSelected("fType", TP::fType),         ofSelected("drive", TP::drive),         ofSelected("bits", TP::bits),
    ofSelected("down", TP::down),           ofSelected("delay", TP::delay),         ofSelected("reverb", TP::reverb),
    ofSelected("lfoRate", TP::lfoRate),     ofSelected("lfoDepth", TP::lfoDepth),
    global("dlyTime", GP::dlyTime),         global("dlyFdbk", GP::dlyFdbk),         global("dlyTone", GP::dlyTone),
    global("dlyWidth", GP::dlyWidth),       global("revSize", GP::revSize),         global("revTone", GP::revTone),
    global("swing", GP::swing),             global("xfade", GP::xfade),
    stepField("stepVel", velRule),          stepField("stepChance", chanceRule),    stepField("stepCond", condRule),
    stepField("stepRetrig", retrigRule),    stepField("stepSlice", sliceRule),
    ofSelected("seqLen", TP::seqLen),       ofSelected("seqSpeed", TP::seqSpeed),
} };
// clang-format on

namespace
{
// Compares addresses, not key text: row i must point at entry i of layout::controls, so a swapped,
// repeated or unmatched key stops the build.
constexpr bool rowsFollowTheLayout()
{
    for (size_t i = 0; i < controlRows.size(); ++i)
        if (controlRows[i].geometry != &layout::controls[i])
            return false;
    return true;
}
static_assert(rowsFollowTheLayout(), "one row per control, in the layout's order");
} // namespace

// The check above needs a constexpr array, while the header declares this one extern; copying
// gives other sources the checked rows.
const std::array<ControlDef, layout::numControls> controlTable = controlRows;

// The result points into the constant table, so it can be kept for the life of the program.
const ControlDef* findControlDef(const juce::String& key)
{
    for (const auto& def : controlTable)
        if (key == def.geometry->key)
            return &def;
    return nullptr;
}

int boundTrack(const ControlDef& def, int selected) noexcept
{
    switch (def.source)
    {
        case Source::fixedTrack: return def.track;
        case Source::selectedTrack:
        case Source::stepField: return selected;
        case Source::global: break;
    }
    return -1;
}

juce::RangedAudioParameter* resolveParameter(const ControlDef& def, const TarnhookProcessor& processor, int selected)
{
    switch (def.source)
    {
        case Source::global: return &processor.globalParameter(def.param);
        case Source::selectedTrack:
        case Source::fixedTrack: return &processor.trackParameter(boundTrack(def, selected), def.param);
        case Source::stepField: break;
    }
    return nullptr;
}

// Lock selection takes precedence over an edited scene. A control that has no lock while steps are
// selected gets no target at all; it does not fall back to the scene.
void bindEditTarget(Binding& binding, EditController& edit, const EditSession& session)
{
    binding.target.clear();
    const auto& def = *binding.def;
    const int selected = edit.selectedTrack();
    const int track = boundTrack(def, selected);
    const bool perTrack = def.source == Source::selectedTrack || def.source == Source::fixedTrack;

    if (session.hasLockSelection())
    {
        // Locks belong to the selected track's steps: a fader of another track has none.
        const int slot = perTrack ? lockSlotForParam(def.param) : -1;
        if (slot >= 0 && track == selected)
        {
            auto* e = &edit;
            const auto* s = &session;
            // Shows the lock of the lowest selected step, looked up at each call, whereas store
            // and remove act on the whole selection.
            binding.target.hasValue = [e, s, track, slot](float& out) {
                return e->lockValue(track, s->lowestSelected(), slot, out);
            };
            binding.target.store = [e, slot](float x) { e->lockSelectedSteps(slot, x); };
            binding.target.remove = [e, slot] { e->unlockSelectedSteps(slot); };
        }
    }
    else if (const int scene = session.editedScene(); scene >= 0)
    {
        int slot = -1;
        if (def.source == Source::global)
            slot = globalSceneSlot(def.param);
        else if (perTrack)
            slot = sceneSlot(track, def.param);
        if (slot >= 0)
        {
            auto* e = &edit;
            binding.target.hasValue = [e, scene, slot](float& out) { return e->sceneValue(scene, slot, out); };
            binding.target.store = [e, scene, slot](float x) { e->setSceneValue(scene, slot, x); };
            binding.target.remove = [e, scene, slot] { e->removeSceneValue(scene, slot); };
        }
    }

    // The widget receives the address of the binding's own target, so the binding must not move or
    // be destroyed while the widget uses it.
    if (binding.widget != nullptr)
        binding.widget->setTarget(binding.target.isSet() ? &binding.target : nullptr);
}

namespace
{
// Halves go to the even neighbour in the default rounding mode: 62.5 gives 62 and 63.5 gives 64.
int roundEven(float v) { return (int) std::nearbyint(v); }
} // namespace

void installStepField(ParamWidget& widget, const StepFieldRule& rule, EditController& edit, const EditSession& session,
                      std::function<void()> onEdited)
{
    auto* e = &edit;
    const auto* s = &session;
    widget.numSteps = rule.positions;
    // Returns false and leaves v alone when no steps are selected. Velocity 64 reads as (64 - 1) /
    // 126 = 0.5, and the setter turns 0.5 back into 63 + 1 = 64.
    widget.getter = [e, s, rule](float& v) {
        if (! s->hasLockSelection())
            return false;
        const int track = e->selectedTrack();
        const int value = e->stepField(track, s->lowestSelected(), rule.field);
        if (rule.followsSlices)
        {
            // A stored slice beyond the current count wraps: 10 with 8 slices is slice 2, at 2/7
            // of the travel. Fewer than two slices would leave nothing to divide by, so the knob
            // rests at 0.
            const int n = e->sliceCount(track);
            v = n < 2 ? 0.0f : (float) (value % n) / (float) (n - 1);
        }
        else
        {
            v = (float) (value - rule.min) / (float) (rule.max - rule.min);
        }
        return true;
    };
    widget.setter = [e, s, rule, edited = std::move(onEdited)](float x) {
        const int track = e->selectedTrack();
        const int span = rule.followsSlices ? e->sliceCount(track) - 1 : rule.max - rule.min;
        const int value = roundEven(x * (float) span) + rule.min;
        // Without a selection nothing is written and onEdited is not called; an empty onEdited is
        // accepted.
        if (s->hasLockSelection())
        {
            e->setSelectedStepsField(rule.field, value);
            if (edited != nullptr)
                edited();
        }
        // Turning the slice knob always lets the slice be heard, selection or not.
        if (rule.followsSlices)
            e->auditionSlice(track, value);
    };
}

juce::String stepFieldText(TarnhookProcessor::StepField field, int value, int slices)
{
    switch (field)
    {
        case P::vel: return juce::String(value);
        case P::chance: return juce::String(value) + "%";
        case P::cond: return conditionLabel(value);
        case P::retrig: return value <= 1 ? juce::String("OFF") : juce::String(value) + "X";
        // Wraps like the knob, then counts from 1: value 10 with 8 slices reads "3". The lower
        // limits keep a negative value at the first slice and avoid a modulo by zero when there
        // are no slices.
        case P::slice: return juce::String(juce::jmax(0, value) % juce::jmax(1, slices) + 1);
    }
    return {};
}

} // namespace tk::ui
