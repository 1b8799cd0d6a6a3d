#pragma once

// The setups the real-host tests play and what they are measured against: states made by the
// instrument itself (tarnhook-host-states), and the render command's render of each.

#include "hosts/HostProcess.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <optional>

namespace tkhost
{

constexpr double rate = 48000.0;
constexpr double tempo = 124.0;

/** round(bars x 4 quarter notes at 124 BPM): the length of a render, and of an export of it. */
juce::int64 barsLength(int bars);

/** The state files the tests use: "break-cut" (the factory preset "Break Cut") and "clicks"
    (a click on every sixteenth of track 1, every other track empty). */
struct FixtureState
{
    juce::String name;       // "break-cut"
    juce::File file;         // its .tarnhook file: the plug-in's chunk
    juce::MemoryBlock chunk; // the file's bytes
};

/** Makes the states in a temporary folder of this process once and keeps them. */
std::optional<FixtureState> fixtureState(const juce::String& name, juce::String& error);

/** The render command's render of a state: `bars` bars at 124 BPM, 48 kHz. Made once per state
    and length in this process. */
std::optional<juce::AudioBuffer<float>> renderOf(const FixtureState& state, int bars, juce::String& error);

/** A WAV file's audio as floats, or nothing when it cannot be read. */
std::optional<juce::AudioBuffer<float>> readTake(const juce::File& wav, double* sampleRate = nullptr);

/** A folder of its own for one test, under the build's test folder, emptied first. It goes when
    the test passes and stays, with the hosts' logs, when it fails. */
class TestFolder
{
public:
    explicit TestFolder(const juce::String& name);
    ~TestFolder();

    const juce::File& path() const noexcept { return folder; }

private:
    juce::File folder;
};

} // namespace tkhost
