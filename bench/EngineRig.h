#pragma once

// An engine on the built-in samples driven block by block at 48 kHz, for the engine benchmarks.

#include "engine/Engine.h"
#include "samples/FactorySamples.h"
#include "samples/SampleBank.h"

#include "RealTime.h"

#include <array>

namespace tkbench
{

/** An engine with its own pattern, scenes and parameters at their defaults, playing the built-in
    samples named by `keys` (one per track) at 48 kHz in 128-sample blocks. Set it up through
    `param` and `pattern`, then call `start`. */
struct EngineRig
{
    static constexpr double sampleRate = 48000.0;
    static constexpr int blockSize = 128;

    explicit EngineRig(const std::array<const char*, tk::numTracks>& keys)
    {
        bank.factoryLookup = &tk::factoryLookup;
        for (int t = 0; t < tk::numTracks; ++t)
            bank.loadFactory(t, keys[(size_t) t], true);
        bank.waitUntilIdle(30000);
    }

    float& param(int t, int j) { return snapshot[(size_t) tk::snapshotIndex(t, j)]; }

    void start()
    {
        engine.setSources(&pattern, &scenes, slots.data());
        engine.prepare(sampleRate);
    }

    /** One block of the song playing from its start at `bpm`. */
    void render(double bpm)
    {
        tk::TransportInfo transport;
        transport.bpm = bpm;
        transport.ppq = (double) rendered * bpm / 60.0 / sampleRate;
        transport.playing = true;
        engine.renderBlock(left.data(), right.data(), blockSize, transport, snapshot.data(), nullptr, 0);
        rendered += blockSize;
    }

    /** The x-real-time figure and what was sounding at the end. */
    void report(benchmark::State& state) const
    {
        reportRealTime(state, blockSize / sampleRate);
        state.counters["voices"] = engine.soundingVoices();
        state.counters["grains"] = engine.soundingGrains();
    }

    std::array<tk::SampleSlot, tk::numTracks> slots;
    tk::SampleBank bank { slots.data() };
    tk::Pattern pattern;
    tk::Scenes scenes;
    tk::Engine engine;
    std::array<float, tk::numParams> snapshot = tk::defaultParamValues();
    std::array<float, blockSize> left {}, right {};
    long long rendered = 0;
};

} // namespace tkbench
