#pragma once

// The real-time renderer of the instrument. The processor owns one Engine and calls renderBlock
// once per host block on the audio thread.
//
// Thread safety: renderBlock runs on the audio thread only and never allocates, locks or waits.
// prepare and reset are called by the host while no block is being rendered. The sources (the
// pattern and the scenes) are read field by field with atomic loads while the message thread may
// edit them.

#include "engine/PlayEvent.h"

namespace tk
{

struct Pattern;
struct Scenes;
struct SampleSlot;

class Engine
{
public:
    Engine() noexcept = default;

    /** Sets the data the engine reads but does not own (three slots); called once, before the
        first block. */
    void setSources(const Pattern* pattern, const Scenes* scenes, const SampleSlot* slots) noexcept;

    /** Stores the rate (a rate not above 0 is taken as 44100), sizes the rate-dependent state
        and resets. The host block size does not matter: the engine works in sub-blocks. */
    void prepare(double sampleRate) noexcept;

    /** Silences everything that sounds or rings and forgets all playback state. */
    void reset() noexcept;

    /** Renders one block. outR is null for a mono output, which then receives (L + R) x 0.5.
        Writes every sample of the given outputs; does nothing when numSamples < 1. */
    void renderBlock(float* outL, float* outR, int numSamples, const TransportInfo& transport,
                     const float* snapshot, const PlayEvent* events, int eventCount) noexcept;

    double getSampleRate() const noexcept { return sampleRate; }

private:
    const Pattern* pattern = nullptr;
    const Scenes* scenes = nullptr;
    const SampleSlot* slots = nullptr;

    double sampleRate = 48000.0;
    float inverseSampleRate = 1.0f / 48000.0f;
    float tempo = 120.0f;
    bool playing = false;
    bool wasPlaying = false;
    long long sampleCounter = 0;
};

} // namespace tk
