#pragma once

// The instrument's face: one fixed 1630 x 860 component holding every display, control and key.
// It builds its children from the tables (layout, controls, keys), wires them to the edit session
// and the edit controller, and runs the 33 ms refresh: each tick reads one view of the processor
// and hands it to the LEDs, the track rows, the step grid, the small windows and the status line.
// The editor window only scales it.
//
// Thread safety: message thread only. Every change goes through the edit controller (the
// processor's operations); the view is read with single atomic loads, apart from the sample
// bank's lock taken to copy sample references.

#include "editor/Bindings.h"
#include "editor/Commands.h"
#include "editor/DotMatrix.h"
#include "editor/EditController.h"
#include "editor/EditSession.h"
#include "editor/PanelView.h"
#include "editor/RowHeader.h"
#include "editor/Screen.h"
#include "editor/StatusText.h"
#include "editor/StepGrid.h"
#include "editor/Widgets.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <array>
#include <functional>
#include <memory>
#include <set>
#include <vector>

class TarnhookProcessor;

namespace tk::ui
{

class Panel final : public juce::Component, private juce::Timer
{
public:
    explicit Panel(TarnhookProcessor* processor);
    ~Panel() override;

    std::function<void()> onScaleChanged;

    void paint(juce::Graphics& g) override;
    /** Ctrl+Z walks back one edit, Ctrl+Shift+Z and Ctrl+Y forward again. */
    bool keyPressed(const juce::KeyPress& key) override;

    /** The periodic update (force = false) and the one after every user action (force = true). */
    void refresh(bool force);

    /** Runs a key's command, then refreshes. */
    void press(KeyId key);
    /** press() by the key's name, for tests and tools; an unknown name only refreshes. */
    void runCommand(const juce::String& key);
    /** Selects track t (clamped to 0..2); a change of track drops the step selection. The edit
        mode stays. */
    void selectTrack(int t);

    EditController& getController() noexcept { return controller; }
    EditSession& getSession() noexcept { return session; }
    /** The view of the last refresh. */
    const PanelView& getView() const noexcept { return view; }

    // The edit session, for tests and tools.
    void setEditMode(int mode) { session.setMode(mode); }
    int getEditMode() const noexcept { return session.mode(); }
    void setSelectedSteps(const std::set<int>& steps) { session.setSelection(steps); }
    const std::set<int>& getSelectedSteps() const noexcept { return session.selection(); }

    void showMessage(const juce::String& text);
    void showHelp(const juce::String& key, const juce::String& title, const juce::String& value);
    /** Every control's notify handler: the status message and the help window. */
    void widgetHovered(ParamWidget& widget);
    juce::String widgetValueText(const ParamWidget& widget) const;

    // Menus, the chooser and the save dialog open asynchronously; their results arrive in the
    // "...Chosen" handlers (public so that the results can be applied without showing them).
    void openPresetMenu();
    void presetMenuChosen(int result);
    void openChoiceMenu(int trackParam);
    void choiceMenuChosen(int trackParam, int choices, int result);
    void openTrackMenu(int track);
    void trackMenuChosen(int track, int result);
    void openSampleChooser(int track);
    void sampleChosen(int track, const juce::File& file);
    void openSaveDialog();
    void savePresetNamed(const juce::String& name);
    /** A click on a slice of the display: assigns it to the selected steps in LOCK mode, plays it. */
    void sliceClicked(int slice);
    const juce::StringArray& getUserPresetPaths() const noexcept { return userPresetPaths; }
    juce::AlertWindow* getSaveDialog() const noexcept { return saveDialog.getComponent(); }
    juce::FileChooser* getFileChooser() const noexcept { return fileChooser.get(); }

    // Children, for the editor's tests and tools.
    const std::vector<std::unique_ptr<ParamWidget>>& getWidgets() const noexcept { return widgets; }
    const std::vector<std::unique_ptr<Key>>& getKeys() const noexcept { return keyButtons; }
    ParamWidget* findWidget(const juce::String& key) const;
    Key* findKey(const juce::String& name) const;
    Screen& getScreen() noexcept { return screen; }
    StepGrid& getStepGrid() noexcept { return stepGrid; }
    RowHeader& getRowHeader(int t) noexcept { return *rowHeaders[(size_t) juce::jlimit(0, 2, t)]; }
    TextWindow& getPresetWindow() noexcept { return presetWindow; }
    TextWindow& getHelpWindow() noexcept { return helpWindow; }
    TextWindow& getShapeWindow() noexcept { return shapeWindow; }
    TextWindow& getDestWindow() noexcept { return destWindow; }
    int getTickCount() const noexcept { return tickCount; }
    int getBoundTrack() const noexcept { return boundTrack; }

private:
    void timerCallback() override;
    void buildWindows();
    void buildRows();
    void buildGrid();
    void buildWidgets();
    void buildKeys();
    /** Rebinds every control to the selected track's (or its fixed) parameter, then the targets. */
    void bindWidgets();
    /** Gives every control its lock or scene target for the current mode and selection. */
    void bindEditTargets();
    void updateWindows();
    /** The grid at once, from a fresh view, after a press or drag changed steps. */
    void showGridNow();
    void pressStep(int row, int step, bool rightButton, bool shift);
    void endGridGesture();
    const Binding* bindingOf(const ParamWidget& widget) const;

    TarnhookProcessor* processor;
    EditSession session;
    EditController controller;
    PanelView view;
    Screen screen;
    TextWindow presetWindow;
    TextWindow helpWindow;
    TextWindow shapeWindow;
    TextWindow destWindow;
    StepGrid stepGrid;
    std::array<std::unique_ptr<RowHeader>, 3> rowHeaders;
    std::vector<std::unique_ptr<ParamWidget>> widgets;
    std::vector<std::unique_ptr<Key>> keyButtons;
    std::vector<Binding> bindings;
    juce::Image faceImage, wearImage;
    juce::Image overlayImage;
    juce::Image background; // face and overlay at the current device scale
    bool paintValue = true;
    bool inGridGesture = false; // a press on the step grid has opened an edit gesture
    int boundTrack = -1;
    int seenStateVersion = -1;
    int tickCount = 0;
    std::unique_ptr<juce::FileChooser> fileChooser;
    juce::File lastFolder;
    juce::StringArray userPresetPaths;
    juce::Component::SafePointer<juce::AlertWindow> saveDialog;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(Panel)
};

} // namespace tk::ui
