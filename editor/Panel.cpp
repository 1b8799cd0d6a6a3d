#include "editor/Panel.h"

#include "editor/Assets.h"
#include "editor/HelpTexts.h"
#include "editor/Layout.h"
#include "editor/Overlay.h"
#include "engine/ValueText.h"
#include "patterns/Pattern.h"
#include "plugin/TarnhookProcessor.h"

#include <bitset>

namespace tk::ui
{

namespace
{
juce::Rectangle<int> toJuce(const layout::Rect& r) { return { r.x, r.y, r.w, r.h }; }

juce::String keyTitle(const layout::KeyRow& row) { return keyHelpTitle(row.key, utf8(layout::printedKeyLabel(row))); }
} // namespace

Panel::Panel(TarnhookProcessor* p)
    : processor(p),
      screen(p),
      presetWindow(layout::presetDisplay.cols, layout::presetDisplay.rows),
      helpWindow(layout::helpDisplay.cols, layout::helpDisplay.rows),
      shapeWindow(layout::shapeDisplay.cols, layout::shapeDisplay.rows),
      destWindow(layout::destDisplay.cols, layout::destDisplay.rows),
      stepGrid(p)
{
    editState.processor = processor;
    editState.editMode = &editMode;
    editState.selectedSteps = &selectedSteps;
    editState.onStepsEdited = [this] { stepGrid.repaint(); };

    screen.getTrack = [this] { return selectedTrack(*processor); };
    screen.getStatusText = [this] { return statusText(); };
    screen.onSliceClicked = [this](int slice) { sliceClicked(slice); };
    screen.onHover = [this] { showHelp("screen", "DISPLAY", {}); };
    faceImage = loadImage("face");
    wearImage = loadImage("wear");
    setSize(layout::panelWidth, layout::panelHeight);
    setOpaque(true);

    screen.setInterceptsMouseClicks(true, false);
    screen.setBounds(toJuce(layout::screenDisplay.bounds));
    addAndMakeVisible(screen);

    presetWindow.setBounds(toJuce(layout::presetDisplay.bounds));
    presetWindow.setInterceptsMouseClicks(true, false);
    presetWindow.onClick = [this] { openPresetMenu(); };
    addAndMakeVisible(presetWindow);
    helpWindow.setBounds(toJuce(layout::helpDisplay.bounds));
    addAndMakeVisible(helpWindow);
    for (auto* w : { &shapeWindow, &destWindow })
    {
        w->setInterceptsMouseClicks(true, false);
        addAndMakeVisible(*w);
    }
    shapeWindow.setBounds(toJuce(layout::shapeDisplay.bounds));
    destWindow.setBounds(toJuce(layout::destDisplay.bounds));
    shapeWindow.onClick = [this] { openChoiceMenu(TrackParam::lfoShape); };
    destWindow.onClick = [this] { openChoiceMenu(TrackParam::lfoDest); };

    buildRows();
    stepGrid.setBounds(toJuce(layout::stepGridDisplay.bounds));
    stepGrid.isSelected = [this](int r, int s) {
        return editMode == lockMode && r == selectedTrack(*processor) && selectedSteps.count(s) > 0;
    };
    // A press and the drag that follows it are one edit: one undo level, one notice to the host.
    stepGrid.onPress = [this](int r, int s, const juce::MouseEvent& e) {
        if (! inGridGesture)
        {
            processor->beginEditGesture();
            inGridGesture = true;
        }
        pressStep(r, s, e.mods.isRightButtonDown(), e.mods.isShiftDown());
    };
    stepGrid.onRelease = [this] { endGridGesture(); };
    stepGrid.onDrag = [this](int r, int s) {
        if (editMode != lockMode)
            setStep(r, s, paintValue);
    };
    stepGrid.onHover = [this] { showHelp("steps", "STEPS", {}); };
    addAndMakeVisible(stepGrid);

    buildWidgets();
    buildKeys();
    bindWidgets();
    overlayImage = buildOverlay(wearImage);
    showHelp({}, "TARNHOOK", {});
    refresh(true);
    setWantsKeyboardFocus(true);
    startTimer(33);
}

bool Panel::keyPressed(const juce::KeyPress& key)
{
    const auto mods = key.getModifiers();
    if (! mods.isCommandDown() || mods.isAltDown())
        return false;
    const int code = juce::CharacterFunctions::toLowerCase((juce::juce_wchar) key.getKeyCode());
    const bool redo = (code == 'z' && mods.isShiftDown()) || (code == 'y' && ! mods.isShiftDown());
    const bool undo = code == 'z' && ! mods.isShiftDown();
    if (! undo && ! redo)
        return false;
    if (undo ? processor->undo() : processor->redo())
        showMessage(undo ? "UNDO" : "REDO");
    else
        showMessage(undo ? "NOTHING TO UNDO" : "NOTHING TO REDO");
    refresh(true);
    return true;
}

Panel::~Panel()
{
    stopTimer();
    endGridGesture();
    // A menu or the save dialog left open must not outlive the panel whose state it would change.
    juce::PopupMenu::dismissAllActiveMenus();
    if (saveDialog != nullptr)
        delete saveDialog.getComponent();
    fileChooser.reset();
}

void Panel::buildRows()
{
    for (int t = 0; t < 3; ++t)
    {
        auto row = std::make_unique<RowHeader>(processor, t);
        row->setBounds(toJuce(layout::rowHeaderBounds(t)));
        row->onClick = [this](int track) { selectTrack(track); };
        row->onRightClick = [this](int track) {
            selectTrack(track);
            openTrackMenu(track);
        };
        row->onHover = [this] { showHelp("row", "TRACK", {}); };
        addAndMakeVisible(*row);
        rowHeaders[(size_t) t] = std::move(row);
    }
}

void Panel::buildWidgets()
{
    widgets.reserve(layout::controls.size());
    bindings.reserve(layout::controls.size()); // targets are pointed at; never reallocate
    for (const auto& row : layout::controls)
    {
        std::unique_ptr<ParamWidget> w;
        const juce::String key(row.key);
        switch (row.kind)
        {
            case layout::Kind::SmallKnob: w = std::make_unique<FilmKnob>(key, false); break;
            case layout::Kind::LargeKnob: w = std::make_unique<FilmKnob>(key, true); break;
            case layout::Kind::Toggle2: w = std::make_unique<Toggle>(key, 2); break;
            case layout::Kind::Toggle3: w = std::make_unique<Toggle>(key, 3); break;
            case layout::Kind::VFader: w = std::make_unique<Fader>(key, false, row.travel); break;
            case layout::Kind::HFader: w = std::make_unique<Fader>(key, true, row.travel); break;
        }
        w->setBounds(toJuce(layout::controlBounds(row)));
        w->onNotify = [this](ParamWidget& widget) { widgetHovered(widget); };
        w->onEditBegin = [p = processor] { p->beginEditGesture(); };
        w->onEditEnd = [p = processor] { p->endEditGesture(); };
        bindings.push_back(makeBinding(*w, row));
        installStepEditor(*w, editState);
        addAndMakeVisible(*w);
        widgets.push_back(std::move(w));
    }
}

void Panel::buildKeys()
{
    keyButtons.reserve(layout::keys.size());
    for (const auto& row : layout::keys)
    {
        auto key = std::make_unique<Key>(row.key);
        key->setBounds(toJuce(layout::keyBounds(row)));
        const auto title = keyTitle(row);
        const juce::String name(row.key);
        key->onHover = [this, name, title] { showHelp(name, title, {}); };
        key->onPress = [this, name] { runCommand(name); };
        addAndMakeVisible(*key);
        keyButtons.push_back(std::move(key));
    }
}

void Panel::paint(juce::Graphics& g)
{
    // The face and the printed overlay are resampled once per device scale into one picture of the
    // window's own pixels; every later paint copies it 1:1.
    const float scale = g.getInternalContext().getPhysicalPixelScaleFactor();
    const int w = juce::jlimit(1, 8 * layout::panelWidth, juce::roundToInt((float) layout::panelWidth * scale));
    const int h = juce::jlimit(1, 8 * layout::panelHeight, juce::roundToInt((float) layout::panelHeight * scale));
    if (! background.isValid() || background.getWidth() != w || background.getHeight() != h)
    {
        background = juce::Image(juce::Image::RGB, w, h, false);
        juce::Graphics bg(background);
        bg.addTransform(
            juce::AffineTransform::scale((float) w / (float) layout::panelWidth, (float) h / (float) layout::panelHeight));
        bg.setImageResamplingQuality(juce::Graphics::highResamplingQuality);
        const juce::Rectangle<float> all(0.0f, 0.0f, (float) layout::panelWidth, (float) layout::panelHeight);
        bg.fillAll(juce::Colour(0xFF1A1A19));
        if (faceImage.isValid())
            bg.drawImage(faceImage, all);
        if (overlayImage.isValid())
            bg.drawImage(overlayImage, all);
    }
    g.setImageResamplingQuality(juce::Graphics::lowResamplingQuality);
    g.drawImageTransformed(
        background,
        juce::AffineTransform::scale((float) layout::panelWidth / (float) w, (float) layout::panelHeight / (float) h));
}

void Panel::timerCallback() { refresh(false); }

void Panel::refresh(bool force)
{
    const int version = processor->stateVersion.load();
    const int track = selectedTrack(*processor);
    if (version != seenStateVersion || track != boundTrack)
    {
        seenStateVersion = version;
        selectedSteps.clear();
        if (editMode == lockMode)
            editMode = normalMode;
        bindWidgets();
        force = true;
    }

    ++tickCount;
    stepGrid.blink = ((tickCount >> 3) & 1) == 0;
    updateLeds();

    for (int t = 0; t < 3; ++t)
        rowHeaders[(size_t) t]->refresh(t == track);

    screen.highlightSlice = -1;
    if (editMode == lockMode && ! selectedSteps.empty())
    {
        const int slice = processor->getPattern().step(track, *selectedSteps.begin()).slice.load();
        screen.highlightSlice = slice % juce::jmax(1, sliceCount(*processor, track));
    }
    screen.refresh();
    updateWindows();
    updateGrid(force);

    for (auto& w : widgets)
    {
        if (force)
            w->repaint();
        w->repaintIfLookChanged();
    }
}

void Panel::updateGrid(bool force)
{
    const bool blinkPhaseZero = ((tickCount >> 3) & 1) == 0;
    const int hash = tk::ui::gridHash(stepGrid.hashInputs((int) selectedSteps.size(), editMode, blinkPhaseZero));
    if (force || hash != gridHash)
    {
        gridHash = hash;
        stepGrid.repaintChangedKeys(force);
    }
}

void Panel::updateWindows()
{
    presetWindow.setLines({ presetWindowText(processor->presetIndex.load(), processor->getPresetName()) }, true);
    const int t = selectedTrack(*processor);
    const bool synced = decodeBool(processor->trackParameter(t, TrackParam::lfoSync).getValue());
    shapeWindow.setLines(
        { trackValueText(TrackParam::lfoShape, processor->trackParameter(t, TrackParam::lfoShape).getValue(), synced) }, true);
    destWindow.setLines(
        { trackValueText(TrackParam::lfoDest, processor->trackParameter(t, TrackParam::lfoDest).getValue(), synced) }, true);
}

void Panel::bindWidgets()
{
    for (auto& b : bindings)
    {
        b.widget->setParameter(resolveParameter(b, *processor));
        b.widget->repaint();
    }
    boundTrack = selectedTrack(*processor);
    bindEditTargets();
}

void Panel::bindEditTargets()
{
    for (auto& b : bindings)
        bindEditTarget(b, editState);
}

void Panel::setEditMode(int mode)
{
    editMode = juce::jlimit((int) normalMode, (int) sceneBMode, mode);
    bindEditTargets();
}

void Panel::setSelectedSteps(const std::set<int>& steps)
{
    selectedSteps.clear();
    for (const int s : steps)
        if (s >= 0 && s < numSteps)
            selectedSteps.insert(s);
    bindEditTargets();
}

void Panel::selectTrack(int t)
{
    t = juce::jlimit(0, 2, t);
    if (t != selectedTrack(*processor))
    {
        selectedSteps.clear();
        processor->selTrack.store(t);
    }
    bindWidgets();
    refresh(true);
}

void Panel::endGridGesture()
{
    if (inGridGesture)
    {
        inGridGesture = false;
        processor->endEditGesture();
    }
}

void Panel::setStep(int track, int step, bool on)
{
    processor->setStepOn(track, step, on);
    stepGrid.repaint();
}

void Panel::pressStep(int row, int step, bool rightButton, bool shift)
{
    if (row != selectedTrack(*processor))
        selectTrack(row);
    auto& record = processor->getPattern().step(row, step);
    const auto outcome = decideStepPress(editMode, selectedSteps, step, record.on.load(), rightButton, shift);
    if (! outcome.selects)
    {
        paintValue = outcome.paintValue;
        setStep(row, step, paintValue);
        return;
    }
    editMode = outcome.editMode;
    selectedSteps = outcome.selection;
    processor->switchStepOnKeepingFields(row, step); // a step selected for locking keeps its fields
    bindEditTargets();
    refresh(true);
}

ParamWidget* Panel::findWidget(const juce::String& key) const
{
    for (const auto& w : widgets)
        if (w->key == key)
            return w.get();
    return nullptr;
}

Key* Panel::findKey(const juce::String& name) const
{
    for (const auto& k : keyButtons)
        if (k->name == name)
            return k.get();
    return nullptr;
}

const Binding* Panel::bindingOf(const ParamWidget& widget) const
{
    for (const auto& b : bindings)
        if (b.widget == &widget)
            return &b;
    return nullptr;
}

//==================================================================================================
// Texts

void Panel::showMessage(const juce::String& text) { screen.showMessage(text); }

void Panel::showHelp(const juce::String& key, const juce::String& title, const juce::String& value)
{
    const juce::String help = key.isEmpty() ? defaultHelpText() : helpText(key);
    helpWindow.setLines(helpLines(title, value, help, helpWindow.cols), false);
}

StatusInputs Panel::gatherStatus() const
{
    StatusInputs in;
    const int t = selectedTrack(*processor);
    in.editMode = editMode;
    in.sliceCount = sliceCount(*processor, t);
    if (editMode == lockMode && ! selectedSteps.empty())
    {
        const auto& step = processor->getPattern().step(t, *selectedSteps.begin());
        in.selectedCount = (int) selectedSteps.size();
        in.lowestStep = *selectedSteps.begin();
        in.lowestStepLocks =
            (int) std::bitset<numLockSlots>((unsigned long) (step.lockMask.load() & ((1 << numLockSlots) - 1))).count();
        in.lowestStepSlice = step.slice.load();
    }
    else if (editMode == sceneAMode || editMode == sceneBMode)
    {
        const int scene = editMode == sceneAMode ? 0 : 1;
        for (int k = 0; k < numSceneSlots; ++k)
            if (! std::isnan(processor->getScenes().sceneValue(scene, k)))
                ++in.sceneValues;
    }
    in.playing = processor->hostPlaying.load();
    in.tempo = processor->hostTempo.load();
    in.lastSlice = processor->getEngine().display(t).lastSlice.load(std::memory_order_relaxed);
    return in;
}

juce::String Panel::statusText() const { return tk::ui::statusText(gatherStatus()); }

juce::String Panel::widgetValueText(const ParamWidget& widget) const
{
    const auto* b = bindingOf(widget);
    if (b == nullptr)
        return {};
    const float v = widget.getValue();
    if (b->globalParam >= 0)
        return globalValueText(b->globalParam, v);
    if (b->trackParam >= 0)
    {
        const int t = selectedTrack(*processor);
        return trackValueText(b->trackParam, v, decodeBool(processor->trackParameter(t, TrackParam::lfoSync).getValue()));
    }
    float unused = 0.0f;
    if (widget.getter == nullptr || ! widget.getter(unused))
        return "SELECT A STEP (LOCK)";
    const int t = selectedTrack(*processor);
    const auto& step = processor->getPattern().step(t, *selectedSteps.begin());
    StepFields fields;
    fields.vel = step.vel.load();
    fields.chance = step.chance.load();
    fields.cond = step.cond.load();
    fields.retrig = step.retrig.load();
    fields.slice = step.slice.load();
    return stepEditorValueText(widget.key, fields, sliceCount(*processor, t));
}

void Panel::widgetHovered(ParamWidget& widget)
{
    const auto title = widgetTitle(widget.key);
    const auto value = widgetValueText(widget);
    const auto suffix = targetSuffix(editMode, widget.getTarget() != nullptr, widget.targetHasValue());
    showMessage(title + "  " + value + suffix);
    showHelp(widget.key, title, value);
}

} // namespace tk::ui
