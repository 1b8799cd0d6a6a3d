// The Standalone's transport strip: its counter, the tempo typed by hand (with what it says about
// text that is not a tempo or a tempo out of range) and the play key.

#include "standalone/TransportStrip.h"
#include "standalone/TransportText.h"

#include <gtest/gtest.h>

#include <limits>

using tk::TempoEntry;

TEST(TransportText, CounterShowsBarBeatAndSixteenthFromOne)
{
    struct Case
    {
        double ppq;
        const char* shown;
    };
    const Case cases[] = {
        { 0.0, "1.1.1" },       { 0.25, "1.1.2" },
        { 1.0, "1.2.1" },       { 3.75, "1.4.4" },
        { 4.0, "2.1.1" },       { 13.5, "4.2.3" },
        { 399.999, "100.4.4" }, { 0.99999999999, "1.2.1" }, // a hair short of a beat, from rounding, shows the beat
        { -2.0, "1.1.1" },      { std::numeric_limits<double>::quiet_NaN(), "1.1.1" },
    };
    for (const auto& c : cases)
        EXPECT_EQ(tk::positionText(c.ppq), c.shown) << c.ppq;
}

TEST(TransportText, TypedTempos)
{
    using Kind = TempoEntry::Kind;
    struct Case
    {
        const char* typed;
        Kind kind;
        double bpm;
        const char* message;
    };
    const Case cases[] = {
        { "128", Kind::accepted, 128.0, "" },
        { " 97.5 ", Kind::accepted, 97.5, "" },
        { "140 bpm", Kind::accepted, 140.0, "" },
        { "92,5", Kind::accepted, 92.5, "" },
        { "97.123", Kind::accepted, 97.12, "" },
        { "20", Kind::accepted, 20.0, "" },
        { "300", Kind::accepted, 300.0, "" },
        { "500", Kind::clamped, 300.0, "TEMPO SET TO 300 BPM: IT RUNS FROM 20 TO 300" },
        { "5", Kind::clamped, 20.0, "TEMPO SET TO 20 BPM: IT RUNS FROM 20 TO 300" },
        { "-40", Kind::clamped, 20.0, "TEMPO SET TO 20 BPM: IT RUNS FROM 20 TO 300" },
        { "abc", Kind::rejected, 0.0, "NOT A TEMPO: TYPE 20 TO 300 BPM" },
        { "12a", Kind::rejected, 0.0, "NOT A TEMPO: TYPE 20 TO 300 BPM" },
        { "1e3", Kind::rejected, 0.0, "NOT A TEMPO: TYPE 20 TO 300 BPM" },
        { "1.2.3", Kind::rejected, 0.0, "NOT A TEMPO: TYPE 20 TO 300 BPM" },
        { "", Kind::empty, 0.0, "" },
        { "  bpm ", Kind::empty, 0.0, "" },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.typed);
        const auto entry = tk::parseTempo(c.typed);
        EXPECT_EQ(entry.kind, c.kind);
        if (c.kind == Kind::accepted || c.kind == Kind::clamped)
        {
            EXPECT_DOUBLE_EQ(entry.bpm, c.bpm);
        }
        EXPECT_EQ(entry.message, c.message);
    }
}

TEST(TransportText, TempoIsShownWithoutNeedlessDecimals)
{
    EXPECT_EQ(tk::tempoText(124.0), "124");
    EXPECT_EQ(tk::tempoText(97.5), "97.5");
    EXPECT_EQ(tk::tempoText(133.333), "133.33");
    EXPECT_EQ(tk::tempoText(20.0), "20");
}

TEST(TransportStrip, TypedTempoAndPlayKeyDriveTheTransportAndSayWhatWentWrong)
{
    tk::OwnTransport transport;
    tk::ui::TransportStrip strip(transport);
    strip.setSize(1630, 40);
    EXPECT_EQ(strip.getTempoText(), "124");
    EXPECT_EQ(strip.getCounterText(), "1.1.1");
    EXPECT_EQ(strip.getMessage(), "");

    // Text that is not a tempo changes nothing, and says so; the field shows the tempo in force.
    strip.enterTempo("fast");
    EXPECT_EQ(transport.getTempo(), 124.0);
    EXPECT_EQ(strip.getTempoText(), "124");
    EXPECT_EQ(strip.getMessage(), "NOT A TEMPO: TYPE 20 TO 300 BPM");

    strip.enterTempo("999");
    EXPECT_EQ(transport.getTempo(), 300.0);
    EXPECT_EQ(strip.getTempoText(), "300");
    EXPECT_EQ(strip.getMessage(), "TEMPO SET TO 300 BPM: IT RUNS FROM 20 TO 300");

    // A device problem waits behind a tempo message and comes back once the tempo is fine.
    strip.setDeviceProblem("NO AUDIO DEVICE");
    EXPECT_EQ(strip.getMessage(), "TEMPO SET TO 300 BPM: IT RUNS FROM 20 TO 300");
    strip.enterTempo("97,5");
    EXPECT_EQ(transport.getTempo(), 97.5);
    EXPECT_EQ(strip.getTempoText(), "97.5");
    EXPECT_EQ(strip.getMessage(), "NO AUDIO DEVICE");

    EXPECT_EQ(strip.getPlayText(), "PLAY");
    strip.togglePlay();
    EXPECT_TRUE(transport.isPlaying());
    EXPECT_EQ(strip.getPlayText(), "STOP");
    strip.togglePlay();
    EXPECT_FALSE(transport.isPlaying());
    EXPECT_EQ(strip.getPlayText(), "PLAY");
}
