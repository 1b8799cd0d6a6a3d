#pragma once

// What the user is editing right now: the edit mode (NORMAL, LOCK, SCENE A, SCENE B) and, in LOCK
// mode, the steps of the selected track that the knobs lock. The panel owns one; the bindings and
// the step grid read it. It holds no processor state: a new setup or another track simply drops
// the selection.
//
// Thread safety: message thread only.

#include "editor/GridLogic.h"
#include "editor/StatusText.h"

#include <juce_core/juce_core.h>

#include <functional>
#include <set>

namespace tk::ui
{

class EditSession
{
public:
    /** Called after every change of the mode or the selection (the panel rebinds its targets). */
    std::function<void()> onChanged;

    int mode() const noexcept { return editMode; }
    bool isLocking() const noexcept { return editMode == lockMode; }
    /** The scene being edited (0 = A, 1 = B), or -1 outside the scene modes. */
    int editedScene() const noexcept { return editMode == sceneAMode ? 0 : (editMode == sceneBMode ? 1 : -1); }

    const std::set<int>& selection() const noexcept { return selected; }
    /** LOCK mode with at least one selected step: the knobs edit locks and step fields. */
    bool hasLockSelection() const noexcept { return editMode == lockMode && ! selected.empty(); }
    /** The lowest selected step, or -1. */
    int lowestSelected() const noexcept { return selected.empty() ? -1 : *selected.begin(); }
    /** The selection as the processor's step set (bit i = step i). */
    juce::uint64 selectionBits() const noexcept;

    /** Any mode (clamped); the selection stays. */
    void setMode(int mode);
    /** Replaces the selection with the steps 0..63 of `steps`; the mode stays. */
    void setSelection(const std::set<int>& steps);
    void clearSelection();

    /** The LOCK key: leaves LOCK (dropping the selection) or enters it from any mode. */
    void toggleLock();
    /** The SCENE A / B key: edits that scene, or goes back to NORMAL when it is edited already; the
        selection is dropped either way. */
    void toggleScene(int scene);

    /** A press on step `step` (on or off) of the selected track, decided by decideStepPress; a
        selecting press takes the outcome's mode and selection. */
    PressOutcome press(int step, bool stepOn, bool rightButton, bool shift);

    /** The setup was replaced or another track was chosen elsewhere: the selection goes and LOCK
        mode ends (the scene modes stay). */
    void setupReplaced();

private:
    void changed();

    int editMode = normalMode;
    std::set<int> selected;
};

} // namespace tk::ui
