// The embedded panel images: each decodes at its stored size, and the knob strips turn their
// pointer across the scale frame by frame.

#include "editor/Assets.h"

#include <gtest/gtest.h>

#include <cmath>

namespace
{
/** The pointer's angle in a knob frame, in degrees clockwise from 12 o'clock: the direction of
    the cream pointer pixels' centroid from the frame's centre. */
double pointerAngle(const juce::Image& strip, int frame)
{
    // Frames are square and stacked from top to bottom, so the strip's width is also the frame
    // height and frame n begins at row n * w.
    const int w = strip.getWidth();
    const juce::Image::BitmapData data(strip, 0, frame * w, w, w);
    double sx = 0, sy = 0;
    int n = 0;
    for (int y = 0; y < w; ++y)
        for (int x = 0; x < w; ++x)
        {
            const auto c = data.getPixelColour(x, y);
            // A pixel counts when it is nearly opaque and light. The blue limit is the lowest of
            // the three, which lets a warm cream tone through.
            if (c.getAlpha() > 200 && c.getRed() > 215 && c.getGreen() > 200 && c.getBlue() > 170)
            {
                // The half-pixel offset measures from pixel centres. With w = 92, columns 45 and
                // 46 give -0.5 and +0.5, so a pointer straddling the middle sums to zero.
                sx += x + 0.5 - w * 0.5;
                sy += y + 0.5 - w * 0.5;
                ++n;
            }
        }
    // With so few matching pixels the direction would be noise. NaN makes the caller's isnan
    // assertion fail for that frame.
    if (n < 10)
        return std::nan("");
    // Image rows grow downwards, so sy is negated; a centroid straight up gives 0 and one to the
    // right gives 90. Dividing the sums by n would not change the angle.
    return juce::radiansToDegrees(std::atan2(sx, -sy));
}

bool sameFrame(const juce::Image& strip, int a, int b)
{
    const int w = strip.getWidth();
    const juce::Image::BitmapData da(strip, 0, a * w, w, w);
    const juce::Image::BitmapData db(strip, 0, b * w, w, w);
    for (int y = 0; y < w; ++y)
        for (int x = 0; x < w; ++x)
            if (da.getPixelColour(x, y) != db.getPixelColour(x, y))
                return false;
    return true;
}
} // namespace

TEST(PanelAssets, EveryImageDecodesAtItsStoredSize)
{
    const struct
    {
        const char* name;
        int w, h;
    } assets[] = {
        { "face", 3260, 1720 }, { "wear", 3260, 1720 },  { "knobL", 132, 8052 },    { "knobS", 92, 5612 },
        { "fader_v", 92, 68 },  { "fader_h", 76, 100 },  { "key_up", 104, 68 },     { "key_down", 104, 68 },
        { "key_lens", 48, 30 }, { "step_up", 112, 104 }, { "step_down", 112, 104 }, { "step_lens", 52, 30 },
        { "led_on", 40, 40 },   { "led_off", 40, 40 },   { "toggle_0", 48, 80 },    { "toggle_1", 48, 80 },
        { "toggle_2", 48, 80 },
    };
    for (const auto& a : assets)
    {
        const auto image = tk::ui::loadImage(a.name);
        ASSERT_TRUE(image.isValid()) << a.name;
        EXPECT_EQ(image.getWidth(), a.w) << a.name;
        EXPECT_EQ(image.getHeight(), a.h) << a.name;
    }
    EXPECT_FALSE(tk::ui::loadImage("nothing").isValid());
    // The face is opaque everywhere; the lit LED is brighter than the dark one.
    const auto face = tk::ui::loadImage("face");
    EXPECT_EQ(face.getPixelAt(0, 0).getAlpha(), 255);
    EXPECT_EQ(face.getPixelAt(3259, 1719).getAlpha(), 255);
    EXPECT_GT(tk::ui::loadImage("led_on").getPixelAt(20, 20).getBrightness(),
              tk::ui::loadImage("led_off").getPixelAt(20, 20).getBrightness());
}

TEST(PanelAssets, KnobStripsTurnTheirPointerFromMinus150To150)
{
    for (const char* name : { "knobS", "knobL" })
    {
        SCOPED_TRACE(name);
        const auto strip = tk::ui::loadImage(name);
        ASSERT_TRUE(strip.isValid());
        // A strip holds 61 frames: 92 * 61 = 5612 and 132 * 61 = 8052. Checking this first keeps
        // the frame reads below inside the image.
        ASSERT_EQ(strip.getHeight(), strip.getWidth() * 61);
        // Lies below anything atan2 can return, so frame 0 passes the increasing check.
        double previous = -400.0;
        for (int f = 0; f <= 60; ++f)
        {
            const double angle = pointerAngle(strip, f);
            ASSERT_FALSE(std::isnan(angle)) << "frame " << f;
            // 300 degrees over 60 steps is 5 per frame: frame 30 points straight up and frame 60
            // at +150. Neighbouring tolerance bands overlap, so the strict increase is checked
            // separately.
            EXPECT_NEAR(angle, -150.0 + 5.0 * f, 3.0) << "frame " << f;
            EXPECT_GT(angle, previous) << "frame " << f;
            previous = angle;
            if (f > 0)
            {
                EXPECT_FALSE(sameFrame(strip, f - 1, f)) << "frame " << f;
            }
        }
    }
}
