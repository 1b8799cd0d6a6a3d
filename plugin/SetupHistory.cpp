/*
 * Moves setup snapshots between two deques: undo and redo pop the newest level from one and push
 * the caller's present state onto the other. Recording an edit empties the redo side, then drops
 * the oldest undo levels until both the level count and the sample memory fit their limits.
 */
#include "plugin/SetupHistory.h"

#include <algorithm>
#include <vector>

namespace tk
{

namespace
{
juce::int64 bytesOf(const SampleData& sample) noexcept
{
    // The first cast makes the whole product 64-bit: 2 channels of 300,000,000 frames at 4 bytes
    // are 2,400,000,000 bytes, more than a 32-bit int holds.
    return (juce::int64) sample.buffer.getNumChannels() * sample.buffer.getNumSamples() * (juce::int64) sizeof(float)
        + (juce::int64) sample.flac.getSize();
}
} // namespace

void SetupHistory::recordEdit(std::unique_ptr<SetupSnapshot> before, const std::array<const SampleData*, numTracks>& current)
{
    if (before == nullptr)
        return;
    redoStack.clear();
    undoStack.push_back(std::move(before));
    trim(current);
}

std::unique_ptr<SetupSnapshot> SetupHistory::undo(std::unique_ptr<SetupSnapshot> now)
{
    // Checked before anything is popped, so a null `now` leaves both stacks as they were.
    if (undoStack.empty() || now == nullptr)
        return nullptr;
    auto level = std::move(undoStack.back());
    undoStack.pop_back();
    // Redoing must replace the same kind of change the undo took back.
    now->wholeSetup = level->wholeSetup;
    redoStack.push_back(std::move(now));
    return level;
}

std::unique_ptr<SetupSnapshot> SetupHistory::redo(std::unique_ptr<SetupSnapshot> now)
{
    if (redoStack.empty() || now == nullptr)
        return nullptr;
    auto level = std::move(redoStack.back());
    redoStack.pop_back();
    now->wholeSetup = level->wholeSetup;
    undoStack.push_back(std::move(now));
    return level;
}

void SetupHistory::clear() noexcept
{
    undoStack.clear();
    redoStack.clear();
}

juce::int64 SetupHistory::heldSampleBytes(const std::array<const SampleData*, numTracks>& current) const
{
    // Starting with the current samples makes them cost nothing; adding each sample as it is found
    // counts one shared by several levels once.
    std::vector<const SampleData*> counted(current.begin(), current.end());
    juce::int64 total = 0;
    for (const auto* stack : { &undoStack, &redoStack })
        for (const auto& level : *stack)
            for (const auto& track : level->tracks)
            {
                const auto* sample = track.sample.sample.get();
                if (sample == nullptr || std::find(counted.begin(), counted.end(), sample) != counted.end())
                    continue;
                counted.push_back(sample);
                total += bytesOf(*sample);
            }
    return total;
}

// Called after the redo stack was emptied, so the byte total comes from undo levels alone. If the
// newest level by itself exceeds the limit, it goes too.
void SetupHistory::trim(const std::array<const SampleData*, numTracks>& current)
{
    while ((int) undoStack.size() > maxLevels)
        undoStack.pop_front();
    // The oldest levels are the least likely to be walked back to.
    while (! undoStack.empty() && heldSampleBytes(current) > sampleByteLimit)
        undoStack.pop_front();
}

} // namespace tk
