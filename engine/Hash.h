#pragma once

// The stateless hash behind every random decision of the engine (step chance, random LFO shapes,
// grain seeding). The same seed, stream and counter always give the same value, so replaying a
// song position repeats every decision.

#include <cstdint>

namespace tk
{

namespace detail
{
constexpr uint32_t hashMix(uint32_t x) noexcept
{
    x ^= x >> 16;
    x *= 0x7FEB352Du;
    x ^= x >> 15;
    x *= 0x846CA68Bu;
    return x;
}
} // namespace detail

/** A uniform value in [0, 1) from the low 32 bits of each input. */
constexpr double hashUnit(int64_t seed, int64_t stream, int64_t counter) noexcept
{
    const uint32_t a = detail::hashMix((uint32_t) stream + 0x85EBCA77u);
    const uint32_t c = detail::hashMix(17u + (uint32_t) counter * 0xC2B2AE3Du);
    uint32_t m = a ^ c ^ ((a ^ c) >> 16) ^ ((uint32_t) seed * 0x9E3779B1u);
    m = detail::hashMix(m);
    m ^= m >> 16;
    return (double) (m >> 8) * (1.0 / 16777216.0);
}

} // namespace tk
