#pragma once

// Finding and pressing what the editor puts on the screen besides itself: the pop-up menus, the
// save dialog and the framework's own file chooser window (used where the system offers no chooser
// program). All of them are modal while open, so the one open now is the modal component.

#include "support/MessagePump.h"

#include <juce_gui_basics/juce_gui_basics.h>

namespace tktest
{

/** The menu, dialog or chooser open now, or null. */
inline juce::Component* openWindow() { return juce::Component::getCurrentlyModalComponent(); }

/** The first component of type T in `root`'s tree (root included), or null. */
template <typename T>
T* findInTree(juce::Component& root)
{
    if (auto* t = dynamic_cast<T*>(&root))
        return t;
    for (auto* child : root.getChildren())
        if (auto* t = findInTree<T>(*child))
            return t;
    return nullptr;
}

/** The button labelled `text` in `root`'s tree, or null. */
inline juce::Button* findButton(juce::Component& root, const juce::String& text)
{
    if (auto* b = dynamic_cast<juce::Button*>(&root); b != nullptr && b->getButtonText() == text)
        return b;
    for (auto* child : root.getChildren())
        if (auto* b = findButton(*child, text))
            return b;
    return nullptr;
}

/** What a click on an enabled button does, without waiting for the click's message: the window
    reacts at once and reports its result later through the modal manager, as with a real click. */
inline bool press(juce::Component& window, const juce::String& buttonText)
{
    auto* b = findButton(window, buttonText);
    if (b == nullptr || ! b->isEnabled() || b->onClick == nullptr)
        return false;
    b->onClick();
    return true;
}

/** In the framework's own file chooser window: goes to the file's folder, types its name and
    presses "Open" once the window accepts the name (it checks it on a later message). */
inline bool chooseFile(juce::Component& chooser, const juce::File& file)
{
    auto* browser = findInTree<juce::FileBrowserComponent>(chooser);
    auto* open = findButton(chooser, "Open");
    if (browser == nullptr || open == nullptr)
        return false;
    browser->setRoot(file.getParentDirectory());
    browser->setFileName(file.getFileName());
    return pumpUntil([open] { return open->isEnabled(); }) && press(chooser, "Open");
}

} // namespace tktest
