#pragma once

// Where things are on the Standalone app's transport strip, the slim bar between the window's
// title bar and the panel, in logical pixels from the strip's top-left. The strip and the tests
// that click it both read these.

namespace tk::ui::strip
{

struct Box
{
    int x, y, w, h;
};

inline constexpr int height = 40;

inline constexpr Box playButton { 8, 6, 76, 28 };
inline constexpr Box tempoField { 100, 6, 64, 28 };
inline constexpr Box bpmLabel { 166, 6, 40, 28 };
inline constexpr Box counter { 214, 6, 96, 28 };
/** The message area runs from here to 8 pixels before the strip's right edge. */
inline constexpr Box message { 326, 6, 0, 28 };

} // namespace tk::ui::strip
