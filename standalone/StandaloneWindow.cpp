#include "standalone/StandaloneWindow.h"

#include "editor/TarnhookEditor.h"
#include "plugin/TarnhookProcessor.h"
#include "standalone/StripLayout.h"
#include "standalone/TransportStrip.h"
#include "standalone/WavFileDevice.h"

#include <iostream>

#include <dlfcn.h>

namespace tk::ui
{

namespace
{
const juce::Identifier tempoKey { "transportTempo" };
const juce::String noDeviceText { "NO AUDIO DEVICE: CHOOSE ONE UNDER OPTIONS, AUDIO/MIDI SETTINGS" };

TarnhookProcessor* instrumentOf(juce::StandalonePluginHolder& holder)
{
    return dynamic_cast<TarnhookProcessor*>(holder.processor.get());
}

/** libjack tells the terminal why it could not reach a server each time the framework looks for
    one (three times at every start): noise where no server runs, so it is dropped. Once a JACK
    device is open, the framework takes libjack's messages itself. */
void quietenLibjack()
{
    void* libjack = dlopen("libjack.so.0", RTLD_LAZY); // the library the framework loads too; kept
    if (libjack == nullptr)
        return;
    using Handler = void (*)(const char*);
    using SetHandler = void (*)(Handler);
    for (const char* setter : { "jack_set_error_function", "jack_set_info_function" })
        if (auto set = reinterpret_cast<SetHandler>(dlsym(libjack, setter)))
            set([](const char*) {});
}

/** The device setup that joins the JACK server this app can reach (JACK_DEFAULT_SERVER names it,
    else the default one), in the form the device manager keeps a chosen setup in: the JACK device
    type and its default output (the server's own playback ports, where it has them). Empty when
    no server runs or libjack is not there. */
std::unique_ptr<juce::XmlElement> jackServerSetup()
{
    std::unique_ptr<juce::AudioIODeviceType> jack(juce::AudioIODeviceType::createAudioIODeviceType_JACK());
    if (jack == nullptr)
        return {};
    jack->scanForDevices(); // loads libjack and asks the server for its clients; never starts one
    const auto outputs = jack->getDeviceNames(false);
    if (outputs.isEmpty())
        return {};
    auto setup = std::make_unique<juce::XmlElement>("DEVICESETUP");
    setup->setAttribute("deviceType", jack->getTypeName());
    setup->setAttribute("audioOutputDeviceName", outputs[juce::jmax(0, jack->getDefaultDeviceIndex(false))]);
    return setup;
}
} // namespace

//==================================================================================================
/** The strip above the instrument's editor; it follows the editor's size (the panel's scale). */
class StandaloneWindow::Content final : public juce::Component, private juce::ComponentListener
{
public:
    explicit Content(TarnhookProcessor& p)
        : processor(p),
          strip(p.getOwnTransport()),
          editor(p.createEditorIfNeeded())
    {
        addAndMakeVisible(strip);
        if (editor != nullptr)
        {
            addAndMakeVisible(*editor);
            editor->addComponentListener(this);
            followEditor();
            // A tempo edit ends with the focus on the panel, where the keys are the panel's own
            // (undo, redo) and the space bar plays and stops.
            if (auto* instrumentEditor = dynamic_cast<TarnhookEditor*>(editor.get()))
                strip.setFocusHome(&instrumentEditor->getPanel());
        }
    }

    ~Content() override
    {
        if (editor != nullptr)
        {
            // The listener goes first, then the processor is told while the editor still exists,
            // and only then is the editor deleted.
            editor->removeComponentListener(this);
            processor.editorBeingDeleted(editor.get());
            editor.reset();
        }
    }

    TransportStrip& getStrip() noexcept { return strip; }

    void resized() override
    {
        // In strip::height the name before the :: is the namespace, not the member, as lookup
        // there considers only namespaces and types.
        strip.setBounds(0, 0, getWidth(), strip::height);
        if (editor != nullptr)
            editor->setTopLeftPosition(0, strip::height);
    }

private:
    void componentMovedOrResized(juce::Component&, bool, bool wasResized) override
    {
        // Moves are ignored: resized() itself moves the editor, and only a new size matters here.
        if (wasResized)
            followEditor();
    }

    // With the strip 40 pixels high, a 1000 by 600 editor gives a content of 1000 by 640.
    void followEditor() { setSize(editor->getWidth(), strip::height + editor->getHeight()); }

    TarnhookProcessor& processor;
    TransportStrip strip;
    std::unique_ptr<juce::AudioProcessorEditor> editor;
};

//==================================================================================================
namespace
{
/** The space bar plays and stops wherever the focus is in the window, unless a control that takes
    typing (the tempo field) has it and uses the key itself. */
class SpaceBar final : public juce::KeyListener
{
public:
    explicit SpaceBar(std::function<void()> toggleToUse)
        : toggle(std::move(toggleToUse))
    {
    }

    bool keyPressed(const juce::KeyPress& key, juce::Component*) override
    {
        // Modifiers are part of the comparison, so space with Ctrl held is passed on.
        if (key != juce::KeyPress(juce::KeyPress::spaceKey))
            return false;
        toggle();
        return true;
    }

private:
    std::function<void()> toggle;
};
} // namespace

StandaloneWindow::StandaloneWindow(juce::PropertySet& settingsToUse, std::unique_ptr<juce::AudioIODeviceType> deviceType)
    : juce::DocumentWindow("Tarnhook", juce::Colour(0xff151515),
                           juce::DocumentWindow::minimiseButton | juce::DocumentWindow::closeButton),
      settings(settingsToUse)
{
    setTitleBarButtonsRequired(juce::DocumentWindow::minimiseButton | juce::DocumentWindow::closeButton, false);
    juce::Component::addAndMakeVisible(optionsButton);
    optionsButton.setTriggeredOnMouseDown(true);
    // Like the play key, it leaves the keyboard to the panel and the space bar (Return on a
    // focused button would open the menu again).
    optionsButton.setWantsKeyboardFocus(false);
    optionsButton.onClick = [this] { showOptions(); };

    playsIntoFile = deviceType != nullptr;
    keptAudioSetup = settings.getValue("audioSetup");

    // Until a device is chosen under Options, the app joins a JACK server where one runs (on a
    // Linux music machine the other programs are there) and takes the framework's first device
    // type with devices (ALSA) where none does. The JACK setup is handed to the holder as if it
    // had been chosen, since the framework tries its types in a fixed order with ALSA first.
    quietenLibjack();
    bool joinsJack = false;
    if (! playsIntoFile && settings.getXmlValue("audioSetup") == nullptr)
        if (const auto jack = jackServerSetup())
        {
            settings.setValue("audioSetup", jack.get());
            joinsJack = true;
        }

    // Opens the devices kept in the settings and restores the kept session.
    holder = std::make_unique<juce::StandalonePluginHolder>(&settings, false);
    if (joinsJack)
    {
        autoPickedSetup = holder->deviceManager.createStateXml();
        settings.setValue("audioSetup", keptAudioSetup);
    }

    if (deviceType != nullptr)
    {
        auto& devices = holder->deviceManager;
        const auto name = static_cast<WavFileDeviceType&>(*deviceType).deviceName();
        devices.addAudioDeviceType(std::move(deviceType));
        devices.setCurrentAudioDeviceType(WavFileDeviceType::typeName, true);
        auto setup = devices.getAudioDeviceSetup();
        setup.outputDeviceName = name;
        setup.inputDeviceName = {};
        setup.sampleRate = 48000.0;
        setup.bufferSize = 512;
        setup.useDefaultOutputChannels = true;
        setup.useDefaultInputChannels = false;
        const auto error = devices.setAudioDeviceSetup(setup, true);
        if (error.isNotEmpty())
            std::cerr << "Tarnhook: the WAV file device did not open: " << error << "\n";
    }

    if (auto* instrument = instrumentOf(*holder))
        instrument->getOwnTransport().setTempo(settings.getDoubleValue(tempoKey.toString(), OwnTransport::defaultTempo));

    spaceBar = std::make_unique<SpaceBar>([this] {
        if (auto* content = dynamic_cast<Content*>(getContentComponent()))
            content->getStrip().togglePlay();
    });
    addKeyListener(spaceBar.get());

    rebuildContent();
    holder->deviceManager.addChangeListener(this);
    changeListenerCallback(nullptr);

    // Where it was last time, kept on the screen; else in the middle of the main display.
    const auto& displays = juce::Desktop::getInstance().getDisplays();
    const int x = settings.getIntValue("windowX", -100000), y = settings.getIntValue("windowY", -100000);
    if (x != -100000 && y != -100000)
    {
        const auto limits = displays.getDisplayForRect({ x, y, getWidth(), getHeight() })->userArea;
        setTopLeftPosition(juce::jlimit(limits.getX(), juce::jmax(limits.getX(), limits.getRight() - getWidth()), x),
                           juce::jlimit(limits.getY(), juce::jmax(limits.getY(), limits.getBottom() - getHeight()), y));
    }
    else if (const auto* main = displays.getPrimaryDisplay())
    {
        setCentrePosition(main->userArea.getCentre());
    }
}

StandaloneWindow::~StandaloneWindow()
{
    settings.setValue("windowX", getX());
    settings.setValue("windowY", getY());
    holder->deviceManager.removeChangeListener(this);
    removeKeyListener(spaceBar.get());
    holder->stopPlaying();
    clearContentComponent();
    holder.reset(); // keeps its device setup in the settings on the way out

    // A device the app picked by itself is not the person's choice: unless one was made under
    // Options meanwhile, the next start picks again (ALSA where the JACK server is gone).
    if (autoPickedSetup != nullptr)
        if (const auto saved = settings.getXmlValue("audioSetup");
            saved != nullptr && saved->isEquivalentTo(autoPickedSetup.get(), false))
            settings.setValue("audioSetup", keptAudioSetup);

    // The WAV file device is for this run only: the next start opens the device kept before.
    if (playsIntoFile)
    {
        if (keptAudioSetup.isEmpty())
            settings.removeValue("audioSetup");
        else
            settings.setValue("audioSetup", keptAudioSetup);
    }
}

void StandaloneWindow::saveSession()
{
    holder->savePluginState();
    if (auto* instrument = instrumentOf(*holder))
        settings.setValue(tempoKey.toString(), instrument->getOwnTransport().getTempo());
}

void StandaloneWindow::closeButtonPressed()
{
    saveSession();
    juce::JUCEApplicationBase::quit();
}

void StandaloneWindow::resized()
{
    juce::DocumentWindow::resized();
    // From 6 pixels below the top to 2 above the title bar's bottom: a 26 pixel bar gives a button
    // 18 high.
    optionsButton.setBounds(8, 6, 60, getTitleBarHeight() - 8);
}

juce::String StandaloneWindow::deviceProblem() const
{
    return holder->deviceManager.getCurrentAudioDevice() == nullptr ? noDeviceText : juce::String();
}

void StandaloneWindow::changeListenerCallback(juce::ChangeBroadcaster*)
{
    const auto problem = deviceProblem();
    if (auto* content = dynamic_cast<Content*>(getContentComponent()))
        content->getStrip().setDeviceProblem(problem);
    // Said once where the app was started from too: a window on a machine without sound may be
    // all someone sees of it.
    if (problem.isNotEmpty() && ! toldNoDevice)
        std::cerr << "Tarnhook: no audio device is open; the app plays nothing until one is chosen under Options, "
                     "Audio/MIDI Settings.\n";
    // Cleared once a device opens, so losing it later is reported again.
    toldNoDevice = problem.isNotEmpty();
}

void StandaloneWindow::rebuildContent()
{
    auto* instrument = instrumentOf(*holder);
    if (instrument == nullptr)
        return;
    // Both callers arrive with no content in place. createEditorIfNeeded hands back an editor the
    // processor still has, so an old and a new Content would own the same one.
    setContentOwned(new Content(*instrument), true);
    changeListenerCallback(nullptr);
}

void StandaloneWindow::showOptions()
{
    juce::PopupMenu menu;
    menu.addItem("Audio/MIDI Settings...", [this] { holder->showAudioSettingsDialog(); });
    menu.addSeparator();
    menu.addItem("Save current state...", [this] { holder->askUserToSaveState(); });
    menu.addItem("Load a saved state...", [this] { holder->askUserToLoadState(); });
    menu.addSeparator();
    menu.addItem("Reset to default state", [this] { resetToDefaultState(); });
    menu.showMenuAsync(juce::PopupMenu::Options().withTargetComponent(&optionsButton));
}

void StandaloneWindow::resetToDefaultState()
{
    // A new instrument, as at a first start: the strip and the editor are made again for it.
    holder->stopPlaying();
    clearContentComponent();
    holder->deletePlugin();
    // The holder keeps the instrument's state under this key; left there, it could bring the old
    // session back at a later start.
    settings.removeValue("filterState");
    holder->createPlugin();
    rebuildContent();
    holder->startPlaying();
}

} // namespace tk::ui
