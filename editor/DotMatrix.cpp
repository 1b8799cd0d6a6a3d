/*
 * Keeps a grid of brightness bytes, one per dot, and turns it into pixels. Drawing calls such as
 * fillRect and drawText only write levels; a repaint has to be requested separately, by
 * repaintChangedDots for partial updates or by TextWindow::setLines for text. paint then brings a
 * cached picture up to date through composeDots and lays a glow built from the same levels over
 * it. Besides levels there are two copies of the grid: paintedLevels is what a repaint was last
 * requested for, composedLevels is what the picture holds.
 */
#include "editor/DotMatrix.h"

#include "editor/DotFont.h"

#include <cmath>

namespace tk::ui
{

// Both sizes are at least 1, so the divisions by cols and rows when painting cannot divide by
// zero.
DotMatrix::DotMatrix(int numCols, int numRows)
    : cols(juce::jmax(1, numCols)),
      rows(juce::jmax(1, numRows)),
      levels((size_t) (cols * rows), 0)
{
    setInterceptsMouseClicks(false, false);
    setOpaque(true);
}

int DotMatrix::level(int x, int y) const noexcept
{
    if (x < 0 || y < 0 || x >= cols || y >= rows)
        return 0;
    return levels[(size_t) (x + y * cols)];
}

static juce::uint8 levelByte(float level) noexcept
{
    // Tested before the cast, as converting NaN or infinity to int is undefined.
    if (! std::isfinite(level))
        return 0;
    return (juce::uint8) juce::jlimit(0, 255, (int) std::floor(255.0f * level));
}

void DotMatrix::fillRect(int x, int y, int w, int h, float level)
{
    const auto b = levelByte(level);
    // Clipping the loop bounds keeps the index in range: x = -1 with w = 3 fills columns 0 and 1.
    for (int yy = juce::jmax(0, y); yy < juce::jmin(rows, y + h); ++yy)
        for (int xx = juce::jmax(0, x); xx < juce::jmin(cols, x + w); ++xx)
            levels[(size_t) (xx + yy * cols)] = b;
}

int DotMatrix::textWidth(const juce::String& text)
{
    const int n = text.length();
    return n == 0 ? 0 : 6 * n - 1;
}

// Each glyph is 5 by 7 dots with a sixth column as the gap, so "AB" at x = 1 returns 13. Inverted
// text first fills a block reaching one dot past the text on each side (7 + 2 = 9 rows), then cuts
// the letters out of it as level 0.
int DotMatrix::drawText(int x, int y, const juce::String& text, float brightness, bool inverted)
{
    const auto b = levelByte(brightness);
    if (inverted)
        fillRect(x - 1, y - 1, textWidth(text) + 2, 9, brightness);

    for (auto p = text.getCharPointer(); ! p.isEmpty(); ++p)
    {
        const auto& glyph = dotfont::glyphFor((char32_t) *p);
        for (int c = 0; c < 5; ++c)
        {
            const int dx = x + c;
            if (dx < 0 || dx >= cols)
                continue;
            for (int r = 0; r < 7; ++r)
            {
                // Bit r of a glyph's column byte is row r, counted from the top.
                const int dy = y + r;
                if (dy < 0 || dy >= rows || ((glyph[(size_t) c] >> r) & 1) == 0)
                    continue;
                auto& dot = levels[(size_t) (dx + dy * cols)];
                // Taking the brighter level means overlapping text never dims a lit dot, so
                // replacing a text needs a clear() first.
                dot = inverted ? (juce::uint8) 0 : juce::jmax(dot, b);
            }
        }
        x += 6;
    }
    return x;
}

void DotMatrix::clear() { std::fill(levels.begin(), levels.end(), (juce::uint8) 0); }

void DotMatrix::resized() { composed = {}; }

// Walks the columns from left to right with one open box, widening it while changes stay close
// together and closing it at a larger gap.
std::vector<juce::Rectangle<int>> DotMatrix::changedBoxes(const std::vector<juce::uint8>& a, const std::vector<juce::uint8>& b,
                                                          int cols, int rows, int yFrom, int yTo, int maxGap)
{
    std::vector<juce::Rectangle<int>> boxes;
    yFrom = juce::jmax(0, yFrom);
    yTo = juce::jmin(rows, yTo);
    // Grids of unequal size give no boxes, the same answer as no change, so repaintChangedDots
    // compares the sizes itself first.
    if (a.size() != b.size() || (int) a.size() != cols * rows || yFrom >= yTo)
        return boxes;

    int left = -1, right = -1, top = rows, bottom = -1;
    auto close = [&] {
        // right and bottom are the last changed dots, while a Rectangle's far edges lie one past
        // them.
        if (left >= 0)
            boxes.push_back(juce::Rectangle<int>::leftTopRightBottom(left, top, right + 1, bottom + 1));
        left = right = -1;
        top = rows;
        bottom = -1;
    };
    for (int x = 0; x < cols; ++x)
    {
        int colTop = -1, colBottom = -1;
        for (int y = yFrom; y < yTo; ++y)
            if (a[(size_t) (x + y * cols)] != b[(size_t) (x + y * cols)])
            {
                if (colTop < 0)
                    colTop = y;
                colBottom = y;
            }
        if (colTop < 0)
            continue;
        // With maxGap 6 and the last change in column 10, column 17 still joins (six unchanged
        // columns between) and column 18 starts a new box.
        if (left >= 0 && x - right > maxGap + 1)
            close();
        if (left < 0)
            left = x;
        right = x;
        top = juce::jmin(top, colTop);
        bottom = juce::jmax(bottom, colBottom);
    }
    close();
    return boxes;
}

void DotMatrix::repaintChangedDots(int splitRow)
{
    // paintedLevels starts empty, so the first call lands here and repaints everything.
    if (paintedLevels.size() != levels.size())
    {
        paintedLevels = levels;
        repaint();
        return;
    }
    // Separate boxes for separate changes: the slice that stops playing and the one that starts
    // are often far apart, and everything between them would cost a repaint for nothing.
    auto boxes = changedBoxes(levels, paintedLevels, cols, rows, 0, splitRow, 6);
    const auto lower = changedBoxes(levels, paintedLevels, cols, rows, splitRow, rows, 6);
    boxes.insert(boxes.end(), lower.begin(), lower.end());
    paintedLevels = levels;
    const double dotW = (double) getWidth() / cols;
    const double dotH = (double) getHeight() / rows;
    for (const auto& b : boxes)
    {
        // Two dots around the change: the glow reaches that far.
        const int left = juce::jmax(0, (int) std::floor((b.getX() - 2) * dotW));
        const int top = juce::jmax(0, (int) std::floor((b.getY() - 2) * dotH));
        // Rounding outwards includes partly covered pixels: at 2.5 px per dot, a change in column
        // 10 alone repaints x from 20 to 33.
        const int right = juce::jmin(getWidth(), (int) std::ceil((b.getRight() + 2) * dotW));
        const int bottom = juce::jmin(getHeight(), (int) std::ceil((b.getBottom() + 2) * dotH));
        repaint(left, top, right - left, bottom - top);
    }
}

void DotMatrix::composeDots(juce::Rectangle<int> box)
{
    const int w = composed.getWidth();
    const int h = composed.getHeight();
    const double px = (double) w / cols;
    const double py = (double) h / rows;

    // The box's own pixels, from the left edge of its first dot cell to the left edge of the cell
    // after it; the dots on either side are drawn again where their soft edges reach in.
    const int left = juce::jlimit(0, w, (int) std::floor(box.getX() * px));
    const int top = juce::jlimit(0, h, (int) std::floor(box.getY() * py));
    const int right = juce::jlimit(0, w, (int) std::ceil(box.getRight() * px));
    const int bottom = juce::jlimit(0, h, (int) std::ceil(box.getBottom() * py));
    if (right <= left || bottom <= top)
        return;

    juce::Graphics g(composed);
    // The neighbouring dots drawn below are translucent; without this clip they would be blended a
    // second time over pixels outside the box and grow brighter.
    g.reduceClipRegion(left, top, right - left, bottom - top);
    g.setColour(juce::Colour(backgroundColour));
    g.fillRect(left, top, right - left, bottom - top);

    const auto dotW = (float) (0.78 * px);
    const auto dotH = (float) (0.78 * py);
    const auto unlit = juce::Colour(litColour).withAlpha((juce::uint8) 14);
    const juce::Colour lit(litColour);
    const juce::Colour highlight(highlightColour);
    for (int y = juce::jmax(0, box.getY() - 1); y < juce::jmin(rows, box.getBottom() + 1); ++y)
        for (int x = juce::jmax(0, box.getX() - 1); x < juce::jmin(cols, box.getRight() + 1); ++x)
        {
            const juce::Rectangle<float> dot((float) (x * px), (float) (y * py), dotW, dotH);
            g.setColour(unlit);
            g.fillRect(dot);
            const int l = levels[(size_t) (x + y * cols)];
            if (l == 0)
                continue;
            const float j = (float) l / 255.0f;
            // Opacity rises from 25% to 100% with the level, and above 0.85 the colour shifts
            // towards the highlight: level 51 (j = 0.2) gives alpha 102 and no shift, level 255
            // gives alpha 255 and a 30% shift.
            g.setColour(lit.interpolatedWith(highlight, 2.0f * juce::jmax(j - 0.85f, 0.0f))
                            .withAlpha((juce::uint8) juce::roundToInt(255.0f * (0.25f + 0.75f * j))));
            g.fillRect(dot);
        }

    // The gradient is laid out over the whole picture, not the box, so a redrawn patch matches the
    // sheen around it.
    g.setGradientFill(juce::ColourGradient(juce::Colours::white.withAlpha((juce::uint8) 11), 0.0f, 0.0f,
                                           juce::Colours::white.withAlpha((juce::uint8) 0), 0.35f * (float) w, (float) h, false));
    g.fillRect(left, top, right - left, bottom - top);
}

void DotMatrix::paint(juce::Graphics& g)
{
    if (getWidth() <= 0 || getHeight() <= 0)
        return;

    // The picture of the dots has the window's own pixels, so painting it is a plain copy; only the
    // dots that changed since it was last drawn are drawn into it again.
    const float scale = juce::jlimit(0.1f, 8.0f, g.getInternalContext().getPhysicalPixelScaleFactor());
    const int w = juce::jmax(1, juce::roundToInt((float) getWidth() * scale));
    const int h = juce::jmax(1, juce::roundToInt((float) getHeight() * scale));
    if (! composed.isValid() || composed.getWidth() != w || composed.getHeight() != h)
    {
        // Left uncleared because composing the full grid fills every pixel.
        composed = juce::Image(juce::Image::RGB, w, h, false);
        composeDots({ 0, 0, cols, rows });
        composedLevels = levels;
        glow = juce::Image(juce::Image::ARGB, cols, rows, true);
    }
    else if (composedLevels != levels)
    {
        // All changes are composed, even those outside the clip, because composedLevels is then
        // marked as matching the whole grid.
        for (const auto& box : changedBoxes(levels, composedLevels, cols, rows, 0, rows, 3))
            composeDots(box);
        composedLevels = levels;
    }

    const auto bounds = getLocalBounds().toFloat();
    g.setImageResamplingQuality(juce::Graphics::lowResamplingQuality);
    g.drawImageTransformed(composed,
                           juce::AffineTransform::scale((float) getWidth() / (float) w, (float) getHeight() / (float) h));

    // The glow of the dots inside the area being painted (and its two-dot reach around it).
    const auto clip = g.getClipBounds();
    const double dotW = (double) getWidth() / cols;
    const double dotH = (double) getHeight() / rows;
    const int x0 = juce::jlimit(0, cols, (int) std::floor(clip.getX() / dotW) - 2);
    const int x1 = juce::jlimit(0, cols, (int) std::ceil(clip.getRight() / dotW) + 2);
    const int y0 = juce::jlimit(0, rows, (int) std::floor(clip.getY() / dotH) - 2);
    const int y1 = juce::jlimit(0, rows, (int) std::ceil(clip.getBottom() / dotH) + 2);
    // Only this area is refreshed. Glow dots elsewhere may be stale, but they lie at least two
    // dots away from the clip.
    glow.clear({ x0, y0, x1 - x0, y1 - y0 });
    bool anyLit = false;
    {
        const juce::Colour lit(litColour);
        // The inner scope ends the pixel access before the image is drawn.
        const juce::Image::BitmapData glowPixels(glow, juce::Image::BitmapData::writeOnly);
        for (int y = y0; y < y1; ++y)
            for (int x = x0; x < x1; ++x)
                if (const int l = levels[(size_t) (x + y * cols)]; l != 0)
                {
                    glowPixels.setPixelColour(x, y, lit.withAlpha((float) l / 255.0f));
                    anyLit = true;
                }
    }
    if (anyLit)
    {
        const float q = (float) getWidth() / (float) cols * 0.5f;
        g.setImageResamplingQuality(juce::Graphics::highResamplingQuality);
        g.setOpacity(0.32f);
        g.drawImage(glow, bounds.expanded(q));
        g.setOpacity(1.0f);
    }

    g.setColour(juce::Colours::black.withAlpha((juce::uint8) 128));
    g.drawRect(bounds, 1.0f);
}

//==================================================================================================

void TextWindow::setLines(const juce::StringArray& newLines, bool withArrow)
{
    if (newLines == lines && withArrow == arrow)
        return;
    lines = newLines;
    arrow = withArrow;
    clear();

    const int n = lines.size();
    // n lines take 10n - 3 rows: two lines on 32 rows start at (32 - 20 + 3) / 2 = 7. Lines that
    // do not fit start at row 0 and are clipped below.
    const int y0 = juce::jmax(0, (rows - 10 * n + 3) / 2);
    // The arrow takes eight columns from the text: 128 columns hold 21 characters without it and
    // 20 with it.
    const int maxChars = juce::jmax(0, (cols - (arrow ? 8 : 0)) / 6);
    for (int i = 0; i < n; ++i)
    {
        const auto text = lines[i].substring(0, maxChars);
        const int x = (n == 1 && ! arrow) ? (cols - textWidth(text)) / 2 : 1;
        drawText(x, y0 + 10 * i, text, i == 0 ? 1.0f : 0.6f, false);
    }

    if (arrow)
    {
        const int m = rows / 2;
        // The small addition keeps levelByte, which rounds down, at 204 even if the division came
        // out slightly low.
        const float a = 204.0f / 255.0f + 0.0001f;
        fillRect(cols - 3, m, 1, 1, a);
        fillRect(cols - 4, m - 1, 1, 3, a);
        fillRect(cols - 5, m - 2, 1, 5, a);
    }
    repaint();
}

void TextWindow::mouseDown(const juce::MouseEvent&)
{
    if (onClick != nullptr)
        onClick();
}

} // namespace tk::ui
