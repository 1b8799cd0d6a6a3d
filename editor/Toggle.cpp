/*
 * Shows a lever as one of three images and turns a click in its upper or lower half into a new
 * index. Image numbers run against the index, since image 0 is the lever up.
 */
#include "editor/Assets.h"
#include "editor/Gestures.h"
#include "editor/Widgets.h"

namespace tk::ui
{

Toggle::Toggle(const juce::String& k, int numPositions)
    : ParamWidget(k),
      positions(numPositions == 3 ? 3 : 2)
{
    for (int i = 0; i < 3; ++i)
        images[i] = loadImage("toggle_" + juce::String(i));
}

int Toggle::imageIndex() const
{
    const int i = getIndex();
    // Two positions skip the middle image: index 0 shows image 2, index 1 image 0.
    if (positions == 2)
        return i == 0 ? 2 : 0;
    return juce::jlimit(0, 2, 2 - i);
}

int Toggle::look() const { return imageIndex(); }

void Toggle::paint(juce::Graphics& g)
{
    const auto& image = images[imageIndex()];
    if (image.isValid())
    {
        g.setImageResamplingQuality(juce::Graphics::highResamplingQuality);
        g.drawImage(image, getLocalBounds().toFloat());
    }
}

void Toggle::mouseDown(const juce::MouseEvent& e)
{
    setIndex(gestures::toggleClickIndex(getIndex(), positions, e.getMouseDownY() < getHeight() / 2));
}

} // namespace tk::ui
