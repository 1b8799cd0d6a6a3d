#pragma once

// The Standalone app's transport strip, outside the panel: PLAY/STOP, the tempo (typed, 20 to 300
// BPM), a bar.beat.sixteenth counter and a line for what the person must know (no audio device, a
// tempo that could not be taken).
//
// Message thread only. It drives the processor's own transport through its atomic requests and
// reads the position the audio thread publishes; it never waits for the audio thread.

#include "plugin/OwnTransport.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>

namespace tk::ui
{

class TransportStrip final : public juce::Component, private juce::Timer
{
public:
    explicit TransportStrip(OwnTransport& transportToDrive);
    ~TransportStrip() override;

    /** Play from the top or stop: the PLAY key, and the space bar anywhere in the window. */
    void togglePlay();

    /** Takes a typed tempo as the field does on Return: a number within range is used, one out of
        range is moved to its nearest end and said so, anything else is refused and said so; the
        field then shows the tempo in force. */
    void enterTempo(const juce::String& typed);

    /** What keeps the app from being heard ("NO AUDIO DEVICE ..."), or empty when it can be. */
    void setDeviceProblem(const juce::String& problem);

    /** Where the keyboard focus goes when a tempo edit ends (the panel), so that the space bar plays
        and stops again; without one the focus is given away and the keys go to the window. */
    void setFocusHome(juce::Component* home) { focusHome = home; }

    // What the strip shows now (for the window's tests).
    juce::String getMessage() const { return message.getText(); }
    juce::String getCounterText() const { return counter.getText(); }
    juce::String getTempoText() const { return tempoField.getText(); }
    juce::String getPlayText() const { return playButton.getButtonText(); }

    void paint(juce::Graphics& g) override;
    void resized() override;
    void mouseDown(const juce::MouseEvent& e) override;

private:
    void timerCallback() override;
    void refresh();
    void showMessage();
    void tempoFieldFocused(FocusChangeType cause);
    /** Ends a tempo edit once, however it ends: with the typed text taken (Return, the focus
        gone elsewhere) or left (Escape). */
    void endTempoEdit(bool takeTyped);
    void handFocusHome();

    /** A click into the tempo selects the whole of it, so that what is typed replaces it. */
    struct TempoField final : juce::TextEditor
    {
        void focusGained(FocusChangeType cause) override;
        void mouseUp(const juce::MouseEvent& e) override;
        std::function<void(FocusChangeType)> onFocusGained;
        bool selectOnMouseUp = false;
    };

    OwnTransport& transport;
    juce::TextButton playButton;
    TempoField tempoField;
    juce::Label bpmLabel, counter, message;
    juce::String deviceProblem, tempoProblem;
    double tempoProblemUntil = 0.0; // a tempo message gives way to the device's after a while
    bool typingTempo = false;       // from a click into the tempo field (or Tab) to the edit's end
    juce::Component::SafePointer<juce::Component> focusHome;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(TransportStrip)
};

} // namespace tk::ui
