#pragma once

// The rational saturation curve shared by the track drive, the delay feedback and the output
// limiter: a tanh-like shape that is exact at 0 and reaches 1 at u = 3, cheap enough to run per
// sample.

#include "engine/Simd.h"

#include <algorithm>
#include <cmath>

namespace tk
{

/** u (u^2 + 27) / (9 u^2 + 27). Meant for |u| <= 3 (callers clamp). */
constexpr float sat(float u) noexcept { return u * (u * u + 27.0f) / (9.0f * u * u + 27.0f); }

/** sat of u clamped to -3..3. */
inline float satClamped(float u) noexcept { return sat(std::clamp(u, -3.0f, 3.0f)); }

/** sat lane by lane, with the same operations (callers clamp). */
inline simd::F4 satFour(simd::F4 u) noexcept
{
    using namespace simd;
    return u * (u * u + splat(27.0f)) / (splat(9.0f) * u * u + splat(27.0f));
}

/** The output limiter: untouched up to 0.9, then bent smoothly so that nothing exceeds 1.0. */
inline float softLimit(float x) noexcept
{
    const float magnitude = std::abs(x);
    if (! (magnitude > 0.9f))
        return x;
    const float bent = 0.9f + 0.1f * satClamped((magnitude - 0.9f) * 10.0f);
    return x < 0.0f ? -bent : bent;
}

} // namespace tk
