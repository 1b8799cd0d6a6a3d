#include "plugin/ParameterLayout.h"

#include "engine/ValueText.h"
#include "plugin/ParamIds.h"

namespace tk
{

namespace
{

using TextFunction = std::function<juce::String(float, int)>;

std::unique_ptr<juce::RangedAudioParameter> makeParameter(const ParamSpec& row, const juce::String& id,
                                                          const juce::String& name, TextFunction floatText)
{
    const juce::ParameterID parameterId { id, paramVersionHint };

    switch (row.kind)
    {
        case ParamKind::Float:
        {
            // Only pitch spans more than 2 units; it moves in whole semitones.
            const float interval = (row.max - row.min) > 2.0f ? 1.0f : 0.0f;
            return std::make_unique<juce::AudioParameterFloat>(
                parameterId, name, juce::NormalisableRange<float>(row.min, row.max, interval), row.def,
                juce::AudioParameterFloatAttributes().withStringFromValueFunction(std::move(floatText)));
        }
        case ParamKind::Int:
            return std::make_unique<juce::AudioParameterInt>(parameterId, name, (int) row.min, (int) row.max,
                                                             (int) row.def);
        case ParamKind::Choice:
            // Split at "|" only: no quoting and no trimming, so "1 BAR" stays one choice.
            return std::make_unique<juce::AudioParameterChoice>(
                parameterId, name, juce::StringArray::fromTokens(row.choices, "|", ""), (int) row.def);
        case ParamKind::Bool:
            return std::make_unique<juce::AudioParameterBool>(parameterId, name, row.def > 0.5f);
    }
    return nullptr;
}

} // namespace

juce::AudioProcessorValueTreeState::ParameterLayout createParameterLayout()
{
    juce::AudioProcessorValueTreeState::ParameterLayout layout;

    for (int track = 0; track < numTracks; ++track)
    {
        for (int j = 0; j < numTrackParams; ++j)
        {
            const ParamSpec& row = trackParamSpec(j);
            // The host always sees lfoRate as a note length (synced).
            auto text = [j, row](float value, int) {
                return trackValueText(j, encodeValue(row, value), true);
            };
            layout.add(makeParameter(row, trackParamId(track, j), trackParamName(track, j), text));
        }
    }

    for (int g = 0; g < numGlobalParams; ++g)
    {
        const ParamSpec& row = globalParamSpec(g);
        auto text = [g, row](float value, int) { return globalValueText(g, encodeValue(row, value)); };
        layout.add(makeParameter(row, row.key, row.name, text));
    }

    return layout;
}

} // namespace tk
