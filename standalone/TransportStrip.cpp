/*
 * Shows a transport's play state, position and tempo in a strip of widgets and passes clicks and
 * typed tempos back to it. An action changes the transport first and the widgets are then filled
 * from what it reports, so the strip keeps no tempo or play state of its own. A 20 Hz timer runs
 * refresh, which picks up changes made elsewhere. The transport is held by reference and must
 * outlive the strip.
 */
#include "standalone/TransportStrip.h"

#include "standalone/StripLayout.h"
#include "standalone/TransportText.h"

namespace tk::ui
{

namespace
{
const juce::Colour background { 0xff151515 };
const juce::Colour amber { 0xffffa53a };
const juce::Colour dimAmber { 0xff8a5a22 };
const juce::Colour warning { 0xffff6a4a };

/** How long a message about a typed tempo stays before the line shows the device's again. */
constexpr double tempoMessageMs = 6000.0;

juce::Rectangle<int> area(const strip::Box& box) { return { box.x, box.y, box.w, box.h }; }

juce::Font stripFont(float height, bool bold)
{
    return juce::Font(juce::Font::getDefaultMonospacedFontName(), height, bold ? juce::Font::bold : juce::Font::plain);
}
} // namespace

TransportStrip::TransportStrip(OwnTransport& transportToDrive)
    : transport(transportToDrive)
{
    setOpaque(true);

    // The key must not take the keyboard focus: the space bar belongs to the whole window.
    playButton.setWantsKeyboardFocus(false);
    playButton.setColour(juce::TextButton::buttonColourId, juce::Colour(0xff2a2a2a));
    playButton.setColour(juce::TextButton::buttonOnColourId, juce::Colour(0xff6b3f10));
    playButton.setColour(juce::TextButton::textColourOffId, amber);
    playButton.setColour(juce::TextButton::textColourOnId, amber);
    playButton.onClick = [this] { togglePlay(); };
    addAndMakeVisible(playButton);

    tempoField.setJustification(juce::Justification::centred);
    tempoField.setFont(stripFont(17.0f, true));
    tempoField.setColour(juce::TextEditor::backgroundColourId, juce::Colour(0xff0b0b0b));
    tempoField.setColour(juce::TextEditor::textColourId, amber);
    tempoField.setColour(juce::TextEditor::outlineColourId, dimAmber);
    tempoField.setColour(juce::TextEditor::focusedOutlineColourId, amber);
    tempoField.setTooltip("Tempo of the Standalone's own transport, 20 to 300 BPM");
    tempoField.onReturnKey = [this] {
        enterTempo(tempoField.getText());
        giveAwayKeyboardFocus();
    };
    // The tempo in force goes back into the field first, because losing the focus enters whatever
    // the field then holds.
    tempoField.onEscapeKey = [this] {
        tempoField.setText(tempoText(transport.getTempo()), false);
        giveAwayKeyboardFocus();
    };
    tempoField.onFocusLost = [this] { enterTempo(tempoField.getText()); };
    addAndMakeVisible(tempoField);

    for (auto* label : { &bpmLabel, &counter, &message })
    {
        label->setColour(juce::Label::textColourId, amber);
        label->setInterceptsMouseClicks(false, false);
        addAndMakeVisible(label);
    }
    bpmLabel.setText("BPM", juce::dontSendNotification);
    bpmLabel.setFont(stripFont(14.0f, false));
    counter.setFont(stripFont(19.0f, true));
    counter.setJustificationType(juce::Justification::centred);
    message.setFont(stripFont(14.0f, true));
    // Replaces the amber set in the loop above, so it must come after it.
    message.setColour(juce::Label::textColourId, warning);

    tempoField.setText(tempoText(transport.getTempo()), false);
    refresh();
    // A tick every 50 ms, which is also the length of a sixteenth at 300 BPM (60000 / 300 / 4).
    startTimerHz(20);
}

// The Timer base outlives the widgets, so the ticks end here, before refresh could reach a
// destroyed one.
TransportStrip::~TransportStrip() { stopTimer(); }

// After a click the selection waits for mouseUp, since the press itself places the caret and would
// undo it. Focus gained any other way selects at once.
void TransportStrip::TempoField::focusGained(FocusChangeType cause)
{
    juce::TextEditor::focusGained(cause);
    selectOnMouseUp = cause == focusChangedByMouseClick;
    if (! selectOnMouseUp)
        selectAll();
}

// A drag keeps the part it selected. Clearing the flag lets later clicks in the focused field
// place the caret.
void TransportStrip::TempoField::mouseUp(const juce::MouseEvent& e)
{
    juce::TextEditor::mouseUp(e);
    if (selectOnMouseUp && ! e.mouseWasDraggedSinceMouseDown())
        selectAll();
    selectOnMouseUp = false;
}

void TransportStrip::togglePlay()
{
    transport.togglePlaying();
    refresh();
}

// Typing 350 sets 300 and leaves 300 in the field; typing abc leaves the tempo alone and the field
// goes back to it.
void TransportStrip::enterTempo(const juce::String& typed)
{
    const auto entry = parseTempo(typed);
    if (entry.kind == TempoEntry::Kind::accepted || entry.kind == TempoEntry::Kind::clamped)
        transport.setTempo(entry.bpm);
    // An accepted entry carries an empty message and so clears an earlier one; empty input leaves
    // that one standing.
    if (entry.kind != TempoEntry::Kind::empty)
    {
        tempoProblem = entry.message;
        tempoProblemUntil = juce::Time::getMillisecondCounterHiRes() + tempoMessageMs;
    }
    tempoField.setText(tempoText(transport.getTempo()), false);
    showMessage();
}

void TransportStrip::setDeviceProblem(const juce::String& problem)
{
    deviceProblem = problem;
    showMessage();
}

// Needs no timer for the deadline: refresh calls this on each tick, and the first call past it
// brings the device's message back.
void TransportStrip::showMessage()
{
    const bool tempoFirst = tempoProblem.isNotEmpty() && juce::Time::getMillisecondCounterHiRes() < tempoProblemUntil;
    message.setText(tempoFirst ? tempoProblem : deviceProblem, juce::dontSendNotification);
}

void TransportStrip::timerCallback() { refresh(); }

void TransportStrip::refresh()
{
    const bool playing = transport.isPlaying();
    playButton.setButtonText(playing ? "STOP" : "PLAY");
    playButton.setToggleState(playing, juce::dontSendNotification);
    counter.setText(positionText(transport.getPosition()), juce::dontSendNotification);
    // While someone is typing, a tick must not overwrite the half-typed number.
    if (! tempoField.hasKeyboardFocus(true))
        tempoField.setText(tempoText(transport.getTempo()), false);
    showMessage();
}

void TransportStrip::paint(juce::Graphics& g)
{
    g.fillAll(background);
    g.setColour(dimAmber.withAlpha(0.5f));
    g.fillRect(0, getHeight() - 1, getWidth(), 1);
}

void TransportStrip::resized()
{
    playButton.setBounds(area(strip::playButton));
    tempoField.setBounds(area(strip::tempoField));
    bpmLabel.setBounds(area(strip::bpmLabel));
    counter.setBounds(area(strip::counter));
    // The message takes the width that is left, less a margin of 8 pixels, and 0 rather than a
    // negative width in a narrow window.
    message.setBounds(strip::message.x, strip::message.y, std::max(0, getWidth() - 8 - strip::message.x), strip::message.h);
}

} // namespace tk::ui
