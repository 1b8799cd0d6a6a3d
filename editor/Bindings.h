#pragma once

// How each control of the panel reaches what it edits, as one table row per control, resolved when
// the program is built: a parameter of the selected track, of a fixed track or a global one, or a
// field of the selected steps (the step editors). A binding also owns the edit target that sends
// the control into step locks (LOCK mode) or a scene (scene editing) instead of its parameter.
//
// Thread safety: the table is constant data. Bindings are message-thread only; every write goes
// through the edit controller.

#include "editor/Layout.h"
#include "editor/Widgets.h"
#include "plugin/TarnhookProcessor.h"

#include <array>

namespace tk::ui
{

class EditController;
class EditSession;

/** What a control edits. */
enum class Source
{
    selectedTrack, // per-track parameter `param` of the selected track
    fixedTrack,    // per-track parameter `param` of track `track`
    global,        // global parameter `param`
    stepField,     // field `field` of the selected steps
};

/** A step field as a knob: min..max in the field's own units over the knob's travel, with
    `positions` detents (0 = continuous). The slice field's range is the track's current slice
    count, and turning it auditions the slice. */
struct StepFieldRule
{
    TarnhookProcessor::StepField field = TarnhookProcessor::StepField::vel;
    int min = 0;
    int max = 0;
    int positions = 0;
    bool followsSlices = false;
};

struct ControlDef
{
    const layout::Control* geometry;
    Source source;
    int param = -1; // TrackParam or GlobalParam index
    int track = -1; // Source::fixedTrack
    StepFieldRule step {};
};

namespace controldefs
{
constexpr ControlDef ofSelected(const char* key, int trackParam) noexcept
{
    return { layout::findControl(key), Source::selectedTrack, trackParam, -1, {} };
}
constexpr ControlDef ofTrack(const char* key, int track, int trackParam) noexcept
{
    return { layout::findControl(key), Source::fixedTrack, trackParam, track, {} };
}
constexpr ControlDef global(const char* key, int globalParam) noexcept
{
    return { layout::findControl(key), Source::global, globalParam, -1, {} };
}
constexpr ControlDef stepField(const char* key, StepFieldRule rule) noexcept
{
    return { layout::findControl(key), Source::stepField, -1, -1, rule };
}
} // namespace controldefs

/** One row per control, in the order of layout::controls (the order the panel stacks them). */
extern const std::array<ControlDef, layout::numControls> controlTable;

/** The row of a control key, or nullptr. */
const ControlDef* findControlDef(const juce::String& key);

struct Binding
{
    ParamWidget* widget = nullptr;
    const ControlDef* def = nullptr;
    EditTarget target;
};

/** The track a binding edits with `selectedTrack` selected (-1 for a global parameter). */
int boundTrack(const ControlDef& def, int selectedTrack) noexcept;

/** The parameter a control edits now, or nullptr (step editors). */
juce::RangedAudioParameter* resolveParameter(const ControlDef& def, const TarnhookProcessor& processor, int selectedTrack);

/** Gives the binding its lock or scene target for the session's mode and selection (or none) and
    points its widget at it. */
void bindEditTarget(Binding& binding, EditController& edit, const EditSession& session);

/** Gives a step editor its detents, getter and setter over the selected steps. */
void installStepField(ParamWidget& widget, const StepFieldRule& rule, EditController& edit, const EditSession& session,
                      std::function<void()> onEdited);

/** The read-out of a step field's value: "64", "50%", "2:3", "3X" / "OFF", the slice from 1. */
juce::String stepFieldText(TarnhookProcessor::StepField field, int value, int sliceCount);

} // namespace tk::ui
