/*
 * Runs two command-line tools as child processes to get plug-in states and their renders, and
 * reads WAVs back as floats. A state from fixtureState names the file that renderOf passes to the
 * render tool, and readTake loads the result. Function statics and one scratch folder let later
 * tests in the process reuse that work. TestFolder stands apart and gives one test its own
 * directory.
 */
#include "hosts/HostFixtures.h"

#include "support/AudioFiles.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <gtest/gtest.h>

#include <cmath>
#include <map>

namespace tkhost
{
namespace
{
const std::string statesTool { TARNHOOK_HOST_STATES_TOOL };
const std::string renderTool { TARNHOOK_RENDER_TOOL };

const tktest::TempFolder& scratch()
{
    static const tktest::TempFolder folder;
    return folder;
}
} // namespace

// Eight bars give 32 x 60 / 124 x 48000 = 743225.8, rounded to 743226, so the last sample is
// 743225.
juce::int64 barsLength(int bars) { return (juce::int64) std::llround(bars * 4 * 60.0 / tempo * rate); }

std::optional<FixtureState> fixtureState(const juce::String& name, juce::String& error)
{
    static bool made = false;
    static juce::String makeError;
    const auto folder = scratch().file("states");
    if (! made)
    {
        // Set before the run, so a failed run is not repeated: later calls return the stored
        // error.
        made = true;
        folder.createDirectory();
        const auto log = scratch().file("states.log");
        const auto outcome = run({ statesTool, folder.getFullPathName().toStdString() }, cleanEnvironment(), log, 120000);
        if (! outcome.succeeded())
            makeError = "tarnhook-host-states " + outcome.describe() + ":\n" + tail(log);
    }
    if (makeError.isNotEmpty())
    {
        error = makeError;
        return std::nullopt;
    }

    FixtureState state { name, folder.getChildFile(name + ".tarnhook"), {} };
    if (! state.file.loadFileAsData(state.chunk) || state.chunk.getSize() == 0)
    {
        error = "no state " + state.file.getFullPathName();
        return std::nullopt;
    }
    return state;
}

std::optional<juce::AudioBuffer<float>> renderOf(const FixtureState& state, int bars, juce::String& error)
{
    static std::map<juce::String, juce::AudioBuffer<float>> renders;
    // The chunk is not part of the key, so two states with the same name must hold the same bytes.
    const auto key = state.name + "-" + juce::String(bars);
    if (const auto found = renders.find(key); found != renders.end())
        return found->second;

    const auto wav = scratch().file(key + ".wav");
    const auto log = scratch().file(key + ".log");
    // The tempo and rate given here must match `tempo` and `rate`, or the render's length departs
    // from barsLength.
    const auto outcome = run({ renderTool, "--preset", state.file.getFullPathName().toStdString(), "--bars", std::to_string(bars),
                               "--tempo", "124", "--rate", "48000", "--quiet", "--out", wav.getFullPathName().toStdString() },
                             cleanEnvironment(), log, 120000);
    auto audio = outcome.succeeded() ? readTake(wav) : std::nullopt;
    if (! audio)
    {
        error = "tarnhook-render " + outcome.describe() + ":\n" + tail(log);
        return std::nullopt;
    }
    // Only successes are stored; a failed render is run again on the next call.
    renders[key] = *audio;
    return audio;
}

std::optional<juce::AudioBuffer<float>> readTake(const juce::File& wav, double* sampleRate)
{
    juce::WavAudioFormat format;
    std::unique_ptr<juce::AudioFormatReader> reader(format.createReaderFor(wav.createInputStream().release(), true));
    if (reader == nullptr)
        return std::nullopt;
    if (sampleRate != nullptr)
        *sampleRate = reader->sampleRate;
    juce::AudioBuffer<float> audio((int) reader->numChannels, (int) reader->lengthInSamples);
    if (! reader->read(&audio, 0, audio.getNumSamples(), 0, true, true))
        return std::nullopt;
    return audio;
}

TestFolder::TestFolder(const juce::String& name)
    : folder(juce::File(TARNHOOK_HOSTS_WORK_DIR).getChildFile(juce::File::createLegalFileName(name)))
{
    folder.deleteRecursively();
    folder.createDirectory();
}

TestFolder::~TestFolder()
{
    // HasFailure asks about the running test, so the object has to be destroyed before that test
    // ends.
    if (! ::testing::Test::HasFailure())
        folder.deleteRecursively();
}

} // namespace tkhost
