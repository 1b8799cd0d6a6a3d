#pragma once

// A track row's small dot-matrix header: the track number and sample name, the pattern length and
// speed, GRAIN and MUTE, a level meter, the lit selected row and a frame while files are dragged
// over it. A click selects the track, a right click opens its menu, a dropped audio file loads.
//
// Thread safety: message thread only. It reads parameters and display values with atomic loads and
// takes the sample bank's lock only to copy the track's sample reference.

#include "editor/DotMatrix.h"

#include <functional>

class TarnhookProcessor;

namespace tk::ui
{

class RowHeader final : public DotMatrix, public juce::FileDragAndDropTarget
{
public:
    RowHeader(TarnhookProcessor* processor, int track);

    std::function<void(int track)> onClick;
    std::function<void(int track)> onRightClick;
    std::function<void()> onHover;

    const int track;

    /** Redraws the dots when what the row shows changed since the last call. */
    void refresh(bool selected);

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
    TarnhookProcessor* processor;
    juce::StringArray lines;
    int drawnHash = 0;
    bool drawnOnce = false;
    bool dragOver = false;
};

} // namespace tk::ui
