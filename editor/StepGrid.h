#pragma once

// The sequencer's 16 x 3 step keys: one page of the three patterns, with lenses for the on, playing
// and selected steps, lock markers and darkened steps past each pattern's length. It draws and
// forwards presses and drags; the panel decides what they do.
//
// Thread safety: message thread only. Step fields, parameters and display values are read with
// single atomic loads.

#include "editor/GridLogic.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <array>
#include <functional>

class TarnhookProcessor;

namespace tk::ui
{

class StepGrid final : public juce::Component
{
public:
    explicit StepGrid(TarnhookProcessor* processor);

    std::function<bool(int row, int step)> isSelected;
    std::function<void(int row, int step, const juce::MouseEvent&)> onPress;
    std::function<void(int row, int step)> onDrag;
    std::function<void()> onRelease; // the press that began on a key ends
    std::function<void()> onHover;
    bool blink = false;

    /** The repaint test's inputs as the processor holds them now. */
    GridHashInputs hashInputs(int selectedCount, int editMode, bool blinkPhaseZero) const;

    /** The opacity the lens of (row, column) is drawn with now (0 = no lens). */
    float lensAt(int row, int column) const;
    /** Whether (row, column) lies past its track's pattern length. */
    bool darkenedAt(int row, int column) const;

    /** Repaints the keys whose look changed since the last call (every key when `all` is set). */
    void repaintChangedKeys(bool all);

    int getPressedRow() const noexcept { return pressedRow; }
    int getPressedColumn() const noexcept { return pressedColumn; }

    void paint(juce::Graphics& g) override;
    void mouseDown(const juce::MouseEvent& e) override;
    void mouseDrag(const juce::MouseEvent& e) override;
    void mouseUp(const juce::MouseEvent& e) override;
    void mouseMove(const juce::MouseEvent& e) override;

private:
    int currentPage() const;

    TarnhookProcessor* processor;
    juce::Image keyUp, keyDown, lens, lockLed;
    int pressedRow = -1;
    int pressedColumn = -1;

    struct KeyLook
    {
        float lens = -1.0f;
        bool pressed = false, lockMarker = false, darkened = false;
        bool operator==(const KeyLook& o) const noexcept
        {
            return lens == o.lens && pressed == o.pressed && lockMarker == o.lockMarker && darkened == o.darkened;
        }
    };
    KeyLook lookOf(int row, int column) const;
    std::array<std::array<KeyLook, gridColumns>, gridRows> paintedLooks {};
};

} // namespace tk::ui
