// The LV2 bundle in a real-time host: jalv (the console host) on a JACK dummy server, whose
// transport a client of the tests rolls at 124 BPM as its timebase master (bar, beat and tick),
// stops, relocates and loops, while it records what the instrument plays. In real time the take
// has no fixed offset from the song, so every recorded sample is placed at the song position the
// client's period had; there, every hit must be on the sample the render command's render of the
// same state has it, and the sound the same.
//
// The state is loaded with jalv's -l (a state folder as LV2 hosts save one). Before the transport
// rolls, a MIDI note proves the instrument has loaded its samples.

#include "hosts/HostFixtures.h"
#include "hosts/Hits.h"
#include "hosts/JackTransport.h"
#include "hosts/JalvHost.h"

#include <gtest/gtest.h>

#include <unistd.h>

namespace
{
using tkhost::Period;

constexpr int periodFrames = tkhost::JackServer::periodFrames;
constexpr double sixteenth = 48000.0 * 60.0 / tkhost::tempo / 4.0; // 5806.45 samples
constexpr int renderBars = 8;

/** The song frame halfway between two sixteenths: transport moves placed there never land on a
    hit, so every hit after one is heard after silence. */
int64_t betweenSteps(int step) { return (int64_t) std::llround((step + 0.5) * sixteenth); }

/** A JACK dummy server, the transport client recording `hosts` jalv instances, and the jalvs. */
struct Rig
{
    explicit Rig(const juce::String& name, int hostCount)
        : folder(name),
          server("tarnhook-" + std::to_string(getpid()) + "-" + name.toStdString(), folder.path()),
          client(server.name(), tkhost::tempo, hostCount, 40)
    {
        for (int i = 0; i < hostCount; ++i)
        {
            const auto hostFolder = folder.path().getChildFile("jalv-" + juce::String(i + 1));
            hostFolder.createDirectory();
            hosts.push_back(std::make_unique<tkhost::JalvHost>(server.name(), "tarnhook-" + std::to_string(i + 1), hostFolder));
        }
    }

    /** Everything up, host i playing state i, its outputs and MIDI input connected. */
    bool start(const std::vector<tkhost::FixtureState>& states, juce::String& error)
    {
        if (! server.start(error) || ! client.open(error))
            return false;
        for (size_t i = 0; i < hosts.size(); ++i)
        {
            auto& host = *hosts[i];
            if (! host.start(states[i].chunk, error))
                return false;
            if (! client.waitForPort(host.midiInput(), 20000))
            {
                error = "jalv's ports did not appear:\n" + host.log();
                return false;
            }
            // Its ports take connections once jalv has activated its client, a moment after they
            // appear.
            for (const auto& [source, destination] : { std::pair { host.output(0), client.inputName((int) i, 0) },
                                                       std::pair { host.output(1), client.inputName((int) i, 1) },
                                                       std::pair { client.midiOutName(), host.midiInput() } })
            {
                bool connected = false;
                for (int attempt = 0; attempt < 100 && ! connected; ++attempt)
                {
                    connected = client.connect(source, destination);
                    if (! connected)
                        juce::Thread::sleep(50);
                }
                if (! connected)
                {
                    error = "could not connect " + juce::String(source) + " to " + juce::String(destination) + ":\n" + host.log();
                    return false;
                }
            }
        }
        return waitUntilPlaying(error);
    }

    /** A note on track 1 (slice 0) until every instance answers it, then silence again. */
    bool waitUntilPlaying(juce::String& error)
    {
        const auto loud = [&](int host, int64_t fromPeriod) {
            const auto audio = client.audio(host);
            const auto from = (int) (fromPeriod * periodFrames);
            return audio.getNumSamples() > from && audio.getMagnitude(from, audio.getNumSamples() - from) > 1.0e-3f;
        };
        for (size_t i = 0; i < hosts.size(); ++i)
        {
            bool answered = false;
            for (int attempt = 0; attempt < 50 && ! answered; ++attempt)
            {
                const auto from = client.periodsRecorded();
                client.playNote(36, 100);
                client.waitPeriods(60, 5000); // 0.3 s
                answered = loud((int) i, from);
            }
            if (! answered)
            {
                error = "jalv " + juce::String((int) i + 1) + " plays no note:\n" + hosts[i]->log();
                return false;
            }
        }
        // The notes' last voices and echoes die away.
        for (int waited = 0; waited < 60; ++waited)
        {
            const auto from = client.periodsRecorded();
            client.waitPeriods(20, 5000);
            bool quiet = true;
            for (size_t i = 0; i < hosts.size(); ++i)
            {
                const auto audio = client.audio((int) i);
                const auto start = (int) (from * periodFrames);
                quiet = quiet && audio.getMagnitude(start, audio.getNumSamples() - start) < 1.0e-5f;
            }
            if (quiet)
                return true;
        }
        error = "the instrument did not fall silent after the test notes";
        return false;
    }

    /** Waits until the script is done and the transport stands, and a little longer. */
    bool waitUntilStopped(int timeoutMs)
    {
        const auto until = juce::Time::getMillisecondCounterHiRes() + timeoutMs;
        while (! client.scriptDone() || client.lastPeriod().rolling)
        {
            if (juce::Time::getMillisecondCounterHiRes() > until)
                return false;
            juce::Thread::sleep(10);
        }
        return client.waitPeriods(40, 5000);
    }

    bool waitUntilFrame(int64_t frame, int timeoutMs)
    {
        const auto until = juce::Time::getMillisecondCounterHiRes() + timeoutMs;
        while (! (client.lastPeriod().rolling && client.lastPeriod().frame >= frame))
        {
            if (juce::Time::getMillisecondCounterHiRes() > until)
                return false;
            juce::Thread::sleep(5);
        }
        return true;
    }

    const tkhost::TestFolder folder; // first, so that it goes last, after every program has ended
    tkhost::JackServer server;
    tkhost::TransportClient client;
    std::vector<std::unique_ptr<tkhost::JalvHost>> hosts;
};

/** A stretch of song the transport rolled through without a jump: song frames [from, to), and
    where its first sample is in the recording. */
struct Stretch
{
    int64_t from = 0, to = 0;
    int64_t recorded = 0;
};

/** The recording from period `fromPeriod` on, placed in song time. */
struct SongTake
{
    std::vector<Stretch> stretches;
    std::vector<int64_t> hits;     // the song frame of every hit heard while rolling
    std::vector<int64_t> standing; // where in the recording a hit began while the transport stood
};

SongTake songTake(const std::vector<Period>& periods, const juce::AudioBuffer<float>& audio, int64_t fromPeriod)
{
    SongTake take;
    for (auto p = (size_t) fromPeriod; p < periods.size(); ++p)
    {
        if (! periods[p].rolling)
            continue;
        const auto frame = periods[p].frame;
        if (! take.stretches.empty() && take.stretches.back().to == frame && p > 0 && periods[p - 1].rolling)
            take.stretches.back().to += periodFrames;
        else
            take.stretches.push_back({ frame, frame + periodFrames, (int64_t) p * periodFrames });
    }
    for (const auto at : tkhost::HitFinder {}.find(audio, fromPeriod * periodFrames))
    {
        const auto& period = periods[(size_t) (at / periodFrames)];
        if (period.rolling)
            take.hits.push_back(period.frame + at % periodFrames);
        else
            take.standing.push_back(at);
    }
    return take;
}

/** The render's hits in the stretches of song the take rolled through, in the order played. */
std::vector<int64_t> expectedHits(const std::vector<int64_t>& renderHits, const std::vector<Stretch>& stretches)
{
    std::vector<int64_t> hits;
    for (const auto& stretch : stretches)
        for (const auto hit : tkhost::within(renderHits, std::max(stretch.from, tkhost::renderStartUp), stretch.to))
            hits.push_back(hit);
    return hits;
}

/** The take's hits heard from the render's start-up on (see renderStartUp). */
std::vector<int64_t> afterStartUp(const std::vector<int64_t>& hits)
{
    std::vector<int64_t> out;
    for (const auto hit : hits)
        if (hit >= tkhost::renderStartUp)
            out.push_back(hit);
    return out;
}

/** The recorded audio of a stretch, as song frames [stretch.from, stretch.to). */
juce::AudioBuffer<float> stretchAudio(const juce::AudioBuffer<float>& audio, const Stretch& stretch)
{
    const auto length = (int) (stretch.to - stretch.from);
    juce::AudioBuffer<float> out(2, (int) stretch.to);
    out.clear();
    for (int c = 0; c < 2; ++c)
        out.copyFrom(c, (int) stretch.from, audio, c, (int) stretch.recorded, length);
    return out;
}

std::string describe(const std::vector<Stretch>& stretches)
{
    juce::StringArray text;
    for (const auto& s : stretches)
        text.add("[" + juce::String(s.from) + ", " + juce::String(s.to) + ")");
    return "the transport rolled through " + text.joinIntoString(" ").toStdString();
}

std::string listed(const std::vector<int64_t>& values)
{
    juce::StringArray text;
    for (const auto v : values)
        text.add(juce::String(v));
    return text.joinIntoString(", ").toStdString();
}

bool haveHosts() { return tkhost::haveJackServer() && tkhost::haveJalv(); }
constexpr const char* missingHosts = "jalv and a JACK server (Debian's packages jalv and jackd2) are not installed";
} // namespace

TEST(Jalv, PlaysEveryHitOnItsSongPositionFromTheStartOfTheSong)
{
    if (! haveHosts())
        GTEST_SKIP() << missingHosts;

    juce::String error;
    std::vector<tkhost::FixtureState> states;
    for (const auto* name : { "break-cut", "clicks" })
    {
        const auto state = tkhost::fixtureState(name, error);
        ASSERT_TRUE(state.has_value()) << error;
        states.push_back(*state);
    }

    // Both states at once, one jalv each, on one transport rolled for 4 bars.
    Rig rig("jalv-from-the-start", 2);
    ASSERT_TRUE(rig.start(states, error)) << error;
    const auto fromPeriod = rig.client.periodsRecorded();
    rig.client.stopAt(tkhost::barsLength(4));
    rig.client.start();
    ASSERT_TRUE(rig.waitUntilStopped(30000)) << "the transport did not roll 4 bars and stop";

    const auto periods = rig.client.periods();
    for (size_t i = 0; i < states.size(); ++i)
    {
        SCOPED_TRACE(states[i].name.toStdString());
        EXPECT_TRUE(rig.hosts[i]->running()) << rig.hosts[i]->log();
        const auto render = tkhost::renderOf(states[i], renderBars, error);
        ASSERT_TRUE(render.has_value()) << error;

        const auto audio = rig.client.audio((int) i);
        const auto take = songTake(periods, audio, fromPeriod);
        ASSERT_EQ(take.stretches.size(), 1u) << describe(take.stretches);
        const auto& song = take.stretches.front();
        ASSERT_EQ(song.from, 0);
        ASSERT_GE(song.to, tkhost::barsLength(4));

        // The song's first step sounds from its first sample.
        EXPECT_GT(std::abs(audio.getSample(0, (int) song.recorded)) + std::abs(audio.getSample(1, (int) song.recorded)), 0.0f)
            << "the first step does not start on the song's first sample";

        const auto renderHits = tkhost::HitFinder {}.find(*render, tkhost::renderStartUp);
        const auto expected = expectedHits(renderHits, take.stretches);
        ASSERT_GE(expected.size(), 20u);
        const auto hits = afterStartUp(take.hits);
        EXPECT_EQ(hits, expected) << tkhost::describeDifferences(expected, hits);
        EXPECT_TRUE(take.standing.empty()) << "hits while the transport stood, at recorded samples " << listed(take.standing);

        const auto difference = tkhost::largestDifference(*render, stretchAudio(audio, song), tkhost::renderStartUp, song.to);
        EXPECT_LE(difference.largest, tkhost::sameSound)
            << "the take differs from the render by " << difference.largest << " at song frame " << difference.at;
    }
}

TEST(Jalv, HitsFollowTheTransportThroughAStopARelocationAndALoop)
{
    if (! haveHosts())
        GTEST_SKIP() << missingHosts;

    juce::String error;
    const auto clicks = tkhost::fixtureState("clicks", error);
    ASSERT_TRUE(clicks.has_value()) << error;
    const auto render = tkhost::renderOf(*clicks, renderBars, error);
    ASSERT_TRUE(render.has_value()) << error;

    Rig rig("jalv-transport-moves", 1);
    ASSERT_TRUE(rig.start({ *clicks }, error)) << error;
    const auto fromPeriod = rig.client.periodsRecorded();
    auto& transport = rig.client;

    // Rolls from the start to the middle of bar 1's 15th sixteenth and stops there for 0.3 s.
    transport.stopAt(betweenSteps(14));
    transport.start();
    ASSERT_TRUE(rig.waitUntilStopped(10000)) << "the transport did not stop";
    transport.waitPeriods(56, 5000);

    // Rolls on from where it stood; in bar 2 it jumps ahead into bar 5.
    const int64_t jumpFrom = betweenSteps(16 + 8), jumpTo = betweenSteps(64 + 4);
    transport.loop(jumpTo, jumpFrom, 1);
    transport.start();
    ASSERT_TRUE(rig.waitUntilFrame(jumpTo, 10000)) << "the transport did not relocate";
    ASSERT_TRUE(transport.scriptDone());

    // There it loops half a bar twice (played three times), rolls on a bar and stops.
    const int64_t loopStart = betweenSteps(64 + 6), loopEnd = betweenSteps(64 + 14);
    transport.loop(loopStart, loopEnd, 2);
    while (! transport.scriptDone())
        ASSERT_TRUE(transport.waitPeriods(1, 5000));
    transport.stopAt(betweenSteps(80 + 2));
    ASSERT_TRUE(rig.waitUntilStopped(15000)) << "the transport did not stop after the loop";
    EXPECT_TRUE(rig.hosts[0]->running()) << rig.hosts[0]->log();

    const auto take = songTake(transport.periods(), transport.audio(0), fromPeriod);
    // From the start; on from the stop; after the jump up to the loop's end; the loop again; the
    // loop a third time and on to the stop.
    ASSERT_EQ(take.stretches.size(), 5u) << describe(take.stretches);
    const auto& s = take.stretches;
    EXPECT_EQ(s[0].from, 0);
    EXPECT_EQ(s[1].from, s[0].to) << "the transport did not roll on from where it stood";
    EXPECT_EQ(s[2].from, jumpTo);
    EXPECT_EQ(s[3].from, loopStart);
    EXPECT_EQ(s[4].from, loopStart);
    EXPECT_GE(s[4].to, betweenSteps(80 + 2));

    const auto expected = expectedHits(tkhost::HitFinder {}.find(*render, tkhost::renderStartUp), take.stretches);
    // Sixteenths 2-15 (the first is before the render's start-up is over), 16-25, 70-79, 72-79
    // and 72-83.
    ASSERT_EQ(expected.size(), (size_t) (14 + 10 + 10 + 8 + 12));
    const auto hits = afterStartUp(take.hits);
    EXPECT_EQ(hits, expected) << tkhost::describeDifferences(expected, hits);
    EXPECT_TRUE(take.standing.empty()) << "hits while the transport stood, at recorded samples " << listed(take.standing);
}
