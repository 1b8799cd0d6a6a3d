/*
 * Shows a knob as one frame of a film strip and changes its value by drag or wheel. Two or more
 * steps make it a stepped knob that works on an index; otherwise it works on a continuous value. A
 * press stores both starting points, and each drag event computes the result afresh from them and
 * the total offset, so rounding does not add up.
 */
#include "editor/Assets.h"
#include "editor/Gestures.h"
#include "editor/Widgets.h"

#include <cmath>

namespace tk::ui
{

FilmKnob::FilmKnob(const juce::String& k, bool large)
    : ParamWidget(k),
      strip(loadImage(large ? "knobL" : "knobS")),
      ledOn(loadImage("led_on")),
      ledOff(loadImage("led_off")),
      frameSize(large ? 60 : 40)
{
}

int FilmKnob::currentFrame() const
{
    const int steps = getSteps();
    // Stepped knobs spread their choices over the 61 frames: index 1 of 4 gives 1 / 3 and so frame
    // 20. The test for two steps also avoids dividing by zero.
    const float v = steps >= 2 ? (float) getIndex() / (float) (steps - 1) : getValue();
    return juce::jlimit(0, 60, (int) std::lround(v * 60.0f));
}

bool FilmKnob::isDimmed() const
{
    float unused = 0.0f;
    return getParameter() == nullptr && getter != nullptr && ! getter(unused);
}

// Frames up to 60 fit in the low six bits, 64 marks dimming, and the target's state starts at bit
// 7, so the parts cannot overlap.
int FilmKnob::look() const { return currentFrame() | (isDimmed() ? 64 : 0) | (targetLook() << 7); }

void FilmKnob::paint(juce::Graphics& g)
{
    const float side = (float) (frameSize + 6);
    const auto centre = getLocalBounds().toFloat().getCentre();
    const juce::Rectangle<float> area(centre.x - side * 0.5f, centre.y - side * 0.5f, side, side);

    if (strip.isValid() && g.clipRegionIntersects(area.getSmallestIntegerContainer()))
    {
        const int w = strip.getWidth();
        const int f = currentFrame();
        // Frames are squares as wide as the strip, stacked downwards; a strip too short for this
        // frame draws no knob.
        if ((f + 1) * w <= strip.getHeight())
        {
            g.setImageResamplingQuality(juce::Graphics::highResamplingQuality);
            g.setOpacity(isDimmed() ? 0.45f : 1.0f);
            g.drawImage(strip.getClippedImage({ 0, f * w, w, w }), area);
            g.setOpacity(1.0f);
        }
    }

    if (getTarget() != nullptr)
    {
        const juce::Point<float> led(centre.x + 0.46f * (float) frameSize, centre.y - 0.46f * (float) frameSize);
        drawImageAt(g, ledOff, led, 0.9f);
        if (targetHasValue())
            drawImageAt(g, ledOn, led, 1.0f);
    }
}

void FilmKnob::mouseDown(const juce::MouseEvent&)
{
    beginGestureIfNeeded();
    dragStartValue = getValue();
    dragStartIndex = getIndex();
    notify();
}

void FilmKnob::mouseDrag(const juce::MouseEvent& e)
{
    const auto offset = e.getOffsetFromDragStart();
    if (getSteps() >= 2)
        setIndex(gestures::knobDragIndex(dragStartIndex, offset.x, offset.y));
    else
        setValue(gestures::knobDragValue(dragStartValue, offset.x, offset.y, e.mods.isShiftDown()));
}

void FilmKnob::mouseUp(const juce::MouseEvent&) { endGestureIfOpen(); }

void FilmKnob::mouseWheelMove(const juce::MouseEvent&, const juce::MouseWheelDetails& wheel)
{
    if (getSteps() >= 2)
    {
        // Two movements of 0.1 collect 0.6 and then 1.2, which gives one step; the surplus 0.2 is
        // dropped.
        const int step = gestures::knobWheelStep(wheelAccumulator, wheel.deltaY);
        if (step != 0)
            setIndex(getIndex() + step);
    }
    else
    {
        setValue(gestures::knobWheelValue(getValue(), wheel.deltaY));
    }
}

} // namespace tk::ui
