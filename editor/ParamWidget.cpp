#include "editor/Widgets.h"
#include "engine/ParamValues.h"

#include <cmath>

namespace tk::ui
{

ParamWidget::ParamWidget(const juce::String& k)
    : key(k)
{
}

ParamWidget::~ParamWidget()
{
    // A host must never see a gesture that began and did not end, even when the editor is closed
    // in the middle of a drag.
    endGestureIfOpen();
}

// A parameter with more than 16 steps reports 0 and counts as continuous, so getIndex gives 0 and
// setIndex does nothing.
int ParamWidget::getSteps() const
{
    if (param != nullptr)
    {
        const int n = param->getNumSteps();
        return n <= 16 ? n : 0;
    }
    return numSteps;
}

float ParamWidget::getValue() const
{
    float v = 0.0f;
    if (target != nullptr && target->hasValue != nullptr && target->hasValue(v))
        return std::isfinite(v) ? v : 0.0f;
    if (param == nullptr)
    {
        float g = 0.0f;
        return getter != nullptr && getter(g) && std::isfinite(g) ? g : 0.0f;
    }
    const float p = param->getValue(); // one atomic load: the host may be automating it
    return std::isfinite(p) ? p : 0.0f;
}

int ParamWidget::getIndex() const
{
    const int steps = getSteps();
    if (steps < 2)
        return 0;
    return tk::choiceIndex(getValue(), steps); // the engine's own reading of a step
}

void ParamWidget::setValue(float x)
{
    if (! std::isfinite(x))
        return;
    x = juce::jlimit(0.0f, 1.0f, x);
    if (target != nullptr && target->store != nullptr)
    {
        target->store(x);
        repaint();
        notify();
    }
    else if (param != nullptr)
    {
        // On the parameter's own grid; an unchanged value tells the host nothing, and outside a
        // drag a change is a gesture of its own.
        const float snapped = param->convertTo0to1(param->convertFrom0to1(x));
        if (param->getValue() != snapped)
        {
            if (! inGesture)
                param->beginChangeGesture();
            param->setValueNotifyingHost(snapped);
            if (! inGesture)
                param->endChangeGesture();
            repaint();
        }
        notify();
    }
    else if (setter != nullptr)
    {
        setter(x);
        repaint();
        notify();
    }
}

void ParamWidget::setIndex(int i)
{
    const int steps = getSteps();
    if (steps < 2)
        return;
    // Spreads the indices evenly over 0..1: with 4 steps, index 2 becomes 2 / 3, about 0.667.
    setValue((float) juce::jlimit(0, steps - 1, i) / (float) (steps - 1));
}

void ParamWidget::setParameter(juce::RangedAudioParameter* p)
{
    endGestureIfOpen();
    param = p;
    repaint();
}

void ParamWidget::setTarget(EditTarget* newTarget)
{
    if (target == newTarget)
        return;
    // Values typed into a lock or scene never belong to the parameter's open gesture.
    endGestureIfOpen();
    target = newTarget;
    repaint();
}

bool ParamWidget::targetHasValue() const
{
    float v = 0.0f;
    return target != nullptr && target->hasValue != nullptr && target->hasValue(v);
}

// Bit 0 means a target is set and bit 1 that it holds a value, giving 0, 1 or 3.
int ParamWidget::targetLook() const { return (target != nullptr ? 1 : 0) | (targetHasValue() ? 2 : 0); }

void ParamWidget::repaintIfLookChanged()
{
    const int now = look();
    if (now != lastLook)
    {
        lastLook = now;
        repaint();
    }
}

void ParamWidget::mouseEnter(const juce::MouseEvent&) { notify(); }

void ParamWidget::mouseExit(const juce::MouseEvent&)
{
    if (onLeave != nullptr)
        onLeave(*this);
}

void ParamWidget::mouseDoubleClick(const juce::MouseEvent&)
{
    if (target != nullptr && target->remove != nullptr)
    {
        target->remove();
        repaint();
        notify();
    }
    else if (param != nullptr)
    {
        // With the gesture closed, the reset reaches the host as a complete gesture of its own.
        endGestureIfOpen();
        setValue(param->getDefaultValue());
    }
}

void ParamWidget::beginGestureIfNeeded()
{
    if (! inEdit && onEditBegin != nullptr)
    {
        inEdit = true;
        onEditBegin();
    }
    if (target == nullptr && ! inGesture && param != nullptr)
    {
        param->beginChangeGesture();
        inGesture = true;
    }
}

void ParamWidget::endGestureIfOpen()
{
    if (inGesture)
    {
        inGesture = false;
        if (param != nullptr)
            param->endChangeGesture();
    }
    if (inEdit)
    {
        inEdit = false;
        if (onEditEnd != nullptr)
            onEditEnd();
    }
}

void ParamWidget::notify()
{
    if (onNotify != nullptr)
        onNotify(*this);
}

} // namespace tk::ui
