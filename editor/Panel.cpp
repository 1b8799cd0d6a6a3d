/*
 * Wires the panel's child components to the edit session and the edit controller, and keeps them
 * in step with the processor. The constructor builds the children, binds the controls and starts a
 * timer. From then on user actions change state through the controller or session, and refresh()
 * reads that state back into one shared view, from which the displays, LEDs and grid are updated.
 * Two things cause a rebind: a new selected track or state version resolves the parameters again,
 * while a session change only renews the edit targets. Grid presses open a gesture that must be
 * closed again on release or destruction.
 */
#include "editor/Panel.h"

#include "editor/Assets.h"
#include "editor/HelpTexts.h"
#include "editor/Layout.h"
#include "editor/Overlay.h"
#include "engine/ValueText.h"
#include "plugin/TarnhookProcessor.h"

namespace tk::ui
{

namespace
{
juce::Rectangle<int> toJuce(const layout::Rect& r) { return { r.x, r.y, r.w, r.h }; }
} // namespace

// The processor must not be null, because the controller's initialiser dereferences it. Members
// are constructed in the order the header declares them, so session has to stay declared before
// controller, which receives a reference to it.
Panel::Panel(TarnhookProcessor* p)
    : processor(p),
      controller(*p, session),
      screen(p, controller),
      presetWindow(layout::presetDisplay.cols, layout::presetDisplay.rows),
      helpWindow(layout::helpDisplay.cols, layout::helpDisplay.rows),
      shapeWindow(layout::shapeDisplay.cols, layout::shapeDisplay.rows),
      destWindow(layout::destDisplay.cols, layout::destDisplay.rows)
{
    faceImage = loadImage("face");
    wearImage = loadImage("wear");
    setSize(layout::panelWidth, layout::panelHeight);
    setOpaque(true);

    // The children stack in this order: the displays, the track rows, the grid, the controls and
    // the keys on top.
    buildWindows();
    buildRows();
    buildGrid();
    buildWidgets();
    buildKeys();
    // Installed only once the widgets and their bindings exist, since the handler walks the
    // bindings. bindWidgets() then does the first full binding.
    session.onChanged = [this] { bindEditTargets(); };
    bindWidgets();
    overlayImage = buildOverlay(wearImage);
    showHelp({}, "TARNHOOK", {});
    // Fills the view and all the displays before the first paint, without waiting for the first
    // timer tick.
    refresh(true);
    setWantsKeyboardFocus(true);
    startTimer(33);
}

Panel::~Panel()
{
    stopTimer();
    session.onChanged = nullptr;
    // Closes a gesture left open when the panel goes away with the mouse still down, so that the
    // controller's beginGesture() gets its matching end.
    endGridGesture();
    // A menu or the save dialog left open must not outlive the panel whose state it would change.
    juce::PopupMenu::dismissAllActiveMenus();
    // The safe pointer turns null when the dialog has already been deleted elsewhere, so it cannot
    // be deleted twice.
    if (saveDialog != nullptr)
        delete saveDialog.getComponent();
    fileChooser.reset();
}

//==================================================================================================
// Building and wiring

void Panel::buildWindows()
{
    screen.getTrack = [this] { return controller.selectedTrack(); };
    // Built from the stored view, so the status line is as recent as the last refresh rather than
    // the moment of the call.
    screen.getStatusText = [this] { return statusText(statusInputsOf(view)); };
    screen.onSliceClicked = [this](int slice) { sliceClicked(slice); };
    screen.onHover = [this] { showHelp("screen", "DISPLAY", {}); };
    // The first flag lets the component itself take clicks, the second keeps them from going to
    // its children.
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
}

void Panel::buildRows()
{
    for (int t = 0; t < 3; ++t)
    {
        auto row = std::make_unique<RowHeader>(t);
        row->setBounds(toJuce(layout::rowHeaderBounds(t)));
        row->onClick = [this](int track) { selectTrack(track); };
        // Selecting comes first, so the panel already shows the clicked track when its menu opens.
        row->onRightClick = [this](int track) {
            selectTrack(track);
            openTrackMenu(track);
        };
        row->onHover = [this] { showHelp("row", "TRACK", {}); };
        row->onFileDropped = [this](int track, const juce::String& file) { controller.loadSampleFile(track, file); };
        addAndMakeVisible(*row);
        rowHeaders[(size_t) t] = std::move(row);
    }
}

void Panel::buildGrid()
{
    stepGrid.setBounds(toJuce(layout::stepGridDisplay.bounds));
    // A press and the drag that follows it are one edit: one undo level, one notice to the host.
    stepGrid.onPress = [this](int r, int s, const juce::MouseEvent& e) {
        // The flag keeps begin and end paired: a further press before the release joins the open
        // gesture and does not begin a second one.
        if (! inGridGesture)
        {
            controller.beginGesture();
            inGridGesture = true;
        }
        pressStep(r, s, e.mods.isRightButtonDown(), e.mods.isShiftDown());
    };
    stepGrid.onRelease = [this] { endGridGesture(); };
    stepGrid.onDrag = [this](int r, int s) {
        // A drag paints only outside locking, where it repeats the value the press left in
        // paintValue. It writes to the row under the mouse and leaves the selected track as it is.
        if (! session.isLocking())
        {
            controller.setStepOn(r, s, paintValue);
            showGridNow();
        }
    };
    stepGrid.onHover = [this] { showHelp("steps", "STEPS", {}); };
    addAndMakeVisible(stepGrid);
}

void Panel::buildWidgets()
{
    widgets.reserve(controlTable.size());
    bindings.reserve(controlTable.size()); // targets are pointed at; never reallocate
    for (const auto& def : controlTable)
    {
        const auto& row = *def.geometry;
        std::unique_ptr<ParamWidget> w;
        const juce::String key(row.key);
        // A new layout kind needs its own case here, because w is dereferenced right after the
        // switch. The bool tells a large knob from a small one and a horizontal fader from a
        // vertical one.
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
        w->onEditBegin = [this] { controller.beginGesture(); };
        w->onEditEnd = [this] { controller.endGesture(); };
        if (def.source == Source::stepField)
            installStepField(*w, def.step, controller, session, [this] { showGridNow(); });
        // The binding keeps a plain pointer to the widget and to its table row. Moving the
        // unique_ptr into widgets below does not move the widget itself, so the pointer stays
        // good.
        bindings.push_back({ w.get(), &def, {} });
        addAndMakeVisible(*w);
        widgets.push_back(std::move(w));
    }
}

void Panel::buildKeys()
{
    keyButtons.reserve(keyTable.size());
    for (const auto& def : keyTable)
    {
        auto key = std::make_unique<Key>(def.name());
        key->setBounds(toJuce(layout::keyBounds(*def.geometry)));
        // The handlers outlive this loop, so they capture a pointer to the table entry and a copy
        // of its id, not the loop's reference.
        const auto* k = &def;
        key->onHover = [this, k] { helpWindow.setLines(helpLines(keyTitle(*k), {}, utf8(k->help), helpWindow.cols), false); };
        key->onPress = [this, id = def.id] { press(id); };
        addAndMakeVisible(*key);
        keyButtons.push_back(std::move(key));
    }
}

void Panel::bindWidgets()
{
    const int track = controller.selectedTrack();
    for (auto& b : bindings)
    {
        b.widget->setParameter(resolveParameter(*b.def, *processor, track));
        b.widget->repaint();
    }
    // refresh() compares this with the selected track to find out whether the controls still point
    // at the right parameters.
    boundTrack = track;
    bindEditTargets();
}

void Panel::bindEditTargets()
{
    for (auto& b : bindings)
        bindEditTarget(b, controller, session);
}

//==================================================================================================
// Painting and the refresh

void Panel::paint(juce::Graphics& g)
{
    // The face and the printed overlay are resampled once per device scale into one picture of the
    // window's own pixels; every later paint copies it 1:1.
    const float scale = g.getInternalContext().getPhysicalPixelScaleFactor();
    // At scale 1.5 the picture is 2445 x 1290 pixels. The limits keep it at one pixel or more and
    // at no more than eight times the logical size.
    const int w = juce::jlimit(1, 8 * layout::panelWidth, juce::roundToInt((float) layout::panelWidth * scale));
    const int h = juce::jlimit(1, 8 * layout::panelHeight, juce::roundToInt((float) layout::panelHeight * scale));
    // The cache is keyed by size alone, so code that replaces faceImage or overlayImage later must
    // also reset background.
    if (! background.isValid() || background.getWidth() != w || background.getHeight() != h)
    {
        background = juce::Image(juce::Image::RGB, w, h, false);
        juce::Graphics bg(background);
        // Uses w and h instead of the raw scale, so rounding and the limits above cannot leave an
        // uncovered edge.
        bg.addTransform(
            juce::AffineTransform::scale((float) w / (float) layout::panelWidth, (float) h / (float) layout::panelHeight));
        bg.setImageResamplingQuality(juce::Graphics::highResamplingQuality);
        const juce::Rectangle<float> all(0.0f, 0.0f, (float) layout::panelWidth, (float) layout::panelHeight);
        // The image is created without being cleared and the panel is declared opaque, so every
        // pixel needs a colour even when the face image failed to load.
        bg.fillAll(juce::Colour(0xFF1A1A19));
        if (faceImage.isValid())
            bg.drawImage(faceImage, all);
        if (overlayImage.isValid())
            bg.drawImage(overlayImage, all);
    }
    // This transform undoes the context's own scale, which makes the draw a plain copy that gains
    // nothing from costlier resampling.
    g.setImageResamplingQuality(juce::Graphics::lowResamplingQuality);
    g.drawImageTransformed(
        background,
        juce::AffineTransform::scale((float) layout::panelWidth / (float) w, (float) layout::panelHeight / (float) h));
}

void Panel::timerCallback() { refresh(false); }

void Panel::refresh(bool force)
{
    const int version = processor->stateVersion.load();
    // Catches changes that did not come through selectTrack(), such as a replaced state. The
    // session is told before the controls are rebound, so their targets are worked out from its
    // updated state.
    if (version != seenStateVersion || controller.selectedTrack() != boundTrack)
    {
        seenStateVersion = version;
        session.setupReplaced();
        bindWidgets();
        force = true;
    }

    // Counts forced refreshes as well as timer ticks, so it is not a measure of time.
    ++tickCount;
    view = readPanelView(*processor, session, tickCount);

    // Keys and table entries share an index because buildKeys() adds the keys in table order.
    for (size_t k = 0; k < keyButtons.size(); ++k)
        keyButtons[k]->setLed(keyLedLevel(keyTable[k].id, view));
    for (int t = 0; t < 3; ++t)
        rowHeaders[(size_t) t]->refresh(view.tracks[(size_t) t], t == view.selectedTrack);

    // The slice wraps at the slice count: slice 10 of a track with 8 slices highlights 2. The
    // lower limit of 1 avoids a division by zero when there are no slices, and -1 means that no
    // step is selected.
    screen.highlightSlice = view.lowestSelected >= 0 ? view.lowestStep.slice % juce::jmax(1, view.sliceCount) : -1;
    screen.refresh();
    updateWindows();
    stepGrid.update(view, force);

    for (auto& w : widgets)
    {
        if (force)
            w->repaint();
        w->repaintIfLookChanged();
    }
}

// Leaves tickCount alone, so painting steps quickly does not advance it. The other displays catch
// up at the next refresh.
void Panel::showGridNow()
{
    view = readPanelView(*processor, session, tickCount);
    stepGrid.update(view, false);
}

void Panel::updateWindows()
{
    presetWindow.setLines({ presetWindowText(view.presetIndex, view.presetName) }, true);
    const bool synced = view.selected().lfoSync;
    shapeWindow.setLines({ trackValueText(TrackParam::lfoShape, view.lfoShape, synced) }, true);
    destWindow.setLines({ trackValueText(TrackParam::lfoDest, view.lfoDest, synced) }, true);
}

//==================================================================================================
// What the user does

bool Panel::keyPressed(const juce::KeyPress& key)
{
    const auto mods = key.getModifiers();
    // Returning false passes the key on to the parent component. Alt is excluded because AltGr
    // arrives as Ctrl+Alt on Windows.
    if (! mods.isCommandDown() || mods.isAltDown())
        return false;
    // Letter key codes can arrive in upper case, so both cases are folded into one before
    // comparing.
    const int code = juce::CharacterFunctions::toLowerCase((juce::juce_wchar) key.getKeyCode());
    const bool redo = (code == 'z' && mods.isShiftDown()) || (code == 'y' && ! mods.isShiftDown());
    const bool undo = code == 'z' && ! mods.isShiftDown();
    if (! undo && ! redo)
        return false;
    // The shortcut is consumed even when there is nothing to undo or redo; only the message
    // differs.
    if (undo ? controller.undo() : controller.redo())
        showMessage(undo ? "UNDO" : "REDO");
    else
        showMessage(undo ? "NOTHING TO UNDO" : "NOTHING TO REDO");
    refresh(true);
    return true;
}

// The command runs first, so the forced refresh already shows its result.
void Panel::press(KeyId key)
{
    const auto& def = keyDef(key);
    def.command(*this, def.arg);
    refresh(true);
}

void Panel::runCommand(const juce::String& key)
{
    if (const auto* def = findKeyDef(key))
        press(def->id);
    else
        refresh(true);
}

// bindWidgets() updates boundTrack before refresh() compares it, so a plain track change is not
// handled there as a replaced setup. Choosing the current track again keeps the step selection but
// still rebinds.
void Panel::selectTrack(int t)
{
    if (controller.selectTrack(t))
        session.clearSelection();
    bindWidgets();
    refresh(true);
}

// Does nothing when no gesture is open, so both the release handler and the destructor may call
// it.
void Panel::endGridGesture()
{
    if (inGridGesture)
    {
        inGridGesture = false;
        controller.endGesture();
    }
}

// The track changes before the session sees the press, because the selection belongs to the
// selected track and a change of track clears it. The session then decides whether the press
// selects the step or paints it.
void Panel::pressStep(int row, int step, bool rightButton, bool shift)
{
    if (row != controller.selectedTrack())
        selectTrack(row);
    const auto outcome = session.press(step, controller.isStepOn(row, step), rightButton, shift);
    if (! outcome.selects)
    {
        // Kept for the drag that follows: if the press gives false, the steps the drag reaches are
        // switched off too.
        paintValue = outcome.paintValue;
        controller.setStepOn(row, step, paintValue);
        showGridNow();
        return;
    }
    controller.switchStepOnKeepingFields(row, step); // a step selected for locking keeps its fields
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

// Matches by address, and returns null for a widget that is not in the bindings.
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

// Parameter controls format the widget's own value. Step fields leave the switch and read the
// pattern through the controller instead, and an unbound widget gives an empty text.
juce::String Panel::widgetValueText(const ParamWidget& widget) const
{
    const auto* b = bindingOf(widget);
    if (b == nullptr)
        return {};
    const auto& def = *b->def;
    const float v = widget.getValue();
    switch (def.source)
    {
        case Source::global: return globalValueText(def.param, v);
        case Source::selectedTrack:
        case Source::fixedTrack: return trackValueText(def.param, v, view.selected().lfoSync);
        case Source::stepField: break;
    }
    // Without this check there would be no lowest step to read. With several steps selected, the
    // lowest one stands for them all.
    if (! session.hasLockSelection())
        return "SELECT A STEP (LOCK)";
    const int t = controller.selectedTrack();
    return stepFieldText(def.step.field, controller.stepField(t, session.lowestSelected(), def.step.field),
                         controller.sliceCount(t));
}

void Panel::widgetHovered(ParamWidget& widget)
{
    const auto title = widgetTitle(widget.key);
    const auto value = widgetValueText(widget);
    // The suffix goes only into the status message; the help window shows the bare value.
    const auto suffix = targetSuffix(session.mode(), widget.getTarget() != nullptr, widget.targetHasValue());
    showMessage(title + "  " + value + suffix);
    showHelp(widget.key, title, value);
}

} // namespace tk::ui
