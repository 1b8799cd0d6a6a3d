#include "plugin/ParameterLayout.h"

#include "engine/ParamIds.h"
#include "engine/ValueText.h"

namespace tk
{

namespace
{

using TextFunction = std::function<juce::String(float, int)>;

/** An integer parameter that hosts see as discrete steps (64 for the counts), with the engine's
    own text, stored on the step the engine's own decoder picks. (The framework's integer parameter
    reaches VST3 hosts as continuous, and snaps halves another way than the engine reads them.)
    Any thread: the value is one atomic word. */
class SteppedParameter final : public juce::RangedAudioParameter
{
public:
    SteppedParameter(const juce::ParameterID& id, const juce::String& parameterName, const ParamSpec& rowToUse,
                     TextFunction normalisedText)
        : juce::RangedAudioParameter(id, parameterName),
          row(rowToUse),
          range(rowToUse.min, rowToUse.max, 1.0f),
          text(std::move(normalisedText)),
          defaultValue(encodeValue(rowToUse, rowToUse.def)),
          value(defaultValue)
    {
    }

    const juce::NormalisableRange<float>& getNormalisableRange() const override { return range; }
    float getValue() const override { return value.load(std::memory_order_relaxed); }
    void setValue(float newValue) override
    {
        value.store(encodeValue(row, (float) decodeSteppedValue(row, newValue)), std::memory_order_relaxed);
    }
    float getDefaultValue() const override { return defaultValue; }
    int getNumSteps() const override { return (int) (row.max - row.min) + 1; }
    bool isDiscrete() const override { return true; }
    juce::String getText(float normalised, int maximumLength) const override { return text(normalised, maximumLength); }

    float getValueForText(const juce::String& typed) const override
    {
        // "+5" and "5" alike, clamped to the range.
        const auto digits = typed.trim().trimCharactersAtStart("+");
        return encodeValue(row, (float) juce::jlimit((int) row.min, (int) row.max, digits.getIntValue()));
    }

private:
    const ParamSpec& row;
    const juce::NormalisableRange<float> range;
    const TextFunction text;
    const float defaultValue;
    std::atomic<float> value;
};

/** `text` names a normalised value. */
std::unique_ptr<juce::RangedAudioParameter> makeParameter(const ParamSpec& row, const juce::String& id, const juce::String& name,
                                                          TextFunction text)
{
    const juce::ParameterID parameterId { id, paramVersionHint };

    switch (row.kind)
    {
        case ParamKind::Float:
        {
            // Only pitch spans more than 2 units; it moves in whole semitones.
            const float interval = (row.max - row.min) > 2.0f ? 1.0f : 0.0f;
            // The framework hands this function the value in the parameter's own units.
            auto floatText = [text, &row](float value, int length) { return text(encodeValue(row, value), length); };
            return std::make_unique<juce::AudioParameterFloat>(
                parameterId, name, juce::NormalisableRange<float>(row.min, row.max, interval), row.def,
                juce::AudioParameterFloatAttributes().withStringFromValueFunction(std::move(floatText)));
        }
        case ParamKind::Int: return std::make_unique<SteppedParameter>(parameterId, name, row, std::move(text));
        case ParamKind::Choice:
            // Split at "|" only: no quoting and no trimming, so "1 BAR" stays one choice.
            return std::make_unique<juce::AudioParameterChoice>(
                parameterId, name, juce::StringArray::fromTokens(row.choices, "|", ""), (int) row.def);
        case ParamKind::Bool: return std::make_unique<juce::AudioParameterBool>(parameterId, name, row.def > 0.5f);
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
            auto text = [j](float normalised, int) { return trackValueText(j, normalised, true); };
            layout.add(makeParameter(row, trackParamId(track, j), trackParamName(track, j), text));
        }
    }

    for (int g = 0; g < numGlobalParams; ++g)
    {
        const ParamSpec& row = globalParamSpec(g);
        auto text = [g](float normalised, int) { return globalValueText(g, normalised); };
        layout.add(makeParameter(row, row.key, row.name, text));
    }

    return layout;
}

} // namespace tk
