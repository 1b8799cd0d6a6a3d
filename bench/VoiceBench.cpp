// One voice on its own, without the engine around it: the built-in break (44.1 kHz, stereo) looping
// at 48 kHz, 128 samples per call. Plain (the sample's own speed), pitched (+7 semitones) and
// warped (stretched to 100 BPM, the sample is at 124). The figure is x real time for that one
// voice, so 100 / xRT is the share of one core each such voice takes.

#include "RealTime.h"

#include "engine/ParamSpecs.h"
#include "engine/Voice.h"
#include "samples/FactorySamples.h"
#include "samples/SampleBank.h"

#include <array>
#include <cmath>

namespace
{
namespace P = tk::TrackParam;
constexpr double sampleRate = 48000.0;
constexpr int callLength = 128;

enum class Kind
{
    plain,
    pitched,
    warped
};

struct VoiceRig
{
    VoiceRig()
    {
        bank.factoryLookup = &tk::factoryLookup;
        bank.loadFactory(0, "break", true);
        bank.waitUntilIdle(30000);
    }

    void start(Kind kind)
    {
        values = tk::defaultParamValues();
        float* eff = values.data(); // track 1's values come first
        eff[P::loop] = 0.5f;        // LOOP: the voice never ends
        eff[P::hold] = 1.0f;
        eff[P::warp] = kind == Kind::warped ? 1.0f : 0.0f;
        const tk::SampleData* sample = slots[0].sample.load();
        tk::VoiceStart s;
        s.sample = sample;
        s.region = { 0.0, (double) sample->numFrames };
        s.sliceStart = 0.0;
        s.sliceEnd = (double) sample->numFrames;
        s.values = eff;
        s.trackPitch = kind == Kind::pitched ? 7.0f : 0.0f;
        s.songTempo = kind == Kind::warped ? 100.0 : 124.0;
        s.sampleTempo = 124.0;
        s.sampleRate = sampleRate;
        tk::setUpVoice(voice, s);
    }

    void render()
    {
        left.fill(0.0f);
        right.fill(0.0f);
        tk::renderVoice(voice, left.data(), right.data(), callLength, sampleRate, window);
    }

    std::array<tk::SampleSlot, tk::numTracks> slots;
    tk::SampleBank bank { slots.data() };
    std::array<float, tk::numParams> values {};
    tk::WindowTable table = tk::makeWindowTable();
    tk::WarpWindow window { table.data(), (int) std::lround(sampleRate * 0.043) };
    tk::Voice voice;
    std::array<float, callLength> left {}, right {};
};

void run(benchmark::State& state, Kind kind)
{
    VoiceRig rig;
    rig.start(kind);
    for (int i = 0; i < 100; ++i) // past the start ramp
        rig.render();
    for (auto _ : state)
    {
        rig.render();
        benchmark::DoNotOptimize(rig.left.data());
        benchmark::DoNotOptimize(rig.right.data());
    }
    if (! rig.voice.active)
        state.SkipWithError("the voice ended");
    tkbench::reportRealTime(state, callLength / sampleRate);
}

void voicePlain(benchmark::State& state) { run(state, Kind::plain); }
void voicePitched(benchmark::State& state) { run(state, Kind::pitched); }
void voiceWarped(benchmark::State& state) { run(state, Kind::warped); }
} // namespace

BENCHMARK(voicePlain);
BENCHMARK(voicePitched);
BENCHMARK(voiceWarped);
