#pragma once

// Reaches into an engine's effects and chains: to break them on purpose, or to switch off the
// shortcuts it takes for silence so that a test can prove they change nothing.

#include "engine/Engine.h"

namespace tk
{

struct EngineTestAccess
{
    static Delay& delay(Engine& e) { return e.delay; }
    static Reverb& reverb(Engine& e) { return e.reverb; }

    static void skipSilence(Engine& e, bool skip)
    {
        e.delay.skipWhenSilent = skip;
        e.reverb.skipWhenSilent = skip;
        for (auto& track : e.tracks)
            track.chain.skipWhenSilent = skip;
    }
};

} // namespace tk
