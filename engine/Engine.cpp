#include "engine/Engine.h"

#include <algorithm>
#include <cstring>

namespace tk
{

void Engine::setSources(const Pattern* newPattern, const Scenes* newScenes, const SampleSlot* newSlots) noexcept
{
    pattern = newPattern;
    scenes = newScenes;
    slots = newSlots;
}

void Engine::prepare(double newSampleRate) noexcept
{
    sampleRate = newSampleRate > 0.0 ? newSampleRate : 44100.0;
    inverseSampleRate = (float) (1.0 / sampleRate);
    reset();
}

void Engine::reset() noexcept
{
    playing = false;
    wasPlaying = false;
    sampleCounter = 0;
}

void Engine::renderBlock(float* outL, float* outR, int numSamples, const TransportInfo& transport,
                         const float* /*snapshot*/, const PlayEvent* /*events*/, int /*eventCount*/) noexcept
{
    if (numSamples < 1 || outL == nullptr)
        return;

    tempo = (float) std::clamp(transport.bpm, 20.0, 999.0);
    playing = transport.playing;
    wasPlaying = playing;

    // No sound sources yet: the output is silent, but every sample is written.
    std::fill(outL, outL + numSamples, 0.0f);
    if (outR != nullptr)
        std::fill(outR, outR + numSamples, 0.0f);

    sampleCounter += numSamples;
}

} // namespace tk
