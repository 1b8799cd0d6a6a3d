#include "editor/StepGrid.h"

#include "editor/Assets.h"
#include "engine/Engine.h"
#include "engine/ParamSpecs.h"
#include "patterns/Pattern.h"
#include "plugin/TarnhookProcessor.h"

namespace tk::ui
{

StepGrid::StepGrid(TarnhookProcessor* p)
    : processor(p),
      keyUp(loadImage("step_up")),
      keyDown(loadImage("step_down")),
      lens(loadImage("step_lens")),
      lockLed(loadImage("led_on"))
{
}

int StepGrid::currentPage() const { return juce::jlimit(0, 3, processor->page.load()); }

GridHashInputs StepGrid::hashInputs(int selectedCount, int editMode, bool blinkPhaseZero) const
{
    GridHashInputs in;
    in.selectedCount = selectedCount;
    in.editMode = editMode;
    in.blinkPhaseZero = blinkPhaseZero;
    in.page = currentPage();
    for (int r = 0; r < gridRows; ++r)
    {
        in.playing[(size_t) r] = processor->getEngine().display(r).stepIndex.load(std::memory_order_relaxed);
        for (int c = 0; c < gridColumns; ++c)
        {
            const auto& step = processor->getPattern().step(r, stepOfColumn(c, in.page));
            in.on[(size_t) r][(size_t) c] = step.on.load();
            in.locked[(size_t) r][(size_t) c] = step.lockMask.load() != 0;
        }
    }
    return in;
}

float StepGrid::lensAt(int row, int column) const
{
    const int s = stepOfColumn(column, currentPage());
    const bool on = processor->getPattern().step(row, s).on.load();
    const bool playing = processor->getEngine().display(row).stepIndex.load(std::memory_order_relaxed) == s;
    const bool selected = isSelected != nullptr && isSelected(row, s);
    return lensLevel(on, playing, selected, blink);
}

bool StepGrid::darkenedAt(int row, int column) const
{
    const int length = patternLength(processor->trackParameter(row, TrackParam::seqLen).getValue());
    return stepOfColumn(column, currentPage()) >= length;
}

StepGrid::KeyLook StepGrid::lookOf(int row, int column) const
{
    const auto& step = processor->getPattern().step(row, stepOfColumn(column, currentPage()));
    KeyLook look;
    look.lens = lensAt(row, column);
    look.pressed = row == pressedRow && column == pressedColumn;
    look.lockMarker = step.on.load() && step.lockMask.load() != 0;
    look.darkened = darkenedAt(row, column);
    return look;
}

void StepGrid::repaintChangedKeys(bool all)
{
    // While playing, one step a row lights and one goes dark: repainting just those keys costs a
    // tenth of the whole grid.
    for (int r = 0; r < gridRows; ++r)
        for (int c = 0; c < gridColumns; ++c)
        {
            const auto look = lookOf(r, c);
            auto& painted = paintedLooks[(size_t) r][(size_t) c];
            if (! all && look == painted)
                continue;
            painted = look;
            if (! all)
                repaint(gridCellPitchX * c, gridCellPitchY * r, 56, 52);
        }
    if (all)
        repaint();
}

void StepGrid::paint(juce::Graphics& g)
{
    g.setImageResamplingQuality(juce::Graphics::highResamplingQuality);
    const int page = currentPage();
    for (int r = 0; r < gridRows; ++r)
    {
        for (int c = 0; c < gridColumns; ++c)
        {
            if (! g.clipRegionIntersects({ gridCellPitchX * c, gridCellPitchY * r, 56, 52 }))
                continue; // most repaints are of the one or two keys that changed
            const float x = (float) (gridCellPitchX * c);
            const float y = (float) (gridCellPitchY * r);
            const auto& image = (r == pressedRow && c == pressedColumn) ? keyDown : keyUp;
            if (image.isValid())
                g.drawImage(image, { x, y, 56.0f, 52.0f });

            const float level = lensAt(r, c);
            if (level > 0.0f)
                drawImageAt(g, lens, { x + 28.0f, y + 11.6f }, level);

            const auto& step = processor->getPattern().step(r, stepOfColumn(c, page));
            if (step.on.load() && step.lockMask.load() != 0)
                drawImageAt(g, lockLed, { x + 44.0f, y + 40.0f }, 0.85f);

            if (darkenedAt(r, c))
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
    if (! cell.isHit())
        return;
    pressedRow = cell.row;
    pressedColumn = cell.column;
    repaint();
    if (onPress != nullptr)
        onPress(cell.row, stepOfColumn(cell.column, currentPage()), e);
}

void StepGrid::mouseDrag(const juce::MouseEvent& e)
{
    const auto cell = gridCellAt(e.x, e.y);
    if (! cell.isHit() || cell.row != pressedRow || cell.column == pressedColumn)
        return;
    pressedColumn = cell.column;
    repaint();
    if (onDrag != nullptr)
        onDrag(cell.row, stepOfColumn(cell.column, currentPage()));
}

void StepGrid::mouseUp(const juce::MouseEvent&)
{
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
