#include "editor/DotMatrix.h"

#include "editor/DotFont.h"

#include <cmath>

namespace tk::ui
{

DotMatrix::DotMatrix(int numCols, int numRows)
    : cols(juce::jmax(1, numCols)), rows(juce::jmax(1, numRows)), levels((size_t) (cols * rows), 0)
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
    if (! std::isfinite(level))
        return 0;
    return (juce::uint8) juce::jlimit(0, 255, (int) std::floor(255.0f * level));
}

void DotMatrix::fillRect(int x, int y, int w, int h, float level)
{
    const auto b = levelByte(level);
    for (int yy = juce::jmax(0, y); yy < juce::jmin(rows, y + h); ++yy)
        for (int xx = juce::jmax(0, x); xx < juce::jmin(cols, x + w); ++xx)
            levels[(size_t) (xx + yy * cols)] = b;
}

int DotMatrix::textWidth(const juce::String& text)
{
    const int n = text.length();
    return n == 0 ? 0 : 6 * n - 1;
}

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
                const int dy = y + r;
                if (dy < 0 || dy >= rows || ((glyph[(size_t) c] >> r) & 1) == 0)
                    continue;
                auto& dot = levels[(size_t) (dx + dy * cols)];
                dot = inverted ? (juce::uint8) 0 : juce::jmax(dot, b);
            }
        }
        x += 6;
    }
    return x;
}

void DotMatrix::clear()
{
    std::fill(levels.begin(), levels.end(), (juce::uint8) 0);
}

void DotMatrix::resized()
{
    background = {};
}

void DotMatrix::buildBackground(int w, int h)
{
    const double px = (double) w / cols;
    const double py = (double) h / rows;
    const int dw = juce::jmax(1, (int) std::floor(0.78 * px));
    const int dh = juce::jmax(1, (int) std::floor(0.78 * py));

    background = juce::Image(juce::Image::ARGB, w, h, false);
    background.clear(background.getBounds(), juce::Colour(backgroundColour));
    const auto unlit = juce::Colour(litColour).withAlpha((juce::uint8) 14);
    {
        juce::Graphics g(background);
        g.setColour(unlit);
        for (int y = 0; y < rows; ++y)
            for (int x = 0; x < cols; ++x)
                g.fillRect((int) std::floor(x * px), (int) std::floor(y * py), dw, dh);
    }
    litDots = juce::Image(juce::Image::ARGB, w, h, true);
    glow = juce::Image(juce::Image::ARGB, cols, rows, true);
}

void DotMatrix::repaintChangedDots(int splitRow)
{
    if (paintedLevels.size() != levels.size())
    {
        paintedLevels = levels;
        repaint();
        return;
    }
    auto changedBox = [this](int yFrom, int yTo) {
        int left = cols, right = -1, top = rows, bottom = -1;
        for (int y = juce::jmax(0, yFrom); y < juce::jmin(rows, yTo); ++y)
            for (int x = 0; x < cols; ++x)
                if (levels[(size_t) (x + y * cols)] != paintedLevels[(size_t) (x + y * cols)])
                {
                    left = juce::jmin(left, x);
                    right = juce::jmax(right, x);
                    top = juce::jmin(top, y);
                    bottom = juce::jmax(bottom, y);
                }
        return juce::Rectangle<int>::leftTopRightBottom(left, top, right + 1, bottom + 1);
    };
    const juce::Rectangle<int> boxes[] = { changedBox(0, splitRow), changedBox(splitRow, rows) };
    paintedLevels = levels;
    const double dotW = (double) getWidth() / cols;
    const double dotH = (double) getHeight() / rows;
    for (const auto& b : boxes)
    {
        if (b.getWidth() <= 0 || b.getHeight() <= 0)
            continue;
        const int left = juce::jmax(0, (int) std::floor((b.getX() - 2) * dotW));
        const int top = juce::jmax(0, (int) std::floor((b.getY() - 2) * dotH));
        const int right = juce::jmin(getWidth(), (int) std::ceil((b.getRight() + 2) * dotW));
        const int bottom = juce::jmin(getHeight(), (int) std::ceil((b.getBottom() + 2) * dotH));
        repaint(left, top, right - left, bottom - top);
    }
}

void DotMatrix::paint(juce::Graphics& g)
{
    const int w = 2 * getWidth();
    const int h = 2 * getHeight();
    if (w <= 0 || h <= 0)
        return;
    if (! background.isValid() || background.getWidth() != w || background.getHeight() != h)
        buildBackground(w, h);

    const double px = (double) w / cols;
    const double py = (double) h / rows;
    const int dw = juce::jmax(1, (int) std::floor(0.78 * px));
    const int dh = juce::jmax(1, (int) std::floor(0.78 * py));

    // Only the dots inside the area being painted (and the two-dot reach of the glow around it) are
    // redrawn into the cached images: a display that changes a few columns per tick repaints just
    // those, and the images outside the clip are never shown.
    const auto clip = g.getClipBounds();
    const double dotW = (double) getWidth() / cols;
    const double dotH = (double) getHeight() / rows;
    const int x0 = juce::jlimit(0, cols, (int) std::floor(clip.getX() / dotW) - 2);
    const int x1 = juce::jlimit(0, cols, (int) std::ceil(clip.getRight() / dotW) + 2);
    const int y0 = juce::jlimit(0, rows, (int) std::floor(clip.getY() / dotH) - 2);
    const int y1 = juce::jlimit(0, rows, (int) std::ceil(clip.getBottom() / dotH) + 2);
    if (x0 == 0 && y0 == 0 && x1 == cols && y1 == rows)
    {
        litDots.clear(litDots.getBounds());
        glow.clear(glow.getBounds());
    }
    else
    {
        const int lx = (int) std::floor(x0 * px);
        const int ly = (int) std::floor(y0 * py);
        litDots.clear({ lx, ly, (int) std::ceil(x1 * px) - lx, (int) std::ceil(y1 * py) - ly });
        glow.clear({ x0, y0, x1 - x0, y1 - y0 });
    }
    const juce::Colour lit(litColour);
    const juce::Colour highlight(highlightColour);
    {
        const juce::Image::BitmapData glowPixels(glow, juce::Image::BitmapData::writeOnly);
        for (int y = y0; y < y1; ++y)
            for (int x = x0; x < x1; ++x)
            {
                const int l = levels[(size_t) (x + y * cols)];
                if (l == 0)
                    continue;
                const float j = (float) l / 255.0f;
                glowPixels.setPixelColour(x, y, lit.withAlpha(j));
                const auto colour = lit.interpolatedWith(highlight, 2.0f * juce::jmax(j - 0.85f, 0.0f))
                                        .withAlpha((juce::uint8) juce::roundToInt(255.0f * (0.25f + 0.75f * j)));
                litDots.clear({ (int) std::floor(x * px), (int) std::floor(y * py), dw, dh }, colour);
            }
    }

    const auto bounds = getLocalBounds().toFloat();
    g.drawImage(background, bounds);

    const float q = (float) getWidth() / (float) cols * 0.5f;
    g.setImageResamplingQuality(juce::Graphics::highResamplingQuality);
    g.setOpacity(0.32f);
    g.drawImage(glow, bounds.expanded(q));
    g.setOpacity(1.0f);
    g.drawImage(litDots, bounds);

    g.setGradientFill(juce::ColourGradient(juce::Colours::white.withAlpha((juce::uint8) 11), 0.0f, 0.0f,
                                           juce::Colours::white.withAlpha((juce::uint8) 0), 0.35f * bounds.getWidth(),
                                           bounds.getHeight(), false));
    g.fillRect(bounds);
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
    const int y0 = juce::jmax(0, (rows - 10 * n + 3) / 2);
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
