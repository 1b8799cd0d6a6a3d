// The saved state: one binary chunk, "TNHK", an int32 format version and the root value tree
// "TARNHOOK". The same chunk is what the host keeps in a project and what a preset file holds.

#include "plugin/TarnhookProcessor.h"

#include "patterns/PatternTree.h"
#include "plugin/TreeValidation.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

using namespace tk;

namespace
{
namespace ids
{
const juce::Identifier root { "TARNHOOK" };
const juce::Identifier params { "PARAMS" };
const juce::Identifier param { "PARAM" };
const juce::Identifier value { "value" };
const juce::Identifier id { "id" };
const juce::Identifier version { "version" };
const juce::Identifier presetName { "presetName" };
const juce::Identifier presetIndex { "presetIndex" };
const juce::Identifier selTrack { "selTrack" };
const juce::Identifier page { "page" };
const juce::Identifier uiScale { "uiScale" };
} // namespace ids

constexpr size_t headerSize = 8;

// The most any saved state holds, from what writeState writes:
// - the root: 6 properties and 4 children (PARAMS, Pattern, Scenes, Samples);
// - PARAMS: one PARAM per parameter, each with 2 properties (id, value);
// - Pattern: 1 property (seed) and one Track per track, each with at most one Step per step, each
//   Step with 8 properties (i, on, slice, vel, chance, cond, retrig, locks);
// - Scenes: 2 properties (A, B);
// - Samples: one Sample per track, with at most 9 properties (track, kind, path, name, factory,
//   bpm, manual, flac, gain).
// A chunk may hold ten times that and no more. Within these limits the framework's reader, whose
// cost grows with the square of a node's properties and of the distinct names it meets, takes
// milliseconds; past them a hostile chunk of a few megabytes would keep it busy for minutes.
constexpr int64_t statePropertiesPerNode = 9;
constexpr int64_t stateChildrenPerNode = std::max({ 4, numParams, numTracks, numSteps });
constexpr int64_t stateNodes = 1 + (1 + numParams) + (1 + numTracks + numTracks * numSteps) + 1 + (1 + numTracks);
constexpr int64_t stateProperties = 6 + 2 * numParams + (1 + 8 * numTracks * numSteps) + 2 + 9 * numTracks;
constexpr int64_t stateMargin = 10;
constexpr TreeLimits stateLimits { stateMargin * statePropertiesPerNode, stateMargin* stateChildrenPerNode,
                                   stateMargin* stateNodes, stateMargin* stateProperties };

int readClampedInt(const juce::ValueTree& tree, const juce::Identifier& id, int fallback, int lo, int hi)
{
    const juce::var* v = tree.getPropertyPointer(id);
    if (v == nullptr)
        return fallback;
    const double d = (double) *v;
    if (! std::isfinite(d))
        return fallback;
    return (int) juce::jlimit((double) lo, (double) hi, d);
}

/** A deep copy of a stored parameter tree in which values that are not numbers, which would
    otherwise reach the parameters as NaN, are replaced by the parameter's current value. (Leaving
    the value out would not do: the parameter would fall back to its default.) */
juce::ValueTree sanitisedParameters(const juce::ValueTree& stored, juce::AudioProcessorValueTreeState& current)
{
    auto copy = stored.createCopy();
    for (auto child : copy)
    {
        if (const auto* v = child.getPropertyPointer(ids::value))
        {
            if (std::isfinite((double) *v))
                continue;
            if (auto* parameter = current.getParameter(child.getProperty(ids::id).toString()))
                child.setProperty(ids::value, parameter->convertFrom0to1(parameter->getValue()), nullptr);
            else
                child.removeProperty(ids::value, nullptr); // not one of ours: the host state ignores it
        }
    }
    return copy;
}
} // namespace

juce::ValueTree TarnhookProcessor::writeState()
{
    const juce::ScopedLock setup(setupLock);
    juce::ValueTree root(ids::root);
    root.setProperty(ids::version, stateFormatVersion, nullptr);
    root.setProperty(ids::presetName, getPresetName(), nullptr);
    root.setProperty(ids::presetIndex, presetIndex.load(), nullptr);
    root.setProperty(ids::selTrack, selTrack.load(), nullptr);
    root.setProperty(ids::page, page.load(), nullptr);
    root.setProperty(ids::uiScale, uiScale.load(), nullptr);

    root.appendChild(parameters.copyState(), nullptr); // flushes the current values under its lock
    root.appendChild(writePattern(pattern), nullptr);
    root.appendChild(writeScenes(scenes), nullptr);
    root.appendChild(sampleBank->saveState(), nullptr);
    return root;
}

juce::MemoryBlock TarnhookProcessor::chunkFromTree(const juce::ValueTree& tree)
{
    juce::MemoryOutputStream out;
    out.write(stateMagic, sizeof(stateMagic));
    out.writeInt(stateFormatVersion); // little-endian
    tree.writeToStream(out);
    return out.getMemoryBlock();
}

juce::ValueTree TarnhookProcessor::treeFromChunk(const void* data, size_t size)
{
    if (data == nullptr || size < 12 || std::memcmp(data, stateMagic, sizeof(stateMagic)) != 0)
        return {};

    // The version field is skipped: every version is read the same way. A damaged or hostile tree,
    // or one larger than any state, is refused before the framework's reader gets to it.
    const char* treeData = static_cast<const char*>(data) + headerSize;
    if (! isReadableValueTree(treeData, size - headerSize, stateLimits))
        return {};
    juce::MemoryInputStream in(treeData, size - headerSize, false);
    auto tree = juce::ValueTree::readFromStream(in);
    if (! tree.hasType(ids::root))
        return {};
    return tree;
}

void TarnhookProcessor::restoreState(const juce::ValueTree& tree)
{
    const juce::ScopedLock setup(setupLock);
    if (! tree.isValid() || ! tree.hasType(ids::root))
        return;
    restoreStateLocked(tree);
    // A setup the host restores starts a history of its own; a gesture open across it records
    // nothing of what came before.
    history.clear();
    gestureBefore.reset();
    gestureChanged = false;
}

void TarnhookProcessor::restoreStateLocked(const juce::ValueTree& tree)
{
    if (! tree.isValid() || ! tree.hasType(ids::root))
        return;

    const auto storedParameters = tree.getChildWithName(ids::params);
    if (storedParameters.isValid())
        parameters.replaceState(sanitisedParameters(storedParameters, parameters));

    readPattern(pattern, tree.getChildWithName(treeids::pattern));
    readScenes(scenes, tree.getChildWithName(treeids::scenes));
    sampleBank->loadState(tree.getChildWithName(sampletree::samples));

    setPresetName(tree.getProperty(ids::presetName, "Init").toString());
    presetIndex.store(
        readClampedInt(tree, ids::presetIndex, -1, std::numeric_limits<int>::min(), std::numeric_limits<int>::max()));
    selTrack.store(readClampedInt(tree, ids::selTrack, 0, 0, numTracks - 1));
    page.store(readClampedInt(tree, ids::page, 0, 0, 3));
    uiScale.store(readClampedInt(tree, ids::uiScale, uiScale.load(), 60, 150));

    // A restored setup has no edit history of its own; the clipboard survives.
    editBuffers.undoValid.fill(false);
    stateVersion.fetch_add(1);
}

void TarnhookProcessor::getStateInformation(juce::MemoryBlock& destData) { destData = chunkFromTree(writeState()); }

void TarnhookProcessor::setStateInformation(const void* data, int sizeInBytes)
{
    if (sizeInBytes <= 0)
        return;
    const auto tree = treeFromChunk(data, (size_t) sizeInBytes);
    if (tree.isValid())
        restoreState(tree);
}
