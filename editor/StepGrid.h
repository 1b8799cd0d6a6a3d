#pragma once

// The sequencer's 16 x 3 step keys: one page of the three patterns, with lenses for the on, playing
// and selected steps, lock markers and darkened steps past each pattern's length. It draws what the
// panel's view of the tick holds and forwards presses and drags; the panel decides what they do.
//
// Each tick the grid works out every key's look from the view and repaints only the keys whose look
// changed, so whatever a key shows (a step, its lock, the playhead, the selection, the blink, the
// pattern length, the page) reaches the screen at the next tick.
//
// Thread safety: message thread only; it never touches the processor.

#include "editor/GridLogic.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <array>
#include <functional>

namespace tk::ui
{

struct PanelView;

class StepGrid final : public juce::Component
{
public:
    StepGrid();

    std::function<void(int row, int step, const juce::MouseEvent&)> onPress;
    std::function<void(int row, int step)> onDrag;
    std::function<void()> onRelease; // the press that began on a key ends
    std::function<void()> onHover;

    /** Takes a tick's view and repaints the keys whose look changed (every key when `all` is set). */
    void update(const PanelView& view, bool all);

    /** The opacity the lens of (row, column) is drawn with now (0 = no lens). */
    float lensAt(int row, int column) const;
    /** Whether (row, column) is drawn darkened, past its track's pattern length. */
    bool darkenedAt(int row, int column) const;
    /** Whether step `step` of track `row` is drawn as selected for locking. */
    bool isSelected(int row, int step) const;
    /** The page (0..3) the grid shows. */
    int shownPage() const noexcept { return page; }

    int getPressedRow() const noexcept { return pressedRow; }
    int getPressedColumn() const noexcept { return pressedColumn; }

    void paint(juce::Graphics& g) override;
    void mouseDown(const juce::MouseEvent& e) override;
    void mouseDrag(const juce::MouseEvent& e) override;
    void mouseUp(const juce::MouseEvent& e) override;
    void mouseMove(const juce::MouseEvent& e) override;

private:
    juce::Image keyUp, keyDown, lens, lockLed;
    int pressedRow = -1;
    int pressedColumn = -1;
    int page = 0;
    int selectedRow = -1;       // the track whose steps are selected, -1 none
    juce::uint64 selection = 0; // its selected steps

    struct KeyLook
    {
        float lens = -1.0f;
        bool pressed = false, lockMarker = false, darkened = false;
        bool operator==(const KeyLook& o) const noexcept
        {
            return lens == o.lens && pressed == o.pressed && lockMarker == o.lockMarker && darkened == o.darkened;
        }
    };
    std::array<std::array<KeyLook, gridColumns>, gridRows> looks {};
};

} // namespace tk::ui
