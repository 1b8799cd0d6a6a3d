/*
 * Builds the panel's popup menus, opens them with the sample chooser and the save dialog, and
 * carries out what the user picks. The build functions turn plain values into numbered items; the
 * open methods show them without waiting, and the matching chosen methods later decode the number
 * and call the controller. Numbering and decoding must therefore change together. Between the two
 * halves the panel keeps the user preset paths, the file chooser and a pointer to the dialog, and
 * callbacks check that the panel still exists.
 */
#include "editor/Menus.h"

#include "editor/Bindings.h"
#include "editor/Panel.h"
#include "engine/ParamSpecs.h"
#include "engine/ParamValues.h"
#include "plugin/FactoryPresets.h"
#include "plugin/TarnhookProcessor.h"
#include "samples/FactorySamples.h"

#include <cmath>

namespace tk::ui
{

// Both separators are accepted, and the dot is searched only after the last one, so a dot in a
// folder name does no harm: "/my.sets/Bass.v2.x" gives "Bass.v2". Without a separator the index is
// -1 and the whole path is the name.
juce::String presetFileDisplayName(const juce::String& path)
{
    const int slash = juce::jmax(path.lastIndexOfChar('/'), path.lastIndexOfChar('\\'));
    const auto name = path.substring(slash + 1);
    const int dot = name.lastIndexOfChar('.');
    return dot >= 0 ? name.substring(0, dot) : name;
}

juce::PopupMenu buildPresetMenu(int presetIndex, const juce::StringArray& userPresetPaths, int uiScale)
{
    juce::PopupMenu menu;
    juce::String category;
    juce::PopupMenu group;
    for (int i = 0; i < numFactoryPresets; ++i)
    {
        const juce::String c(presetCategory(i));
        // A submenu is closed whenever the category changes, so presets of one category must be
        // neighbours; otherwise it would appear twice. Category names must not be empty, because
        // an empty one means that no group has begun.
        if (c != category)
        {
            if (category.isNotEmpty())
                menu.addSubMenu(category, group);
            group = juce::PopupMenu();
            category = c;
        }
        // Ids start at 1 because a popup menu reports 0 when it is dismissed. A negative
        // presetIndex ticks nothing.
        group.addItem(i + 1, presetName(i), true, i == presetIndex);
    }
    // The last group has no following change of category to add it, so it is added here.
    if (category.isNotEmpty())
        menu.addSubMenu(category, group);

    if (! userPresetPaths.isEmpty())
    {
        juce::PopupMenu user;
        // The id carries the position in the path list, so that list must stay the same until the
        // choice arrives.
        for (int j = 0; j < userPresetPaths.size(); ++j)
            user.addItem(firstUserPresetItem + j, presetFileDisplayName(userPresetPaths[j]));
        menu.addSeparator();
        menu.addSubMenu("Your presets", user);
    }

    menu.addSeparator();
    menu.addItem(savePresetItem, "Save preset...");
    menu.addItem(showPresetsFolderItem, "Show presets folder");

    juce::PopupMenu sizes;
    // The id carries the percentage itself: 100 % is firstPanelSizeItem + 100, and
    // presetMenuChosen subtracts the base again.
    for (const int percent : panelSizes)
        sizes.addItem(firstPanelSizeItem + percent, juce::String(percent) + "%", true, percent == uiScale);
    menu.addSubMenu("Panel size", sizes);
    return menu;
}

juce::PopupMenu buildChoiceMenu(const juce::StringArray& choices, int current)
{
    juce::PopupMenu menu;
    for (int i = 0; i < choices.size(); ++i)
        menu.addItem(i + 1, choices[i], true, i == current);
    return menu;
}

// The ids 1 to 7 are the cases of trackMenuChosen, and the built-in samples need a range above
// them. Ejecting and undoing are greyed out when there is nothing to act on.
juce::PopupMenu buildTrackMenu(bool hasSample, bool hasUndo)
{
    juce::PopupMenu menu;
    menu.addItem(1, "Load sample...");
    menu.addItem(2, "Eject sample", hasSample);
    menu.addSeparator();
    menu.addItem(3, "Dice pattern");
    menu.addItem(4, "Clear pattern");
    menu.addItem(5, "Copy pattern");
    menu.addItem(6, "Paste pattern");
    menu.addItem(7, "Undo", hasUndo);
    menu.addSeparator();
    juce::PopupMenu builtIn;
    for (int i = 0; i < factorySampleCount(); ++i)
        builtIn.addItem(firstBuiltInSampleItem + i, juce::String::fromUTF8(factorySampleInfo(i).displayName));
    menu.addSubMenu("Built-in samples", builtIn);
    return menu;
}

//==================================================================================================

namespace
{
juce::PopupMenu::Options optionsFor(juce::Component& target) { return juce::PopupMenu::Options().withTargetComponent(&target); }

/** Menus, the chooser and the dialog are windows placed on a screen. Without one (an editor made
    by a host that has no display) they cannot open, and the framework fails when it places them. */
bool hasScreen() { return juce::Desktop::getInstance().getDisplays().getPrimaryDisplay() != nullptr; }
} // namespace

void Panel::openPresetMenu()
{
    if (! hasScreen())
        return;
    userPresetPaths.clear();
    for (const auto& f : TarnhookProcessor::listUserPresets())
        userPresetPaths.add(f.getFullPathName());
    auto menu = buildPresetMenu(processor->presetIndex.load(), userPresetPaths, processor->uiScale.load());
    // The menu outlives this call, and the panel may be deleted while it is open; the safe pointer
    // then turns null and the choice is dropped.
    juce::Component::SafePointer<Panel> safe(this);
    menu.showMenuAsync(optionsFor(presetWindow), [safe](int r) {
        if (safe != nullptr)
            safe->presetMenuChosen(r);
    });
}

void Panel::presetMenuChosen(int r)
{
    // The panel sizes are tested first, so their ids must lie above all the other items. This
    // branch returns without the refresh below.
    if (r >= firstPanelSizeItem)
    {
        controller.setScalePercent(r - firstPanelSizeItem);
        if (onScaleChanged != nullptr)
            onScaleChanged();
        return;
    }
    if (r >= 1 && r <= numFactoryPresets)
        controller.applyPreset(r - 1);
    else if (r == savePresetItem)
        openSaveDialog();
    else if (r == showPresetsFolderItem)
    {
        if (! controller.showPresetsFolder())
            showMessage("COULD NOT CREATE THE PRESETS FOLDER");
    }
    else if (r >= firstUserPresetItem && r - firstUserPresetItem < userPresetPaths.size())
        controller.loadPresetFile(juce::File(userPresetPaths[r - firstUserPresetItem]));
    refresh(true);
}

void Panel::openChoiceMenu(int trackParam)
{
    if (! hasScreen())
        return;
    // The choices come from the parameter's own "|"-separated list, so the menu follows the
    // parameter table. Any trackParam other than lfoShape is treated as the LFO destination.
    const auto choices = juce::StringArray::fromTokens(trackParamSpecs[(size_t) trackParam].choices, "|", "");
    const float value = trackParam == TrackParam::lfoShape ? view.lfoShape : view.lfoDest;
    const int current = tk::choiceIndex(value, choices.size());
    auto menu = buildChoiceMenu(choices, current);
    auto& target = trackParam == TrackParam::lfoShape ? shapeWindow : destWindow;
    juce::Component::SafePointer<Panel> safe(this);
    // The count travels with the callback so that the pick is decoded against the list that was
    // shown: the fourth item arrives as 4 and becomes option 3 of n.
    const int n = choices.size();
    menu.showMenuAsync(optionsFor(target), [safe, trackParam, n](int r) {
        if (safe != nullptr)
            safe->choiceMenuChosen(trackParam, n, r);
    });
    if (trackParam == TrackParam::lfoShape)
        showHelp("winShape", "LFO SHAPE", {});
    else
        showHelp("winDest", "LFO DESTINATION", {});
}

void Panel::choiceMenuChosen(int trackParam, int n, int r)
{
    if (r > 0)
        controller.chooseOption(trackParam, r - 1, n);
    refresh(true);
}

void Panel::openTrackMenu(int t)
{
    if (! hasScreen())
        return;
    const auto& track = view.tracks[(size_t) juce::jlimit(0, 2, t)];
    auto menu = buildTrackMenu(track.hasSample, track.hasUndo);
    juce::Component::SafePointer<Panel> safe(this);
    menu.showMenuAsync(optionsFor(getRowHeader(t)), [safe, t](int r) {
        if (safe != nullptr)
            safe->trackMenuChosen(t, r);
    });
}

void Panel::trackMenuChosen(int t, int r)
{
    // Dismissing the menu gives 0 and changes nothing, but the panel is still refreshed.
    if (r > 0)
    {
        switch (r)
        {
            case 1: openSampleChooser(t); break;
            case 2: controller.clearSample(t); break;
            case 3: controller.dice(t); break;
            case 4: controller.clearPattern(t); break;
            case 5: controller.copyPattern(t); break;
            case 6: controller.pastePattern(t); break;
            case 7: controller.undoTrack(t); break;
            default:
                if (r >= firstBuiltInSampleItem)
                    controller.loadFactorySample(t, r - firstBuiltInSampleItem);
                break;
        }
    }
    refresh(true);
}

void Panel::openSampleChooser(int t)
{
    if (! hasScreen())
        return;
    // The chooser is kept in a member because it must stay alive until its callback has run; a
    // local one would be destroyed when this method returns.
    fileChooser = std::make_unique<juce::FileChooser>("Load a sample onto track " + juce::String(t + 1), lastFolder,
                                                      "*.wav;*.aif;*.aiff;*.flac;*.mp3;*.ogg;*.m4a;*.caf");
    juce::Component::SafePointer<Panel> safe(this);
    fileChooser->launchAsync(juce::FileBrowserComponent::openMode | juce::FileBrowserComponent::canSelectFiles,
                             [safe, t](const juce::FileChooser& chooser) {
                                 if (safe != nullptr)
                                     safe->sampleChosen(t, chooser.getResult());
                             });
}

void Panel::sampleChosen(int t, const juce::File& file)
{
    // Cancelling yields an empty File. Leaving here keeps both the track's sample and the
    // remembered folder.
    if (file == juce::File() || file.isDirectory())
        return;
    lastFolder = file.getParentDirectory();
    controller.loadSampleFile(t, file.getFullPathName());
}

void Panel::openSaveDialog()
{
    // The pointer clears itself when a dialog closes, so it is non-null only while an earlier one
    // still exists.
    if (saveDialog != nullptr)
        delete saveDialog.getComponent(); // one dialog at a time
    if (! hasScreen())
        return;
    auto* dialog = new juce::AlertWindow("Save preset", "Saves all three tracks, their samples, patterns and scenes.",
                                         juce::MessageBoxIconType::NoIcon, this);
    // A negative index means that no factory preset is current, so the present name is offered
    // again; after a factory preset the field starts blank.
    dialog->addTextEditor("name", processor->presetIndex.load() < 0 ? processor->getPresetName() : juce::String(), "Name");
    dialog->addButton("Save", 1, juce::KeyPress(juce::KeyPress::returnKey));
    dialog->addButton("Cancel", 0, juce::KeyPress(juce::KeyPress::escapeKey));
    saveDialog = dialog;
    juce::Component::SafePointer<Panel> safe(this);
    juce::Component::SafePointer<juce::AlertWindow> safeDialog(dialog);
    // The last argument makes the dialog delete itself when dismissed, so nothing else owns it.
    // The callback runs before that deletion, which is why the typed name can still be read.
    dialog->enterModalState(true, juce::ModalCallbackFunction::create([safe, safeDialog](int result) {
                                if (safe == nullptr || safeDialog == nullptr || result != 1)
                                    return;
                                safe->savePresetNamed(safeDialog->getTextEditorContents("name"));
                            }),
                            true);
    // The name is what the user came to type: the field takes the keys at once.
    if (auto* field = dialog->getTextEditor("name"))
    {
        field->selectAll();
        field->grabKeyboardFocus();
    }
}

void Panel::savePresetNamed(const juce::String& name)
{
    if (controller.savePreset(name))
        showMessage("SAVED " + name);
    else
        showMessage("COULD NOT SAVE");
    refresh(true);
}

// Slices count from 0 here and from 1 on the display, so slice 0 shows "SLICE 1". The slice is
// auditioned whether or not any steps are selected.
void Panel::sliceClicked(int slice)
{
    const int t = controller.selectedTrack();
    controller.setSelectedStepsField(TarnhookProcessor::StepField::slice, slice); // only with a LOCK selection
    controller.auditionSlice(t, slice);
    showMessage("SLICE " + juce::String(slice + 1));
    refresh(true);
}

} // namespace tk::ui
