#pragma once

// Chunks in the plug-in's state format whose trees are far larger than any state: hundreds of
// thousands of properties or child nodes, on the root, nested or spread over many nodes. They are
// well formed; only their size makes them hostile.

#include <juce_core/juce_core.h>

#include <algorithm>
#include <cstring>
#include <functional>

namespace tktest
{

/** A chunk written node by node in the framework's encoding. Property names are all different
    ("p0", "p1", ...) and their values empty, which is what makes the framework's reader slow. */
class ChunkWriter
{
public:
    ChunkWriter()
    {
        out.write("TNHK", 4);
        out.writeInt(1);
    }

    /** A node's type, `properties` properties and its child count; its children follow. */
    void node(const char* type, int properties, int children)
    {
        out.write(type, std::strlen(type) + 1);
        out.writeCompressedInt(properties);
        for (int i = 0; i < properties; ++i)
        {
            out.writeString("p" + juce::String(nextName++));
            out.writeCompressedInt(0); // an empty value
        }
        out.writeCompressedInt(children);
    }

    juce::MemoryBlock chunk() const { return out.getMemoryBlock(); }

private:
    juce::MemoryOutputStream out;
    int nextName = 0;
};

enum class Where
{
    root,   // all on the root
    nested, // all on a Step inside a Track inside the Pattern
    spread, // over many nodes, each within the per-node limits
};

/** A chunk whose tree holds `count` properties (or, with `children`, `count` empty child nodes). */
inline juce::MemoryBlock hugeChunk(bool children, int count, Where where)
{
    ChunkWriter w;
    auto leaves = [&w, children](int n) {
        if (children)
            for (int i = 0; i < n; ++i)
                w.node("Step", 0, 0);
    };
    switch (where)
    {
        case Where::root:
            w.node("TARNHOOK", children ? 0 : count, children ? count : 0);
            leaves(count);
            break;
        case Where::nested:
            w.node("TARNHOOK", 0, 1);
            w.node("Pattern", 0, 1);
            w.node("Track", 0, children ? count : 1);
            if (children)
                leaves(count);
            else
                w.node("Step", count, 0);
            break;
        case Where::spread:
        {
            // Groups of 1000 nodes under the root; each node holds 8 properties, a real Step's.
            const int nodes = children ? count : (count + 7) / 8;
            const int groups = (nodes + 999) / 1000;
            w.node("TARNHOOK", 0, groups);
            for (int g = 0; g < groups; ++g)
            {
                const int inGroup = std::min(1000, nodes - g * 1000);
                w.node("Track", 0, inGroup);
                for (int i = 0; i < inGroup; ++i)
                    w.node("Step", children ? 0 : 8, 0);
            }
            break;
        }
    }
    return w.chunk();
}

/** "1000000 properties on the root" and the like. */
inline juce::String describeHugeChunk(bool children, int count, Where where)
{
    return juce::String(count) + (children ? " children " : " properties ")
        + (where == Where::root         ? "on the root"
               : where == Where::nested ? "nested"
                                        : "spread over many nodes");
}

/** How long refusing such a chunk takes is checked only as a generous bound on wall time, and only
    where the build is optimised and not instrumented. */
#if defined(NDEBUG) && ! defined(__SANITIZE_ADDRESS__) && ! defined(__SANITIZE_THREAD__)
inline constexpr bool boundRefusalTime = true;
#else
inline constexpr bool boundRefusalTime = false;
#endif

inline double millisecondsOf(const std::function<void()>& f)
{
    const auto start = juce::Time::getMillisecondCounterHiRes();
    f();
    return juce::Time::getMillisecondCounterHiRes() - start;
}

} // namespace tktest
