// The editor opened and closed again and again while the audio thread runs: it paints (on screen
// when there is a display, as in the Xvfb run), the audio thread never allocates meanwhile, and
// nothing is left behind.

#include "editor/TarnhookEditor.h"
#include "plugin/TarnhookProcessor.h"
#include "support/AllocationGuard.h"
#include "support/MessagePump.h"
#include "support/VirtualDisplay.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace
{
struct AudioThread
{
    explicit AudioThread(TarnhookProcessor& p)
        : processor(p)
    {
        thread = std::thread([this] {
            juce::AudioBuffer<float> buffer(2, 512);
            juce::MidiBuffer midi;
            midi.ensureSize(64);
            long n = 0;
            while (! stop.load())
            {
                midi.clear();
                if (n % 16 == 0)
                    midi.addEvent(juce::MidiMessage::noteOn(1, 36 + (int) (n / 16) % 8, (juce::uint8) 100), 0);
                {
                    tktest::AllocationGuard guard;
                    processor.processBlock(buffer, midi);
                    allocations += guard.allocations();
                }
                ++n;
                blocks.store(n);
                std::this_thread::sleep_for(std::chrono::milliseconds(2));
            }
        });
    }
    ~AudioThread()
    {
        stop.store(true);
        thread.join();
    }
    TarnhookProcessor& processor;
    std::atomic<bool> stop { false };
    std::atomic<long> blocks { 0 };
    std::atomic<size_t> allocations { 0 };
    std::thread thread;
};
} // namespace

TEST(EditorWindow, OpensPaintsAndClosesTwentyTimesWhileAudioRuns)
{
    tktest::createWindowManagerAtoms();
    TarnhookProcessor processor;
    processor.prepareToPlay(48000.0, 512);
    ASSERT_TRUE(tktest::pumpUntil([&] { return ! processor.getSampleBank().isLoading(0); }));
    const bool onScreen = juce::Desktop::getInstance().getDisplays().getPrimaryDisplay() != nullptr;

    AudioThread audio(processor);
    for (int i = 0; i < 20; ++i)
    {
        auto editor = std::make_unique<TarnhookEditor>(processor);
        if (onScreen)
        {
            // With a title bar: a bare X server without a window manager rejects the properties
            // the framework sets on undecorated windows.
            editor->addToDesktop(juce::ComponentPeer::windowHasTitleBar | juce::ComponentPeer::windowAppearsOnTaskbar);
            editor->setVisible(true);
            ASSERT_NE(editor->getPeer(), nullptr);
            tktest::pumpMessages(100); // a few timer refreshes and real paints
        }
        const auto image = editor->createComponentSnapshot(editor->getLocalBounds(), true, 0.5f);
        // The face's plates and the amber preset window are drawn.
        const auto plate = image.getPixelAt(image.getWidth() * 700 / 1630, image.getHeight() * 300 / 860);
        const auto window = image.getPixelAt(image.getWidth() * 470 / 1630, image.getHeight() * 29 / 860);
        EXPECT_GT(plate.getBrightness(), 0.3f) << "open " << i;
        EXPECT_LT(window.getBrightness(), plate.getBrightness()) << "open " << i;
        editor.reset();
    }
    EXPECT_GT(audio.blocks.load(), 20);
    if (tktest::allocationsCounted)
    {
        EXPECT_EQ(audio.allocations.load(), 0u);
    }
}
