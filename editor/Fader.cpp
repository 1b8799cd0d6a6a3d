/*
 * Draws a fader cap and turns mouse presses and drags into values. The thumb position is worked
 * out from the current value whenever it is needed, so no pixel position is stored that could
 * drift from it. A press opens a gesture, may jump the value and records where the drag starts;
 * releasing closes the gesture.
 */
#include "editor/Assets.h"
#include "editor/Gestures.h"
#include "editor/Widgets.h"

namespace tk::ui
{

// travel is at least 1 because faderValueAt and faderDragValue divide by it.
Fader::Fader(const juce::String& k, bool isHorizontal, int travelPixels)
    : ParamWidget(k),
      cap(loadImage(isHorizontal ? "fader_h" : "fader_v")),
      ledOn(loadImage("led_on")),
      ledOff(loadImage("led_off")),
      horizontal(isHorizontal),
      travel(juce::jmax(1, travelPixels))
{
}

float Fader::thumbPosition() const { return gestures::faderThumb(getValue(), travel, horizontal); }

int Fader::look() const
{
    // The thumb to a quarter of a panel pixel: finer moves are invisible at any scale.
    return (juce::roundToInt(thumbPosition() * 4.0f) << 2) | targetLook();
}

void Fader::paint(juce::Graphics& g)
{
    const float thumb = thumbPosition();
    const juce::Point<float> centre =
        horizontal ? juce::Point<float>(thumb, (float) getHeight() * 0.5f) : juce::Point<float>((float) getWidth() * 0.5f, thumb);
    drawImageAt(g, cap, centre, 1.0f);

    if (getTarget() != nullptr)
    {
        const juce::Point<float> led =
            horizontal ? juce::Point<float>(8.0f, 6.0f) : juce::Point<float>((float) getWidth() * 0.5f, 5.0f);
        drawImageAt(g, ledOff, led, 0.9f);
        if (targetHasValue())
            drawImageAt(g, ledOn, led, 1.0f);
    }
}

void Fader::mouseDown(const juce::MouseEvent& e)
{
    beginGestureIfNeeded();
    const int p = horizontal ? e.getMouseDownX() : e.getMouseDownY();
    // Horizontal with travel 100 and value 0.5, the thumb is at 71: a press at 80 changes nothing,
    // one at 91 sets (91 - 21) / 100 = 0.7.
    if (gestures::faderClickJumps(p, thumbPosition(), horizontal))
        setValue(gestures::faderValueAt(p, travel, horizontal));
    // Read after the jump, so that the drag continues from the new value.
    dragStartValue = getValue();
    notify();
}

void Fader::mouseDrag(const juce::MouseEvent& e)
{
    const auto offset = e.getOffsetFromDragStart();
    setValue(gestures::faderDragValue(dragStartValue, offset.x, offset.y, travel, horizontal, e.mods.isShiftDown()));
}

void Fader::mouseUp(const juce::MouseEvent&) { endGestureIfOpen(); }

} // namespace tk::ui
