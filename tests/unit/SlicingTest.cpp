/*
 * Checks how computeSlices turns a sample's length, its onsets and optional markers into slice
 * boundaries: n slices are n + 1 rising frame positions, from 0 to the length. Most tests call it
 * through the slices helper and compare the list with worked numbers or with another call's
 * result, because HITS falls back to the GRID list when it cannot make enough slices, and unusable
 * markers fall back to the list computed without them. The last test calls computeSlices directly,
 * since the helper's vector would itself allocate.
 */
#include "samples/Analysis.h"
#include "samples/Slicing.h"
#include "support/AllocationGuard.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

using tk::computeSlices;
using tk::SliceList;
using tk::sliceModeGrid;
using tk::sliceModeHits;

namespace
{
/** Slicing reads only the length and the onsets; no audio is needed. */
tk::SampleData sampleOf(int frames, std::vector<int> onsets = {})
{
    tk::SampleData s;
    s.numFrames = frames;
    // The order is kept as given: HITS reads the list as strongest first, so it decides which
    // onsets survive a small count.
    s.onsets = std::move(onsets);
    return s;
}

std::vector<int> slices(const tk::SampleData* sample, int count, int mode, const tk::SliceMarkers* markers = nullptr)
{
    SliceList out;
    // A value no boundary can have, so an entry that computeSlices counts but does not write shows
    // up in the comparison.
    out.fill(-12345);
    const int n = computeSlices(sample, count, mode, markers, out);
    // n slices have n + 1 boundaries; the closing one, the sample's end, is included.
    return { out.begin(), out.begin() + n + 1 };
}

// Stores a whole marker set. `positions` holds both ends as well as the inner boundaries, so 17
// positions give a count of 16. The version is raised last, after the set is complete.
void setMarkers(tk::SliceMarkers& m, const std::vector<int>& positions, int mode)
{
    for (size_t i = 0; i < positions.size(); ++i)
        m.positions[i].store(positions[i]);
    m.mode.store(mode);
    m.count.store((int) positions.size() - 1);
    m.version.fetch_add(1);
}

// Checks the rules that hold for a list in either mode: it starts at 0, ends at the length (at
// least 1) and rises strictly, so no slice is empty. The ASSERT leaves only this helper; the
// calling test goes on.
void expectValidList(const std::vector<int>& b, int frames)
{
    ASSERT_GE(b.size(), 2u);
    EXPECT_EQ(b.front(), 0);
    EXPECT_EQ(b.back(), std::max(frames, 1));
    for (size_t i = 1; i < b.size(); ++i)
        EXPECT_LT(b[i - 1], b[i]) << "at " << i;
}

} // namespace

TEST(SlicingGrid, EqualSlicesRoundedToTheNearestFrame)
{
    const auto sample = sampleOf(170710);
    const auto b = slices(&sample, 16, sliceModeGrid);
    ASSERT_EQ(b.size(), 17u);
    // 170710 / 16 is 10669.375, so the boundaries come from 10669.375, 21338.75, 32008.125 and
    // 42677.5, the last rounding up. Each is rounded from its exact position; adding up a rounded
    // slice length would drift away from the sample's end.
    const std::vector<int> head { 0, 10669, 21339, 32008, 42678 };
    EXPECT_EQ(std::vector<int>(b.begin(), b.begin() + 5), head);
    expectValidList(b, 170710);
    for (size_t i = 1; i < b.size(); ++i)
        EXPECT_TRUE(b[i] - b[i - 1] == 10669 || b[i] - b[i - 1] == 10670) << "slice " << i - 1;
}

TEST(SlicingGrid, CountLimitedToSixtyFourFramesPerSliceAndToOneToSixtyFour)
{
    const struct
    {
        // `expected` is the request limited to frames / 64 rounded down, then to 1..64: 127 frames
        // allow one slice, 128 allow two.
        int frames, requested, expected;
    } cases[] = {
        { 1000, 64, 15 }, // 1000 / 64
        { 1000, 8, 8 },   { 128, 64, 2 },     { 127, 64, 1 },   { 1, 16, 1 },      { 0, 16, 1 },
        { -50, 16, 1 },   { 100000, 99, 64 }, { 100000, 0, 1 }, { 100000, -3, 1 },
    };
    for (const auto& c : cases)
        for (int mode : { sliceModeGrid, sliceModeHits })
        {
            SCOPED_TRACE(testing::Message() << c.frames << " frames, " << c.requested << " requested, mode " << mode);
            // For the shortest and negative lengths these onsets coincide, or land on frame 0 or
            // below it, so HITS must cope with having no usable onset.
            const auto sample = sampleOf(c.frames, { c.frames / 3, c.frames / 2 });
            const auto b = slices(&sample, c.requested, mode);
            EXPECT_EQ((int) b.size() - 1, c.expected);
            expectValidList(b, c.frames);
        }

    // No sample counts as one frame: a single slice 0 .. 1, whatever is asked.
    tk::SliceMarkers markers;
    setMarkers(markers, { 0, 1 }, sliceModeGrid);
    EXPECT_EQ(slices(nullptr, 16, sliceModeHits, &markers), (std::vector<int> { 0, 1 }));
    EXPECT_EQ(slices(nullptr, 1, sliceModeGrid), (std::vector<int> { 0, 1 }));
}

TEST(SlicingHits, SameAsGridWhenAnalysisFindsNoOnsets)
{
    // Real analysis of a silent loop and of a loud but too short one.
    tk::SampleData silent;
    silent.numFrames = 88200;
    silent.buffer.setSize(2, silent.numFrames);
    silent.buffer.clear();

    tk::SampleData shortLoud;
    shortLoud.numFrames = 1500;
    shortLoud.buffer.setSize(1, shortLoud.numFrames);
    // Bursts of 100 frames with 100 silent frames between them, each opening with a full-scale
    // click: clear hits, so it is the length of 1500 frames that leaves the list empty.
    for (int i = 0; i < shortLoud.numFrames; ++i)
        shortLoud.buffer.setSample(0, i, (i / 100) % 2 == 0 ? (i % 100 == 0 ? 1.0f : 0.1f) : 0.0f);

    for (auto* s : { &silent, &shortLoud })
    {
        tk::analyseSample(*s);
        ASSERT_TRUE(s->onsets.empty());
        // 1500 frames allow 23 slices, so for the short sample 23 is the exact limit and 64 is cut
        // down to it.
        for (int count : { 2, 7, 16, 23, 64 })
            EXPECT_EQ(slices(s, count, sliceModeHits), slices(s, count, sliceModeGrid))
                << s->numFrames << " frames, " << count << " slices";
    }
}

TEST(SlicingHits, StrongestOnsetsThenHalvedGaps)
{
    const struct
    {
        const char* what;
        int frames;
        std::vector<int> onsets;
        int count;
        // First case traced: the onset gives 0, 1500, 2000; halving the 1500 gap adds 750; of the
        // two 750 gaps the first is halved, adding 375, which makes four slices. With an onset at
        // 120 of 300 frames, the 180 gap is halved to 90 + 90, then the widest left is 120, below
        // 128, so the whole list becomes GRID.
        std::vector<int> expected;
    } cases[] = {
        { "the first of equal gaps is halved", 2000, { 1500 }, 4, { 0, 375, 750, 1500, 2000 } },
        { "strongest onsets are taken, not the earliest", 10000, { 9000, 1000, 5000, 3000, 7000 }, 3, { 0, 1000, 9000, 10000 } },
        { "onsets outside the sample are skipped", 10000, { 0, 10000, 12000, 4000 }, 2, { 0, 4000, 10000 } },
        { "a repeated onset starts one slice", 10000, { 4000, 4000, 7000 }, 3, { 0, 4000, 7000, 10000 } },
        { "a gap of exactly 128 frames is still halved", 300, { 128 }, 4, { 0, 64, 128, 214, 300 } },
        { "a gap below 128 frames to split falls back to GRID", 300, { 120 }, 4, { 0, 75, 150, 225, 300 } },
        { "so does a too short sample with plenty of onsets",
          1024,
          { 500 },
          16,
          { 0, 64, 128, 192, 256, 320, 384, 448, 512, 576, 640, 704, 768, 832, 896, 960, 1024 } },
    };
    for (const auto& c : cases)
    {
        const auto sample = sampleOf(c.frames, c.onsets);
        EXPECT_EQ(slices(&sample, c.count, sliceModeHits), c.expected) << c.what;
    }
}

TEST(SlicingHits, FiveHitsOfSixteenSlicesFillTheLongestGaps)
{
    // A two-bar loop whose analysis found five hits (strongest first).
    const int frames = 170710;
    const std::vector<int> onsets { 42700, 2100, 128000, 90500, 150200 };
    const auto sample = sampleOf(frames, onsets);

    // Worked out from the rule outside the project: the five hits, then the first of the widest gaps halved
    // (rounding down) until there are sixteen slices.
    const auto b = slices(&sample, 16, sliceModeHits);
    // The widest gap, 42700 to 90500, is halved first at 66600, then 2100 to 42700 at 22400. The
    // 2100 frames before the first hit are never the widest gap and stay whole.
    const std::vector<int> expected { 0,     2100,  12250,  22400,  32550,  42700,  54650,  66600, 78550,
                                      90500, 99875, 109250, 128000, 139100, 150200, 160455, 170710 };
    EXPECT_EQ(b, expected);
    for (int f : onsets)
        EXPECT_NE(std::find(b.begin(), b.end(), f), b.end()) << "hit " << f << " starts a slice";

    // At eight slices the five hits need two halvings; sixteen slices cannot be made of 1100
    // frames packed with hits without splitting a gap shorter than 128 frames.
    EXPECT_EQ(slices(&sample, 8, sliceModeHits),
              (std::vector<int> { 0, 2100, 22400, 42700, 66600, 90500, 128000, 150200, 170710 }));
    // 1100 frames would allow 17 slices, so the count is not what fails. Halving reaches 11
    // slices, the widest then being 125 frames, and the GRID list is used instead.
    const auto crowded = sampleOf(1100, { 500, 600, 700, 800 });
    EXPECT_EQ(slices(&crowded, 16, sliceModeHits), slices(&crowded, 16, sliceModeGrid));
}

TEST(SlicingMarkers, UsedOnlyForTheirCountAndModeAndWhenIncreasing)
{
    const auto sample = sampleOf(170710, { 42700, 2100, 128000, 90500, 150200 });
    // The extra 77 frames keep the inner markers off the GRID boundaries and the hits, so a list
    // equal to `placed` can only have come from the markers.
    std::vector<int> placed { 0 };
    for (int i = 1; i < 16; ++i)
        placed.push_back(i * 10000 + 77);
    placed.push_back(170710);

    tk::SliceMarkers markers;
    setMarkers(markers, placed, sliceModeGrid);

    EXPECT_EQ(slices(&sample, 16, sliceModeGrid, &markers), placed);
    EXPECT_EQ(slices(&sample, 8, sliceModeGrid, &markers), slices(&sample, 8, sliceModeGrid)) << "other count";
    EXPECT_EQ(slices(&sample, 16, sliceModeHits, &markers), slices(&sample, 16, sliceModeHits)) << "other mode";
    EXPECT_EQ(slices(&sample, 16, sliceModeGrid, &markers), placed) << "back at 16 GRID";

    // Out of order is sorted; out of range is clamped inside the sample.
    auto shuffled = placed;
    std::swap(shuffled[3], shuffled[9]);
    shuffled[1] = -40;     // becomes frame 1
    shuffled[15] = 999999; // becomes the last frame
    setMarkers(markers, shuffled, sliceModeGrid);
    auto expected = placed;
    expected[1] = 1;
    // The last inner marker is held to one frame before the end, which leaves the final slice one
    // frame long instead of empty.
    expected[15] = 170709;
    EXPECT_EQ(slices(&sample, 16, sliceModeGrid, &markers), expected);

    // A duplicate (or two positions clamped onto the same frame) is not a usable set.
    auto duplicate = placed;
    duplicate[5] = duplicate[6];
    setMarkers(markers, duplicate, sliceModeGrid);
    EXPECT_EQ(slices(&sample, 16, sliceModeGrid, &markers), slices(&sample, 16, sliceModeGrid));
    auto bothPastTheEnd = placed;
    bothPastTheEnd[14] = 180000;
    bothPastTheEnd[15] = 190000;
    setMarkers(markers, bothPastTheEnd, sliceModeGrid);
    EXPECT_EQ(slices(&sample, 16, sliceModeGrid, &markers), slices(&sample, 16, sliceModeGrid));

    // Markers for HITS work the same way; reset markers are never used.
    setMarkers(markers, placed, sliceModeHits);
    EXPECT_EQ(slices(&sample, 16, sliceModeHits, &markers), placed);
    EXPECT_EQ(slices(&sample, 16, sliceModeGrid, &markers), slices(&sample, 16, sliceModeGrid));
    // The positions are left in place: count and mode alone must keep the old set from being used.
    markers.count.store(0);
    markers.mode.store(-1);
    EXPECT_EQ(slices(&sample, 16, sliceModeHits, &markers), slices(&sample, 16, sliceModeHits));
}

TEST(SlicingRealtime, NeverAllocates)
{
    std::vector<int> onsets;
    onsets.reserve((size_t) tk::maxOnsets);
    for (int i = 0; i < tk::maxOnsets; ++i)
        onsets.push_back(1000 + (i * 7919) % tk::maxOnsets * 1700); // distinct, in no order
    // Everything that needs the heap is built before the guard starts, so only computeSlices can
    // add to its count.
    const auto manyHits = sampleOf(441000, onsets);
    const auto fewHits = sampleOf(441000, { 200000, 10000, 300000 });
    const auto crowded = sampleOf(1100, { 500, 600, 700, 800 });
    const auto noHits = sampleOf(441000);

    std::vector<int> placed { 0 };
    for (int i = 1; i < 16; ++i)
        placed.push_back(i * 27000);
    placed.push_back(441000);
    tk::SliceMarkers matching, broken;
    setMarkers(matching, placed, sliceModeHits);
    // setMarkers copied the positions, so `matching` keeps its valid set while `broken` gets 81000
    // twice and has to be rejected.
    placed[4] = placed[3];
    setMarkers(broken, placed, sliceModeHits);

    SliceList out;
    long total = 0;
    size_t allocations = 0;
    {
        tktest::AllocationGuard guard;
        // Together with the marker sets and counts these reach the separate paths: plain GRID,
        // hits with halved gaps, the fallback to GRID, markers used and rejected, and no sample.
        const tk::SampleData* samples[] = { &manyHits, &fewHits, &crowded, &noHits, nullptr };
        const tk::SliceMarkers* markerSets[] = { nullptr, &matching, &broken };
        for (const auto* s : samples)
            for (int mode : { sliceModeGrid, sliceModeHits })
                for (const auto* m : markerSets)
                    for (int count : { 1, 3, 16, 64 })
                        total += computeSlices(s, count, mode, m, out) + out[1];
        // Read while the guard is still alive; the expectations wait until it is gone.
        allocations = guard.allocations();
    }
    // Where allocations are not counted, a count of zero would prove nothing, so the check is
    // skipped.
    if (tktest::allocationsCounted)
    {
        EXPECT_EQ(allocations, 0u);
    }
    EXPECT_GT(total, 0);
}
