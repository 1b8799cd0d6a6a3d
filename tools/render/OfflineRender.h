#pragma once

// Offline rendering of the instrument: the processor is played from song position 0 by a play head
// of our own, block by block, as fast as it goes. Shared by the tarnhook-render command and the
// benchmarks, so that both run exactly the same code.
//
// Everything here runs on the message thread (the caller's thread once the JUCE runtime is up): the
// preset and pattern operations need it, and processBlock is simply called from it as well.

#include "plugin/TarnhookProcessor.h"

#include <functional>
#include <optional>

namespace tkrender
{

/** What to render. */
struct RenderSettings
{
    double tempo = 124.0;        // BPM
    int bars = 8;                // 4/4 bars
    double sampleRate = 48000.0; // Hz
    int blockSize = 512;         // samples per processBlock call
};

/** The length of a render in samples per channel: bars x 4 quarter notes, rounded to the nearest
    sample. */
juce::int64 lengthInSamples(const RenderSettings& settings) noexcept;

/** The levels of a rendered signal, gathered over both channels. */
struct RenderLevels
{
    float peak = 0.0f;         // largest absolute sample value
    double sumOfSquares = 0.0; // over both channels
    juce::int64 values = 0;    // how many sample values went into the sums (both channels)
    juce::int64 nonFinite = 0; // NaN or infinite sample values (left out of peak and RMS)

    void add(const juce::AudioBuffer<float>& block) noexcept;

    /** 20 log10 of the level; -infinity for silence. */
    double peakDb() const noexcept;
    double rmsDb() const noexcept;
};

/** Called with each rendered block; the buffer holds exactly that block's samples (the last one
    may be shorter). Returning false stops the render. */
using BlockSink = std::function<bool(const juce::AudioBuffer<float>& block)>;

/** Called after each block with the samples done so far and the total. */
using ProgressCallback = std::function<void(juce::int64 done, juce::int64 total)>;

/** Plays the processor's current setup from song position 0 for the length of `settings`,
    prepares it first and releases its resources afterwards. Returns false when the sink stopped
    the render. */
bool renderOffline(TarnhookProcessor& processor, const RenderSettings& settings, RenderLevels& levels, const BlockSink& sink = {},
                   const ProgressCallback& progress = {});

/** Renders into a 24-bit stereo WAV at `target`, through a temporary file next to it that is
    moved into place only when everything was written: a failed render leaves no half file and an
    existing target untouched. Creates the parent folder. No dither and no metadata, so the same
    setup always gives the same bytes. A render with non-finite samples is refused. */
bool renderToWav(TarnhookProcessor& processor, const RenderSettings& settings, const juce::File& target, RenderLevels& levels,
                 juce::String& error, const ProgressCallback& progress = {});

//==================================================================================================
// Setups

/** The factory presets by index, as `--preset` accepts them by name or number. */
const juce::StringArray& factoryPresetNames();

/** A resolved `--preset` argument: a factory preset index, or a user preset file. */
struct PresetChoice
{
    int factoryIndex = -1;
    juce::File file; // used when factoryIndex < 0
};

/** Resolves a factory preset name (any case) or index, or a path ending in ".tarnhook" (relative
    paths against the current folder). Nothing is read yet. On failure `error` says why and names
    what is available. */
std::optional<PresetChoice> resolvePreset(const juce::String& argument, juce::String& error);

/** Puts a freshly made processor into the chosen setup. A preset file must be a state chunk the
    processor accepts; a missing, unreadable or foreign file is an error. Does not wait for the
    setup's samples: see waitForSamples. */
bool applyPreset(TarnhookProcessor& processor, const PresetChoice& choice, juce::String& error);

/** Waits until the sample bank has finished loading, then delivers what the loads posted to the
    message thread, as a host's message loop would before playback. Returns false on timeout; a
    track whose sample failed to load adds a line to `warnings`. */
bool waitForSamples(TarnhookProcessor& processor, int timeoutMs, juce::StringArray& warnings);

/** Switches on steps 0..15 (the default pattern length) of all three tracks. */
void switchOnAllSteps(TarnhookProcessor& processor);

/** Level in dBFS with one decimal ("+" above full scale), or "-inf" for silence. */
juce::String formatDb(double db);

} // namespace tkrender
