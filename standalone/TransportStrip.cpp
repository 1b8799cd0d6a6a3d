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
    // A click on the strip beside its controls must not hand the focus to the tempo field (the
    // first control here that takes it): it ends a tempo edit instead (see mouseDown).
    setMouseClickGrabsKeyboardFocus(false);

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
    tempoField.onFocusGained = [this](FocusChangeType cause) { tempoFieldFocused(cause); };
    tempoField.onReturnKey = [this] {
        endTempoEdit(true);
        handFocusHome();
    };
    tempoField.onEscapeKey = [this] {
        endTempoEdit(false);
        handFocusHome();
    };
    // The focus went where the person put it, or to another window: it stays there. (Coming back
    // to this window brings it to the field again, which passes it on: see tempoFieldFocused.)
    tempoField.onFocusLost = [this] { endTempoEdit(true); };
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
    message.setColour(juce::Label::textColourId, warning);

    tempoField.setText(tempoText(transport.getTempo()), false);
    refresh();
    startTimerHz(20);
}

// The Timer base outlives the widgets, so the ticks end here, before refresh could reach a
// destroyed one.
TransportStrip::~TransportStrip() { stopTimer(); }

void TransportStrip::TempoField::focusGained(FocusChangeType cause)
{
    juce::TextEditor::focusGained(cause);
    selectOnMouseUp = cause == focusChangedByMouseClick;
    if (! selectOnMouseUp)
        selectAll();
    if (onFocusGained != nullptr)
        onFocusGained(cause);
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

void TransportStrip::tempoFieldFocused(FocusChangeType cause)
{
    // Typing starts where the person asks for it: a click into the field, or Tab. The framework
    // also hands the focus to the field by itself: back to it as the last focused control when
    // the window is active again (after a menu, a dialog or another program), or as the window's
    // first control that takes the focus. Then the field would take the space bar, so the focus
    // goes on to the panel.
    if (cause == focusChangedByMouseClick || cause == focusChangedByTabKey)
        typingTempo = true;
    else
        handFocusHome();
}

void TransportStrip::endTempoEdit(bool takeTyped)
{
    if (! typingTempo)
        return;
    typingTempo = false;
    if (takeTyped)
        enterTempo(tempoField.getText());
    else
        tempoField.setText(tempoText(transport.getTempo()), false);
}

void TransportStrip::handFocusHome()
{
    if (focusHome != nullptr && focusHome->isShowing() && focusHome->getWantsKeyboardFocus())
        focusHome->grabKeyboardFocus();
    if (tempoField.hasKeyboardFocus(false))
        tempoField.giveAwayKeyboardFocus();
}

void TransportStrip::mouseDown(const juce::MouseEvent&)
{
    // As a click anywhere else in the window does.
    if (tempoField.hasKeyboardFocus(false))
    {
        endTempoEdit(true);
        handFocusHome();
    }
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
