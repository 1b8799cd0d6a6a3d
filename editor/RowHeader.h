#pragma once

// A track row's small dot-matrix header: the track number and sample name, the pattern length and
// speed, GRAIN and MUTE, a level meter, the lit selected row and a frame while files are dragged
// over it, all from the track's part of the panel's view. A click selects the track, a right click
// opens its menu, a dropped audio file is handed to the panel to load.
//
// Thread safety: message thread only; it never touches the processor.

#include "editor/DotMatrix.h"
#include "editor/PanelView.h"

#include <functional>

namespace tk::ui
{

class RowHeader final : public DotMatrix, public juce::FileDragAndDropTarget
{
public:
    explicit RowHeader(int track);

    std::function<void(int track)> onClick;
    std::function<void(int track)> onRightClick;
    std::function<void()> onHover;
    std::function<void(int track, const juce::String& file)> onFileDropped;

    const int track;

    /** Redraws the dots when what the row shows changed since the last call. */
    void refresh(const TrackView& view, bool selected);

    /** The two text lines as last drawn (uncut). */
    const juce::StringArray& getLines() const noexcept { return lines; }
    bool isDragOver() const noexcept { return dragOver; }

    void mouseDown(const juce::MouseEvent& e) override;
    void mouseEnter(const juce::MouseEvent& e) override;

    bool isInterestedInFileDrag(const juce::StringArray& files) override;
    void fileDragEnter(const juce::StringArray& files, int x, int y) override;
    void fileDragExit(const juce::StringArray& files) override;
    void filesDropped(const juce::StringArray& files, int x, int y) override;

private:
    juce::StringArray lines;
    int drawnHash = 0;
    bool drawnOnce = false;
    bool dragOver = false;
};

} // namespace tk::ui
