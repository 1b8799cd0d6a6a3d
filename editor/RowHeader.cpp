/*
 * Draws a track row's header into the dot levels and passes clicks and dropped files on through
 * callbacks. refresh condenses what the row shows into a hash and redraws only when that differs
 * from the last one drawn. The drag handlers merely set a flag, which the next refresh picks up
 * through the same hash.
 */
#include "editor/RowHeader.h"

#include "editor/GridLogic.h"
#include "editor/Layout.h"

#include <cmath>

namespace tk::ui
{

RowHeader::RowHeader(int t)
    : DotMatrix(layout::rowHeaderCols, layout::rowHeaderRows),
      track(juce::jlimit(0, 2, t))
{
    setInterceptsMouseClicks(true, false);
}

void RowHeader::refresh(const TrackView& view, bool selected)
{
    RowHeaderInputs in;
    in.track = track;
    in.sampleName = view.sampleName;
    in.loading = view.loading;
    in.length = view.length;
    in.speedText = view.speedText;
    in.muted = view.muted;
    in.grain = view.grain;
    const float meter = view.meter;
    const int meterDots = rowMeterDots(meter);
    // The level in steps of an eighth, 0 to 8: a meter of 0.5 gives 0.8 and then 6. A non-finite
    // level counts as 0, since converting NaN to int is undefined.
    const int eighths = (int) std::floor(8.0f * (std::isfinite(meter) ? juce::jlimit(0.0f, 1.0f, 1.6f * meter) : 0.0f));

    lines = rowHeaderLines(in);
    // Anything new that the row draws must be folded in here too, or a change in it alone would
    // not be redrawn.
    const int hash = (eighths << 3) ^ (lines[0] + lines[1]).hashCode() ^ (selected ? 1 : 0) ^ (dragOver ? 64 : 0);
    // drawnOnce forces the first drawing even if the first hash equals the initial 0.
    if (drawnOnce && hash == drawnHash)
        return;
    drawnOnce = true;
    drawnHash = hash;

    clear();
    if (selected)
        fillRect(0, 0, cols, rows, 0.85f);
    drawText(2, 3, lines[0].substring(0, 13), 1.0f, selected);
    drawText(2, 15, lines[1].substring(0, 13), 0.6f, selected);
    // The meter grows upwards from the third row from the bottom; its dots are dark on the lit
    // selected row.
    for (int i = 0; i < meterDots; ++i)
        levels[(size_t) ((cols - 2) + (rows - 3 - i) * cols)] = (juce::uint8)(selected ? 0 : 229);
    if (dragOver)
        for (int x = 0; x < cols; ++x)
            levels[(size_t) x] = levels[(size_t) (x + (rows - 1) * cols)] = 255;
    // While playing only the meter's column changes from tick to tick.
    repaintChangedDots(rows);
}

void RowHeader::mouseDown(const juce::MouseEvent& e)
{
    if (e.mods.isRightButtonDown())
    {
        if (onRightClick != nullptr)
            onRightClick(track);
    }
    else if (onClick != nullptr)
    {
        onClick(track);
    }
}

void RowHeader::mouseEnter(const juce::MouseEvent&)
{
    if (onHover != nullptr)
        onHover();
}

bool RowHeader::isInterestedInFileDrag(const juce::StringArray& files) { return firstAudioFile(files).isNotEmpty(); }

void RowHeader::fileDragEnter(const juce::StringArray&, int, int) { dragOver = true; }

void RowHeader::fileDragExit(const juce::StringArray&) { dragOver = false; }

void RowHeader::filesDropped(const juce::StringArray& files, int, int)
{
    // Cleared here too, so that the frame goes after a drop without relying on fileDragExit.
    dragOver = false;
    const auto file = firstAudioFile(files);
    if (file.isNotEmpty() && onFileDropped != nullptr)
        onFileDropped(track, file);
    if (onClick != nullptr)
        onClick(track);
}

} // namespace tk::ui
