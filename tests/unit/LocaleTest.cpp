#include "engine/ValueText.h"
#include "engine/ParamSpecs.h"
#include "patterns/PatternTree.h"

#include <gtest/gtest.h>

#include <clocale>
#include <cstdio>
#include <cstdlib>

using namespace tk;

namespace
{
/** Switches the C library's number format to one with a decimal comma, as some hosts do for the
    whole process (making the locale with localedef when none is installed). False when the
    machine cannot make one. */
bool useDecimalCommaLocale(const juce::File& folder)
{
    if (std::setlocale(LC_NUMERIC, "de_DE.UTF-8") != nullptr)
        return true;
    juce::ChildProcess localedef;
    const auto target = folder.getChildFile("de_DE.UTF-8").getFullPathName();
    if (! localedef.start(juce::StringArray { "localedef", "-i", "de_DE", "-f", "UTF-8", target })
        || ! localedef.waitForProcessToFinish(60000))
        return false;
    setenv("LOCPATH", folder.getFullPathName().toRawUTF8(), 1);
    return std::setlocale(LC_NUMERIC, "de_DE.UTF-8") != nullptr;
}
} // namespace

TEST(Locale, StoredAndShownNumbersKeepTheirDotUnderADecimalCommaLocale)
{
    const juce::TemporaryFile folder;
    ASSERT_TRUE(folder.getFile().createDirectory());
    if (! useDecimalCommaLocale(folder.getFile()))
        GTEST_SKIP() << "no locale with a decimal comma can be made here";
    char probe[16];
    std::snprintf(probe, sizeof(probe), "%.1f", 0.5);
    const bool commaLocale = juce::String(probe) == "0,5";

    Pattern pattern;
    setLock(pattern.step(0, 0), 0, 0.25f);
    Scenes scenes;
    scenes.setSceneValue(1, 57, 0.3f);
    const auto locks = writePattern(pattern).getChild(0).getChild(0)["locks"].toString();
    const auto sceneB = writeScenes(scenes)["B"].toString();
    const auto shown = trackValueText(TrackParam::level, 0.5f, false);

    std::setlocale(LC_NUMERIC, "C");
    unsetenv("LOCPATH");
    ASSERT_TRUE(commaLocale) << "the locale did not switch to a decimal comma";
    EXPECT_EQ(locks, "0=0.25000");
    EXPECT_EQ(sceneB, "57=0.30000");
    EXPECT_FALSE(shown.containsChar(',')) << shown;
}
