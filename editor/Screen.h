#pragma once

// The sample display: the selected track's waveform cut into its slices, the markers and slice
// numbers, the playhead, the grain cloud, the LOCK slice, a header and the status line; with no
// sample, the track's state and how to load one. A click plays a slice, a marker drags, and a
// dropped audio file loads onto the selected track.
//
// Thread safety: message thread only. The sample reference is copied under the sample bank's lock
// and held for one refresh or one mouse event; parameters and the engine's display values are read
// with atomic loads.

#include "editor/DotMatrix.h"
#include "samples/SampleData.h"

#include <array>
#include <functional>
#include <utility>
#include <vector>

class TarnhookProcessor;

namespace tk::ui
{

class EditController;

/** One (min, max) pair per dot column over all channels, each side starting from 0, scaled by
    1 / peak (when the peak is above 1e-6). */
std::vector<std::pair<float, float>> buildOverview(const SampleData& sample, int columns);

/** The header's right text: "16 GRID  120.0 BPM" + "  WARP" + "  GRAIN". */
juce::String screenHeaderRight(int sliceCount, bool hits, double bpm, bool warp, bool grain);

/** The marker (1..count-1) within 1.6 dots of pixel x, or -1; marker 0 is never picked. */
int markerAtPixel(float x, float width, int columns, const SliceList& boundaries, int sliceCount, int numFrames) noexcept;

/** The slice under pixel x, or -1 without slices. */
int sliceAtPixel(float x, float width, const SliceList& boundaries, int sliceCount, int numFrames) noexcept;

class Screen final : public DotMatrix, public juce::FileDragAndDropTarget
{
public:
    /** Reads the sample, its slices and the engine's display values from the processor; every
        change (a marker dragged, a file dropped) goes through `edit`. */
    Screen(TarnhookProcessor* processor, EditController& edit);
    ~Screen() override;

    std::function<int()> getTrack;
    std::function<juce::String()> getStatusText;
    std::function<void(int slice)> onSliceClicked;
    std::function<void()> onHover;

    int highlightSlice = -1;

    /** Shows `text` on the status line until now + 1.6 s (a newer message replaces it). */
    void showMessage(const juce::String& text);

    /** Rebuilds every dot from the current state; repaints the rows that changed. */
    void refresh();

    int markerAt(float x) const;
    int sliceAt(float x) const;

    const juce::String& getStatusLine() const noexcept { return shownLine; }
    bool statusIsMessage() const noexcept { return shownBright; }
    const juce::String& getMessage() const noexcept { return message; }
    int getSliceCount() const noexcept { return sliceCount; }
    int getHoverSlice() const noexcept { return hoverSlice; }
    int getDragMarker() const noexcept { return dragMarker; }
    bool isFileDragOver() const noexcept { return fileDragOver; }
    const SliceList& getBoundaries() const noexcept { return boundaries; }
    /** How many times the overview was built (it is cached per sample and version). */
    int getOverviewBuilds() const noexcept { return overviewBuilds; }

    void mouseMove(const juce::MouseEvent& e) override;
    void mouseExit(const juce::MouseEvent& e) override;
    void mouseDown(const juce::MouseEvent& e) override;
    void mouseDrag(const juce::MouseEvent& e) override;
    void mouseUp(const juce::MouseEvent& e) override;

    bool isInterestedInFileDrag(const juce::StringArray& files) override;
    void fileDragEnter(const juce::StringArray& files, int x, int y) override;
    void fileDragExit(const juce::StringArray& files) override;
    void filesDropped(const juce::StringArray& files, int x, int y) override;

private:
    int track() const;
    void endMarkerGesture();
    void raise(int x, int y, int value) noexcept;
    void set(int x, int y, int value) noexcept;
    void drawSample(const SampleData& sample, int t);
    void drawEmpty(int t);
    void drawStatusLine();

    TarnhookProcessor* processor;
    EditController& edit;
    juce::String message;
    juce::uint32 messageUntil = 0;
    const void* cachedSample = nullptr; // compared only, never dereferenced
    int cachedVersion = -1;
    int sliceCount = 0;
    int hoverSlice = -1;
    int dragMarker = -1;
    bool inMarkerGesture = false;
    bool fileDragOver = false;
    std::vector<std::pair<float, float>> overview;
    SliceList boundaries {};
    juce::String shownLine;
    bool shownBright = false;
    int overviewBuilds = 0;
};

} // namespace tk::ui
