/*
 * Fits a panel of fixed logical size into the window with one scale factor. A chosen scale becomes
 * a window size in setSizeForScale; the resize then reaches resized(), which transforms the panel
 * and writes the percentage back to uiScale. Dragging the corner ends on the same path, so the
 * stored value follows the window either way.
 */
#include "editor/TarnhookEditor.h"

#include "editor/Scaling.h"
#include "plugin/TarnhookProcessor.h"

namespace
{
std::optional<tk::ui::scaling::Size> mainDisplayUserArea()
{
    if (const auto* display = juce::Desktop::getInstance().getDisplays().getPrimaryDisplay())
        return tk::ui::scaling::Size { display->userArea.getWidth(), display->userArea.getHeight() };
    return std::nullopt;
}
} // namespace

TarnhookEditor::TarnhookEditor(TarnhookProcessor& p)
    : juce::AudioProcessorEditor(p),
      processor(p)
{
    // Read before the resize limits below resize the window (and store a scale of their own).
    const int storedPercent = processor.uiScale.load();
    setLookAndFeel(&look);

    panel = std::make_unique<tk::ui::Panel>(&processor);
    panel->onScaleChanged = [this] { setSizeForScale(tk::ui::scaling::clampPercent(processor.uiScale.load()) / 100.0); };
    addAndMakeVisible(*panel);

    setResizable(true, true);
    // 60 % and 150 % of the panel: 1630 x 0.6 = 978 and 860 x 1.5 = 1290. A change of panel size
    // must be carried over here.
    setResizeLimits(978, 516, 2445, 1290);
    if (auto* boundsConstrainer = getConstrainer())
        boundsConstrainer->setFixedAspectRatio((double) panelWidth / (double) panelHeight);

    // Comes last, so the saved scale replaces whatever size the limits have just forced.
    setSizeForScale(tk::ui::scaling::initialScale(storedPercent, mainDisplayUserArea()));
}

TarnhookEditor::~TarnhookEditor()
{
    panel.reset();
    // The look is a member and is destroyed before the base component, which must not keep
    // pointing to it.
    setLookAndFeel(nullptr);
}

void TarnhookEditor::setSizeForScale(double scale)
{
    const auto size = tk::ui::scaling::sizeForScale(scale);
    setSize(size.width, size.height);
}

void TarnhookEditor::paint(juce::Graphics& g) { g.fillAll(juce::Colour(0xFF1A1A19)); }

void TarnhookEditor::resized()
{
    if (panel == nullptr)
        return;
    panel->setTransform({});
    panel->setBounds(0, 0, panelWidth, panelHeight);
    // Width alone gives the scale because the aspect ratio is fixed: 2445 / 1630 = 1.5.
    const float s = (float) getWidth() / (float) panelWidth;
    // A window without width would give a scale of 0; leaving here keeps the last good uiScale.
    if (! (s > 0.0f))
        return;
    panel->setTransform(juce::AffineTransform::scale(s, s));
    look.scale = s;
    processor.uiScale.store(tk::ui::scaling::percentForWidth(getWidth()));
}

void TarnhookEditor::CornerLook::drawCornerResizer(juce::Graphics& g, int w, int h, bool isMouseOver, bool isMouseDragging)
{
    const float e = isMouseDragging ? 0.8f : (isMouseOver ? 0.62f : 0.42f);
    const float s = juce::jlimit(0.6f, 1.5f, scale);
    const auto dark = juce::Colour(0xFF0D0C0B).withAlpha((juce::uint8) juce::roundToInt(e * 255.0f));
    const auto light = juce::Colour(0xFFCFC8BC).withAlpha((juce::uint8) juce::roundToInt(0.45f * e * 255.0f));
    const float fw = (float) w;
    const float fh = (float) h;
    for (const float v : { 3.5f, 6.5f, 9.5f })
    {
        const float d = s * v;
        g.setColour(dark);
        // The minimum width keeps the line visible in small windows: at 0.6 it would be 0.72
        // pixels and is drawn at 1.
        g.drawLine(fw - d, fh - 1.6f * s, fw - 1.6f * s, fh - d, juce::jmax(1.2f * s, 1.0f));
        g.setColour(light);
        g.drawLine(fw - d + s, fh - 1.6f * s + 0.4f * s, fw - 1.6f * s + 0.4f * s, fh - d + s, juce::jmax(0.8f * s, 0.8f));
    }
}
