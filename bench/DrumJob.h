#pragma once

// The drum-machine job the render speed is judged by: three short drum samples (kick, snare,
// hi-hat), one per track, each track playing every sixteenth note of its 16 steps, every hit
// ringing to its end (one slice, POLY, hold for ever, loop off). The samples are made here, from
// fixed seeds, so the job is the same on every machine.
//
// Message thread (it sets the processor up through its own operations).

#include "plugin/TarnhookProcessor.h"

namespace tkbench
{

/** The job's tempo, length and rate: 124 BPM, 64 bars, 48 kHz. */
inline constexpr double drumJobTempo = 124.0;
inline constexpr int drumJobBars = 64;
inline constexpr double drumJobSampleRate = 48000.0;

/** Writes the three drum samples (16-bit stereo WAVs at 44.1 kHz, "kick.wav", "snare.wav",
    "hat.wav") into `folder`, creating it. Returns false when a file could not be written. */
bool writeDrumSamples(const juce::File& folder);

/** Puts `processor` into the job: every parameter at its default, the samples in `folder` loaded
    (waits for them), the first 16 steps of every track on. With `sends` every track feeds the
    delay and the reverb at 0.5. Returns false when a sample did not load. */
bool setUpDrumJob(TarnhookProcessor& processor, const juce::File& folder, bool sends);

} // namespace tkbench
