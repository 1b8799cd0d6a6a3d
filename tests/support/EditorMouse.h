#pragma once

// Synthetic mouse events for driving editor components directly, without a window or a real
// pointer.

#include <juce_gui_basics/juce_gui_basics.h>

namespace tktest
{

/** A mouse event on `c` at `position`, pressed at `downAt` (component coordinates). */
inline juce::MouseEvent mouseEvent(juce::Component& c, juce::Point<float> position, juce::Point<float> downAt,
                                   juce::ModifierKeys mods = {}, int clicks = 1)
{
    const auto now = juce::Time::getCurrentTime();
    return juce::MouseEvent(juce::Desktop::getInstance().getMainMouseSource(), position, mods,
                            juce::MouseInputSource::defaultPressure, 0.0f, 0.0f, 0.0f, 0.0f, &c, &c, now, downAt, now, clicks,
                            position != downAt);
}

/** Press at `from`, drag by (dx, dy), release. */
inline void dragBy(juce::Component& c, juce::Point<float> from, int dx, int dy, juce::ModifierKeys mods = {})
{
    const auto to = from + juce::Point<float>((float) dx, (float) dy);
    c.mouseDown(mouseEvent(c, from, from, mods));
    c.mouseDrag(mouseEvent(c, to, from, mods));
    c.mouseUp(mouseEvent(c, to, from, mods));
}

inline void clickAt(juce::Component& c, juce::Point<float> at)
{
    c.mouseDown(mouseEvent(c, at, at));
    c.mouseUp(mouseEvent(c, at, at));
}

inline void wheel(juce::Component& c, float deltaY)
{
    juce::MouseWheelDetails details {};
    details.deltaY = deltaY;
    c.mouseWheelMove(mouseEvent(c, { 10.0f, 10.0f }, { 10.0f, 10.0f }), details);
}

} // namespace tktest
