#pragma once

// How the panel's controls reach what they edit: each control's binding names its parameter
// (per-track of the selected track, per-track of a fixed track, or global) and owns the edit
// target that redirects the control into step locks (LOCK mode) or a scene (scene editing). The
// five step editors get a getter and a setter over the selected steps instead.
//
// Thread safety: message thread only. Locks, scene values and step fields are single atomic
// stores into memory the audio thread reads; no lock is taken.

#include "editor/Layout.h"
#include "editor/Widgets.h"

#include <set>

class TarnhookProcessor;

namespace tk::ui
{

struct Binding
{
    ParamWidget* widget = nullptr;
    int trackParam = -1;  // per-track parameter index, or -1
    int globalParam = -1; // global parameter index, or -1
    int fixedTrack = -1;  // the track of a "tN_level" control, or -1
    EditTarget target;
};

/** The per-track parameter index of a key, or -1. */
int trackParamIndex(const juce::String& key);
/** The global parameter index of a key, or -1. */
int globalParamIndex(const juce::String& key);

/** The binding of a control-table row: "#key", "tN_level", a global key or none. */
Binding makeBinding(ParamWidget& widget, const layout::Control& row);

/** What the edit targets and step editors work on: the panel's own state, read when they run. */
struct EditState
{
    TarnhookProcessor* processor = nullptr;
    const int* editMode = nullptr;
    const std::set<int>* selectedSteps = nullptr;
    std::function<void()> onStepsEdited; // the step grid repaints
};

/** The steps of a selection as the processor's step set. */
juce::uint64 stepSetOf(const std::set<int>& steps);

/** The selected track, clamped to 0..2. */
int selectedTrack(const TarnhookProcessor& processor);

/** The current slice count of a track (1 when it has no sample). */
int sliceCount(const TarnhookProcessor& processor, int track);

/** The parameter a binding edits now, or nullptr (step editors). */
juce::RangedAudioParameter* resolveParameter(const Binding& binding, const TarnhookProcessor& processor);

/** Gives the binding its lock or scene target for the current mode and selection (or none) and
    points its widget at it. */
void bindEditTarget(Binding& binding, const EditState& state);

/** Installs the getter, setter and step count of a step editor ("stepVel" ... "stepSlice");
    other keys are left alone. */
void installStepEditor(ParamWidget& widget, const EditState& state);

} // namespace tk::ui
