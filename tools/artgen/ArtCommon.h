#pragma once

// Drawing helpers shared by the artwork generator: the one light (from the top left), soft
// shadows, bevels, recessed wells and a deterministic grain texture. Everything is drawn in
// logical units on a Graphics scaled by two, the way the assets are stored.

#include <juce_gui_basics/juce_gui_basics.h>

#include <cmath>
#include <cstdint>

namespace artgen
{

/** A fixed-seed hash noise in 0..1, the same on every run and machine. */
inline float hashNoise(int x, int y, uint32_t seed)
{
    uint32_t h = (uint32_t) x * 374761393u + (uint32_t) y * 668265263u + seed * 2246822519u;
    h = (h ^ (h >> 13)) * 1274126177u;
    h ^= h >> 16;
    return (float) (h & 0xFFFFFFu) / (float) 0xFFFFFF;
}

/** Smooth value noise at a cell size, 0..1. */
inline float valueNoise(float x, float y, float cell, uint32_t seed)
{
    const float fx = x / cell, fy = y / cell;
    const int ix = (int) std::floor(fx), iy = (int) std::floor(fy);
    const float tx = fx - (float) ix, ty = fy - (float) iy;
    const float sx = tx * tx * (3 - 2 * tx), sy = ty * ty * (3 - 2 * ty);
    const float a = hashNoise(ix, iy, seed), b = hashNoise(ix + 1, iy, seed);
    const float c = hashNoise(ix, iy + 1, seed), d = hashNoise(ix + 1, iy + 1, seed);
    return (a + (b - a) * sx) + ((c + (d - c) * sx) - (a + (b - a) * sx)) * sy;
}

/** Adds a fine matte grain (and a faint low-frequency mottling) to the opaque pixels of an area. */
inline void addGrain(juce::Image& image, juce::Rectangle<int> area, float amount, uint32_t seed)
{
    area = area.getIntersection(image.getBounds());
    const juce::Image::BitmapData data(image, juce::Image::BitmapData::readWrite);
    for (int y = area.getY(); y < area.getBottom(); ++y)
        for (int x = area.getX(); x < area.getRight(); ++x)
        {
            auto* p = reinterpret_cast<juce::PixelARGB*>(data.getPixelPointer(x, y));
            if (p->getAlpha() != 255)
                continue;
            // Quantised to whole levels in 2 x 2 cells: a powder-coat grain that still compresses.
            const float n = (hashNoise(x / 2, y / 2, seed) - 0.5f) * amount
                + (valueNoise((float) x, (float) y, 90.0f, seed + 7) - 0.5f) * amount * 0.8f;
            const int d = (int) std::lround(n);
            if (d == 0)
                continue;
            p->setARGB(255, (juce::uint8) juce::jlimit(0, 255, p->getRed() + d),
                       (juce::uint8) juce::jlimit(0, 255, p->getGreen() + d),
                       (juce::uint8) juce::jlimit(0, 255, p->getBlue() + d));
        }
}

/** A soft shadow of a path, cast to the bottom right. */
inline void castShadow(juce::Graphics& g, const juce::Path& path, float alpha, float radius, juce::Point<float> offset)
{
    // Drawn as a stack of slightly expanded, faint copies: smooth at any scale and exactly
    // reproducible.
    const int layers = 8;
    for (int i = layers; i >= 1; --i)
    {
        const float grow = radius * (float) i / (float) layers;
        juce::Path p(path);
        p.applyTransform(juce::AffineTransform::translation(offset.x, offset.y));
        juce::PathStrokeType stroke(grow * 2.0f, juce::PathStrokeType::curved, juce::PathStrokeType::rounded);
        juce::Path grown;
        stroke.createStrokedPath(grown, p);
        grown.addPath(p);
        grown.setUsingNonZeroWinding(true);
        g.setColour(juce::Colours::black.withAlpha(alpha / (float) layers * 1.4f * (1.0f - (float) (i - 1) / layers)));
        g.fillPath(grown);
    }
    juce::Path p(path);
    p.applyTransform(juce::AffineTransform::translation(offset.x * 0.5f, offset.y * 0.5f));
    g.setColour(juce::Colours::black.withAlpha(alpha * 0.5f));
    g.fillPath(p);
}

/** Light and dark edges of a raised rounded rectangle, lit from the top left. */
inline void raisedBevel(juce::Graphics& g, juce::Rectangle<float> r, float corner, float width, float strength)
{
    juce::Path outline;
    outline.addRoundedRectangle(r.reduced(width * 0.5f), corner);
    g.setGradientFill(juce::ColourGradient(juce::Colours::white.withAlpha(0.55f * strength), r.getX(), r.getY(),
                                           juce::Colours::black.withAlpha(0.55f * strength), r.getRight(), r.getBottom(), false));
    g.strokePath(outline, juce::PathStrokeType(width));
}

/** A recessed well: dark floor, shadowed upper-left wall, a lit lip along the lower right. */
inline void recessedWell(juce::Graphics& g, juce::Rectangle<float> r, float corner, juce::Colour floor, float depth)
{
    juce::Path well;
    well.addRoundedRectangle(r, corner);
    // The lit lip outside the lower-right edge.
    g.setGradientFill(juce::ColourGradient(juce::Colours::black.withAlpha(0.35f), r.getX(), r.getY(),
                                           juce::Colours::white.withAlpha(0.30f), r.getRight(), r.getBottom(), false));
    g.strokePath(well, juce::PathStrokeType(1.6f));
    g.setColour(floor);
    g.fillPath(well);
    // Inner shadow from the upper-left wall.
    g.saveState();
    g.reduceClipRegion(well);
    for (int i = 0; i < 6; ++i)
    {
        const float t = (float) i / 6.0f;
        juce::Path inner;
        inner.addRoundedRectangle(r.translated(depth * (1.0f - t), depth * (1.0f - t)).expanded(0.5f), corner);
        juce::Path ring;
        ring.addRectangle(r.expanded(depth * 3));
        ring.addPath(inner);
        ring.setUsingNonZeroWinding(false);
        g.setColour(juce::Colours::black.withAlpha(0.12f));
        g.fillPath(ring);
    }
    g.restoreState();
}

} // namespace artgen
