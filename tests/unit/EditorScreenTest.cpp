// The sample display: its empty, failed and loaded states, slice numbers, marker picking and
// dragging, slice clicks, file drops and the cached overview.

#include "editor/Panel.h"
#include "editor/Screen.h"
#include "engine/ParamSpecs.h"
#include "plugin/TarnhookProcessor.h"
#include "support/AudioFiles.h"
#include "support/EditorMouse.h"
#include "support/MessagePump.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

namespace
{
using namespace tk::ui;

/** Whether `text` is drawn at (x, y) with `brightness`: the same dots as the font gives it on an
    empty matrix, in the text's cells. */
bool showsText(const DotMatrix& m, int x, int y, const juce::String& text, float brightness)
{
    DotMatrix reference(m.cols, m.rows);
    reference.drawText(x, y, text, brightness, false);
    // Unlit dots inside the cells are compared too, so a stray dot between the letters fails like
    // a missing one. Dots outside the text's cells are not looked at.
    for (int yy = y; yy < y + 7; ++yy)
        for (int xx = x; xx < x + DotMatrix::textWidth(text); ++xx)
            if (m.level(xx, yy) != reference.level(xx, yy))
                return false;
    return true;
}

/** Dots of text brightness (0.6 or 1.0) in the slice-number rows. */
int numberDots(const DotMatrix& m)
{
    int n = 0;
    // Levels are bytes: 0.6 x 255 = 153 and 1.0 x 255 = 255. Dots of another brightness in these
    // rows are not counted.
    for (int y = 9; y < 16; ++y)
        for (int x = 0; x < m.cols; ++x)
            n += (m.level(x, y) == 153 || m.level(x, y) == 255) ? 1 : 0;
    return n;
}

struct ScreenSetup
{
    ScreenSetup()
    {
        // Clearing once is not enough, as a load still running could put its sample on a track
        // afterwards. So the loads of tracks 0 and 1 are waited for and the tracks are cleared
        // again.
        for (int t = 0; t < 3; ++t)
            processor.getSampleBank().clearTrack(t);
        tktest::pumpUntil(
            [this] { return ! processor.getSampleBank().isLoading(0) && ! processor.getSampleBank().isLoading(1); });
        for (int t = 0; t < 3; ++t)
            processor.getSampleBank().clearTrack(t);
    }

    /** Loads a 2-second tone (or silence) onto a track and waits for it. */
    void load(int track, bool silent = false)
    {
        const auto file = folder.file("tone" + juce::String(track) + ".wav");
        auto buffer = tktest::toneBuffer(1, 88200, 44100.0);
        if (silent)
            buffer.clear();
        // A failed ASSERT leaves this function but not the test that called it, which goes on
        // without the sample.
        ASSERT_TRUE(tktest::writeAudio(file, "wav", buffer, 44100.0, 16));
        processor.getSampleBank().loadFile(track, file.getFullPathName());
        // The wait ends at the first sample it sees, so the track must be empty before the call;
        // an older sample would satisfy it at once.
        ASSERT_TRUE(tktest::pumpUntil([&] { return processor.getSampleBank().getSample(track) != nullptr; }));
    }

    void setSlices(int track, int count)
    {
        // The parameter takes a normalised value, with 1 to 64 slices spread over 0 to 1: 1 gives
        // 0, 24 gives 23/63 and 64 gives 1.
        processor.trackParameter(track, tk::TrackParam::slices).setValueNotifyingHost((float) (count - 1) / 63.0f);
    }

    // Declared before the processor so that it is destroyed after it.
    tktest::TempFolder folder;
    TarnhookProcessor processor;
};
} // namespace

TEST(ScreenLogic, MarkerAndSlicePicking)
{
    // Four slices need five boundaries, the last being the sample's end at 4000.
    tk::SliceList b {};
    b[0] = 0;
    b[1] = 1000;
    b[2] = 2000;
    b[3] = 3000;
    b[4] = 4000;
    // 556 pixels over 4000 frames: marker 1 sits at x = 139; the tolerance is 1.6 dots = 3.2 px.
    EXPECT_EQ(markerAtPixel(139.0f, 556.0f, 278, b, 4, 4000), 1);
    // 142.2 is 3.2 px from the marker, the edge of the tolerance, and still picks it; 142.4 is 3.4
    // px away and picks none.
    EXPECT_EQ(markerAtPixel(142.2f, 556.0f, 278, b, 4, 4000), 1);
    EXPECT_EQ(markerAtPixel(142.4f, 556.0f, 278, b, 4, 4000), -1);
    EXPECT_EQ(markerAtPixel(417.0f, 556.0f, 278, b, 4, 4000), 3);
    EXPECT_EQ(markerAtPixel(0.0f, 556.0f, 278, b, 4, 4000), -1); // the sample start never drags
    EXPECT_EQ(markerAtPixel(139.0f, 556.0f, 278, b, 1, 4000), -1);

    EXPECT_EQ(sliceAtPixel(0.0f, 556.0f, b, 4, 4000), 0);
    // Pixel 138 is frame 138 / 556 x 4000 = 993, just before the boundary at 1000; pixel 140 is
    // frame 1007, just after it.
    EXPECT_EQ(sliceAtPixel(138.0f, 556.0f, b, 4, 4000), 0);
    EXPECT_EQ(sliceAtPixel(140.0f, 556.0f, b, 4, 4000), 1);
    // Positions beyond either end are clamped to the last or first slice; -1 is the answer when
    // there are no slices.
    EXPECT_EQ(sliceAtPixel(900.0f, 556.0f, b, 4, 4000), 3);
    EXPECT_EQ(sliceAtPixel(-50.0f, 556.0f, b, 4, 4000), 0);
    EXPECT_EQ(sliceAtPixel(10.0f, 556.0f, b, 0, 4000), -1);

    EXPECT_EQ(screenHeaderRight(16, false, 120.0, false, false), "16 GRID  120.0 BPM");
    EXPECT_EQ(screenHeaderRight(7, true, 93.26, true, true), "7 HITS  93.3 BPM  WARP  GRAIN");
}

TEST(ScreenPanel, EmptyFailedAndLoadedStates)
{
    ScreenSetup setup;
    auto& processor = setup.processor;
    Panel panel(&processor);
    auto& screen = panel.getScreen();
    panel.refresh(true);
    EXPECT_TRUE(showsText(screen, 0, 0, "T1 EMPTY", 1.0f));
    // Centred lines start at (278 - 6 x length + 1) / 2. The 18 characters here give 171 / 2 = 85,
    // and the 13 of the next line give 201 / 2 = 100.
    EXPECT_TRUE(showsText(screen, 85, 30, "DROP A SAMPLE HERE", 0.9f));
    EXPECT_TRUE(showsText(screen, 100, 42, "OR PRESS LOAD", 0.55f));
    EXPECT_EQ(screen.getSliceCount(), 0);

    processor.getSampleBank().loadFile(0, setup.folder.file("no such file with a long name.wav").getFullPathName());
    // The loading state can be over before this line runs, since a missing file fails quickly. The
    // title is therefore checked only if the load is still seen running.
    if (processor.getSampleBank().isLoading(0) && processor.getSampleBank().getSample(0) == nullptr)
    {
        panel.refresh(false);
        EXPECT_TRUE(showsText(screen, 0, 0, "T1 LOADING", 1.0f));
    }
    ASSERT_TRUE(tktest::pumpUntil([&] { return ! processor.getSampleBank().isLoading(0); }));
    const auto error = processor.getSampleBank().getMessage(0);
    ASSERT_TRUE(error.isNotEmpty());
    panel.refresh(false);
    // At most 44 characters of the message are expected on the display. They take 6 x 44 - 1 = 263
    // of its 278 columns, so the line fits whatever the bank reports.
    const auto line1 = error.substring(0, 44);
    EXPECT_TRUE(showsText(screen, (278 - 6 * line1.length() + 1) / 2, 30, line1, 0.9f)) << line1;
    EXPECT_TRUE(showsText(screen, 55, 42, "PRESS LOAD TO CHOOSE ANOTHER", 0.55f));

    setup.load(0);
    setup.setSlices(0, 24);
    panel.refresh(false);
    EXPECT_EQ(screen.getSliceCount(), 24);
    EXPECT_TRUE(showsText(screen, 0, 0, "T1 tone0", 1.0f));
    EXPECT_GT(numberDots(screen), 0);
    setup.setSlices(0, 32);
    panel.refresh(false);
    EXPECT_EQ(screen.getSliceCount(), 32);
    EXPECT_EQ(numberDots(screen), 0);

    // The overview is built once per sample, not per refresh.
    const int builds = screen.getOverviewBuilds();
    for (int i = 0; i < 5; ++i)
        panel.refresh(false);
    EXPECT_EQ(screen.getOverviewBuilds(), builds);
}

TEST(ScreenPanel, SilenceIsAFlatLine)
{
    ScreenSetup setup;
    setup.load(0, true);
    // One slice leaves no inner markers, whose dots would stand above and below the flat line.
    setup.setSlices(0, 1);
    Panel panel(&setup.processor);
    auto& screen = panel.getScreen();
    panel.refresh(true);
    for (int x = 5; x < 278; x += 37)
        for (int y = 17; y <= 62; ++y)
            EXPECT_EQ(screen.level(x, y) > 0, y == 39 || y == 40) << x << "," << y; // 39.5 rounds out both ways
}

TEST(ScreenPanel, MarkersDragButKeepTheirDistanceAndClicksPlaySlices)
{
    ScreenSetup setup;
    auto& processor = setup.processor;
    setup.load(0);
    setup.setSlices(0, 4);
    Panel panel(&processor);
    auto& screen = panel.getScreen();
    panel.refresh(true);
    ASSERT_EQ(screen.getSliceCount(), 4);
    const int frames = processor.getSampleBank().getSample(0)->numFrames;
    const float width = (float) screen.getWidth();
    // Turns a frame into the pixel where the display draws it, so that the clicks below land on
    // boundaries whatever the component's width.
    auto pixelOf = [&](int frame) { return (float) frame / (float) frames * width; };

    // The sample start is no marker: a click there plays slice 1.
    panel.showMessage({});
    screen.mouseDown(tktest::mouseEvent(screen, { 0.0f, 60.0f }, { 0.0f, 60.0f }));
    EXPECT_EQ(screen.getDragMarker(), -1);
    EXPECT_EQ(screen.getStatusLine(), "SLICE 1");

    // Drag marker 1 onto marker 2: it stops 64 frames before it.
    const auto b = screen.getBoundaries();
    // b is a copy taken before the drag, so b[2] below is still the neighbour's original place
    // once the screen's own boundaries change.
    const juce::Point<float> from(pixelOf(b[1]), 60.0f);
    screen.mouseDown(tktest::mouseEvent(screen, from, from));
    EXPECT_EQ(screen.getDragMarker(), 1);
    // The pointer goes 3 px past marker 2, so the marker has to stop short of it by the minimum
    // distance and not follow the pointer.
    screen.mouseDrag(tktest::mouseEvent(screen, { pixelOf(b[2]) + 3.0f, 60.0f }, from));
    EXPECT_EQ(screen.getBoundaries()[1], b[2] - 64);
    // ... and past the sample's start: 64 frames after it.
    screen.mouseDrag(tktest::mouseEvent(screen, { -40.0f, 60.0f }, from));
    EXPECT_EQ(screen.getBoundaries()[1], 64);
    screen.mouseUp(tktest::mouseEvent(screen, { -40.0f, 60.0f }, from));
    EXPECT_EQ(screen.getDragMarker(), -1);
    EXPECT_EQ(processor.presetIndex.load(), -1);

    // Hovering a marker clears the slice highlight; hovering a slice shows the display's help.
    screen.mouseMove(tktest::mouseEvent(screen, { width * 0.9f, 60.0f }, { width * 0.9f, 60.0f }));
    EXPECT_EQ(screen.getHoverSlice(), 3);
    EXPECT_EQ(panel.getHelpWindow().getLines()[0], "DISPLAY");
    EXPECT_EQ(panel.getHelpWindow().getLines().size(), 3);
    // The boundaries are read again because marker 1 now sits at frame 64; the copy in b no longer
    // describes the display.
    const float marker2 = pixelOf(screen.getBoundaries()[2]);
    screen.mouseMove(tktest::mouseEvent(screen, { marker2, 60.0f }, { marker2, 60.0f }));
    EXPECT_EQ(screen.getHoverSlice(), -1);
}

TEST(ScreenPanel, DroppedFilesLoadOntoTheSelectedTrack)
{
    ScreenSetup setup;
    auto& processor = setup.processor;
    Panel panel(&processor);
    auto& screen = panel.getScreen();
    const auto wav = setup.folder.file("My Loop \xc3\xa9.WAV");
    ASSERT_TRUE(tktest::writeAudio(wav, "wav", tktest::toneBuffer(2, 22050, 44100.0), 44100.0, 16));
    const auto text = setup.folder.file("readme.txt");
    ASSERT_TRUE(text.replaceWithText("hello"));

    // One audio file among those dragged is enough to show interest. The upper-case extension
    // counts as audio as well.
    EXPECT_FALSE(screen.isInterestedInFileDrag({ text.getFullPathName() }));
    EXPECT_TRUE(screen.isInterestedInFileDrag({ text.getFullPathName(), wav.getFullPathName() }));
    screen.fileDragEnter({ wav.getFullPathName() }, 3, 3);
    panel.refresh(false);
    EXPECT_EQ(screen.level(100, 8), 255); // the drop frame
    // The track changes while the drag is still over the display. The file must land on the track
    // selected at the drop, not on the one selected when the drag came in.
    panel.selectTrack(1);
    screen.filesDropped({ text.getFullPathName(), wav.getFullPathName(), wav.getParentDirectory().getFullPathName() }, 3, 3);
    EXPECT_FALSE(screen.isFileDragOver());
    ASSERT_TRUE(tktest::pumpUntil([&] { return processor.getSampleBank().getSample(1) != nullptr; }));
    EXPECT_EQ(processor.getSampleBank().getSample(1)->path, wav.getFullPathName());
    EXPECT_EQ(processor.getSampleBank().getSample(0), nullptr);
}

TEST(ScreenPanel, BadDropsShowTheBanksMessageAndNothingBreaks)
{
    ScreenSetup setup;
    auto& processor = setup.processor;
    Panel panel(&processor);
    auto& screen = panel.getScreen();

    // Both have an audio extension, so the name alone cannot turn them away: one is a directory
    // and the other a file of zero bytes.
    const auto folderNamedWav = setup.folder.file("folder.wav");
    ASSERT_TRUE(folderNamedWav.createDirectory());
    const auto empty = setup.folder.file("empty.wav");
    ASSERT_TRUE(empty.create());
    const auto locked = setup.folder.file("locked.wav");
    ASSERT_TRUE(tktest::writeAudio(locked, "wav", tktest::toneBuffer(1, 4410, 44100.0), 44100.0, 16));
    locked.setReadOnly(true);
    ::chmod(locked.getFullPathName().toRawUTF8(), 0); // unreadable unless the tests run as root
    const auto spaced = setup.folder.file(juce::String::fromUTF8("b\xc3\xbc"
                                                                 "hne mit leerzeichen.wav"));
    ASSERT_TRUE(tktest::writeAudio(spaced, "wav", tktest::toneBuffer(1, 4410, 44100.0), 44100.0, 16));

    for (const auto& bad : { folderNamedWav, empty })
    {
        screen.filesDropped({ bad.getFullPathName() }, 0, 0);
        // Waits for the load to end and not for a sample, because a load that fails delivers none.
        ASSERT_TRUE(tktest::pumpUntil([&] { return ! processor.getSampleBank().isLoading(0); })) << bad.getFileName();
        panel.refresh(false);
        EXPECT_EQ(processor.getSampleBank().getSample(0), nullptr) << bad.getFileName();
        EXPECT_TRUE(processor.getSampleBank().getMessage(0).isNotEmpty()) << bad.getFileName();
        EXPECT_TRUE(showsText(screen, 55, 42, "PRESS LOAD TO CHOOSE ANOTHER", 0.55f)) << bad.getFileName();
        EXPECT_EQ(panel.getRowHeader(0).getLines()[0], "1 EMPTY");
    }
    // Whether this file can be read depends on the user running the tests, so its result is not
    // checked. The load must still come to an end and the panel must refresh after it.
    screen.filesDropped({ locked.getFullPathName() }, 0, 0);
    ASSERT_TRUE(tktest::pumpUntil([&] { return ! processor.getSampleBank().isLoading(0); }));
    panel.refresh(false);

    // A name with spaces and non-ASCII letters loads, onto the row it is dropped on.
    panel.getRowHeader(2).filesDropped({ spaced.getFullPathName() }, 0, 0);
    ASSERT_TRUE(tktest::pumpUntil([&] { return processor.getSampleBank().getSample(2) != nullptr; }));
    panel.refresh(false);
    EXPECT_TRUE(panel.getRowHeader(2).getLines()[0].startsWith(juce::String::fromUTF8("3 b\xc3\xbc"
                                                                                      "hne")))
        << panel.getRowHeader(2).getLines()[0];
    ::chmod(locked.getFullPathName().toRawUTF8(), 0644);
}
