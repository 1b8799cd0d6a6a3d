/*
 * Builds the host-facing ID and name strings from the constant tables, pulling out-of-range
 * indices to the nearest valid row.
 */
#include "engine/ParamIds.h"

namespace tk
{

namespace
{
int clampTrack(int track) noexcept { return track < 0 ? 0 : (track >= numTracks ? numTracks - 1 : track); }
} // namespace

juce::String trackParamId(int track, int j) { return "t" + juce::String(clampTrack(track) + 1) + "_" + trackParamSpec(j).key; }

juce::String trackParamName(int track, int j) { return "T" + juce::String(clampTrack(track) + 1) + " " + trackParamSpec(j).name; }

juce::String globalParamKey(int g) { return globalParamSpec(g).key; }

juce::String paramIdForIndex(int index)
{
    const int i = index < 0 ? 0 : (index >= numParams ? numParams - 1 : index);
    if (i >= firstGlobalParam)
        return globalParamKey(i - firstGlobalParam);
    // Host order runs track by track: index 50 is track 1, row 6, so "t2_reverse".
    return trackParamId(i / numTrackParams, i % numTrackParams);
}

} // namespace tk
