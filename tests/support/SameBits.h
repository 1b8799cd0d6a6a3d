#pragma once

// Whether two floats are the same to the bit: what the vectorised loops promise against their
// scalar references (so -0 and +0 differ, and a NaN equals the same NaN).

#include <cstdint>
#include <cstring>

namespace tktest
{

inline uint32_t bitsOf(float x) noexcept
{
    uint32_t bits = 0;
    std::memcpy(&bits, &x, sizeof bits);
    return bits;
}

inline bool sameBits(float a, float b) noexcept { return bitsOf(a) == bitsOf(b); }

} // namespace tktest
