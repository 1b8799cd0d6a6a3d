#pragma once

// The normalised value of every host parameter, read once per block for the engine.
//
// The framework's float and choice parameters store their value in their own units and convert it
// through their range at every getValue() (a choice through three std::function calls), which for
// all the parameters is a noticeable share of a block. The values rarely move, so each is converted
// again only when its stored value changed since the last block: the result is what getValue()
// gives for that stored value, to the bit. Parameters that store their normalised value (switches,
// the stepped counts) are read as they are.
//
// Thread safety: read() runs on the audio thread only and loads each parameter's value once (one
// atomic word); the parameters may change on any thread meanwhile.

#include "engine/ParamSpecs.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <array>

namespace tk
{

class ParameterSnapshot
{
public:
    using Parameters = std::array<juce::RangedAudioParameter*, numParams>;

    /** Takes the parameters to read, in snapshot order (none may be null). Before the first block. */
    void attach(const Parameters& parameters) noexcept;

    /** Fills `values` with every parameter's getValue(). Audio thread. */
    void read(std::array<float, numParams>& values) noexcept;

private:
    struct Param
    {
        juce::RangedAudioParameter* any = nullptr;
        juce::AudioParameterFloat* number = nullptr;
        juce::AudioParameterChoice* choice = nullptr;
        bool converted = false;  // whether `stored` and `normalised` hold anything yet
        float stored = 0.0f;     // the stored value last converted
        float normalised = 0.0f; // what it converted to
    };

    static float convertIfMoved(Param& p, float stored) noexcept;

    std::array<Param, numParams> params {};
};

} // namespace tk
