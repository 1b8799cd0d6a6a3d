/*
 * Draws a push key with a glowing lens and passes presses and hovers to optional callbacks; mouse
 * events set the pressed state, setLed sets the brightness, and paint reads both.
 */
#include "editor/Assets.h"
#include "editor/Widgets.h"

#include <cmath>

namespace tk::ui
{

Key::Key(const juce::String& keyName)
    : name(keyName),
      upImage(loadImage("key_up")),
      downImage(loadImage("key_down")),
      lensImage(loadImage("key_lens"))
{
}

void Key::setLed(float level)
{
    // A NaN or infinite level counts as dark.
    const float l = std::isfinite(level) ? juce::jlimit(0.0f, 1.0f, level) : 0.0f;
    // Changes of 0.02 or less are dropped to save repaints, but zero passes: a step from 0.01 to 0
    // would otherwise leave the lens faintly lit.
    if (std::abs(l - led) > 0.02f || (l == 0.0f && led != 0.0f))
    {
        led = l;
        repaint();
    }
}

void Key::paint(juce::Graphics& g)
{
    const auto& image = pressed ? downImage : upImage;
    if (image.isValid())
    {
        g.setImageResamplingQuality(juce::Graphics::highResamplingQuality);
        g.drawImage(image, getLocalBounds().toFloat());
    }
    if (led > 0.0f)
        drawImageAt(g, lensImage, { (float) getWidth() * 0.5f, 11.6f }, led);
}

void Key::mouseDown(const juce::MouseEvent&)
{
    pressed = true;
    repaint();
    if (onPress != nullptr)
        onPress();
}

void Key::mouseUp(const juce::MouseEvent&)
{
    pressed = false;
    repaint();
}

void Key::mouseEnter(const juce::MouseEvent&)
{
    if (onHover != nullptr)
        onHover();
}

void Key::mouseExit(const juce::MouseEvent&)
{
    if (onLeave != nullptr)
        onLeave();
}

} // namespace tk::ui
