// The instrument in a real DAW: Debian's Ardour 7.3 headless (ardour7-lua) makes a session with
// the VST3 or the LV2 bundle on a MIDI track, a state is put into the saved session, and Ardour
// loads it, exports 8 bars, saves the session, loads it again and exports the 8 bars again. Both
// takes must play every hit of the render command's render of that state on its sample, and sound
// the same; the saved session must hold the state that was put in, byte for byte.
//
// Each case is one session whose four Ardour runs all its checks share. Ardour 7.3 crashes in about
// one export in five, whatever the instrument: every run has a time limit and up to three tries.

#include "hosts/ArdourSession.h"
#include "hosts/HostFixtures.h"
#include "hosts/Hits.h"

#include <gtest/gtest.h>

namespace
{
using tkhost::ArdourSession;
using tkhost::PluginFormat;

constexpr int bars = 8;

struct ArdourCase
{
    const char* name;
    PluginFormat format;
    const char* state;
    float tolerance; // the largest difference from the render the take may have
};

void PrintTo(const ArdourCase& c, std::ostream* out) { *out << c.name; }

// The LV2 instance in Ardour 7.3 plays "Break Cut" louder than the render by a factor of about
// 1 + 7e-6 throughout (the VST3 instance in Ardour and the LV2 instance in jalv are exact), so
// its peaks differ by up to 7e-6: -103 dBFS, 0.00006 dB. Its bound is -100 dBFS, where a hit moved
// by a sample, a parameter or a tempo off by a float's last bit differ by 1e-3 and more.
constexpr float lv2InArdour = 1.0e-5f;

class Session : public ::testing::TestWithParam<ArdourCase>
{
};

/** The clicks state's hits fall on the sixteenths of 124 BPM at 48 kHz (5806.45 samples apart),
    each on the sample its step's time falls in: a few of them, bar 5, and the first step after the
    8 bars, which falls on their last sample. */
void expectClickGrid(const std::vector<int64_t>& hits)
{
    ASSERT_EQ(hits.size(), 129u);
    const std::vector<int64_t> first { 0, 5806, 11612, 17419, 23225, 29032 };
    EXPECT_EQ(std::vector<int64_t>(hits.begin(), hits.begin() + 6), first);
    EXPECT_EQ(hits[64], 371612); // bar 5
    EXPECT_EQ(hits[127], 737419);
    EXPECT_EQ(hits.back(), 743225);
}
} // namespace

TEST_P(Session, ExportsPlayEveryHitOnItsSampleBeforeAndAfterAReloadAndTheSessionKeepsTheState)
{
    const auto& param = GetParam();
    if (! ArdourSession::available(param.format))
        GTEST_SKIP() << "Ardour 7 (ardour7-lua, Debian's package ardour) is not installed";

    juce::String error;
    const auto state = tkhost::fixtureState(param.state, error);
    ASSERT_TRUE(state.has_value()) << error;
    const auto render = tkhost::renderOf(*state, bars, error);
    ASSERT_TRUE(render.has_value()) << error;
    const auto length = tkhost::barsLength(bars);
    ASSERT_EQ(render->getNumSamples(), length);

    const tkhost::HitFinder finder;
    const auto renderHits = finder.find(*render, tkhost::renderStartUp);
    ASSERT_GE(renderHits.size(), 40u) << "the render has too few hits to judge a take by";

    const tkhost::TestFolder folder(juce::String("ardour-") + param.name);
    ArdourSession session(param.format, folder.path());
    ASSERT_TRUE(session.prepare(error)) << error;
    auto outcome = session.create();
    ASSERT_TRUE(outcome.succeeded()) << "making the session: Ardour " << outcome.describe() << "\n" << session.lastLog();
    ASSERT_TRUE(session.putState(state->chunk, error)) << error;

    outcome = session.exportTake("first", length, true);
    ASSERT_TRUE(outcome.succeeded()) << "the first export: Ardour " << outcome.describe() << "\n" << session.lastLog();
    outcome = session.exportTake("reloaded", length, false);
    ASSERT_TRUE(outcome.succeeded()) << "the export after a reload: Ardour " << outcome.describe() << "\n" << session.lastLog();
    RecordProperty("ardour_runs", session.runs());

    for (const juce::String take : { "first", "reloaded" })
    {
        SCOPED_TRACE("the " + take.toStdString() + " take");
        double takeRate = 0.0;
        const auto audio = tkhost::readTake(session.takeFile(take), &takeRate);
        ASSERT_TRUE(audio.has_value()) << "no WAV of the take";
        EXPECT_EQ(takeRate, tkhost::rate);
        ASSERT_EQ(audio->getNumChannels(), 2);
        ASSERT_EQ(audio->getNumSamples(), length);

        // The song's first step sounds from the take's first sample: nothing plays before it, so a
        // late first hit would leave digital silence there. (The render's first hit is left out of
        // the comparison below: see renderStartUp.)
        EXPECT_GT(audio->getMagnitude(0, 1), 0.0f) << "the first step does not start on the take's first sample";
        if (juce::String(param.state) == "clicks")
            expectClickGrid(finder.find(*audio));

        const auto hits = finder.find(*audio, tkhost::renderStartUp);
        EXPECT_EQ(hits, renderHits) << tkhost::describeDifferences(renderHits, hits);

        const auto difference = tkhost::largestDifference(*render, *audio, tkhost::renderStartUp, length);
        EXPECT_LE(difference.largest, param.tolerance)
            << "the take differs from the render by " << difference.largest << " at sample " << difference.at << " (channel "
            << difference.channel << ")";
    }

    const auto saved = session.savedState(error);
    ASSERT_TRUE(saved.has_value()) << error;
    EXPECT_TRUE(*saved == state->chunk) << "the saved session holds another state (" << saved->getSize() << " bytes, put in "
                                        << state->chunk.getSize() << ")";
}

INSTANTIATE_TEST_SUITE_P(Ardour, Session,
                         ::testing::Values(ArdourCase { "Vst3BreakCut", PluginFormat::vst3, "break-cut", tkhost::sameSound },
                                           ArdourCase { "Vst3Clicks", PluginFormat::vst3, "clicks", tkhost::sameSound },
                                           ArdourCase { "Lv2BreakCut", PluginFormat::lv2, "break-cut", lv2InArdour },
                                           ArdourCase { "Lv2Clicks", PluginFormat::lv2, "clicks", tkhost::sameSound }),
                         [](const auto& info) { return std::string(info.param.name); });
