#pragma once

// A factory preset played as a host plays it, from the start of the song at a fixed tempo, the
// whole mix or one track alone, in scene A or with the crossfader on scene B.

#include "plugin/TarnhookProcessor.h"
#include "support/FakePlayHead.h"

#include <array>
#include <cmath>
#include <vector>

namespace juce
{
// The framework's own single-step dispatch of the message queue (what its modal loops use).
bool dispatchNextMessageOnSystemQueue(bool returnIfNoPendingMessages);
} // namespace juce

namespace tktest
{

struct PresetRender
{
    std::vector<float> left, right;
};

/** `bars` bars of factory preset `preset` at `bpm` and `rate`: with `solo` 0..2 only that track
    sounds (the others muted), with `sceneB` the crossfader stands on scene B. The samples are
    loaded and what their loads posted to the message thread is delivered first, as a host's
    message loop would. */
inline PresetRender renderPreset(int preset, double bpm, int bars, bool sceneB = false, int solo = -1, double rate = 48000.0)
{
    TarnhookProcessor processor;
    processor.applyPreset(preset);
    processor.getSampleBank().waitUntilIdle(20000);
    for (int i = 0; i < 1000 && juce::dispatchNextMessageOnSystemQueue(true); ++i)
    {
    }
    for (int track = 0; track < 3; ++track)
        if (solo >= 0 && track != solo)
            processor.trackParameter(track, tk::TrackParam::mute).setValueNotifyingHost(1.0f);
    processor.globalParameter(tk::GlobalParam::xfade).setValueNotifyingHost(sceneB ? 1.0f : 0.0f);

    constexpr int block = 480;
    processor.prepareToPlay(rate, block);
    FakePlayHead head;
    head.bpm = bpm;
    head.playing = true;
    processor.setPlayHead(&head);
    juce::AudioBuffer<float> buffer(2, block);
    juce::MidiBuffer midi;
    const auto total = (long long) std::llround(bars * 4 * 60.0 / bpm * rate);
    PresetRender out;
    out.left.reserve((size_t) total + block);
    out.right.reserve((size_t) total + block);
    for (long long done = 0; done < total; done += block)
    {
        head.ppq = (double) done * bpm / 60.0 / rate;
        head.timeInSamples = done;
        processor.processBlock(buffer, midi);
        out.left.insert(out.left.end(), buffer.getReadPointer(0), buffer.getReadPointer(0) + block);
        out.right.insert(out.right.end(), buffer.getReadPointer(1), buffer.getReadPointer(1) + block);
    }
    processor.setPlayHead(nullptr);
    return out;
}

} // namespace tktest
