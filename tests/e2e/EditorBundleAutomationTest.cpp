// A host automating every parameter of the built bundle while its editor is open on the virtual
// display: the host's audio thread never allocates or writes (what posting a message to the
// message thread ends in) inside the bundle or out of it, and the knob on screen follows the
// host's value. Needs a display (the Xvfb run); skipped without one.
//
// The test program interposes malloc and write (support/AllocationGuard.cpp); the bundle, loaded
// at run time, binds its own calls to them (and the C++ library's operator new calls malloc), so
// the guard on the host's audio thread counts what the bundle does there too.

#include "e2e/BuiltBundle.h"
#include "support/AllocationGuard.h"
#include "support/MessagePump.h"
#include "support/VirtualDisplay.h"
#include "support/XSession.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <thread>

namespace
{
/** The pixels of a rectangle of a window, as the X server has them. */
std::vector<unsigned long> pixelsOf(Display* display, Window window, int x, int y, int w, int h)
{
    std::vector<unsigned long> pixels;
    XImage* image = XGetImage(display, window, x, y, (unsigned) w, (unsigned) h, AllPlanes, ZPixmap);
    if (image == nullptr)
        return pixels;
    for (int py = 0; py < h; ++py)
        for (int px = 0; px < w; ++px)
            pixels.push_back(XGetPixel(image, px, py));
    XDestroyImage(image);
    return pixels;
}

size_t differing(const std::vector<unsigned long>& a, const std::vector<unsigned long>& b)
{
    size_t n = 0;
    for (size_t i = 0; i < std::min(a.size(), b.size()); ++i)
        n += a[i] != b[i] ? 1u : 0u;
    return n;
}

/** One host block on the calling thread (the host's audio thread): every parameter a host can
    automate given `value(index)`, then processBlock; returns what the guard counted. (The bundle
    also lists parameters that stand for MIDI controllers, which no host automates.) */
struct BlockCounts
{
    size_t allocations = 0, writes = 0;
};
template <typename Value>
BlockCounts hostBlock(juce::AudioPluginInstance& plugin, juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi,
                      const Value& value)
{
    const auto& parameters = plugin.getParameters();
    tktest::AllocationGuard guard;
    for (int i = 0; i < parameters.size(); ++i)
        if (parameters[i]->isAutomatable())
            parameters[i]->setValue(value(i));
    buffer.clear();
    plugin.processBlock(buffer, midi);
    return { guard.allocations(), guard.writes() };
}
} // namespace

TEST(EditorBundleAutomation, ThirtySecondsOfAutomatingEveryParameterNeverAllocatesAndTheKnobFollows)
{
    if (std::getenv("DISPLAY") == nullptr)
        GTEST_SKIP() << "needs a display (run under Xvfb)";
    if (! tktest::allocationsCounted)
        GTEST_SKIP() << "allocations are not counted in sanitizer builds";
    ASSERT_TRUE(tktest::countsWholeProcess()) << "the bundle's allocations would not be counted";
    tktest::createWindowManagerAtoms();
    tktest::XSession x;
    ASSERT_TRUE(x.ok());

    auto plugin = tktest::loadBuiltBundle();
    ASSERT_NE(plugin, nullptr);
    plugin->prepareToPlay(48000.0, 512);
    tktest::pumpMessages(1500); // the built-in samples arrive

    std::unique_ptr<juce::AudioProcessorEditor> editor(plugin->createEditorIfNeeded());
    ASSERT_NE(editor, nullptr);
    editor->addToDesktop(juce::ComponentPeer::windowHasTitleBar | juce::ComponentPeer::windowAppearsOnTaskbar);
    editor->setVisible(true);
    tktest::pumpMessages(400);
    const int w = editor->getWidth(), h = editor->getHeight();
    const auto window = x.waitForWindow([w, h](const auto& g) { return g.width == w && g.height == h; },
                                        [](int ms) { tktest::pumpMessages(ms); });
    ASSERT_TRUE(window.has_value()) << "no " << w << " x " << h << " window";

    // 30 s of audio in 512-sample blocks, every parameter moved every block, notes playing; the
    // message thread refreshes the editor meanwhile.
    constexpr int blocks = 30 * 48000 / 512;
    std::atomic<bool> finished { false };
    BlockCounts counted;
    float peak = 0.0f;
    std::thread audio([&] {
        juce::AudioBuffer<float> buffer(2, 512);
        juce::MidiBuffer midi;
        midi.ensureSize(256);
        // The first block on a new thread allocates, outside the plug-in's code and whatever the
        // editor does: the hosting side's lists of channel pointers and of MIDI events grow to
        // their size, and the C library makes this thread's copy of the bundle's thread-local
        // variables on their first use. A host's audio thread pays that once; it is not counted.
        midi.addEvent(juce::MidiMessage::noteOn(1, 36, (juce::uint8) 100), 0);
        hostBlock(*plugin, buffer, midi, [](int) { return 0.5f; });
        for (int block = 0; block < blocks; ++block)
        {
            midi.clear();
            if (block % 16 == 0)
                midi.addEvent(juce::MidiMessage::noteOn(1, 36 + (block / 16) % 8, (juce::uint8) 100), 0);
            const auto c =
                hostBlock(*plugin, buffer, midi, [block](int i) { return (float) ((block * 7 + i * 13) % 100) / 99.0f; });
            counted.allocations += c.allocations;
            counted.writes += c.writes;
            peak = std::max(peak, buffer.getMagnitude(0, 512));
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        finished = true;
    });
    EXPECT_TRUE(tktest::pumpUntil([&] { return finished.load(); }, 120000));
    audio.join();
    EXPECT_EQ(counted.allocations, 0u);
    EXPECT_EQ(counted.writes, 0u);
    EXPECT_TRUE(std::isfinite(peak));
    EXPECT_GT(peak, 0.001f);

    // The cutoff knob (T1 Cutoff: track 1 is selected) swept from one end to the other by one host
    // block: on screen a few refresh ticks later, with nothing else happening.
    const auto* cutoff = [&]() -> juce::AudioProcessorParameter* {
        for (auto* p : plugin->getParameters())
            if (p->getName(64) == "T1 Cutoff")
                return p;
        return nullptr;
    }();
    ASSERT_NE(cutoff, nullptr);
    const double s = w / 1630.0;
    const int side = juce::roundToInt(66 * s);
    const int kx = juce::roundToInt(414 * s) - side / 2, ky = juce::roundToInt(398 * s) - side / 2;
    auto sweepTo = [&](float v) {
        std::thread host([&] {
            juce::AudioBuffer<float> buffer(2, 512);
            juce::MidiBuffer midi;
            hostBlock(*plugin, buffer, midi,
                      [&](int i) { return i == cutoff->getParameterIndex() ? v : plugin->getParameters()[i]->getValue(); });
        });
        host.join();
        tktest::pumpMessages(150);
        return pixelsOf(x.raw(), window->window, kx, ky, side, side);
    };
    const auto low = sweepTo(0.0f);
    const auto high = sweepTo(1.0f);
    const auto lowAgain = sweepTo(0.0f);
    ASSERT_EQ(low.size(), (size_t) (side * side));
    EXPECT_GT(differing(low, high), low.size() / 20) << "the knob did not move on screen";
    EXPECT_EQ(differing(low, lowAgain), 0u);
    EXPECT_FLOAT_EQ(cutoff->getValue(), 0.0f);

    editor->setVisible(false);
    plugin->editorBeingDeleted(editor.get());
    editor.reset();
}
