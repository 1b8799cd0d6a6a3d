#pragma once

// A processor made the way a given format's wrapper makes it: the wrapper announces its format
// before constructing the instance, and the instance may behave differently for it.

#include "plugin/TarnhookProcessor.h"

#include <memory>

namespace tktest
{

inline std::unique_ptr<TarnhookProcessor> processorMadeBy(juce::AudioProcessor::WrapperType format)
{
    juce::AudioProcessor::setTypeOfNextNewPlugin(format);
    auto processor = std::make_unique<TarnhookProcessor>();
    juce::AudioProcessor::setTypeOfNextNewPlugin(juce::AudioProcessor::wrapperType_Undefined);
    return processor;
}

} // namespace tktest
