#pragma once

// The Standalone app's window: the framework's standalone plumbing (audio and MIDI devices, the
// saved session, the settings dialog) around the instrument, with the transport strip between the
// title bar and the panel. The panel itself is the plug-in's editor, unchanged.
//
// Message thread only.

#include <juce_audio_devices/juce_audio_devices.h>
#include <juce_audio_utils/juce_audio_utils.h>
#include <juce_gui_extra/juce_gui_extra.h>

#include <juce_audio_plugin_client/Standalone/juce_StandaloneFilterWindow.h>

#include <memory>

namespace tk::ui
{

class StandaloneWindow final : public juce::DocumentWindow, private juce::ChangeListener
{
public:
    /** Opens the instrument with the session kept in `settings` (its state, samples included, and
        the transport's tempo) and the audio device kept there; until one is chosen, the JACK
        server's playback where a server runs, else the framework's default device. With a
        `deviceType` (the WAV file device) that device plays instead, and the kept device stays as
        it was. */
    StandaloneWindow(juce::PropertySet& settings, std::unique_ptr<juce::AudioIODeviceType> deviceType);
    ~StandaloneWindow() override;

    /** Keeps the session for the next start: the instrument's state and the tempo. */
    void saveSession();

    void closeButtonPressed() override;
    void resized() override;

    /** "NO AUDIO DEVICE ..." while no device plays, else empty. */
    juce::String deviceProblem() const;

private:
    class Content;

    void changeListenerCallback(juce::ChangeBroadcaster*) override;
    void showOptions();
    void rebuildContent();
    void resetToDefaultState();

    juce::PropertySet& settings;
    std::unique_ptr<juce::StandalonePluginHolder> holder;
    juce::TextButton optionsButton { "Options" };
    juce::String keptAudioSetup;                       // the device setup to keep while the WAV file device plays
    std::unique_ptr<juce::XmlElement> autoPickedSetup; // the JACK server's, when the app joined it by itself
    bool playsIntoFile = false;
    bool toldNoDevice = false;
    std::unique_ptr<juce::KeyListener> spaceBar;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(StandaloneWindow)
};

} // namespace tk::ui
