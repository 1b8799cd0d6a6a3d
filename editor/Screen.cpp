/*
 * Draws the selected track's sample, slices and play position into the dot levels, and turns mouse
 * moves, clicks and file drops into edits or callbacks. Each refresh starts from cleared dots,
 * renews the cached waveform if the sample changed, draws the sample or the empty state, and ends
 * with the status line. drawSample also stores the slice boundaries and count, which the mouse
 * handlers use afterwards, so a hit is judged against the markers last drawn. Later layers either
 * overwrite dots or only brighten them, so the drawing order matters.
 */
#include "editor/Screen.h"

#include "editor/EditController.h"
#include "editor/GridLogic.h"
#include "editor/Layout.h"
#include "editor/StatusText.h"
#include "engine/Engine.h"
#include "engine/ParamSpecs.h"
#include "plugin/TarnhookProcessor.h"

#include <algorithm>
#include <cmath>

namespace tk::ui
{

namespace
{
// These rows go with the 39.5 and 22.5 in drawSample: a full-scale peak reaches 39.5 - 22.5 = 17
// and a full-scale trough 39.5 + 22.5 = 62. Change them together.
constexpr int waveTop = 17;
constexpr int waveBottom = 62;
constexpr int zeroRow = 39;

int byteOf(float brightness) noexcept
{
    // Converting NaN or infinity to int is undefined, so such a brightness becomes dark. Other
    // values are truncated: 0.5 gives 127.
    if (! std::isfinite(brightness))
        return 0;
    return std::clamp((int) (brightness * 255.0f), 0, 255);
}

/** The dot column of a frame on a display of `columns` columns. */
int columnOf(int frame, int columns, int numFrames) noexcept
{
    // The product needs 64 bits: frame 20,000,000 on 200 columns is 4,000,000,000, more than an
    // int holds. A frame equal to numFrames gives `columns`, one past the last dot, which serves
    // as an exclusive end.
    return (int) ((int64_t) frame * columns / std::max(numFrames, 1));
}
} // namespace

std::vector<std::pair<float, float>> buildOverview(const SampleData& sample, int columns)
{
    std::vector<std::pair<float, float>> out((size_t) std::max(columns, 0), { 0.0f, 0.0f });
    const int n = sample.numFrames;
    if (n < 1 || columns < 1)
        return out;
    // Scales the peak to full height: with a peak of 0.5 the gain is 2. A nearly silent sample
    // keeps a gain of 1, which avoids dividing by zero or blowing up noise.
    const float gain = sample.peak > 0.000001f ? 1.0f / sample.peak : 1.0f;
    const int channels = std::min(sample.buffer.getNumChannels(), 2);
    for (int i = 0; i < columns; ++i)
    {
        const int first = (int) ((int64_t) i * n / columns);
        // Every column covers at least one frame, even when there are fewer frames than columns.
        // With 3 frames on 6 columns, column 0 would otherwise run from 0 to 0 and look silent;
        // here it reads frame 0.
        const int last = std::min(n, std::max(first + 1, (int) ((int64_t) (i + 1) * n / columns)));
        float lo = 0.0f, hi = 0.0f;
        for (int c = 0; c < channels; ++c)
        {
            const float* data = sample.buffer.getReadPointer(c);
            for (int f = first; f < last && f < sample.buffer.getNumSamples(); ++f)
            {
                lo = std::min(lo, data[f]);
                hi = std::max(hi, data[f]);
            }
        }
        out[(size_t) i] = { lo * gain, hi * gain };
    }
    return out;
}

juce::String screenHeaderRight(int sliceCount, bool hits, double bpm, bool warp, bool grain)
{
    juce::String s = juce::String(sliceCount) + (hits ? " HITS  " : " GRID  ") + juce::String(bpm, 1) + " BPM";
    if (warp)
        s << "  WARP";
    if (grain)
        s << "  GRAIN";
    return s;
}

int markerAtPixel(float x, float width, int columns, const SliceList& boundaries, int sliceCount, int numFrames) noexcept
{
    if (sliceCount <= 1 || numFrames < 1 || width <= 0.0f)
        return -1;
    // Converts 1.6 dots to pixels: 800 pixels over 200 columns gives 6.4. If two markers lie
    // within reach, the loop returns the lower-numbered one, not the nearer.
    const float tolerance = 1.6f * width / (float) columns;
    for (int r = 1; r < std::min(sliceCount, maxSlices); ++r)
        if (std::abs(x - (float) boundaries[(size_t) r] / (float) numFrames * width) <= tolerance)
            return r;
    return -1;
}

int sliceAtPixel(float x, float width, const SliceList& boundaries, int sliceCount, int numFrames) noexcept
{
    if (sliceCount <= 0 || numFrames < 1 || width <= 0.0f)
        return -1;
    // Stopping short of 1 keeps the right edge inside the sample. The walk below needs ascending
    // boundaries and gives a boundary's own frame to the slice on its right: with 0, 250, 500, 750
    // and position 500 it ends at slice 2.
    const double position = (double) numFrames * std::clamp((double) x / width, 0.0, 0.9999);
    int i = 0;
    while (i + 1 < std::min(sliceCount, maxSlices) && boundaries[(size_t) (i + 1)] <= position)
        ++i;
    return i;
}

//==================================================================================================

Screen::Screen(TarnhookProcessor* p, EditController& e)
    : DotMatrix(layout::screenDisplay.cols, layout::screenDisplay.rows),
      processor(p),
      edit(e)
{
}

int Screen::track() const { return juce::jlimit(0, 2, getTrack != nullptr ? getTrack() : 0); }

// Only stores the text and its deadline; the next refresh draws it.
void Screen::showMessage(const juce::String& text)
{
    message = text;
    messageUntil = juce::Time::getMillisecondCounter() + messageMilliseconds;
}

// Overwrites a dot whatever its level. Dots off the display are ignored, so callers need not check
// the edges.
void Screen::set(int x, int y, int value) noexcept
{
    if (x >= 0 && y >= 0 && x < cols && y < rows)
        levels[(size_t) (x + y * cols)] = (juce::uint8) value;
}

// Only ever brightens a dot, so a dim layer cannot darken a brighter one drawn before it.
void Screen::raise(int x, int y, int value) noexcept
{
    if (x >= 0 && y >= 0 && x < cols && y < rows)
    {
        auto& l = levels[(size_t) (x + y * cols)];
        l = (juce::uint8) std::max((int) l, value);
    }
}

void Screen::refresh()
{
    clear();
    const int t = track();
    auto& bank = processor->getSampleBank();
    const auto sample = bank.getSample(t);
    const int version = bank.loadedVersion(t);

    // The version is compared as well as the address, because a new sample may be allocated where
    // a freed one was. Either way the overview gets one entry per column, which drawSample relies
    // on when it indexes by column.
    if (sample.get() != cachedSample || version != cachedVersion)
    {
        cachedSample = sample.get();
        cachedVersion = version;
        overview = sample != nullptr ? buildOverview(*sample, cols)
                                     : std::vector<std::pair<float, float>>((size_t) cols, { 0.0f, 0.0f });
        ++overviewBuilds;
    }

    if (sample != nullptr)
        drawSample(*sample, t);
    else
        drawEmpty(t);

    if (fileDragOver)
        for (int x = 0; x < cols; ++x)
        {
            set(x, 8, 255);
            set(x, 66, 255);
        }
    drawStatusLine();
    // The status line changes on its own (messages, the playing slice): its box is kept apart from
    // the waveform's so that a playhead step and a new status text do not repaint all between.
    repaintChangedDots(67);
}

void Screen::drawSample(const SampleData& sample, int t)
{
    // At least one slice is assumed, so the whole sample can be hovered and clicked. The entry
    // after the last slice is read below as that slice's end.
    sliceCount = std::clamp(processor->getSliceBoundaries(t, boundaries), 1, maxSlices);
    const bool warp = decodeBool(processor->trackParameter(t, TrackParam::warp).getValue());
    const bool hits = decodeBool(processor->trackParameter(t, TrackParam::sliceMode).getValue());
    const bool grain = decodeBool(processor->trackParameter(t, TrackParam::grain).getValue());
    const double bpm = processor->getSlot(t).bpm.load();

    const auto right = screenHeaderRight(sliceCount, hits, bpm, warp, grain);
    // A character takes 6 dots including its gap, and the last gap is dropped: 10 characters start
    // at cols - 59 and end on the last column.
    const int rightX = cols - 6 * right.length() + 1;
    const auto left = "T" + juce::String(t + 1) + " " + sample.name.substring(0, std::max(4, (rightX - 6) / 6));
    drawText(0, 0, left, 1.0f, false);
    drawText(rightX, 0, right, 0.75f, false);

    const auto& display = processor->getEngine().display(t);
    const float playhead = display.playhead.load(std::memory_order_relaxed);
    const int playing = display.lastSlice.load(std::memory_order_relaxed);
    const int m = std::max(sample.numFrames, 1);

    // Waveform, brightest in the hovered slice and the one playing.
    int k = 0;
    for (int j = 0; j < cols; ++j)
    {
        const int frame = (int) ((int64_t) j * m / cols);
        k = 0;
        while (k + 1 < sliceCount && boundaries[(size_t) (k + 1)] <= frame)
            ++k;
        float b;
        // With grain on, the waveform stays dim beneath the grains and only hovering lifts a
        // slice. Otherwise the playing slice is lit too, but only while the playhead is not
        // negative, since a slice number alone does not mean that it sounds.
        if (grain)
            b = k == hoverSlice ? 0.55f : 0.28f;
        else
            b = (k == hoverSlice || (playhead >= 0.0f && k == playing)) ? 1.0f : 0.42f;
        const auto [lo, hi] = overview[(size_t) j];
        // Rounding outwards keeps quiet parts visible: silence still covers rows 39 and 40, and a
        // pair of -0.5 and 0.5 covers rows 28 to 51.
        const int top = std::clamp((int) std::floor(39.5f - hi * 22.5f), waveTop, waveBottom);
        const int bottom = std::clamp((int) std::ceil(39.5f - lo * 22.5f), waveTop, waveBottom);
        for (int y = top; y <= bottom; ++y)
            raise(j, y, byteOf(b));
        raise(j, zeroRow, 45);
    }

    // Markers and slice numbers.
    for (int s = 0; s < sliceCount; ++s)
    {
        const int x = columnOf(boundaries[(size_t) s], cols, m);
        // The marker being dragged is a solid full-bright line; the others light every second row.
        if (s == dragMarker)
            for (int y = 10; y <= waveBottom; ++y)
                raise(x, y, 255);
        else
            for (int y = 10; y <= waveBottom; y += 2)
                raise(x, y, byteOf(0.8f));
    }
    if (sliceCount <= 24)
    {
        for (int s = 0; s < sliceCount; ++s)
        {
            const juce::String label(s + 1);
            const int x = columnOf(boundaries[(size_t) s], cols, m);
            const int next = columnOf(boundaries[(size_t) (s + 1)], cols, m);
            // A number is left out when its slice is too narrow for it: one digit needs 8 columns,
            // two digits need 14.
            if (next - x >= 6 * label.length() + 2)
                drawText(x + 2, 9, label, (s == playing && playhead >= 0.0f) ? 1.0f : 0.6f, false);
        }
    }

    if (playhead >= 0.0f)
    {
        // A playhead of exactly 1 would land on column `cols`, so it is held on the last one.
        const int x = std::clamp((int) ((float) cols * playhead), 0, cols - 1);
        for (int y = waveTop; y <= waveBottom; y += grain ? 2 : 1)
            set(x, y, 255);
    }

    if (grain)
    {
        for (size_t g = 0; g < display.grainPos.size(); ++g)
        {
            const float pos = display.grainPos[g].load(std::memory_order_relaxed);
            // Written as a negated range test so that a NaN position is skipped along with those
            // outside 0 to 1.
            if (! (pos >= 0.0f && pos <= 1.0f))
                continue;
            const float a = std::clamp(display.grainAmp[g].load(std::memory_order_relaxed), 0.0f, 1.0f);
            const int c = std::clamp((int) ((float) cols * pos), 0, cols - 1);
            // Half the grain's height in rows, growing with its level: 0 gives 1, 0.5 gives 10 and
            // 1 gives 20. The tallest grain spans rows 19 to 59 and so stays within the waveform's
            // rows.
            const int h = 1 - (int) (a * -22.5f * 0.85f);
            for (int y = zeroRow - h; y <= zeroRow + h; ++y)
                set(c, y, byteOf(0.6f + 0.4f * a));
            for (int y = zeroRow - h / 2; y <= zeroRow + h / 2; ++y)
            {
                // The neighbouring columns get a dimmer line of about half the height. At the
                // display's edge one of them falls outside and is ignored.
                raise(c - 1, y, byteOf(0.2f + 0.5f * a));
                raise(c + 1, y, byteOf(0.2f + 0.5f * a));
            }
        }
    }

    // The range check skips a slice number that the current slicing no longer has, as well as the
    // -1 for none. The line stops before the next slice's first column.
    if (highlightSlice >= 0 && highlightSlice < sliceCount)
    {
        const int from = columnOf(boundaries[(size_t) highlightSlice], cols, m);
        const int to = columnOf(boundaries[(size_t) highlightSlice + 1], cols, m);
        for (int x = from; x < to; ++x)
            set(x, 64, 255);
    }
}

void Screen::drawEmpty(int t)
{
    // With a count of 0 the hit tests find nothing, although the boundaries of the last drawn
    // sample are still stored.
    sliceCount = 0;
    auto& bank = processor->getSampleBank();
    drawText(0, 0, "T" + juce::String(t + 1) + " " + (bank.isLoading(t) ? "LOADING" : "EMPTY"), 1.0f, false);
    const auto error = bank.getMessage(t);
    const juce::String line1 = error.isNotEmpty() ? error.substring(0, 44) : juce::String("DROP A SAMPLE HERE");
    const juce::String line2 = error.isNotEmpty() ? "PRESS LOAD TO CHOOSE ANOTHER" : "OR PRESS LOAD";
    // Centres the line by its width in dots: 18 characters take 6 * 18 - 1 = 107.
    drawText((cols - 6 * line1.length() + 1) / 2, 30, line1, 0.9f, false);
    drawText((cols - 6 * line2.length() + 1) / 2, 42, line2, 0.55f, false);
}

void Screen::drawStatusLine()
{
    // A message hides the status text until its time is up. What is kept in shownLine is already
    // cut to the characters that fit across the display.
    const bool bright = messageShowing(message, messageUntil, juce::Time::getMillisecondCounter());
    shownLine = (bright ? message : (getStatusText != nullptr ? getStatusText() : juce::String())).substring(0, cols / 6);
    shownBright = bright;
    drawText(0, 69, shownLine, bright ? 1.0f : 0.6f, false);
}

int Screen::markerAt(float x) const
{
    const auto sample = processor->getSampleBank().getSample(track());
    if (sample == nullptr)
        return -1;
    return markerAtPixel(x, (float) getWidth(), cols, boundaries, sliceCount, sample->numFrames);
}

int Screen::sliceAt(float x) const
{
    const auto sample = processor->getSampleBank().getSample(track());
    if (sample == nullptr)
        return -1;
    return sliceAtPixel(x, (float) getWidth(), boundaries, sliceCount, sample->numFrames);
}

void Screen::mouseMove(const juce::MouseEvent& e)
{
    const int r = markerAt(e.position.x);
    setMouseCursor(r > 0 ? juce::MouseCursor::LeftRightResizeCursor : juce::MouseCursor::PointingHandCursor);
    // Over a marker no slice is highlighted, because a press there drags the marker and does not
    // play a slice.
    hoverSlice = r > 0 ? -1 : sliceAt(e.position.x);
    if (onHover != nullptr)
        onHover();
}

void Screen::mouseExit(const juce::MouseEvent&) { hoverSlice = -1; }

void Screen::mouseDown(const juce::MouseEvent& e)
{
    // Markers are tested first, since a point near one also lies in a slice. A press on a marker
    // returns before the slice callback.
    const int r = markerAt(e.position.x);
    if (r > 0)
    {
        // The whole drag of a marker is one edit.
        dragMarker = r;
        // The flag keeps a second press that arrives before the release from opening another
        // gesture.
        if (! inMarkerGesture)
        {
            edit.beginGesture();
            inMarkerGesture = true;
        }
        return;
    }
    dragMarker = -1;
    const int s = sliceAt(e.position.x);
    if (s >= 0 && onSliceClicked != nullptr)
        onSliceClicked(s);
}

void Screen::mouseDrag(const juce::MouseEvent& e)
{
    // A drag that began on a slice moves nothing. The width is checked before it is used as a
    // divisor below.
    if (dragMarker < 1 || getWidth() <= 0)
        return;
    const int t = track();
    const auto sample = processor->getSampleBank().getSample(t);
    if (sample == nullptr)
        return;
    // Positions outside the component are held at its edges. At x = 200 of 800 pixels, a sample of
    // 48000 frames gives frame 12000.
    const double fraction = std::clamp((double) e.position.x / getWidth(), 0.0, 1.0);
    edit.moveSliceMarker(t, dragMarker, (int) (sample->numFrames * fraction));
    refresh(); // the marker follows the mouse without waiting for the next tick
}

// Closes a gesture left open when the screen is destroyed in mid-drag, so the edit controller must
// outlive this object.
Screen::~Screen() { endMarkerGesture(); }

void Screen::mouseUp(const juce::MouseEvent&)
{
    dragMarker = -1;
    endMarkerGesture();
}

// Does nothing unless a marker gesture is open, so it can run after a plain click and again on
// destruction. The flag is cleared before the call, so begin and end stay paired.
void Screen::endMarkerGesture()
{
    if (inMarkerGesture)
    {
        inMarkerGesture = false;
        edit.endGesture();
    }
}

bool Screen::isInterestedInFileDrag(const juce::StringArray& files) { return firstAudioFile(files).isNotEmpty(); }

// Only the flag changes here; the two lines across the display appear and vanish with the next
// refresh.
void Screen::fileDragEnter(const juce::StringArray&, int, int) { fileDragOver = true; }

void Screen::fileDragExit(const juce::StringArray&) { fileDragOver = false; }

void Screen::filesDropped(const juce::StringArray& files, int, int)
{
    fileDragOver = false;
    const auto file = firstAudioFile(files);
    // The file goes to the track that is selected at the moment of the drop; a drop without an
    // audio file loads nothing.
    if (file.isNotEmpty())
        edit.loadSampleFile(track(), file);
}

} // namespace tk::ui
