// The tarnhook-render command, run as a user runs it: a separate process with arguments, judged
// by its exit code, what it prints and the WAV it leaves behind.

#include "support/AudioFiles.h"

#include <juce_data_structures/juce_data_structures.h>

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <optional>
#include <vector>

namespace
{
const juce::File renderTool { TARNHOOK_RENDER_TOOL };

struct RunResult
{
    int exitCode = -1;
    juce::String output; // stdout and stderr together
};

RunResult runRender(const juce::StringArray& arguments)
{
    juce::StringArray command { renderTool.getFullPathName() };
    command.addArray(arguments);

    RunResult result;
    juce::ChildProcess process;
    if (! process.start(command))
    {
        result.output = "could not start " + renderTool.getFullPathName();
        return result;
    }
    // Wait first, against a deadline: reading blocks until the output closes, so a hung render
    // would stall the test instead of failing it. The few lines it prints fit the pipe meanwhile.
    if (! process.waitForProcessToFinish(120000))
    {
        process.kill();
        result.output = "(timed out)";
        return result;
    }
    result.output = process.readAllProcessOutput();
    result.exitCode = (int) process.getExitCode();
    return result;
}

/** round(bars x 4 quarter notes x 60 / tempo x rate): the length the command promises. */
juce::int64 expectedLength(int bars, double tempo, double rate)
{
    return (juce::int64) std::llround(bars * 4 * 60.0 / tempo * rate);
}

struct DecodedWav
{
    int channels = 0;
    int bits = 0;
    double rate = 0.0;
    juce::int64 length = 0;
    float peak = 0.0f; // largest absolute sample over all channels
};

std::optional<DecodedWav> decodeWav(const juce::File& file)
{
    juce::WavAudioFormat wav;
    std::unique_ptr<juce::AudioFormatReader> reader(wav.createReaderFor(file.createInputStream().release(), true));
    if (reader == nullptr)
        return std::nullopt;

    DecodedWav decoded;
    decoded.channels = (int) reader->numChannels;
    decoded.bits = (int) reader->bitsPerSample;
    decoded.rate = reader->sampleRate;
    decoded.length = reader->lengthInSamples;

    juce::AudioBuffer<float> audio(decoded.channels, (int) decoded.length);
    if (! reader->read(&audio, 0, (int) decoded.length, 0, true, true))
        return std::nullopt;
    decoded.peak = audio.getMagnitude(0, audio.getNumSamples());
    return decoded;
}

double toDb(float level) { return level > 0.0f ? 20.0 * std::log10((double) level) : -std::numeric_limits<double>::infinity(); }

/** Every file and folder inside `folder`, hidden ones included. */
int countEntries(const juce::File& folder)
{
    return (int) folder.findChildFiles(juce::File::findFilesAndDirectories, true).size();
}

/** A user preset file as the plug-in saves one: "TNHK", int32 format version 1, then the binary
    root tree. This one names itself and switches on the given steps of track 1 and nothing else. */
juce::MemoryBlock presetFile(const juce::String& name, std::initializer_list<int> track1Steps)
{
    juce::ValueTree pattern("Pattern");
    for (int track = 0; track < 3; ++track)
    {
        juce::ValueTree trackTree("Track");
        if (track == 0)
        {
            for (const int step : track1Steps)
            {
                juce::ValueTree stepTree("Step");
                stepTree.setProperty("i", step, nullptr);
                stepTree.setProperty("on", true, nullptr);
                trackTree.appendChild(stepTree, nullptr);
            }
        }
        pattern.appendChild(trackTree, nullptr);
    }

    juce::ValueTree root("TARNHOOK");
    root.setProperty("version", 1, nullptr);
    root.setProperty("presetName", name, nullptr);
    root.appendChild(pattern, nullptr);

    juce::MemoryOutputStream out;
    out.write("TNHK", 4);
    out.writeInt(1);
    root.writeToStream(out);
    return out.getMemoryBlock();
}
} // namespace

TEST(RenderCommand, WritesA24BitStereoWavOfExactlyTheRequestedLength)
{
    const tktest::TempFolder temp;

    struct Case
    {
        int bars;
        double tempo;
        int rate;
        int block;
    };
    // The second case has a length that needs rounding and ends on a partial block.
    for (const auto& c : { Case { 1, 124.0, 48000, 512 }, Case { 2, 133.0, 44100, 500 } })
    {
        SCOPED_TRACE(juce::String(c.bars) + " bars at " + juce::String(c.tempo) + " BPM, " + juce::String(c.rate) + " Hz");
        const auto folder = temp.file("made/by/the/command-" + juce::String(c.rate));
        const auto out = folder.getChildFile("short.wav");

        const auto run =
            runRender({ "--bars", juce::String(c.bars), "--tempo", juce::String(c.tempo), "--rate", juce::String(c.rate),
                        "--block", juce::String(c.block), "--all-steps", "--out", out.getFullPathName() });
        ASSERT_EQ(run.exitCode, 0) << run.output;
        EXPECT_TRUE(run.output.contains(out.getFullPathName())) << run.output;
        ASSERT_TRUE(out.existsAsFile());
        EXPECT_EQ(countEntries(folder), 1) << "the temporary file was left behind";

        const auto wav = decodeWav(out);
        ASSERT_TRUE(wav.has_value());
        EXPECT_EQ(wav->channels, 2);
        EXPECT_EQ(wav->bits, 24);
        EXPECT_EQ(wav->rate, (double) c.rate);
        EXPECT_EQ(wav->length, expectedLength(c.bars, c.tempo, c.rate));
    }
}

TEST(RenderCommand, SameArgumentsGiveByteIdenticalFiles)
{
    const tktest::TempFolder temp;
    const auto first = temp.file("first.wav");
    const auto second = temp.file("second.wav");

    const juce::StringArray arguments { "--bars", "2", "--tempo", "124", "--rate", "48000", "--all-steps", "--quiet" };
    auto withOut = [&](const juce::File& out) {
        auto a = arguments;
        a.addArray({ "--out", out.getFullPathName() });
        return a;
    };
    const auto run1 = runRender(withOut(first));
    const auto run2 = runRender(withOut(second));
    ASSERT_EQ(run1.exitCode, 0) << run1.output;
    ASSERT_EQ(run2.exitCode, 0) << run2.output;

    juce::MemoryBlock bytes1, bytes2;
    ASSERT_TRUE(first.loadFileAsData(bytes1));
    ASSERT_TRUE(second.loadFileAsData(bytes2));
    EXPECT_GT(bytes1.getSize(), (size_t) expectedLength(2, 124.0, 48000.0) * 6);
    EXPECT_TRUE(bytes1 == bytes2) << "two renders with the same arguments differ";
}

TEST(RenderCommand, AllStepsRenderIsAudible)
{
    const tktest::TempFolder temp;
    const auto out = temp.file("steps.wav");

    const auto run = runRender(
        { "--bars", "1", "--tempo", "124", "--rate", "48000", "--all-steps", "--quiet", "--out", out.getFullPathName() });
    ASSERT_EQ(run.exitCode, 0) << run.output;
    const auto wav = decodeWav(out);
    ASSERT_TRUE(wav.has_value());
    EXPECT_GT(toDb(wav->peak), -40.0) << "the pattern with every step on rendered (near) silence";
}

TEST(RenderCommand, PresetFileSetsUpWhatIsRendered)
{
    const tktest::TempFolder temp;
    const auto preset = temp.file("presets/groove.tarnhook");
    ASSERT_TRUE(preset.getParentDirectory().createDirectory().wasOk());
    const auto chunk = presetFile("Test Groove", { 0, 4, 8, 12 });
    ASSERT_TRUE(preset.replaceWithData(chunk.getData(), chunk.getSize()));

    const auto fromPreset = temp.file("preset.wav");
    const auto fromInit = temp.file("init.wav");
    const auto run = runRender({ "--preset", preset.getFullPathName(), "--bars", "1", "--out", fromPreset.getFullPathName() });
    ASSERT_EQ(run.exitCode, 0) << run.output;
    // A preset file is named after the file, whatever name it stores.
    EXPECT_TRUE(run.output.contains("Preset:      groove.tarnhook")) << run.output;

    const auto init = runRender({ "--preset", "Init", "--bars", "1", "--quiet", "--out", fromInit.getFullPathName() });
    ASSERT_EQ(init.exitCode, 0) << init.output;

    // Init has no steps on; the preset's four steps must make the difference.
    juce::MemoryBlock presetBytes, initBytes;
    ASSERT_TRUE(fromPreset.loadFileAsData(presetBytes));
    ASSERT_TRUE(fromInit.loadFileAsData(initBytes));
    EXPECT_EQ(presetBytes.getSize(), initBytes.getSize());
    EXPECT_FALSE(presetBytes == initBytes) << "the preset file did not change the render";

    const auto wav = decodeWav(fromPreset);
    ASSERT_TRUE(wav.has_value());
    EXPECT_GT(toDb(wav->peak), -40.0);
}

TEST(RenderCommand, BadArgumentsFailAndWriteNothing)
{
    const tktest::TempFolder temp;
    const auto notAPreset = temp.file("notes.tarnhook");
    ASSERT_TRUE(notAPreset.replaceWithText("plain text, not a preset"));

    struct Case
    {
        juce::StringArray arguments;
        int exitCode; // 2: bad command line, 1: failed at run time
    };
    // clang-format off
    const std::vector<Case> cases = {
        { { "--tempo", "5" }, 2 },
        { { "--tempo", "1000" }, 2 },
        { { "--tempo", "fast" }, 2 },
        { { "--bars", "0" }, 2 },
        { { "--bars", "1.5" }, 2 },
        { { "--rate", "1000" }, 2 },
        { { "--block", "0" }, 2 },
        { { "--preset", "nope" }, 2 },
        { { "--preset", "12" }, 2 },
        { { "--bars" }, 2 },
        { { "--loud" }, 2 },
        { { "--preset", "/no/such/file.tarnhook" }, 1 },
        { { "--preset", notAPreset.getFullPathName() }, 1 },
    };
    // clang-format on

    const auto folder = temp.file("out");
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.arguments.joinIntoString(" "));
        auto arguments = c.arguments;
        arguments.addArray({ "--out", folder.getChildFile("never.wav").getFullPathName() });
        const auto run = runRender(arguments);
        EXPECT_EQ(run.exitCode, c.exitCode) << run.output;
        EXPECT_TRUE(run.output.startsWith("tarnhook-render: ")) << run.output;
        if (c.exitCode == 2)
            EXPECT_TRUE(run.output.contains("Usage:")) << run.output;
        EXPECT_FALSE(folder.exists()) << "a failed run created " << folder.getFullPathName();
    }
}
