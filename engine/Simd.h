#pragma once

// Four floats worked on at once: SSE2 on x86-64 (part of every x86-64 processor, so the bundle
// runs on all of them), plain arrays elsewhere. Every operation is the same single-precision
// operation a scalar loop would do, lane by lane, with no fused multiply-add and no reordering, so
// a loop moved onto four lanes gives the same result to the bit as the scalar loop it replaces.
//
// Plain values and inline functions; any thread.

#include <cmath>
#include <cstdint>
#include <cstring>

#if defined(__SSE2__) || defined(_M_X64)
#include <emmintrin.h>
#define TK_SIMD_SSE2 1
#else
#define TK_SIMD_SSE2 0
#endif

namespace tk::simd
{

#if TK_SIMD_SSE2

struct F4
{
    __m128 v;
};

inline F4 load(const float* p) noexcept { return { _mm_loadu_ps(p) }; }
inline void store(float* p, F4 a) noexcept { _mm_storeu_ps(p, a.v); }
inline F4 splat(float x) noexcept { return { _mm_set1_ps(x) }; }
inline F4 make(float a, float b, float c, float d) noexcept { return { _mm_setr_ps(a, b, c, d) }; }
inline F4 operator+(F4 a, F4 b) noexcept { return { _mm_add_ps(a.v, b.v) }; }
inline F4 operator-(F4 a, F4 b) noexcept { return { _mm_sub_ps(a.v, b.v) }; }
inline F4 operator*(F4 a, F4 b) noexcept { return { _mm_mul_ps(a.v, b.v) }; }
inline F4 operator/(F4 a, F4 b) noexcept { return { _mm_div_ps(a.v, b.v) }; }

// Masks are F4 values whose lanes have all bits set (true) or none (false).
inline F4 operator&(F4 a, F4 b) noexcept { return { _mm_and_ps(a.v, b.v) }; }
inline F4 operator|(F4 a, F4 b) noexcept { return { _mm_or_ps(a.v, b.v) }; }
/** b where the mask is false, 0 where it is true. */
inline F4 andNot(F4 mask, F4 b) noexcept { return { _mm_andnot_ps(mask.v, b.v) }; }
inline F4 equal(F4 a, F4 b) noexcept { return { _mm_cmpeq_ps(a.v, b.v) }; }
/** A mask from four flags. */
inline F4 mask(bool a, bool b, bool c, bool d) noexcept
{
    return { _mm_castsi128_ps(_mm_setr_epi32(a ? -1 : 0, b ? -1 : 0, c ? -1 : 0, d ? -1 : 0)) };
}
/** Whether every lane of a mask is true. */
inline bool all(F4 mask) noexcept { return _mm_movemask_ps(mask.v) == 0xf; }
/** Whether any lane of a mask is true. */
inline bool any(F4 mask) noexcept { return _mm_movemask_ps(mask.v) != 0; }
/** Lanes that are infinite or not a number (all exponent bits set), as std::isfinite sees them. */
inline F4 notFinite(F4 a) noexcept
{
    const __m128i exponent = _mm_set1_epi32(0x7f800000);
    return { _mm_castsi128_ps(_mm_cmpeq_epi32(_mm_and_si128(_mm_castps_si128(a.v), exponent), exponent)) };
}
/** |a|: the sign bit cleared. */
inline F4 abs(F4 a) noexcept { return { _mm_and_ps(a.v, _mm_castsi128_ps(_mm_set1_epi32(0x7fffffff))) }; }
/** a > b ? a : b, lane by lane: b where either is not a number (so std::max(b, a) with the same
    arguments gives the same). */
inline F4 max(F4 a, F4 b) noexcept { return { _mm_max_ps(a.v, b.v) }; }
/** Lane k of a. */
inline float lane(F4 a, int k) noexcept
{
    alignas(16) float v[4];
    _mm_store_ps(v, a.v);
    return v[k];
}

/** a < b, lane by lane: false where either is not a number. */
inline F4 less(F4 a, F4 b) noexcept { return { _mm_cmplt_ps(a.v, b.v) }; }
/** a where the mask is true, b where it is false. */
inline F4 select(F4 mask, F4 a, F4 b) noexcept { return { _mm_or_ps(_mm_and_ps(mask.v, a.v), _mm_andnot_ps(mask.v, b.v)) }; }
/** std::clamp((int) a, 0, top) lane by lane, as a scalar loop on x86-64 computes it (a value
    beyond int's range or not a number truncates to INT_MIN and so clamps to 0): the indices go to
    `index`, and come back as floats. */
inline F4 truncateClamped(F4 a, int top, int* index) noexcept
{
    __m128i i = _mm_cvttps_epi32(a.v);
    const __m128i limit = _mm_set1_epi32(top);
    const __m128i over = _mm_cmpgt_epi32(i, limit);
    i = _mm_or_si128(_mm_and_si128(over, limit), _mm_andnot_si128(over, i));
    i = _mm_andnot_si128(_mm_cmplt_epi32(i, _mm_setzero_si128()), i);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(index), i);
    return { _mm_cvtepi32_ps(i) };
}

/** Rows a, b, c, d become columns: afterwards a holds the first value of each row, and so on. */
inline void transpose(F4& a, F4& b, F4& c, F4& d) noexcept { _MM_TRANSPOSE4_PS(a.v, b.v, c.v, d.v); }

/** a < b ? a : b, lane by lane: b where either is not a number (so std::min(b, a) gives the same). */
inline F4 min(F4 a, F4 b) noexcept { return { _mm_min_ps(a.v, b.v) }; }
/** p[0] and p[1] in lanes 0 and 1, zeros in lanes 2 and 3. */
inline F4 loadTwo(const float* p) noexcept { return { _mm_castsi128_ps(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(p))) }; }
/** Lanes 0 and 1 to p[0] and p[1]. */
inline void storeTwo(float* p, F4 a) noexcept { _mm_storel_epi64(reinterpret_cast<__m128i*>(p), _mm_castps_si128(a.v)); }
/** p[0], p[1], q[0], q[1]. */
inline F4 loadTwoTwo(const float* p, const float* q) noexcept
{
    return { _mm_loadh_pi(_mm_castsi128_ps(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(p))),
                          reinterpret_cast<const __m64*>(q)) };
}
/** [a0, a1, b0, b1]. */
inline F4 lowHalves(F4 a, F4 b) noexcept { return { _mm_movelh_ps(a.v, b.v) }; }
/** [a0, b0, a1, b1]. */
inline F4 interleaveLow(F4 a, F4 b) noexcept { return { _mm_unpacklo_ps(a.v, b.v) }; }
/** [a2, b2, a3, b3]. */
inline F4 interleaveHigh(F4 a, F4 b) noexcept { return { _mm_unpackhi_ps(a.v, b.v) }; }
/** [a0, a2, b0, b2]: the even lanes of a, then of b. */
inline F4 evenLanes(F4 a, F4 b) noexcept { return { _mm_shuffle_ps(a.v, b.v, _MM_SHUFFLE(2, 0, 2, 0)) }; }
/** [a1, a3, b1, b3]. */
inline F4 oddLanes(F4 a, F4 b) noexcept { return { _mm_shuffle_ps(a.v, b.v, _MM_SHUFFLE(3, 1, 3, 1)) }; }

#else

struct F4
{
    float v[4];
};

inline F4 load(const float* p) noexcept { return { { p[0], p[1], p[2], p[3] } }; }
inline void store(float* p, F4 a) noexcept
{
    for (int i = 0; i < 4; ++i)
        p[i] = a.v[i];
}
inline F4 splat(float x) noexcept { return { { x, x, x, x } }; }
inline F4 make(float a, float b, float c, float d) noexcept { return { { a, b, c, d } }; }
inline F4 operator+(F4 a, F4 b) noexcept { return { { a.v[0] + b.v[0], a.v[1] + b.v[1], a.v[2] + b.v[2], a.v[3] + b.v[3] } }; }
inline F4 operator-(F4 a, F4 b) noexcept { return { { a.v[0] - b.v[0], a.v[1] - b.v[1], a.v[2] - b.v[2], a.v[3] - b.v[3] } }; }
inline F4 operator*(F4 a, F4 b) noexcept { return { { a.v[0] * b.v[0], a.v[1] * b.v[1], a.v[2] * b.v[2], a.v[3] * b.v[3] } }; }
inline F4 operator/(F4 a, F4 b) noexcept { return { { a.v[0] / b.v[0], a.v[1] / b.v[1], a.v[2] / b.v[2], a.v[3] / b.v[3] } }; }

namespace detail
{
template <typename Op>
inline F4 bitwise(F4 a, F4 b, Op op) noexcept
{
    F4 r;
    for (int i = 0; i < 4; ++i)
    {
        uint32_t x, y;
        std::memcpy(&x, &a.v[i], 4);
        std::memcpy(&y, &b.v[i], 4);
        const uint32_t z = op(x, y);
        std::memcpy(&r.v[i], &z, 4);
    }
    return r;
}
inline F4 fromFlags(bool a, bool b, bool c, bool d) noexcept
{
    F4 r;
    const bool f[4] = { a, b, c, d };
    for (int i = 0; i < 4; ++i)
    {
        const uint32_t z = f[i] ? 0xffffffffu : 0u;
        std::memcpy(&r.v[i], &z, 4);
    }
    return r;
}
inline bool flag(F4 m, int i) noexcept
{
    uint32_t x;
    std::memcpy(&x, &m.v[i], 4);
    return x != 0;
}
} // namespace detail

inline F4 operator&(F4 a, F4 b) noexcept
{
    return detail::bitwise(a, b, [](uint32_t x, uint32_t y) { return x & y; });
}
inline F4 operator|(F4 a, F4 b) noexcept
{
    return detail::bitwise(a, b, [](uint32_t x, uint32_t y) { return x | y; });
}
inline F4 andNot(F4 mask, F4 b) noexcept
{
    return detail::bitwise(mask, b, [](uint32_t x, uint32_t y) { return ~x & y; });
}
inline F4 equal(F4 a, F4 b) noexcept
{
    return detail::fromFlags(a.v[0] == b.v[0], a.v[1] == b.v[1], a.v[2] == b.v[2], a.v[3] == b.v[3]);
}
inline F4 mask(bool a, bool b, bool c, bool d) noexcept { return detail::fromFlags(a, b, c, d); }
inline bool all(F4 m) noexcept { return detail::flag(m, 0) && detail::flag(m, 1) && detail::flag(m, 2) && detail::flag(m, 3); }
inline bool any(F4 m) noexcept { return detail::flag(m, 0) || detail::flag(m, 1) || detail::flag(m, 2) || detail::flag(m, 3); }
inline F4 notFinite(F4 a) noexcept
{
    return detail::fromFlags(! std::isfinite(a.v[0]), ! std::isfinite(a.v[1]), ! std::isfinite(a.v[2]), ! std::isfinite(a.v[3]));
}
inline F4 abs(F4 a) noexcept { return { { std::abs(a.v[0]), std::abs(a.v[1]), std::abs(a.v[2]), std::abs(a.v[3]) } }; }
inline F4 max(F4 a, F4 b) noexcept
{
    return { { a.v[0] > b.v[0] ? a.v[0] : b.v[0], a.v[1] > b.v[1] ? a.v[1] : b.v[1], a.v[2] > b.v[2] ? a.v[2] : b.v[2],
               a.v[3] > b.v[3] ? a.v[3] : b.v[3] } };
}
inline float lane(F4 a, int k) noexcept { return a.v[k]; }
inline F4 less(F4 a, F4 b) noexcept
{
    return detail::fromFlags(a.v[0] < b.v[0], a.v[1] < b.v[1], a.v[2] < b.v[2], a.v[3] < b.v[3]);
}
inline F4 select(F4 m, F4 a, F4 b) noexcept
{
    F4 r;
    for (int i = 0; i < 4; ++i)
        r.v[i] = detail::flag(m, i) ? a.v[i] : b.v[i];
    return r;
}
inline F4 truncateClamped(F4 a, int top, int* index) noexcept
{
    F4 r;
    for (int i = 0; i < 4; ++i)
    {
        index[i] = a.v[i] > -1.0f && a.v[i] < (float) top + 1.0f ? (int) a.v[i] : (a.v[i] >= (float) top + 1.0f ? top : 0);
        r.v[i] = (float) index[i];
    }
    return r;
}

inline void transpose(F4& a, F4& b, F4& c, F4& d) noexcept
{
    const F4 r[4] = { a, b, c, d };
    for (int i = 0; i < 4; ++i)
    {
        a.v[i] = r[i].v[0];
        b.v[i] = r[i].v[1];
        c.v[i] = r[i].v[2];
        d.v[i] = r[i].v[3];
    }
}

inline F4 min(F4 a, F4 b) noexcept
{
    return { { a.v[0] < b.v[0] ? a.v[0] : b.v[0], a.v[1] < b.v[1] ? a.v[1] : b.v[1], a.v[2] < b.v[2] ? a.v[2] : b.v[2],
               a.v[3] < b.v[3] ? a.v[3] : b.v[3] } };
}
inline F4 loadTwo(const float* p) noexcept { return { { p[0], p[1], 0.0f, 0.0f } }; }
inline void storeTwo(float* p, F4 a) noexcept
{
    p[0] = a.v[0];
    p[1] = a.v[1];
}
inline F4 loadTwoTwo(const float* p, const float* q) noexcept { return { { p[0], p[1], q[0], q[1] } }; }
inline F4 lowHalves(F4 a, F4 b) noexcept { return { { a.v[0], a.v[1], b.v[0], b.v[1] } }; }
inline F4 interleaveLow(F4 a, F4 b) noexcept { return { { a.v[0], b.v[0], a.v[1], b.v[1] } }; }
inline F4 interleaveHigh(F4 a, F4 b) noexcept { return { { a.v[2], b.v[2], a.v[3], b.v[3] } }; }
inline F4 evenLanes(F4 a, F4 b) noexcept { return { { a.v[0], a.v[2], b.v[0], b.v[2] } }; }
inline F4 oddLanes(F4 a, F4 b) noexcept { return { { a.v[1], a.v[3], b.v[1], b.v[3] } }; }

#endif

// Silence tests, on either kind of lanes.

/** Whether any of the values whose bits were ORed into `bits` is other than zero, as `!= 0.0f`
    tells of each: a lane's bits, the sign left out, are zero only where every value ORed into it
    was +0 or -0, and their exponent is zero only where every value's is (so denormals count as
    zero exactly where the processor's mode makes them compare equal to it). */
inline bool anyNonZero(F4 bits) noexcept { return ! all(equal(abs(bits), splat(0.0f))); }

/** Whether all `n` values are zero, as `== 0.0f` tells of each; sixteen at a time, stopping at
    the first sixteen that are not. */
inline bool allZero(const float* values, int n) noexcept
{
    int j = 0;
    for (; j + 16 <= n; j += 16)
    {
        const F4 bits = (load(values + j) | load(values + j + 4)) | (load(values + j + 8) | load(values + j + 12));
        if (anyNonZero(bits))
            return false;
    }
    for (; j < n; ++j)
        if (values[j] != 0.0f)
            return false;
    return true;
}

} // namespace tk::simd
