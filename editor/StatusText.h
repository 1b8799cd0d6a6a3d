#pragma once

// The texts of the amber displays, decided from plain values: the status line, the widgets'
// titles, the preset window, and the help window's word wrap. The panel gathers the values;
// nothing here touches a component.
//
// Thread safety: pure functions (they allocate strings: message thread only in practice).

#include <juce_core/juce_core.h>

namespace tk::ui
{

/** The panel's edit modes. */
enum EditMode : int
{
    normalMode = 0,
    lockMode = 1,
    sceneAMode = 2,
    sceneBMode = 3,
};

/** What the status line needs to know. */
struct StatusInputs
{
    int editMode = normalMode;
    // LOCK mode: the selection on the selected track
    int selectedCount = 0;   // number of selected steps
    int lowestStep = 0;      // index of the lowest selected step
    int lowestStepLocks = 0; // set lock bits of that step
    int lowestStepSlice = 0; // its slice field
    int sliceCount = 1;      // the selected track's current slice count
    // scene modes
    int sceneValues = 0; // slots of the edited scene that hold a value
    // normal mode
    bool playing = false;
    double tempo = 120.0;
    int lastSlice = -1;
};

/** The status line's text when no message is showing. */
juce::String statusText(const StatusInputs& in);

/** A step condition's label: "ALWAYS" for 0, else "A:B" (index clamped to 0..9). */
juce::String conditionLabel(int condition);

/** The title the help window and messages give a control, from its key and printed label. */
juce::String widgetTitle(const juce::String& key);

/** The fields of the lowest selected step, as the step editors show them. */
struct StepFields
{
    int vel = 100;
    int chance = 100;
    int cond = 0;
    int retrig = 1;
    int slice = 0;
};

/** The suffix after a control's value while it stores into a lock or scene. */
juce::String targetSuffix(int editMode, bool hasTarget, bool targetHasValue);

/** The preset window's text: "03 Name" for factory preset index 2, the name alone for -1. */
juce::String presetWindowText(int presetIndex, const juce::String& presetName);

/** The help window's lines: the title (and value), then the help text wrapped to `cols` / 6
    characters per line, at most three lines in all. */
juce::StringArray helpLines(const juce::String& title, const juce::String& value, const juce::String& help, int cols);

/** The hint the help window shows for an empty key (at start, before anything is hovered). */
juce::String defaultHelpText();

/** How long a message stays on the status line. */
inline constexpr juce::uint32 messageMilliseconds = 1600;

/** Whether a message with this expiry is still shown at `now`. */
inline bool messageShowing(const juce::String& message, juce::uint32 expiry, juce::uint32 now) noexcept
{
    return message.isNotEmpty() && now < expiry;
}

} // namespace tk::ui
