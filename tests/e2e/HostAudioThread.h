#pragma once

// A host's audio thread for the end-to-end tests: processBlock on its own thread, 512-sample blocks
// a few milliseconds apart, until the object is destroyed.

#include <juce_audio_processors/juce_audio_processors.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <thread>

namespace tktest
{

struct HostAudioThread
{
    /** With `playNotes`, a note-on every 16 blocks walks up eight keys from C1. */
    HostAudioThread(juce::AudioPluginInstance& p, bool playNotes)
        : plugin(p)
    {
        thread = std::thread([this, playNotes] {
            juce::AudioBuffer<float> buffer(2, 512);
            juce::MidiBuffer midi;
            while (! stop.load())
            {
                midi.clear();
                if (playNotes && blocks % 16 == 0)
                    midi.addEvent(juce::MidiMessage::noteOn(1, 36 + (int) (blocks / 16) % 8, (juce::uint8) 100), 0);
                buffer.clear();
                plugin.processBlock(buffer, midi);
                finite = finite.load() && std::isfinite(buffer.getMagnitude(0, 512));
                ++blocks;
                std::this_thread::sleep_for(std::chrono::milliseconds(2));
            }
        });
    }
    ~HostAudioThread()
    {
        stop.store(true);
        thread.join();
    }
    HostAudioThread(const HostAudioThread&) = delete;
    HostAudioThread& operator=(const HostAudioThread&) = delete;

    juce::AudioPluginInstance& plugin;
    std::atomic<bool> stop { false };
    std::atomic<long> blocks { 0 };
    std::atomic<bool> finite { true };
    std::thread thread;
};

} // namespace tktest
