/*
 * Keeps one cached look per key and draws from that cache. update() copies the page and selection
 * out of the view, works out each look and marks the changed keys for repainting; paint() then
 * reads the cache, not the view. The mouse handlers turn a position into a row and a step on the
 * page last taken by update(), remember the pressed key and pass the event on through whichever
 * callbacks are set.
 */
#include "editor/StepGrid.h"

#include "editor/Assets.h"
#include "editor/PanelView.h"

namespace tk::ui
{

StepGrid::StepGrid()
    : keyUp(loadImage("step_up")),
      keyDown(loadImage("step_down")),
      lens(loadImage("step_lens")),
      lockLed(loadImage("led_on"))
{
}

void StepGrid::update(const PanelView& view, bool all)
{
    page = view.page;
    // -1 matches no row, so isSelected() answers false outside lock mode even though the selection
    // bits are still copied.
    selectedRow = view.editMode == lockMode && view.selection != 0 ? view.selectedTrack : -1;
    selection = view.selection;
    const bool lensBlink = ! view.blink(); // the lenses blink opposite the LEDs
    // While playing, one step a row lights and one goes dark: repainting just those keys costs a
    // tenth of the whole grid.
    for (int r = 0; r < gridRows; ++r)
    {
        const auto& track = view.tracks[(size_t) r];
        for (int c = 0; c < gridColumns; ++c)
        {
            const int s = stepOfColumn(c, page);
            const bool on = ((track.onSteps >> s) & 1) != 0;
            KeyLook look;
            look.lens = lensLevel(on, track.playingStep == s, view.isSelected(r, s), lensBlink);
            look.pressed = r == pressedRow && c == pressedColumn;
            // A lock on a step that is off shows no marker.
            look.lockMarker = on && ((track.lockedSteps >> s) & 1) != 0;
            // Steps count from zero: a length of 12 darkens from s = 12, the thirteenth step.
            look.darkened = s >= track.length;
            auto& shown = looks[(size_t) r][(size_t) c];
            if (! all && look == shown)
                continue;
            shown = look;
            // This is the rectangle paint() tests and draws into; if the two differed, a changed
            // key could keep old pixels.
            if (! all)
                repaint(gridCellPitchX * c, gridCellPitchY * r, 56, 52);
        }
    }
    if (all)
        repaint();
}

float StepGrid::lensAt(int row, int column) const
{
    if (row < 0 || row >= gridRows || column < 0 || column >= gridColumns)
        return 0.0f;
    // A look starts at -1 before the first update, which is reported as no lens.
    return juce::jmax(0.0f, looks[(size_t) row][(size_t) column].lens);
}

bool StepGrid::darkenedAt(int row, int column) const
{
    if (row < 0 || row >= gridRows || column < 0 || column >= gridColumns)
        return false;
    return looks[(size_t) row][(size_t) column].darkened;
}

bool StepGrid::isSelected(int row, int step) const
{
    // The range test must come before the shift, since shifting a 64-bit value by a negative
    // amount or by 64 or more is undefined.
    return row == selectedRow && step >= 0 && step < 64 && ((selection >> step) & 1) != 0;
}

void StepGrid::paint(juce::Graphics& g)
{
    g.setImageResamplingQuality(juce::Graphics::highResamplingQuality);
    for (int r = 0; r < gridRows; ++r)
    {
        for (int c = 0; c < gridColumns; ++c)
        {
            if (! g.clipRegionIntersects({ gridCellPitchX * c, gridCellPitchY * r, 56, 52 }))
                continue; // most repaints are of the one or two keys that changed
            const auto& look = looks[(size_t) r][(size_t) c];
            const float x = (float) (gridCellPitchX * c);
            const float y = (float) (gridCellPitchY * r);
            // Read from the pressed fields rather than the cached look, so a press shows with the
            // handler's own repaint instead of waiting for the next update().
            const auto& image = (r == pressedRow && c == pressedColumn) ? keyDown : keyUp;
            if (image.isValid())
                g.drawImage(image, { x, y, 56.0f, 52.0f });

            if (look.lens > 0.0f)
                drawImageAt(g, lens, { x + 28.0f, y + 11.6f }, look.lens);

            if (look.lockMarker)
                drawImageAt(g, lockLed, { x + 44.0f, y + 40.0f }, 0.85f);

            // Drawn last so that the shade also covers the lens and the marker. It is inset by 6
            // on every side: 6 + 44 + 6 = 56 and 6 + 40 + 6 = 52.
            if (look.darkened)
            {
                g.setColour(juce::Colours::black.withAlpha((juce::uint8) 140));
                g.fillRoundedRectangle({ x + 6.0f, y + 6.0f, 44.0f, 40.0f }, 3.0f);
            }
        }
    }
}

void StepGrid::mouseDown(const juce::MouseEvent& e)
{
    const auto cell = gridCellAt(e.x, e.y);
    // A press that misses the keys leaves the pressed row at -1, so the drag and release that
    // follow it report nothing.
    if (! cell.isHit())
        return;
    pressedRow = cell.row;
    pressedColumn = cell.column;
    repaint();
    if (onPress != nullptr)
        onPress(cell.row, stepOfColumn(cell.column, page), e);
}

void StepGrid::mouseDrag(const juce::MouseEvent& e)
{
    const auto cell = gridCellAt(e.x, e.y);
    // A drag stays in the row it began in and reports a column once on entering it. Only the key
    // under the pointer counts: a jump from column 2 to 5 reports 5 alone.
    if (! cell.isHit() || cell.row != pressedRow || cell.column == pressedColumn)
        return;
    pressedColumn = cell.column;
    repaint();
    if (onDrag != nullptr)
        onDrag(cell.row, stepOfColumn(cell.column, page));
}

void StepGrid::mouseUp(const juce::MouseEvent&)
{
    // Taken before the fields are cleared, which happens ahead of onRelease, so the callback
    // already sees no pressed key.
    const bool pressed = pressedRow >= 0;
    pressedRow = pressedColumn = -1;
    repaint();
    if (pressed && onRelease != nullptr)
        onRelease();
}

void StepGrid::mouseMove(const juce::MouseEvent&)
{
    if (onHover != nullptr)
        onHover();
}

} // namespace tk::ui
