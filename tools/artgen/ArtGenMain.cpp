// Writes the panel's seventeen PNG assets into a folder (the repository keeps them in resources/).
// The output depends only on this program and the layout tables, so a rerun reproduces the
// committed files byte for byte.
//
//   tarnhook-artgen <output folder>

#include "Art.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>
#include <iostream>

namespace
{
// Returns false when the file can't be opened or the encoder reports a failure; main turns either
// into exit code 1.
bool writePng(const juce::File& folder, const juce::String& name, const juce::Image& image)
{
    const auto file = folder.getChildFile(name + ".png");
    // FileOutputStream opens an existing file at its end, so without the delete a rerun would
    // append the new PNG behind the old bytes.
    file.deleteFile();
    juce::FileOutputStream out(file);
    if (! out.openedOk())
        return false;
    juce::PNGImageFormat png;
    return png.writeImageToStream(image, out);
}
} // namespace

int main(int argc, char** argv)
{
    if (argc != 2)
    {
        std::cerr << "usage: tarnhook-artgen <output folder>\n";
        return 2;
    }
    // Has to outlive the drawing below, which uses JUCE graphics and fonts.
    const juce::ScopedJuceInitialiser_GUI juceRuntime;
    // getChildFile takes an absolute path as it is, so the argument may be absolute or relative to
    // the working directory.
    const juce::File folder = juce::File::getCurrentWorkingDirectory().getChildFile(juce::String::fromUTF8(argv[1]));
    folder.createDirectory();

    // Holding functions instead of images means each picture is drawn only when its turn comes and
    // is released before the next.
    const std::pair<const char*, std::function<juce::Image()>> assets[] = {
        { "face", artgen::drawFace },
        { "wear", artgen::drawWear },
        { "knobL", [] { return artgen::drawKnobStrip(60); } },
        { "knobS", [] { return artgen::drawKnobStrip(40); } },
        { "fader_v", [] { return artgen::drawFaderCap(false); } },
        { "fader_h", [] { return artgen::drawFaderCap(true); } },
        { "key_up", [] { return artgen::drawKey(52, 34, false); } },
        { "key_down", [] { return artgen::drawKey(52, 34, true); } },
        { "key_lens", [] { return artgen::drawLens(24, 15); } },
        { "step_up", [] { return artgen::drawKey(56, 52, false); } },
        { "step_down", [] { return artgen::drawKey(56, 52, true); } },
        { "step_lens", [] { return artgen::drawLens(26, 15); } },
        { "led_on", [] { return artgen::drawLed(true); } },
        { "led_off", [] { return artgen::drawLed(false); } },
        { "toggle_0", [] { return artgen::drawToggle(0); } },
        { "toggle_1", [] { return artgen::drawToggle(1); } },
        { "toggle_2", [] { return artgen::drawToggle(2); } },
    };
    // The first failure ends the run and leaves the files already written in place. A folder that
    // could not be created shows up here, as a failure on face.png.
    for (const auto& [name, draw] : assets)
        if (! writePng(folder, name, draw()))
        {
            std::cerr << "could not write " << name << ".png\n";
            return 1;
        }
    return 0;
}
