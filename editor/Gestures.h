#pragma once

// The arithmetic of the mouse gestures of knobs, faders and toggles, as pure functions over whole
// pixels and values. The widgets feed these and store the results; clamping to 0..1 or to the
// index range happens when the widget stores the value.
//
// Thread safety: pure functions.

#include <cmath>

namespace tk::ui::gestures
{

/** Combined knob drag: rightwards counts 0.4 of upwards. */
constexpr double knobTravel(int dx, int dy) noexcept { return 0.4 * dx - dy; }

/** A continuous knob's value after a drag: the full range takes 200 px, or 900 px with Shift. */
inline float knobDragValue(float startValue, int dx, int dy, bool fine) noexcept
{
    return (float) (startValue + knobTravel(dx, dy) / (fine ? 900.0 : 200.0));
}

/** A stepped knob's index after a drag: one choice per 14 px. */
inline int knobDragIndex(int startIndex, int dx, int dy) noexcept
{
    return startIndex + (int) std::lround(knobTravel(dx, dy) / 14.0);
}

/** A continuous knob's value after a wheel movement. */
inline float knobWheelValue(float value, float deltaY) noexcept { return value + 0.2f * deltaY; }

/** Stepped knobs collect wheel movement; once it reaches one step either way the index moves by
    one and the accumulator empties. Returns -1, 0 or +1. */
inline int knobWheelStep(float& accumulator, float deltaY) noexcept
{
    accumulator += 6.0f * deltaY;
    if (std::abs(accumulator) >= 1.0f - 1.0e-5f)
    {
        const int step = accumulator > 0.0f ? 1 : -1;
        accumulator = 0.0f;
        return step;
    }
    return 0;
}

/** Thumb position along a fader in component pixels: x for the horizontal one (value 1 right),
    y for vertical ones (value 1 at the top). */
constexpr float faderThumb(float value, int travel, bool horizontal) noexcept
{
    return horizontal ? (float) travel * value + 21.0f : (1.0f - value) * (float) travel + 25.0f;
}

/** A click further than 13 px (horizontal) or 11 px (vertical) from the thumb jumps the thumb
    to the click first. */
inline bool faderClickJumps(int p, float thumb, bool horizontal) noexcept
{
    return std::abs((float) p - thumb) > (horizontal ? 13.0f : 11.0f);
}

/** The value under a click at pixel p along the fader. */
constexpr float faderValueAt(int p, int travel, bool horizontal) noexcept
{
    return horizontal ? (float) (p - 21) / (float) travel : (float) (travel + 25 - p) / (float) travel;
}

/** A fader's value after a drag of dx / dy whole pixels; Shift makes it four times finer. */
constexpr float faderDragValue(float startValue, int dx, int dy, int travel, bool horizontal, bool fine) noexcept
{
    const float k = fine ? 4.0f : 1.0f;
    return horizontal ? startValue + (float) dx / ((float) travel * k) : startValue - (float) dy / ((float) travel * k);
}

/** The index a toggle click asks for (the widget clamps it): two positions flip, three move up on
    a click in the upper half and down otherwise. */
constexpr int toggleClickIndex(int index, int positions, bool upperHalf) noexcept
{
    if (positions == 2)
        return 1 - index;
    return upperHalf ? index + 1 : index - 1;
}

} // namespace tk::ui::gestures
