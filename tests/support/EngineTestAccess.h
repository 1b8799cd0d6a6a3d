#pragma once

// What tests see of an engine beyond its public face: the events of the last block, a track's
// values after modulation, its voices and grains; and a way into its effects and chains, to break
// them on purpose or to switch off the shortcuts it takes for silence so that a test can prove
// they change nothing. Indices are clamped into range.

#include "engine/Engine.h"

#include <algorithm>

namespace tk
{

struct EngineTestAccess
{
    /** The sorted event list of the last block (incoming events and step hits). */
    static int lastEventCount(const Engine& e) { return e.eventCount; }
    static const PlayEvent& lastEvent(const Engine& e, int i)
    {
        return e.events[(size_t) std::clamp(i, 0, Engine::maxEvents - 1)];
    }

    /** A track's effective parameter values after locks, scenes and LFO. */
    static float effective(const Engine& e, int track, int j)
    {
        return trackOf(e, track).effective[(size_t) std::clamp(j, 0, numTrackParams - 1)];
    }
    /** A global parameter after the scene morph. */
    static float effectiveGlobal(const Engine& e, int g) { return e.globals[(size_t) std::clamp(g, 0, numGlobalParams - 1)]; }
    static float smoothedCrossfader(const Engine& e) { return e.crossfader; }

    static const LfoState& lfo(const Engine& e, int track) { return trackOf(e, track).lfo; }
    static int lfoSliceOffset(const Engine& e, int track) { return trackOf(e, track).lfoSliceOffset; }
    static bool pitchModulated(const Engine& e, int track) { return trackOf(e, track).pitchModulated; }
    static const TrackChain& chain(const Engine& e, int track) { return trackOf(e, track).chain; }
    static float filterEnvelope(const Engine& e, int track) { return trackOf(e, track).filterEnvLevel; }

    static const Voice& voice(const Engine& e, int track, int slot)
    {
        return trackOf(e, track).voices[(size_t) std::clamp(slot, 0, voicesPerTrack - 1)];
    }
    static const GrainPool& grains(const Engine& e, int track) { return trackOf(e, track).grains; }
    static const GrainParams& grainParams(const Engine& e, int track) { return trackOf(e, track).grainParams; }
    static int warpWindow(const Engine& e) { return e.warpWindowLength; }

    static Delay& delay(Engine& e) { return e.delay; }
    static Reverb& reverb(Engine& e) { return e.reverb; }

    static void skipSilence(Engine& e, bool skip)
    {
        e.delay.skipWhenSilent = skip;
        e.reverb.skipWhenSilent = skip;
        for (auto& track : e.tracks)
            track.chain.skipWhenSilent = skip;
    }

private:
    static const Engine::TrackState& trackOf(const Engine& e, int track) { return e.tracks[(size_t) Engine::clampTrack(track)]; }
};

} // namespace tk
