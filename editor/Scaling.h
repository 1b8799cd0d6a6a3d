#pragma once

// The editor window's scale rules as pure functions of plain values, so the sizes a window opens
// and resizes at can be checked without a window.
//
// Thread safety: pure functions.

#include "editor/Layout.h"

#include <algorithm>
#include <cmath>
#include <optional>

namespace tk::ui::scaling
{

inline constexpr int minPercent = 60;
inline constexpr int maxPercent = 150;

struct Size
{
    int width = 0;
    int height = 0;
};

/** Nearest integer, ties to even (2037.5 -> 2038, 2038.5 -> 2038). */
inline int roundHalfEven(double v) noexcept
{
    if (! std::isfinite(v))
        return 0;
    const double lower = std::floor(v);
    const double fraction = v - lower;
    if (fraction > 0.5)
        return (int) lower + 1;
    if (fraction < 0.5)
        return (int) lower;
    return ((long long) lower % 2 == 0) ? (int) lower : (int) lower + 1;
}

/** A stored `uiScale` percent clamped to the editor's range. */
inline int clampPercent(int percent) noexcept { return std::clamp(percent, minPercent, maxPercent); }

/** The window size at a scale factor (1.0 = 1630 x 860). */
inline Size sizeForScale(double scale) noexcept
{
    return { roundHalfEven(scale * layout::panelWidth), roundHalfEven(scale * layout::panelHeight) };
}

/** The window size for a `uiScale` percent (clamped first). */
inline Size sizeForPercent(int percent) noexcept { return sizeForScale(clampPercent(percent) / 100.0); }

/** The scale a new editor opens at: the stored percent, but never larger than the main display's
    user area minus 40 x 110 pixels, and never below 60 %. Without a main display, the stored
    percent alone. */
inline double initialScale(int storedPercent, std::optional<Size> userArea) noexcept
{
    double s = clampPercent(storedPercent) / 100.0;
    if (userArea.has_value())
    {
        double d = std::min((userArea->width - 40) / (double) layout::panelWidth,
                            (userArea->height - 110) / (double) layout::panelHeight);
        d = std::max(d, minPercent / 100.0);
        s = std::min(s, d);
    }
    return s;
}

/** The `uiScale` percent a window of this width stores: the nearest percent, clamped. */
inline int percentForWidth(int width) noexcept { return clampPercent((int) std::lround(width * 100.0 / layout::panelWidth)); }

} // namespace tk::ui::scaling
