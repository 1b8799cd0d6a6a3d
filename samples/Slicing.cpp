#include "samples/Slicing.h"

#include <algorithm>
#include <cmath>

namespace tk
{
namespace
{
constexpr int minAverageSlice = 64; // frames: the slice count is limited so no slice is shorter on average
constexpr int minGapToSplit = 128;  // frames: a shorter gap is not halved, GRID is used instead

/** Equal slices: starts at the nearest frame to i × e / count. */
void fillGrid(int e, int count, SliceList& out) noexcept
{
    for (int i = 1; i < count; ++i)
        out[(size_t) i] = (int) std::trunc((double) i * (double) e / (double) count + 0.5);
}

/** Hand-placed starts, if they were made for this count and mode and still form a valid list. */
bool useMarkers(const SliceMarkers& markers, int e, int count, int mode, SliceList& out) noexcept
{
    // Another thread may be rewriting the markers; each field is read once, and a torn set is
    // caught by the ordering check below.
    if (markers.count.load() != count || markers.mode.load() != mode)
        return false;

    for (int i = 1; i < count; ++i)
        out[(size_t) i] = std::clamp(markers.positions[(size_t) i].load(), 1, e - 1);
    std::sort(out.begin() + 1, out.begin() + count);

    for (int i = 0; i < count; ++i)
        if (out[(size_t) i] >= out[(size_t) i + 1])
            return false;
    return true;
}

/** Starts at the strongest onsets; missing ones are made by halving the longest gaps. False when
    a gap that would have to be split is too short. */
bool useHits(const SampleData& sample, int e, int count, SliceList& out) noexcept
{
    const int wanted = count - 1;
    int taken = 0;
    for (const int f : sample.onsets)
    {
        if (taken == wanted)
            break;
        if (f > 0 && f < e)
            out[(size_t) ++taken] = f;
    }
    std::sort(out.begin() + 1, out.begin() + 1 + taken);

    // Analysed onsets are at least 40 ms apart; a frame repeated in any other list starts one
    // slice only, so that no slice is empty (the gap splitting below makes up the count).
    taken = (int) (std::unique(out.begin() + 1, out.begin() + 1 + taken) - (out.begin() + 1));

    for (int starts = taken + 1; starts < count; ++starts)
    {
        out[(size_t) starts] = e;

        int widest = -1, gap = 0;
        for (int j = 0; j < starts; ++j)
        {
            const int g = out[(size_t) j + 1] - out[(size_t) j];
            if (g > gap)
            {
                gap = g;
                widest = j;
            }
        }
        if (widest < 0 || gap < minGapToSplit)
            return false;

        // Insert the midpoint after out[widest]; the end moves up with the rest.
        std::copy_backward(out.begin() + widest + 1, out.begin() + starts + 1, out.begin() + starts + 2);
        out[(size_t) widest + 1] = out[(size_t) widest] + gap / 2;
    }
    return true;
}
} // namespace

int computeSlices(const SampleData* sample, int requestedCount, int mode, const SliceMarkers* markers, SliceList& out) noexcept
{
    const int e = sample != nullptr ? std::max(sample->numFrames, 1) : 1;
    const int requested = std::clamp(requestedCount, 1, maxSlices);
    const int count = std::min(std::max(e / minAverageSlice, 1), requested);

    out[0] = 0;
    out[(size_t) count] = e;
    if (count == 1)
        return 1;

    if (markers != nullptr && useMarkers(*markers, e, count, mode, out))
        return count;

    if (mode == sliceModeHits && sample != nullptr && ! sample->onsets.empty() && useHits(*sample, e, count, out))
        return count;

    fillGrid(e, count, out);
    return count;
}

} // namespace tk
