#pragma once

// Analysis of a freshly decoded sample: absolute peak, a tempo estimate (assuming the sample is a
// whole number of 4/4 bars) and the transients found by a spectral-flux detector.
//
// Thread safety: runs on the loader thread on a sample no other thread can see yet.

#include "samples/SampleData.h"

#include <functional>

namespace tk
{

/** Fills `peak`, `bpm` and `onsets`; needs `buffer`, `numFrames` and `sampleRate` set. Between
    its steps it polls `shouldStop` (when given): false when that ended it early, the analysis then
    incomplete. */
bool analyseSample(SampleData& sample, const std::function<bool()>& shouldStop = {});

/** The tempo of a loop `seconds` long, taken as a whole number of bars: 80 <= tempo < 160 where
    possible, rounded to two decimals; 120 for lengths not above 0.01 s. */
double estimateTempo(double seconds);

} // namespace tk
