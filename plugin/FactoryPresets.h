#pragma once

// The twelve factory presets. Each is a builder that writes a fixed setup through a PresetTarget:
// parameter values, the built-in samples of the tracks, steps, locks and scene values. The caller
// (the processor's applyPreset) resets everything to defaults first.
//
// Thread safety: builders run on the message thread; pattern and scene writes are the model's
// atomic stores, so the audio thread may keep playing.

#include "patterns/Pattern.h"

#include <juce_core/juce_core.h>

namespace tk
{

/** What a preset builder may do. */
class PresetTarget
{
public:
    virtual ~PresetTarget() = default;

    /** Per-track parameter j of a track, as a normalised value (clamped to 0..1). */
    virtual void setTrackParam(int track, int j, float normalised) = 0;
    /** Global parameter g, as a normalised value (clamped to 0..1). */
    virtual void setGlobalParam(int g, float normalised) = 0;
    /** The built-in sample `key` on a track (its tempo and markers reset when it arrives); an
        empty key ejects the track's sample. */
    virtual void loadSample(int track, const juce::String& key) = 0;

    virtual Pattern& pattern() = 0;
    virtual Scenes& scenes() = 0;
};

inline constexpr int numFactoryPresets = 12;

/** 12. */
int presetCount() noexcept;

/** Name and category of factory preset i (clamped to 0..11). */
const char* presetName(int i) noexcept;
const char* presetCategory(int i) noexcept;

/** Runs the builder of factory preset i (clamped to 0..11) on `target`. */
void buildFactoryPreset(int i, PresetTarget& target);

} // namespace tk
