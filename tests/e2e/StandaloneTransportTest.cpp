// The Standalone app on its own transport, in a real window on a virtual display, played with real
// keys and clicks (xdotool): the next preset picked on the panel, a tempo typed into the strip, the
// space bar to play and stop. It plays into a WAV file through its WAV file device, and what it
// played must be what the render command makes of that preset at that tempo, from the device block
// where play was pressed: every step on its sample. Closed and started again, it brings the preset
// and the tempo back. The space bar plays and stops after the preset menu was used and after a
// tempo edit ended, wherever that left the keyboard focus.
// Without any audio device it still opens and says so. Needs a display and xdotool (the Xvfb run).

#include "support/TemporaryHome.h"

#include <gtest/gtest.h>

#include <functional>

#include "e2e/StandaloneDriver.h" // last: it brings in the X headers

namespace
{
using namespace tktest::standalone;

/** The WAV file device's block: where play can start in its recording. */
constexpr int fileDeviceBlock = 512;

double keptTempo(const juce::File& home)
{
    const auto xml = juce::parseXML(home.getChildFile(".config/Tarnhook.settings"));
    if (xml == nullptr)
        return 0.0;
    for (const auto* v : xml->getChildWithTagNameIterator("VALUE"))
        if (v->getStringAttribute("name") == "transportTempo")
            return v->getDoubleAttribute("val");
    return 0.0;
}
} // namespace

TEST(StandaloneTransport, PlaysThePresetOnTheGridAtTheTypedTempoAndBringsBothBackAfterARestart)
{
    if (! canDrive())
        GTEST_SKIP() << "needs a display and xdotool (run under Xvfb)";
    tktest::TemporaryHome home;
    tktest::XSession x;
    ASSERT_TRUE(x.ok());

    // What the instrument makes of "Loops In Order" at 97 BPM, from the render command.
    const auto expected = renderOf("Loops In Order", "97", 4, home.folder.getChildFile("reference.wav"));
    ASSERT_GT(expected.getNumSamples(), 0);

    // First run: NEXT on the panel ("Init" to "Loops In Order"), 97 typed into the strip, then the
    // space bar starts and, three seconds on, stops the song.
    const auto firstTake = home.folder.getChildFile("first.wav");
    {
        App app(x);
        ASSERT_TRUE(app.start({ "--audio-to-wav", firstTake.getFullPathName() })) << "the app showed no window";
        ASSERT_TRUE(app.clickPanelKey("next"));
        pump(1500);
        ASSERT_TRUE(app.clickStrip(strip::tempoField));
        ASSERT_TRUE(app.type("97"));
        ASSERT_TRUE(app.keys({ "Return" }));
        ASSERT_TRUE(app.keys({ "space" }));
        pump(3000);
        ASSERT_TRUE(app.keys({ "space" }));
        pump(1000);
        EXPECT_EQ(app.close(), 0) << app.output;
    }
    EXPECT_DOUBLE_EQ(keptTempo(home.folder), 97.0);
    const int firstMatch = matchingFromPlay(tktest::readWav(firstTake), expected, fileDeviceBlock);
    EXPECT_GT(firstMatch, 2 * 48000) << "the recording is not the preset's render from where play was pressed";
    EXPECT_LT(firstMatch, 5 * 48000) << "it did not stop";

    // Second run: nothing touched but the space bar; the kept session is what plays.
    const auto secondTake = home.folder.getChildFile("second.wav");
    {
        App app(x);
        ASSERT_TRUE(app.start({ "--audio-to-wav", secondTake.getFullPathName() }));
        ASSERT_TRUE(app.keys({ "space" }));
        pump(3000);
        ASSERT_TRUE(app.keys({ "space" }));
        pump(500);
        EXPECT_EQ(app.close(), 0) << app.output;
    }
    EXPECT_GT(matchingFromPlay(tktest::readWav(secondTake), expected, fileDeviceBlock), 2 * 48000)
        << "the restarted app did not play the kept session";
}

/** The space bar plays and stops wherever the preset menu or the end of a tempo edit left the
    keyboard focus: after a preset chosen from the menu, the menu closed with Escape or with a click
    on the strip, a tempo edit undone with Escape, a tempo typed and the field left with a click on
    the strip or for the Options menu. Each time what plays from the press on is the preset's render
    at the tempo in force, and the second press stops it. */
TEST(StandaloneTransport, SpaceBarPlaysAndStopsAfterThePresetMenuAndAfterATempoEdit)
{
    if (! canDrive())
        GTEST_SKIP() << "needs a display and xdotool (run under Xvfb)";
    tktest::TemporaryHome home;
    tktest::XSession x;
    ASSERT_TRUE(x.ok());

    const auto loops = renderOf("Loops In Order", "124", 4, home.folder.getChildFile("loops.wav"));
    const auto loops97 = renderOf("Loops In Order", "97", 4, home.folder.getChildFile("loops-97.wav"));
    const auto breakCut = renderOf("Break Cut", "124", 4, home.folder.getChildFile("break-cut.wav"));
    ASSERT_GT(loops.getNumSamples(), 0);
    ASSERT_GT(loops97.getNumSamples(), 0);
    ASSERT_GT(breakCut.getNumSamples(), 0);

    struct Case
    {
        const char* name;
        const juce::AudioBuffer<float>& expected;
        std::function<bool(App&)> before;
    };
    const Case cases[] = {
        { "a preset chosen from the menu", breakCut,
          // The second category's first preset, with the keys.
          [](App& app) {
              return app.openPresetMenu() && app.keys({ "Down", "Down", "Right", "Return" });
          } },
        { "the menu closed with Escape", loops,
          [](App& app) { return app.clickPanelKey("next") && app.openPresetMenu() && app.keys({ "Escape" }); } },
        { "the menu closed with a click on the strip's counter", loops,
          [](App& app) { return app.clickPanelKey("next") && app.openPresetMenu() && app.clickStrip(strip::counter); } },
        { "a tempo edit undone with Escape", loops,
          [](App& app) {
              return app.clickPanelKey("next") && app.clickStrip(strip::tempoField) && app.type("9") && app.keys({ "Escape" });
          } },
        { "a tempo typed and the field left with a click on the strip's counter", loops97,
          [](App& app) {
              return app.clickPanelKey("next") && app.clickStrip(strip::tempoField) && app.type("97")
                  && app.clickStrip(strip::counter);
          } },
        { "a tempo typed and the field left for the Options menu", loops97,
          [](App& app) {
              return app.clickPanelKey("next") && app.clickStrip(strip::tempoField) && app.type("97") && app.clickOptions()
                  && app.keys({ "Escape" });
          } },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        const auto take = home.folder.getChildFile("take.wav");
        take.deleteFile();
        home.folder.getChildFile(".config/Tarnhook.settings").deleteFile(); // each case from a first start
        App app(x);
        ASSERT_TRUE(app.start({ "--audio-to-wav", take.getFullPathName() })) << "the app showed no window";
        ASSERT_TRUE(c.before(app));
        pump(1500); // a chosen preset's samples
        ASSERT_TRUE(app.keys({ "space" }));
        pump(2500);
        ASSERT_TRUE(app.keys({ "space" }));
        pump(1000);
        EXPECT_EQ(app.close(), 0) << app.output;
        const int match = matchingFromPlay(tktest::readWav(take), c.expected, fileDeviceBlock);
        EXPECT_GT(match, 2 * 48000) << "the space bar did not play the preset at the tempo in force";
        EXPECT_LT(match, 4 * 48000) << "the space bar did not stop it";
    }
}

TEST(StandaloneTransport, WithoutAnAudioDeviceItOpensSaysSoAndKeepsTheSession)
{
    if (! canDrive())
        GTEST_SKIP() << "needs a display and xdotool (run under Xvfb)";
    tktest::TemporaryHome home; // and the virtual display has no sound card
    tktest::XSession x;
    ASSERT_TRUE(x.ok());

    App app(x);
    ASSERT_TRUE(app.start({})) << "the app showed no window";
    ASSERT_TRUE(app.clickStrip(strip::tempoField));
    ASSERT_TRUE(app.type("fast"));
    ASSERT_TRUE(app.keys({ "Return" }));
    ASSERT_TRUE(app.keys({ "space" })); // plays nothing, breaks nothing
    pump(500);
    EXPECT_EQ(app.close(), 0) << app.output;
    EXPECT_TRUE(app.output.contains("no audio device")) << app.output;
    EXPECT_DOUBLE_EQ(keptTempo(home.folder), 124.0); // the text was refused: the tempo stayed
}
