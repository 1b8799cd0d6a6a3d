#pragma once

// The instrument's face: one fixed 1630 x 860 component holding every display, control and key,
// built from the layout tables. It owns the children, binds the controls, decides the texts of
// its displays and runs the 33 ms refresh; the editor window only scales it.
//
// Thread safety: message thread only. It reads the processor's shared values with single atomic
// loads and writes locks, scene values and setup fields with single atomic stores; the only lock it
// can take is the sample bank's, through the processor's slice query.

#include "editor/Bindings.h"
#include "editor/Commands.h"
#include "editor/DotMatrix.h"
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

    /** Rebinds every control to the selected track's (or its fixed) parameter, then the targets. */
    void bindWidgets();
    /** Gives every control its lock or scene target for the current mode and selection. */
    void bindEditTargets();

    void showMessage(const juce::String& text);
    void showHelp(const juce::String& key, const juce::String& title, const juce::String& value);
    /** Every control's notify handler: the status message and the help window. */
    void widgetHovered(ParamWidget& widget);
    juce::String statusText() const;
    juce::String widgetValueText(const ParamWidget& widget) const;

    /** Edit mode and selection; callers rebind the targets after changing them. */
    void setEditMode(int mode);
    int getEditMode() const noexcept { return editMode; }
    void setSelectedSteps(const std::set<int>& steps);
    const std::set<int>& getSelectedSteps() const noexcept { return selectedSteps; }

    /** Selects track t (clamped to 0..2); a change of track drops the step selection. The edit
        mode stays. */
    void selectTrack(int t);
    /** Switches a step on or off; either way it returns to its defaults first. */
    void setStep(int track, int step, bool on);
    /** What each key does when pressed; ends with a forced refresh. */
    void runCommand(const juce::String& key);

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

    /** A press on a step key: selects the row's track, then toggles the step, or in LOCK mode
        (or with the right button) selects it for locking and switches it on. */
    void pressStep(int row, int step, bool rightButton, bool shift);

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
    void buildWidgets();
    void buildKeys();
    void updateWindows();
    void updateGrid(bool force);
    LedInputs gatherLeds() const;
    void updateLeds();
    void buildRows();
    void endGridGesture();
    const Binding* bindingOf(const ParamWidget& widget) const;
    StatusInputs gatherStatus() const;

    TarnhookProcessor* processor;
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
    int editMode = normalMode;
    std::set<int> selectedSteps;
    bool paintValue = true;
    bool inGridGesture = false; // a press on the step grid has opened an edit gesture
    int boundTrack = -1;
    int seenStateVersion = -1;
    int gridHash = 0;
    int tickCount = 0;
    EditState editState;
    std::unique_ptr<juce::FileChooser> fileChooser;
    juce::File lastFolder;
    juce::StringArray userPresetPaths;
    juce::Component::SafePointer<juce::AlertWindow> saveDialog;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(Panel)
};

} // namespace tk::ui
