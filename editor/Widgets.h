#pragma once

// The panel's image-based parameter controls. A ParamWidget shows and edits one normalised value
// from one of three sources: a host parameter (read directly, edited with host change gestures),
// an edit target that stores the value in a step lock or a scene slot instead, or a getter/setter
// pair (the step editors). The widgets draw and forward gestures; what a value means is decided by
// whoever binds them.
//
// A widget never listens to its parameter: a listener hears every change a host makes on its
// audio thread, and anything it does there that reaches the message thread (a posted message)
// allocates, locks and writes to a socket on the audio thread. The panel's refresh tick compares
// each widget's look() instead, which reads the parameter's value, so host automation shows
// within one tick.
//
// Thread safety: message thread only.

#include <juce_audio_processors/juce_audio_processors.h>

#include <functional>

namespace tk::ui
{

/** Where a control stores its value instead of its parameter while locking steps or editing a
    scene. Owned by the panel's binding of the control. */
struct EditTarget
{
    std::function<bool(float&)> hasValue; // the stored value; false when the slot is empty
    std::function<void(float)> store;     // stores a value in 0..1
    std::function<void()> remove;         // empties the slot

    bool isSet() const noexcept { return hasValue != nullptr; }
    void clear()
    {
        hasValue = nullptr;
        store = nullptr;
        remove = nullptr;
    }
};

class ParamWidget : public juce::Component
{
public:
    explicit ParamWidget(const juce::String& key);
    ~ParamWidget() override;

    const juce::String key;
    std::function<void(ParamWidget&)> onNotify;
    std::function<void(ParamWidget&)> onLeave;
    // A press-and-drag of the control, whatever it writes: the panel makes it one edit gesture.
    std::function<void()> onEditBegin;
    std::function<void()> onEditEnd;
    int numSteps = 0;
    std::function<bool(float&)> getter;
    std::function<void(float)> setter;

    /** Discrete positions: the parameter's step count when 16 or fewer, else 0; without a
        parameter, numSteps. Two or more means stepped. */
    int getSteps() const;
    /** The target's value when it holds one, else the getter's (0 when none) for a parameterless
        widget, else the parameter's current value (0 when it is not a number). */
    float getValue() const;
    /** 0 for continuous widgets, else the value's nearest index. */
    int getIndex() const;

    void setValue(float x);
    void setIndex(int i);
    /** Rebinds the widget (nullptr = none); an open gesture is closed first. */
    void setParameter(juce::RangedAudioParameter* p);
    juce::RangedAudioParameter* getParameter() const noexcept { return param; }

    void setTarget(EditTarget* newTarget);
    EditTarget* getTarget() const noexcept { return target; }
    bool targetHasValue() const;

    /** True while a host change gesture is open. */
    bool isInGesture() const noexcept { return inGesture; }

    /** A summary of everything paint() shows (frame, thumb, lever, LED). No value a widget shows
        has a change callback (parameters, getters and edit targets alike), so the panel's timer
        compares this instead of repainting every widget on every tick. */
    virtual int look() const = 0;
    /** Repaints when look() differs from the last one this call saw. */
    void repaintIfLookChanged();

    void mouseEnter(const juce::MouseEvent&) override;
    void mouseExit(const juce::MouseEvent&) override;
    void mouseDoubleClick(const juce::MouseEvent&) override;

protected:
    /** Knobs and faders open a gesture on mouse down unless they store into a target. */
    void beginGestureIfNeeded();
    void endGestureIfOpen();
    void notify();

    /** The LED part of look(): whether the LED is drawn and whether it is lit. */
    int targetLook() const;

private:
    int lastLook = -1;
    juce::RangedAudioParameter* param = nullptr;
    EditTarget* target = nullptr;
    bool inGesture = false;
    bool inEdit = false;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(ParamWidget)
};

/** A rotary knob drawn from a film strip of 61 square frames. */
class FilmKnob final : public ParamWidget
{
public:
    FilmKnob(const juce::String& key, bool large);

    void paint(juce::Graphics& g) override;
    int look() const override;
    void mouseDown(const juce::MouseEvent& e) override;
    void mouseDrag(const juce::MouseEvent& e) override;
    void mouseUp(const juce::MouseEvent& e) override;
    void mouseWheelMove(const juce::MouseEvent& e, const juce::MouseWheelDetails& wheel) override;

    /** The strip frame (0..60) the knob shows now. */
    int currentFrame() const;
    /** Drawn dimmed: a step editor with nothing to edit. */
    bool isDimmed() const;

private:
    juce::Image strip, ledOn, ledOff;
    const int frameSize;
    float dragStartValue = 0.0f;
    int dragStartIndex = 0;
    float wheelAccumulator = 0.0f;
};

/** A vertical or horizontal fader with an image cap. */
class Fader final : public ParamWidget
{
public:
    Fader(const juce::String& key, bool horizontal, int travel);

    void paint(juce::Graphics& g) override;
    int look() const override;
    void mouseDown(const juce::MouseEvent& e) override;
    void mouseDrag(const juce::MouseEvent& e) override;
    void mouseUp(const juce::MouseEvent& e) override;

    float thumbPosition() const;

private:
    juce::Image cap, ledOn, ledOff;
    const bool horizontal;
    const int travel;
    float dragStartValue = 0.0f;
};

/** A two- or three-position lever; never opens a gesture (each click is one complete change). */
class Toggle final : public ParamWidget
{
public:
    Toggle(const juce::String& key, int positions);

    void paint(juce::Graphics& g) override;
    int look() const override;
    void mouseDown(const juce::MouseEvent& e) override;

    /** The image index 0..2 (0 = lever up) shown for the current index. */
    int imageIndex() const;

private:
    juce::Image images[3];
    const int positions;
};

/** A push key with an LED lens; it fires on press. */
class Key final : public juce::Component
{
public:
    explicit Key(const juce::String& name);

    const juce::String name;
    std::function<void()> onPress;
    std::function<void()> onHover;
    std::function<void()> onLeave;

    /** Lens brightness 0..1; repaints only on a change above 0.02 or on going dark. */
    void setLed(float level);
    float getLed() const noexcept { return led; }
    bool isPressed() const noexcept { return pressed; }

    void paint(juce::Graphics& g) override;
    void mouseDown(const juce::MouseEvent&) override;
    void mouseUp(const juce::MouseEvent&) override;
    void mouseEnter(const juce::MouseEvent&) override;
    void mouseExit(const juce::MouseEvent&) override;

private:
    juce::Image upImage, downImage, lensImage;
    bool pressed = false;
    float led = 0.0f;
};

} // namespace tk::ui
