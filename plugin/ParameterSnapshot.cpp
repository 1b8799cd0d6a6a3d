#include "plugin/ParameterSnapshot.h"

#include <cstring>

namespace tk
{

void ParameterSnapshot::attach(const Parameters& parameters) noexcept
{
    for (size_t i = 0; i < params.size(); ++i)
    {
        Param p;
        p.any = parameters[i];
        p.number = dynamic_cast<juce::AudioParameterFloat*>(parameters[i]);
        p.choice = dynamic_cast<juce::AudioParameterChoice*>(parameters[i]);
        params[i] = p;
    }
}

void ParameterSnapshot::read(std::array<float, numParams>& values) noexcept
{
    for (size_t i = 0; i < params.size(); ++i)
    {
        Param& p = params[i];
        if (p.number != nullptr)
            values[i] = convertIfMoved(p, p.number->get());
        else if (p.choice != nullptr)
            values[i] = convertIfMoved(p, (float) p.choice->getIndex()); // a choice stores whole numbers only
        else
            values[i] = p.any->getValue();
    }
}

/** getValue() for the stored value `stored`, which is convertTo0to1(stored): worked out again only
    when `stored` changed, bit for bit (so -0 and +0, or two NaNs, are told apart too). */
float ParameterSnapshot::convertIfMoved(Param& p, float stored) noexcept
{
    if (! p.converted || std::memcmp(&stored, &p.stored, sizeof stored) != 0)
    {
        p.converted = true;
        p.stored = stored;
        p.normalised = p.any->convertTo0to1(stored);
    }
    return p.normalised;
}

} // namespace tk
