#pragma once

// Reading normalised parameter values the way the engine does: choices as the nearest index,
// toggles from one half, counts as 1 + the nearest step.

#include <algorithm>
#include <cmath>

namespace tk
{

/** clamp(lround(value x (choices - 1)), 0, choices - 1). */
inline int choiceIndex(float value, int choices) noexcept
{
    const float scaled = value * (float) (choices - 1);
    const long n = std::isfinite(scaled) ? std::lround(scaled) : 0L;
    return (int) std::clamp(n, 0L, (long) choices - 1);
}

inline bool toggleOn(float value) noexcept { return value >= 0.5f; }

/** Slice count, pattern length: clamp(lround(63 x), 0, 63) + 1. */
inline int countOf64(float value) noexcept { return choiceIndex(value, 64) + 1; }

/** A host value kept inside 0..1 whatever arrives (non-finite reads as 0). */
inline float unitValue(float value) noexcept { return std::isfinite(value) ? std::clamp(value, 0.0f, 1.0f) : 0.0f; }

} // namespace tk
