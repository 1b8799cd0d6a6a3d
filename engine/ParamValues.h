#pragma once

// Reading normalised parameter values the way the engine does: choices as the nearest index,
// toggles from one half, counts as 1 + the nearest step.

#include <algorithm>
#include <cmath>

namespace tk
{

/** clamp(lround(value x (choices - 1)), 0, choices - 1), 0 where that product is not finite.
    Worked out without the library's lround, which the control updates call many times a block:
    between 0 and the last index the fraction past the whole part is exact, and a half rounds up
    as lround rounds it (away from zero). A product too large for lround is the last index. */
inline int choiceIndex(float value, int choices) noexcept
{
    const float scaled = value * (float) (choices - 1);
    if (! std::isfinite(scaled) || ! (scaled > 0.0f))
        return 0;
    if (scaled >= (float) (choices - 1))
        return std::max(choices - 1, 0);
    const int whole = (int) scaled;
    return scaled - (float) whole >= 0.5f ? whole + 1 : whole;
}

inline bool toggleOn(float value) noexcept { return value >= 0.5f; }

/** Slice count, pattern length: clamp(lround(63 x), 0, 63) + 1. */
inline int countOf64(float value) noexcept { return choiceIndex(value, 64) + 1; }

/** A host value kept inside 0..1 whatever arrives (non-finite reads as 0). */
inline float unitValue(float value) noexcept { return std::isfinite(value) ? std::clamp(value, 0.0f, 1.0f) : 0.0f; }

} // namespace tk
