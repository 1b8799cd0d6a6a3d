// The Standalone app: one window with the instrument, its transport strip and the framework's
// audio and MIDI settings. The session (the instrument's state, samples included, and the tempo)
// is kept in ~/.config/Tarnhook.settings and comes back at the next start.
//
// Command line: --audio-to-wav FILE plays into a WAV file in real time instead of a sound card.

#include "standalone/StandaloneWindow.h"
#include "standalone/WavFileDevice.h"

#include <iostream>

namespace tk::ui
{

class StandaloneApp final : public juce::JUCEApplication
{
public:
    StandaloneApp()
    {
        // Where and how the framework's own standalone app keeps its settings, so that a session
        // kept by an earlier version of the app is found.
        juce::PropertiesFile::Options options;
        options.applicationName = getApplicationName();
        options.filenameSuffix = ".settings";
        options.osxLibrarySubFolder = "Application Support";
        options.folderName = "~/.config";
        properties.setStorageParameters(options);
    }

    const juce::String getApplicationName() override { return "Tarnhook"; }
    const juce::String getApplicationVersion() override { return JucePlugin_VersionString; }
    bool moreThanOneInstanceAllowed() override { return true; }
    void anotherInstanceStarted(const juce::String&) override {}

    void initialise(const juce::String& commandLine) override
    {
        std::unique_ptr<juce::AudioIODeviceType> fileDevice;
        const auto arguments = juce::StringArray::fromTokens(commandLine, true);
        for (int i = 0; i < arguments.size(); ++i)
        {
            if (arguments[i] != "--audio-to-wav")
                continue;
            const auto path = arguments[i + 1].unquoted();
            if (path.isEmpty())
            {
                std::cerr << "Tarnhook: --audio-to-wav needs a file name\n";
                setApplicationReturnValue(2);
                quit();
                return;
            }
            fileDevice = std::make_unique<WavFileDeviceType>(juce::File::getCurrentWorkingDirectory().getChildFile(path));
            ++i;
        }

        window = std::make_unique<StandaloneWindow>(*properties.getUserSettings(), std::move(fileDevice));
        window->setVisible(true);
    }

    void shutdown() override
    {
        // Every way out keeps the session: the close button, the desktop's quit, an interrupt.
        if (window != nullptr)
            window->saveSession();
        window.reset();
        properties.saveIfNeeded();
    }

    void systemRequestedQuit() override
    {
        if (window != nullptr)
            window->saveSession();
        // A dialog still open (settings, a file chooser) is closed first; then the app ends.
        if (juce::ModalComponentManager::getInstance()->cancelAllModalComponents())
        {
            juce::Timer::callAfterDelay(100, [] {
                if (auto* app = juce::JUCEApplicationBase::getInstance())
                    app->systemRequestedQuit();
            });
            return;
        }
        quit();
    }

private:
    juce::ApplicationProperties properties;
    std::unique_ptr<StandaloneWindow> window;
};

} // namespace tk::ui

juce::JUCEApplicationBase* juce_CreateApplication();
juce::JUCEApplicationBase* juce_CreateApplication() { return new tk::ui::StandaloneApp(); }
