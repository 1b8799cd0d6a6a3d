/*
 * Converts the live pattern and scene models to value trees and back. The writers leave out
 * whatever equals the default, so the readers reset the model first and treat anything absent as
 * default. Tracks are matched by child position and steps by a stored index. Locks and scene
 * values share one slot=value text form, built token by token when writing and split again by a
 * common parser when reading.
 */
#include "patterns/PatternTree.h"

#include "patterns/NumberText.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace tk
{

namespace
{

/** "k=v" with v written with exactly five decimals. */
juce::String slotValueToken(int slot, float value) { return juce::String(slot) + "=" + fixedText((double) value, 5); }

/** The integer value of a number property, as the framework reads it, but safe for hostile
    values: huge numbers saturate and non-numbers take the default. */
int readInt(const juce::ValueTree& tree, const juce::Identifier& id, int fallback)
{
    const juce::var* v = tree.getPropertyPointer(id);
    if (v == nullptr || v->isVoid() || v->isUndefined())
        return fallback;
    // Other types, such as doubles and strings, go through double below, so a stored "12" reads as
    // 12.
    if (v->isInt() || v->isBool())
        return (int) *v;
    const double d = (double) *v;
    // This must come before the clamp, which lets NaN through, and converting NaN to int is
    // undefined.
    if (! std::isfinite(d))
        return fallback;
    // Clamped while still a double, because casting an out-of-range double is undefined: 3e9 gives
    // 2147483647, and 2.9 truncates to 2.
    return (int) std::clamp(d, (double) std::numeric_limits<int>::min(), (double) std::numeric_limits<int>::max());
}

/** Splits "k=v k=v" into tokens and calls apply(k, v) for every token with "=" and a finite v. */
template <typename Apply>
void forEachSlotToken(const juce::String& text, Apply&& apply)
{
    const auto tokens = juce::StringArray::fromTokens(text, " ", "");
    for (const auto& token : tokens)
    {
        if (token.isEmpty() || ! token.containsChar('='))
            continue;
        // The key stays long long so callers can check its range before narrowing; 4294967297 cut
        // to int first would pass as slot 1.
        const long long k = leadingInteger(token.upToFirstOccurrenceOf("=", false, false));
        const double v = token.fromFirstOccurrenceOf("=", false, false).getDoubleValue();
        if (std::isfinite(v))
            apply(k, v);
    }
}

} // namespace

juce::String locksText(const Step& step)
{
    // One load fixes the set of slots for the whole text. A mask of 5 (bits 0 and 2) with values
    // 0.5 and 1 gives "0=0.50000 2=1.00000".
    const int32_t mask = step.lockMask.load();
    juce::String text;
    for (int k = 0; k < numLockSlots; ++k)
        if ((mask & (int32_t(1) << k)) != 0)
            text << slotValueToken(k, step.locks[(size_t) k].load()) << " ";
    return text.trim();
}

juce::String sceneText(const std::array<std::atomic<float>, numSceneSlots>& values)
{
    juce::String text;
    for (int slot = 0; slot < numSceneSlots; ++slot)
    {
        const float v = values[(size_t) slot].load();
        if (std::isfinite(v))
            text << slotValueToken(slot, v) << " ";
    }
    return text.trim();
}

juce::ValueTree writePattern(const Pattern& pattern)
{
    juce::ValueTree tree(treeids::pattern);
    tree.setProperty(treeids::seed, (int) pattern.seed.load(), nullptr);

    for (int t = 0; t < numTracks; ++t)
    {
        juce::ValueTree trackTree(treeids::track);
        for (int i = 0; i < numSteps; ++i)
        {
            const Step& s = pattern.tracks[(size_t) t][(size_t) i];
            // The index is passed because a step's default slice is its own position, which is
            // also the fallback readPattern uses.
            if (! s.differsFromDefault(i))
                continue;
            juce::ValueTree stepTree(treeids::step);
            // Skipped steps make child positions meaningless, so each step carries its index.
            stepTree.setProperty(treeids::i, i, nullptr);
            stepTree.setProperty(treeids::on, s.on.load(), nullptr);
            stepTree.setProperty(treeids::slice, (int) s.slice.load(), nullptr);
            stepTree.setProperty(treeids::vel, (int) s.vel.load(), nullptr);
            stepTree.setProperty(treeids::chance, (int) s.chance.load(), nullptr);
            stepTree.setProperty(treeids::cond, (int) s.cond.load(), nullptr);
            stepTree.setProperty(treeids::retrig, (int) s.retrig.load(), nullptr);
            if (s.lockMask.load() != 0)
                stepTree.setProperty(treeids::locks, locksText(s), nullptr);
            trackTree.appendChild(stepTree, nullptr);
        }
        // Appended even when empty, since a missing track would shift the later ones onto the
        // wrong track in readPattern.
        tree.appendChild(trackTree, nullptr);
    }
    return tree;
}

void readPattern(Pattern& pattern, const juce::ValueTree& tree)
{
    // Done before the validity check, so an invalid tree still leaves a default pattern.
    pattern.resetPattern();
    if (! tree.isValid())
        return;

    pattern.seed.store(readInt(tree, treeids::seed, 1));

    const int tracks = std::min(tree.getNumChildren(), numTracks);
    for (int t = 0; t < tracks; ++t)
    {
        const juce::ValueTree trackTree = tree.getChild(t);
        for (const auto& stepTree : trackTree)
        {
            // A missing index becomes -1 and is skipped. Bad indices are dropped rather than
            // clamped, which would overwrite the first or last step.
            const int i = readInt(stepTree, treeids::i, -1);
            if (i < 0 || i >= numSteps)
                continue;

            Step& s = pattern.tracks[(size_t) t][(size_t) i];
            s.on.store((bool) stepTree.getProperty(treeids::on, false));
            s.slice.store(std::clamp(readInt(stepTree, treeids::slice, i), 0, numSteps - 1));
            // A stored 0 becomes 1 and 300 becomes 127.
            s.vel.store(std::clamp(readInt(stepTree, treeids::vel, 100), 1, 127));
            s.chance.store(std::clamp(readInt(stepTree, treeids::chance, 100), 0, 100));
            s.cond.store(std::clamp(readInt(stepTree, treeids::cond, 0), 0, numConditions - 1));
            s.retrig.store(std::clamp(readInt(stepTree, treeids::retrig, 1), 1, 8));

            forEachSlotToken(stepTree.getProperty(treeids::locks, juce::String()).toString(), [&s](long long k, double v) {
                if (k >= 0 && k < numLockSlots)
                    setLock(s, (int) k, (float) std::clamp(v, 0.0, 1.0));
            });
        }
    }
}

juce::ValueTree writeScenes(const Scenes& scenes)
{
    juce::ValueTree tree(treeids::scenes);
    tree.setProperty(treeids::a, sceneText(scenes.a), nullptr);
    tree.setProperty(treeids::b, sceneText(scenes.b), nullptr);
    return tree;
}

void readScenes(Scenes& scenes, const juce::ValueTree& tree)
{
    scenes.clearScenes();
    if (! tree.isValid())
        return;

    for (int scene = 0; scene < 2; ++scene)
    {
        // A missing property yields no tokens, so that scene stays cleared.
        const auto text = tree.getProperty(scene == 0 ? treeids::a : treeids::b, juce::String()).toString();
        forEachSlotToken(text, [&scenes, scene](long long slot, double v) {
            if (slot >= 0 && slot < numSceneSlots)
                scenes.setSceneValue(scene, (int) slot, (float) std::clamp(v, 0.0, 1.0));
        });
    }
}

} // namespace tk
