// The widgets' images: knob film strips, fader caps, keys, lenses, LEDs and toggle levers. Only
// moving parts turn with a knob (ridges and pointer); light and shadow stay put, from the top left.

#include "Art.h"
#include "ArtCommon.h"

namespace artgen
{

namespace
{
const juce::Colour amber(0xFFFF7A1C);
const juce::Colour amberHot(0xFFFFD9A8);
const juce::Colour pointerCream(0xFFF4EBD8);

/** Brightness of a surface facing direction `angle` (radians, screen coordinates, y down) under a
    light from the top left: 1 facing the light, 0 facing away. */
float lightFacing(float angle)
{
    const float lightAngle = juce::MathConstants<float>::pi * 1.25f; // towards the upper left
    // The cosine repeats every full turn, so the -pi to pi range of atan2 needs no wrapping: -135
    // degrees gives 1, just as 225 does. Straight up, at -90 degrees, gives about 0.85.
    return 0.5f + 0.5f * std::cos(angle - lightAngle);
}

// Paints one frame from back to front around the centre of a square, in stored pixels, since the
// strip sets no scale of two. Zero degrees points straight up and positive angles turn clockwise.
// Nearly every size is a fraction of the radius, so both knob sizes share the same proportions.
void drawKnobFrame(juce::Graphics& g, float side, float diameter, float degrees)
{
    const float c = side * 0.5f;
    const float r = diameter * 0.5f;
    const float rotation = juce::degreesToRadians(degrees);

    // Shadow on the panel, cast down and to the right.
    juce::Path body;
    body.addEllipse(c - r, c - r, 2 * r, 2 * r);
    castShadow(g, body, 0.55f, r * 0.12f, { r * 0.06f, r * 0.1f });

    // Skirt: a dark collar whose knurled rim catches the light.
    g.setColour(juce::Colour(0xFF141312));
    g.fillPath(body);
    const int ridges = diameter > 50.0f ? 48 : 36;
    for (int i = 0; i < ridges; ++i)
    {
        const float a = rotation + juce::MathConstants<float>::twoPi * (float) i / (float) ridges;
        const float sx = std::sin(a), sy = -std::cos(a);
        // The light is worked out from where the ridge stands in this frame, not from its index,
        // so the bright side stays at the upper left while the ridges move through it.
        const float lit = lightFacing(std::atan2(sy, sx));
        // Squaring narrows the highlight: the grey runs from 0.10 to 0.46, and a ridge at right
        // angles to the light gets only 0.19.
        g.setColour(juce::Colour::greyLevel(0.10f + 0.36f * lit * lit));
        g.drawLine(c + sx * r * 0.80f, c + sy * r * 0.80f, c + sx * r * 0.985f, c + sy * r * 0.985f,
                   juce::jmax(0.8f, r * 0.055f));
    }
    g.setColour(juce::Colours::black.withAlpha(0.6f));
    g.drawEllipse(c - r, c - r, 2 * r, 2 * r, juce::jmax(0.6f, r * 0.03f));

    // Cap: a matte dish lit from the top left.
    const float capR = r * 0.76f;
    juce::Rectangle<float> cap(c - capR, c - capR, 2 * capR, 2 * capR);
    g.setGradientFill(juce::ColourGradient(juce::Colour(0xFF5A5753), cap.getX(), cap.getY(), juce::Colour(0xFF1B1A19),
                                           cap.getRight(), cap.getBottom(), false));
    g.fillEllipse(cap);
    // The inner dish reverses the gradient of the cap around it, dark at the upper left and
    // lighter at the lower right, which makes it look hollow inside a raised edge.
    g.setGradientFill(juce::ColourGradient(juce::Colour(0xFF2B2927), cap.getX(), cap.getY(), juce::Colour(0xFF3C3A37),
                                           cap.getRight(), cap.getBottom(), false));
    g.fillEllipse(cap.reduced(capR * 0.1f));
    // In a radial gradient the first point is the centre and the second sets the radius, here
    // about 1.14 times capR, so the glow fades out gradually from the upper left.
    g.setGradientFill(juce::ColourGradient(juce::Colours::white.withAlpha(0.13f), c - capR * 0.5f, c - capR * 0.6f,
                                           juce::Colours::white.withAlpha(0.0f), c + capR * 0.2f, c + capR * 0.3f, true));
    g.fillEllipse(cap.reduced(capR * 0.1f));

    // Pointer: a cream line from near the centre across the rim.
    const float sx = std::sin(rotation), sy = -std::cos(rotation);
    const float width = juce::jmax(1.6f, r * 0.11f);
    g.setColour(juce::Colours::black.withAlpha(0.5f));
    // The shadow's offset is fixed and not turned with the pointer, so it falls to the lower right
    // at each angle.
    g.drawLine(c + sx * r * 0.30f + 0.6f, c + sy * r * 0.30f + 0.9f, c + sx * r * 0.93f + 0.6f, c + sy * r * 0.93f + 0.9f, width);
    juce::Path pointer;
    pointer.startNewSubPath(c + sx * r * 0.30f, c + sy * r * 0.30f);
    pointer.lineTo(c + sx * r * 0.93f, c + sy * r * 0.93f);
    g.setColour(pointerCream);
    g.strokePath(pointer, juce::PathStrokeType(width, juce::PathStrokeType::curved, juce::PathStrokeType::rounded));
}
} // namespace

// Stacks the frames downwards on a transparent strip, leaving 3 logical units around the knob. A
// frameSize of 60 gives frames 132 pixels square and a strip 8052 pixels high. Code that cuts the
// strip up depends on the frame count, the margin and the angle step staying as they are.
juce::Image drawKnobStrip(int frameSize)
{
    const int w = 2 * (frameSize + 6);
    juce::Image strip(juce::Image::ARGB, w, w * 61, true);
    juce::Graphics g(strip);
    for (int f = 0; f <= 60; ++f)
    {
        g.saveState();
        // The clip is set before the translation because it is given in strip coordinates. It is
        // needed because the shadow reaches further than the margin: on the 60-unit knob it
        // extends about 13 pixels below the body, where the margin is 6, and would run into the
        // next frame.
        g.reduceClipRegion(0, f * w, w, w);
        g.addTransform(juce::AffineTransform::translation(0.0f, (float) (f * w)));
        // Frame 0 points to -150 degrees, frame 30 straight up and frame 60 to +150.
        drawKnobFrame(g, (float) w, (float) (2 * frameSize), -150.0f + 5.0f * (float) f);
        g.restoreState();
    }
    return strip;
}

juce::Image drawFaderCap(bool horizontal)
{
    // Drawn upright (a vertical fader's cap), turned for the crossfader.
    const int lw = horizontal ? 38 : 46, lh = horizontal ? 50 : 34;
    juce::Image image(juce::Image::ARGB, 2 * lw, 2 * lh, true);
    juce::Graphics g(image);
    g.addTransform(juce::AffineTransform::scale(2.0f));
    // A quarter turn clockwise sends (x, y) to (-y, x), which lies left of the image; adding lw
    // brings it back, so a point ends up at (38 - y, x).
    if (horizontal)
        g.addTransform(juce::AffineTransform::rotation(juce::MathConstants<float>::halfPi).translated((float) lw, 0.0f));
    const float w = 46.0f, h = 34.0f;
    const juce::Rectangle<float> body(w * 0.5f - 18.0f, h * 0.5f - 12.0f, 36.0f, 24.0f);
    juce::Path p;
    p.addRoundedRectangle(body, 3.5f);
    // The offset is turned along with the cap, so the horizontal one is given in pre-rotation
    // terms: (2.0, -1.2) becomes (1.2, 2.0), the same lower-right shadow the upright cap has.
    castShadow(g, p, 0.6f, 2.5f, horizontal ? juce::Point<float>(2.0f, -1.2f) : juce::Point<float>(1.2f, 2.0f));
    g.setGradientFill(
        juce::ColourGradient(juce::Colour(0xFF4A4845), 0, body.getY(), juce::Colour(0xFF1A1918), 0, body.getBottom(), false));
    g.fillPath(p);
    // Two concave grip faces either side of the index line.
    for (const float y0 : { body.getY() + 2.5f, body.getCentreY() + 1.5f })
    {
        // The body spans y 5 to 29, so the faces cover 7.5 to 15.5 and 18.5 to 26.5. The 3 units
        // left between them hold the index line.
        const juce::Rectangle<float> face(body.getX() + 2.0f, y0, body.getWidth() - 4.0f, body.getHeight() * 0.5f - 4.0f);
        g.setGradientFill(
            juce::ColourGradient(juce::Colour(0xFF1D1C1B), 0, face.getY(), juce::Colour(0xFF3A3835), 0, face.getBottom(), false));
        g.fillRoundedRectangle(face, 1.5f);
    }
    raisedBevel(g, body, 3.5f, 1.0f, 0.8f);
    g.setColour(pointerCream);
    g.fillRect(body.getX() + 1.5f, body.getCentreY() - 0.8f, body.getWidth() - 3.0f, 1.6f);
    return image;
}

// Up and down images have the same size, so one can replace the other in place. The face sits 6
// units inside the image to leave room for the shadow: 52 x 34 gives a 40 x 22 face. Pressing
// shifts it down, darkens it and pulls the shadow in.
juce::Image drawKey(int lw, int lh, bool down)
{
    juce::Image image(juce::Image::ARGB, 2 * lw, 2 * lh, true);
    juce::Graphics g(image);
    g.addTransform(juce::AffineTransform::scale(2.0f));
    const float press = down ? 0.8f : 0.0f;
    const juce::Rectangle<float> face(6.0f, 6.0f + press, (float) lw - 12.0f, (float) lh - 12.0f);
    juce::Path p;
    p.addRoundedRectangle(face, 4.0f);
    castShadow(g, p, down ? 0.35f : 0.6f, down ? 1.2f : 2.6f,
               down ? juce::Point<float>(0.4f, 0.6f) : juce::Point<float>(1.2f, 2.2f));
    // Rubber: matte, a soft dome highlight near the top.
    const auto top = down ? juce::Colour(0xFF312F2C) : juce::Colour(0xFF3D3B38);
    const auto bottom = down ? juce::Colour(0xFF1F1E1C) : juce::Colour(0xFF262422);
    g.setGradientFill(juce::ColourGradient(top, 0, face.getY(), bottom, 0, face.getBottom(), false));
    g.fillPath(p);
    g.setGradientFill(juce::ColourGradient(juce::Colours::white.withAlpha(down ? 0.04f : 0.09f), face.getCentreX(),
                                           face.getY() + 2.0f, juce::Colours::white.withAlpha(0.0f), face.getCentreX(),
                                           face.getCentreY() + 3.0f, false));
    g.fillRoundedRectangle(face.reduced(2.0f, 1.0f), 3.0f);
    raisedBevel(g, face, 4.0f, 1.0f, down ? 0.35f : 0.6f);
    // The lens window, where the LED shows through.
    const float lensW = juce::jmin(16.0f, face.getWidth() - 10.0f);
    // Placed 3.4 units below the top of the face whatever the key's height, and moved by press so
    // that it travels with the face. Its height and corner match the lit lens in drawLens; change
    // them together.
    const juce::Rectangle<float> lens(face.getCentreX() - lensW * 0.5f, 9.4f + press, lensW, 4.4f);
    g.setColour(juce::Colour(0xFF120B06));
    g.fillRoundedRectangle(lens, 1.5f);
    g.setColour(amber.withAlpha(0.10f));
    g.fillRoundedRectangle(lens.reduced(1.0f, 0.8f), 1.0f);
    g.setColour(juce::Colours::white.withAlpha(0.14f));
    g.drawLine(lens.getX() + 1.5f, lens.getY() + 0.7f, lens.getRight() - 1.5f, lens.getY() + 0.7f, 0.5f);
    return image;
}

// Draws just the glow and the lit lens on a transparent ground, with no key body, so it can be
// laid over a key. The lens sits in the middle of its image, and widths of 24 and 26 both give the
// 16 units of the key's window.
juce::Image drawLens(int lw, int lh)
{
    juce::Image image(juce::Image::ARGB, 2 * lw, 2 * lh, true);
    juce::Graphics g(image);
    g.addTransform(juce::AffineTransform::scale(2.0f));
    const float cx = (float) lw * 0.5f, cy = (float) lh * 0.5f;
    const float lensW = juce::jmin(16.0f, (float) lw - 8.0f);
    // Halo first, then the lit lens with its hot centre.
    for (int i = 6; i >= 1; --i)
    {
        const float grow = (float) i * 0.9f;
        // The layers add up: next to the lens all six overlap for an opacity of about 0.26, while
        // the outermost band gets only 0.05.
        g.setColour(amber.withAlpha(0.05f));
        g.fillRoundedRectangle(cx - lensW * 0.5f - grow, cy - 2.2f - grow, lensW + 2 * grow, 4.4f + 2 * grow, 2.0f + grow);
    }
    const juce::Rectangle<float> lens(cx - lensW * 0.5f, cy - 2.2f, lensW, 4.4f);
    g.setColour(amber);
    g.fillRoundedRectangle(lens, 1.5f);
    // The hot colour fades to transparent amber at half the lens width, so the ends keep the plain
    // amber painted underneath.
    g.setGradientFill(juce::ColourGradient(amberHot, cx, cy, amber.withAlpha(0.0f), cx + lensW * 0.5f, cy, true));
    g.fillRoundedRectangle(lens.reduced(0.8f, 0.6f), 1.2f);
    return image;
}

juce::Image drawLed(bool on)
{
    juce::Image image(juce::Image::ARGB, 40, 40, true);
    juce::Graphics g(image);
    g.addTransform(juce::AffineTransform::scale(2.0f));
    const float c = 10.0f;
    if (on)
        for (int i = 8; i >= 1; --i)
        {
            // The largest circle has a radius of 4 + 8 * 0.75 = 10, which just reaches the edge of
            // the 20-unit image. Raising the count or the step would cut the glow off.
            const float r = 4.0f + (float) i * 0.75f;
            g.setColour(amber.withAlpha(0.06f));
            g.fillEllipse(c - r, c - r, 2 * r, 2 * r);
        }
    g.setColour(juce::Colour(0xFF151312));
    // Opaque, so it hides the middle of the glow and leaves a dark ring one unit wide around the
    // dome in both states.
    g.fillEllipse(c - 4.6f, c - 4.6f, 9.2f, 9.2f);
    const juce::Rectangle<float> dome(c - 3.6f, c - 3.6f, 7.2f, 7.2f);
    // Both gradients are radial with their centre shifted to the upper left, which gives the dome
    // its roundness under the common light.
    if (on)
        g.setGradientFill(juce::ColourGradient(amberHot, c - 0.8f, c - 0.8f, amber, c + 3.6f, c + 3.6f, true));
    else
        g.setGradientFill(juce::ColourGradient(juce::Colour(0xFF5A3414), c - 1.5f, c - 1.5f, juce::Colour(0xFF24150A), c + 3.6f,
                                               c + 3.6f, true));
    g.fillEllipse(dome);
    g.setColour(juce::Colours::white.withAlpha(on ? 0.55f : 0.3f));
    g.fillEllipse(c - 2.4f, c - 2.6f, 1.8f, 1.4f);
    return image;
}

// The three positions share the image size, the centre and the nut, so switching moves only the
// lever. Any position other than 0 or 1 is drawn as down.
juce::Image drawToggle(int position)
{
    juce::Image image(juce::Image::ARGB, 48, 80, true);
    juce::Graphics g(image);
    g.addTransform(juce::AffineTransform::scale(2.0f));
    const float cx = 12.0f, cy = 20.0f;

    // Hex nut round the bushing.
    juce::Path nut;
    for (int i = 0; i < 6; ++i)
    {
        // The extra 30 degrees put corners at the top and bottom and flat sides left and right,
        // making the nut 14 units high and about 12 wide.
        const float a = juce::MathConstants<float>::pi / 3.0f * (float) i + juce::MathConstants<float>::pi / 6.0f;
        const juce::Point<float> pt(cx + 7.0f * std::cos(a), cy + 7.0f * std::sin(a));
        if (i == 0)
            nut.startNewSubPath(pt);
        else
            nut.lineTo(pt);
    }
    nut.closeSubPath();
    castShadow(g, nut, 0.5f, 1.5f, { 0.8f, 1.3f });
    g.setGradientFill(
        juce::ColourGradient(juce::Colour(0xFFC9C4BA), cx - 6, cy - 6, juce::Colour(0xFF4A4743), cx + 6, cy + 6, false));
    g.fillPath(nut);
    g.setColour(juce::Colour(0xFF2A2826));
    g.fillEllipse(cx - 3.6f, cy - 3.6f, 7.2f, 7.2f);

    // Shades across the lever's width only; the rectangle's y and height have no effect.
    const auto metal = [&](juce::Rectangle<float> across) {
        return juce::ColourGradient(juce::Colour(0xFFECE8E0), across.getX(), 0, juce::Colour(0xFF55524D), across.getRight(), 0,
                                    false);
    };
    if (position == 1)
    {
        // Seen end-on: the lever's ball sits over the bushing.
        const juce::Rectangle<float> ball(cx - 4.2f, cy - 4.2f, 8.4f, 8.4f);
        juce::Path b;
        b.addEllipse(ball);
        castShadow(g, b, 0.5f, 1.5f, { 1.0f, 1.6f });
        g.setGradientFill(
            juce::ColourGradient(juce::Colour(0xFFF4F1EA), cx - 2, cy - 2, juce::Colour(0xFF5C5954), cx + 4, cy + 4, true));
        g.fillEllipse(ball);
        return image;
    }
    // With y growing downwards, -1 means up: the tip lies at y 5 or 35, and the ball of radius 3.2
    // stays within the 40-unit height.
    const float dir = position == 0 ? -1.0f : 1.0f;
    const float tipY = cy + dir * 15.0f;
    juce::Path lever;
    lever.startNewSubPath(cx - 2.3f, cy);
    lever.lineTo(cx - 1.6f, tipY);
    lever.lineTo(cx + 1.6f, tipY);
    lever.lineTo(cx + 2.3f, cy);
    lever.closeSubPath();
    juce::Path ball;
    ball.addEllipse(cx - 3.2f, tipY - 3.2f, 6.4f, 6.4f);
    // Lever and ball are joined so that they cast one shadow; two separate ones would darken each
    // other where they overlap.
    juce::Path all(lever);
    all.addPath(ball);
    castShadow(g, all, 0.5f, 1.6f, { 1.2f, 2.0f });
    g.setGradientFill(metal({ cx - 2.3f, 0, 4.6f, 1 }));
    g.fillPath(lever);
    g.setGradientFill(juce::ColourGradient(juce::Colour(0xFFF4F1EA), cx - 1.2f, tipY - 1.4f, juce::Colour(0xFF5C5954), cx + 3.2f,
                                           tipY + 3.2f, true));
    g.fillPath(ball);
    return image;
}

} // namespace artgen
