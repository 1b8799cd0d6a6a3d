#pragma once

// The simulated amber dot-matrix display every run-time text of the panel is shown on, and the
// text window built on it. Levels are set by the owner; painting copies a picture of the dots (the
// dark face, unlit and lit dots and a sheen, kept at the window's own pixel size and redrawn only
// where dots changed), then a soft glow around the lit dots and a border.
//
// Thread safety: message thread only.

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>
#include <vector>

namespace tk::ui
{

class DotMatrix : public juce::Component
{
public:
    static constexpr juce::uint32 backgroundColour = 0xFF0B0908;
    static constexpr juce::uint32 litColour = 0xFFFF7A1C;
    static constexpr juce::uint32 highlightColour = 0xFFFFD9A8;

    DotMatrix(int cols, int rows);

    const int cols;
    const int rows;

    /** Brightness of dot (x, y), 0 outside the grid. */
    int level(int x, int y) const noexcept;

    /** Every dot of the rectangle inside the grid to floor(255 x level) (level 0..1). */
    void fillRect(int x, int y, int w, int h, float level);
    /** 6 dots per character less the last gap; 0 for an empty text. */
    static int textWidth(const juce::String& text);
    /** Draws text with its first glyph's top-left dot at (x, y); returns the x after it. */
    int drawText(int x, int y, const juce::String& text, float brightness, bool inverted);
    void clear();

    void paint(juce::Graphics& g) override;
    void resized() override;

    /** True when the cached picture of the dots exists (built by the first paint, dropped on
        resize). */
    bool hasCachedBackground() const noexcept { return composed.isValid(); }

    /** The dots (x, y) whose level differs between two level grids, as boxes of whole columns:
        columns that changed within `maxGap` columns of each other share a box, which spans the
        rows that changed in any of them. Rows from yFrom up to (not including) yTo. */
    static std::vector<juce::Rectangle<int>> changedBoxes(const std::vector<juce::uint8>& a, const std::vector<juce::uint8>& b,
                                                          int cols, int rows, int yFrom, int yTo, int maxGap);

protected:
    /** Repaints the boxes of dots that changed since the last call (all dots the first time), one
        box above `splitRow` and one from it down, each with the glow's reach around it. */
    void repaintChangedDots(int splitRow);

    std::vector<juce::uint8> levels;

private:
    /** Redraws the picture's pixels of the dots in `box` (dot units) from `levels`. */
    void composeDots(juce::Rectangle<int> box);

    std::vector<juce::uint8> paintedLevels;  // what the last repaint request covered
    std::vector<juce::uint8> composedLevels; // what the picture shows

    juce::Image composed; // the face, dots and sheen at the window's pixel size
    juce::Image glow;     // one pixel per dot, spread by resampling
};

/** A dot matrix that shows a few lines of text, optionally with a menu arrow. */
class TextWindow final : public DotMatrix
{
public:
    using DotMatrix::DotMatrix;

    std::function<void()> onClick;

    /** Shows lines (10 dots apart, vertically centred; a lone line without arrow is also centred
        horizontally), each cut to the width; redraws nothing when nothing changed. */
    void setLines(const juce::StringArray& newLines, bool withArrow);
    const juce::StringArray& getLines() const noexcept { return lines; }
    bool hasArrow() const noexcept { return arrow; }

    void mouseDown(const juce::MouseEvent&) override;

private:
    juce::StringArray lines;
    bool arrow = false;
};

} // namespace tk::ui
