#pragma once

// Levels of rendered or decoded audio, for tests that compare parts of it.

#include <juce_audio_basics/juce_audio_basics.h>

#include <cmath>

namespace tktest
{

/** The mean power of frames [from, to) over all channels, in dB. */
inline double levelDb(const juce::AudioBuffer<float>& b, int from, int to)
{
    double sum = 0.0;
    for (int ch = 0; ch < b.getNumChannels(); ++ch)
        for (int i = from; i < to; ++i)
            sum += (double) b.getSample(ch, i) * b.getSample(ch, i);
    return 10.0 * std::log10(sum / (b.getNumChannels() * (double) (to - from)) + 1e-20);
}

} // namespace tktest
