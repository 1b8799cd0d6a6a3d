#pragma once

// Four floats worked on at once: SSE2 on x86-64 (part of every x86-64 processor, so the bundle
// runs on all of them), plain arrays elsewhere. Every operation is the same single-precision
// operation a scalar loop would do, lane by lane, with no fused multiply-add and no reordering, so
// a loop moved onto four lanes gives the same result to the bit as the scalar loop it replaces.
//
// Plain values and inline functions; any thread.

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

/** Rows a, b, c, d become columns: afterwards a holds the first value of each row, and so on. */
inline void transpose(F4& a, F4& b, F4& c, F4& d) noexcept { _MM_TRANSPOSE4_PS(a.v, b.v, c.v, d.v); }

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

#endif

} // namespace tk::simd
