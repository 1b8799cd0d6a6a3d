#pragma once

// An engine with its own pattern, scenes, slots and parameter snapshot, driven block by block
// like the processor drives it, with helpers to make synthetic samples and to collect the step
// hits the scheduler produced.

#include "engine/Engine.h"
#include "engine/ParamSpecs.h"
#include "support/EngineTestAccess.h"

#include <cmath>
#include <functional>
#include <vector>

namespace tktest
{

/** A sample of `frames` frames at `rate` whose value at frame i and channel c is fn(i, c). */
inline tk::SampleRef makeSample(int frames, double rate, int channels, const std::function<float(int, int)>& fn)
{
    auto s = std::make_shared<tk::SampleData>();
    s->buffer.setSize(channels, std::max(frames, 1));
    s->buffer.clear();
    for (int c = 0; c < channels; ++c)
        for (int i = 0; i < frames; ++i)
            s->buffer.setSample(c, i, fn(i, c));
    s->numFrames = frames;
    s->sampleRate = rate;
    return s;
}

/** A constant (DC) sample: easy to follow through gains and envelopes. */
inline tk::SampleRef dcSample(int frames, double rate = 48000.0, float value = 0.5f)
{
    return makeSample(frames, rate, 1, [value](int, int) { return value; });
}

/** A sine sample. */
inline tk::SampleRef sineSample(int frames, double rate, double hz, float amplitude = 0.5f)
{
    return makeSample(frames, rate, 1, [=](int i, int) {
        return amplitude * (float) std::sin(2.0 * juce::MathConstants<double>::pi * hz * i / rate);
    });
}

struct StepHitRecord
{
    long long sample; // absolute sample position
    int track;
    int step;
    int vel;

    bool operator==(const StepHitRecord& o) const
    {
        return sample == o.sample && track == o.track && step == o.step && vel == o.vel;
    }
};

struct EngineFixture
{
    explicit EngineFixture(double rate = 48000.0)
    {
        engine.setSources(&pattern, &scenes, slots.data());
        engine.prepare(rate);
        snapshot = tk::defaultParamValues();
    }

    void setSample(int track, tk::SampleRef sample)
    {
        keepAlive.push_back(sample);
        slots[(size_t) track].sample.store(sample.get());
        if (sample != nullptr)
            slots[(size_t) track].bpm.store(120.0);
    }

    float& param(int track, int j) { return snapshot[(size_t) tk::snapshotIndex(track, j)]; }
    float& global(int g) { return snapshot[(size_t) tk::globalSnapshotIndex(g)]; }

    /** Sets an int or choice parameter by its value (e.g. seqLen 3, loop 2). */
    void setStepped(int track, int j, int value) { param(track, j) = tk::encodeValue(tk::trackParamSpec(j), (float) value); }

    /** Renders `total` samples in blocks of `blockSize` with the transport at `bpm` (its song
        position continues from the samples rendered so far, offset by `startPpq`); `notes` are
        placed at sample positions counted from the start of this call. Collects the step hits
        (at absolute sample positions) and returns the stereo output. */
    std::array<std::vector<float>, 2> play(long long total, int blockSize, double bpm, double startPpq = 0.0, bool playing = true,
                                           std::vector<std::pair<long long, tk::PlayEvent>> notes = {})
    {
        std::array<std::vector<float>, 2> out { std::vector<float>((size_t) total), std::vector<float>((size_t) total) };
        std::vector<tk::PlayEvent> blockEvents;
        for (long long done = 0; done < total;)
        {
            const int n = (int) std::min<long long>(blockSize, total - done);
            tk::TransportInfo t;
            t.bpm = bpm;
            t.ppq = startPpq + (double) (position + done) * bpm / 60.0 / engine.getSampleRate();
            t.playing = playing;

            blockEvents.clear();
            for (const auto& [at, e] : notes)
                if (at >= done && at < done + n)
                {
                    auto copy = e;
                    copy.pos = (int) (at - done);
                    blockEvents.push_back(copy);
                }

            engine.renderBlock(out[0].data() + done, out[1].data() + done, n, t, snapshot.data(), blockEvents.data(),
                               (int) blockEvents.size());
            for (int i = 0; i < tk::EngineTestAccess::lastEventCount(engine); ++i)
            {
                const auto& e = tk::EngineTestAccess::lastEvent(engine, i);
                if (e.type == tk::PlayEvent::StepHit)
                    hits.push_back({ position + done + e.pos, e.track, e.step, e.vel });
            }
            done += n;
        }
        position += total;
        return out;
    }

    /** Step hits of one track. */
    std::vector<StepHitRecord> hitsOf(int track) const
    {
        std::vector<StepHitRecord> result;
        for (const auto& h : hits)
            if (h.track == track)
                result.push_back(h);
        return result;
    }

    tk::Pattern pattern;
    tk::Scenes scenes;
    std::array<tk::SampleSlot, tk::numTracks> slots;
    tk::Engine engine;
    std::array<float, tk::numParams> snapshot {};
    std::vector<tk::SampleRef> keepAlive;
    std::vector<StepHitRecord> hits;
    long long position = 0; // samples rendered so far
};

inline tk::PlayEvent noteEvent(uint8_t type, int track, int note, int vel = 100, int slice = tk::PlayEvent::none)
{
    tk::PlayEvent e;
    e.type = type;
    e.track = (uint8_t) track;
    e.note = (uint8_t) note;
    e.vel = (uint8_t) vel;
    e.slice = (uint8_t) slice;
    return e;
}

} // namespace tktest
