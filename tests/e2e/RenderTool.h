#pragma once

// The render command as the end-to-end tests run it: a process to its end, and a preset rendered
// to a WAV and read back.

#include "support/AudioFiles.h"

#include <gtest/gtest.h>
#include <juce_core/juce_core.h>

namespace tktest
{

/** Runs a command to its end; the exit code, or -1 when it could not run or took too long. */
inline int runToEnd(const juce::StringArray& command, juce::String& output)
{
    juce::ChildProcess process;
    if (! process.start(command))
        return -1;
    if (! process.waitForProcessToFinish(120000))
    {
        process.kill();
        return -1;
    }
    output = process.readAllProcessOutput();
    return (int) process.getExitCode();
}

/** What the render command makes of `preset` (a factory name or number, or a preset file). */
inline juce::AudioBuffer<float> renderWithTheCommand(const juce::File& renderTool, const juce::String& preset, int bars,
                                                     double tempo, const juce::File& out)
{
    juce::String output;
    EXPECT_EQ(runToEnd({ renderTool.getFullPathName(), "--preset", preset, "--bars", juce::String(bars), "--tempo",
                         juce::String(tempo), "--quiet", "--out", out.getFullPathName() },
                       output),
              0)
        << output;
    return readWav(out);
}

} // namespace tktest
