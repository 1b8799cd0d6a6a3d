#include "editor/Screen.h"

#include "editor/Layout.h"
#include "editor/StatusText.h"

#include <cmath>

namespace tk::ui
{

Screen::Screen() : DotMatrix(layout::screenDisplay.cols, layout::screenDisplay.rows)
{
}

void Screen::showMessage(const juce::String& text)
{
    message = text;
    expiry = juce::Time::getMillisecondCounter() + messageMilliseconds;
}

void Screen::update()
{
    const bool bright = messageShowing(message, expiry, juce::Time::getMillisecondCounter());
    const juce::String text = (bright ? message : (statusProvider != nullptr ? statusProvider() : juce::String()))
                                  .substring(0, cols / 6);
    if (drawnOnce && text == shownLine && bright == shownBright)
        return;
    drawnOnce = true;
    shownLine = text;
    shownBright = bright;
    const int y = rows - 8;
    fillRect(0, y - 1, cols, 9, 0.0f);
    drawText(1, y, text, bright ? 1.0f : 0.6f, false);
    // Only the status row (and the glow reaching a dot beyond it) needs painting again.
    const int top = (int) std::floor((double) (y - 2) * getHeight() / rows);
    repaint(0, juce::jmax(0, top), getWidth(), getHeight() - juce::jmax(0, top));
}

} // namespace tk::ui
