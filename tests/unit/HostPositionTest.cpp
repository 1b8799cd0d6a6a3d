// The song position of a block from what each kind of host really reports through the framework:
// VST3 hosts (with the wrapper's clamped pre-roll), LV2 hosts without time:beat (Ardour, jalv),
// with the beat inside the bar in its place (Carla counting from 0, Qtractor from 1), with the
// song's beat, with a sample position alone, and with nothing usable.

#include "plugin/HostPosition.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace tk;

namespace
{
// Checks how one block's raw host fields are turned into a song position, play state, tempo and
// usable sample count. Two builders fill the fields the way each wrapper does, and a small helper
// alters a copy for the odd cases. Each table row then goes through positionFromHost on its own,
// with no state carried between rows, so rows can be added or reordered freely.
constexpr double rate = 48000.0;

/** A block as the framework's LV2 wrapper reports it: bar and 4/4 time signature, 124 BPM. */
PlayHeadFields lv2(std::optional<int64_t> frame, std::optional<int64_t> bar, std::optional<double> beat = std::nullopt)
{
    PlayHeadFields f;
    f.bpm = 124.0;
    // Passed on as the host gave it: depending on the row it is a beat inside the bar, counted
    // from 0 or 1, or the song's beat, and nothing in the fields says which.
    f.ppq = beat;
    // Counted from 0 in most rows, so bar 2 is 1. ppqOfLastBarStart stays unset here, whereas the
    // VST3 builder sets that and leaves barCount unset.
    f.barCount = bar;
    f.timeInSamples = frame;
    f.timeSigNumerator = 4;
    f.timeSigDenominator = 4;
    f.playing = true;
    return f;
}

/** A block as the framework's VST3 wrapper reports it at 124 BPM. */
PlayHeadFields vst3(double ppq, int64_t time)
{
    PlayHeadFields f;
    f.bpm = 124.0;
    f.ppq = ppq;
    // Rounds down, not towards zero, so a pre-roll position of -0.002 belongs to the bar starting
    // at -4. Assumes 4/4.
    f.ppqOfLastBarStart = 4.0 * std::floor(ppq / 4.0);
    f.timeInSamples = time;
    f.timeSigNumerator = 4;
    f.timeSigDenominator = 4;
    f.playing = true;
    return f;
}

// Takes the fields by value, so a change touches only that row's copy.
template <typename Change>
PlayHeadFields with(PlayHeadFields f, Change change)
{
    change(f);
    return f;
}
} // namespace

TEST(HostPosition, EachHostsBlockGetsItsSongPositionTempoPlayStateAndTrustworthySampleCount)
{
    struct Expected
    {
        // Independent of hasTime: a lone sample count gives no position but still counts as a
        // usable time.
        bool known; // a song position at all
        double ppq;
        bool playing;
        bool hasTime;
        double bpm;
    };
    struct Case
    {
        const char* host;
        PlayHeadFields fields;
        double sampleRate;
        Expected expected;
    };
    const auto stopped = [](auto& f) { f.playing = false; };
    const auto noTempo = [](auto& f) { f.bpm.reset(); };
    // A bar is then 6 * 4 / 8 = 3 quarter notes, so bar index 2 starts at 6.
    const auto sixEight = [](auto& f) {
        f.timeSigNumerator = 6;
        f.timeSigDenominator = 8;
    };
    const auto countOnly = [](auto& f) { f.timeInSamples = 96000; };
    const auto onlyPlaying = [](auto& f) { f.playing = true; };
    // NaN and a negative tempo are present but unusable, so checking only that the optionals hold
    // a value would not pass this row.
    const auto nonsense = [](auto& f) {
        f.ppq = std::nan("");
        f.bpm = -5.0;
        f.playing = true;
    };
    // At 124 BPM and 48 kHz a quarter note lasts 48000 * 60 / 124 = 23225.8 samples. Frame 96000
    // is therefore 4.1333, which lies inside bar index 1 (4 to 8) and is expected as it is; with
    // bar index 5 it lies outside 20 to 24, so the bar's start, 20, is expected. Without a tempo
    // the expected fallback is 120 BPM, putting frame 48000 at 2.0.
    const Case cases[] = {
        { "VST3 in the song", vst3(3.5, 81290), rate, { true, 3.5, true, true, 124.0 } },
        { "VST3 on a whole beat: its own position, not the sample count's",
          vst3(4.0, 92903),
          rate,
          { true, 4.0, true, true, 124.0 } },
        { "VST3 at the song's first sample", vst3(0.0, 0), rate, { true, 0.0, true, true, 124.0 } },
        { "VST3 47 samples before the song, its negative sample position clamped to 0",
          vst3(-0.0020236111111, 0),
          rate,
          { true, -0.0020236111111, true, false, 124.0 } },
        { "Ardour or jalv rolling in bar 2 (no time:beat)", lv2(96000, 1), rate, { true, 4.1333333333333, true, true, 124.0 } },
        { "Ardour or jalv stopped (time:speed 0)",
          with(lv2(96000, 1), stopped),
          rate,
          { true, 4.1333333333333, false, true, 124.0 } },
        { "Ardour in its pre-roll, bar -1", lv2(-752, -1), rate, { true, -0.0323777777778, true, true, 124.0 } },
        { "a host numbering the pre-roll bar 0", lv2(-752, 0), rate, { true, -0.0323777777778, true, true, 124.0 } },
        { "Ardour after a tempo change: the bar's start", lv2(96000, 5), rate, { true, 20.0, true, true, 124.0 } },
        { "Carla in bar 3, beat 1 counted from 0", lv2(220645, 2, 1.0), rate, { true, 9.4999930555556, true, true, 124.0 } },
        { "Carla in bar 1, beat 1 counted from 0", lv2(34839, 0, 1.0), rate, { true, 1.5000125, true, true, 124.0 } },
        { "Qtractor in bar 1, beat 4 counted from 1", lv2(81290, 0, 4.0), rate, { true, 3.4999861111111, true, true, 124.0 } },
        { "a host sending the song's beat, its sample count elsewhere",
          lv2(300000, 2, 9.37),
          rate,
          { true, 9.37, true, true, 124.0 } },
        { "a host sending a whole song beat after a tempo change", lv2(96000, 3, 12.0), rate, { true, 12.0, true, true, 124.0 } },
        { "6/8: bar 3 starts at quarter note 6",
          with(lv2(150000, 2), sixEight),
          rate,
          { true, 6.4583333333333, true, true, 124.0 } },
        { "JACK without a timebase master: frame and speed, tempo unknown",
          with(lv2(48000, std::nullopt), noTempo),
          rate,
          { true, 2.0, true, true, 120.0 } },
        { "the framework's audio player: a sample count, stopped",
          with(PlayHeadFields {}, countOnly),
          rate,
          { false, 0.0, false, true, 120.0 } },
        { "a sample count and no sample rate", lv2(48000, std::nullopt), 0.0, { false, 0.0, false, true, 124.0 } },
        { "playing, with no position of any kind",
          with(PlayHeadFields {}, onlyPlaying),
          rate,
          { false, 0.0, false, false, 120.0 } },
        { "a position and a tempo that are no numbers",
          with(PlayHeadFields {}, nonsense),
          rate,
          { false, 0.0, false, false, 120.0 } },
    };
    for (const auto& c : cases)
    {
        // Names the host in any failure, as all rows share the same checks.
        SCOPED_TRACE(c.host);
        const auto result = positionFromHost(c.fields, c.sampleRate);
        EXPECT_EQ(result.hasSongPosition, c.expected.known);
        // One sample is about 4.3e-5 quarter notes here, so this tolerance still tells the host's
        // own 3.5 from the 3.49999 its sample count would give. It also fails on a NaN result.
        EXPECT_NEAR(result.transport.ppq, c.expected.ppq, 1e-9);
        EXPECT_EQ(result.transport.playing, c.expected.playing);
        EXPECT_EQ(result.transport.hasTimeInSamples, c.expected.hasTime);
        EXPECT_EQ(result.transport.bpm, c.expected.bpm);
    }
}
