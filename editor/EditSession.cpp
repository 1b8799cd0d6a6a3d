/*
 * Keeps the edit mode and the set of selected steps together, and reports through one callback
 * after each change so that listeners see both already updated.
 */
#include "editor/EditSession.h"

#include "patterns/Pattern.h"

namespace tk::ui
{

juce::uint64 EditSession::selectionBits() const noexcept
{
    juce::uint64 bits = 0;
    // Steps 1 and 4 give 2 + 16 = 18. The range test keeps the shift within the 64-bit mask.
    for (const int s : selected)
        if (s >= 0 && s < numSteps)
            bits |= juce::uint64 { 1 } << s;
    return bits;
}

void EditSession::setMode(int mode)
{
    editMode = juce::jlimit((int) normalMode, (int) sceneBMode, mode);
    changed();
}

void EditSession::setSelection(const std::set<int>& steps)
{
    selected.clear();
    for (const int s : steps)
        if (s >= 0 && s < numSteps)
            selected.insert(s);
    changed();
}

void EditSession::clearSelection()
{
    selected.clear();
    changed();
}

void EditSession::toggleLock()
{
    if (editMode == lockMode)
    {
        editMode = normalMode;
        selected.clear();
    }
    else
    {
        editMode = lockMode;
    }
    changed();
}

void EditSession::toggleScene(int scene)
{
    const int mode = scene == 0 ? sceneAMode : sceneBMode;
    // Pressing the active scene's key returns to normal; the other scene's key switches straight
    // across.
    editMode = editMode == mode ? normalMode : mode;
    selected.clear();
    changed();
}

PressOutcome EditSession::press(int step, bool stepOn, bool rightButton, bool shift)
{
    auto outcome = decideStepPress(editMode, selected, step, stepOn, rightButton, shift);
    // A press that selects nothing leaves the session untouched and sends no notice; the caller
    // acts on the outcome.
    if (outcome.selects)
    {
        editMode = outcome.editMode;
        selected = outcome.selection;
        changed();
    }
    return outcome;
}

void EditSession::setupReplaced()
{
    selected.clear();
    // Scene modes survive a new setup; only LOCK is left.
    if (editMode == lockMode)
        editMode = normalMode;
    changed();
}

void EditSession::changed()
{
    if (onChanged != nullptr)
        onChanged();
}

} // namespace tk::ui
