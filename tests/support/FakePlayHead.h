#pragma once

// A play head for driving a processor or a hosted plug-in the way a host's transport does.

#include <juce_audio_basics/juce_audio_basics.h>

#include <optional>

namespace tktest
{

/** A play head that reports whatever the test sets, including nonsense. */
class FakePlayHead final : public juce::AudioPlayHead
{
public:
    juce::Optional<PositionInfo> getPosition() const override
    {
        if (! hasPosition)
            return {};
        PositionInfo info;
        if (bpm.has_value())
            info.setBpm(*bpm);
        if (ppq.has_value())
            info.setPpqPosition(*ppq);
        if (timeInSamples.has_value())
            info.setTimeInSamples(*timeInSamples);
        info.setIsPlaying(playing);
        return info;
    }

    bool hasPosition = true;
    std::optional<double> bpm;
    std::optional<double> ppq;
    std::optional<juce::int64> timeInSamples;
    bool playing = false;
};

} // namespace tktest
