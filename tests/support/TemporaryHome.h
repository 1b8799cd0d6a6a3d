#pragma once

// Points the user's home (and so the documents folder, where presets live) at a temporary folder for
// one test, and puts the real one back afterwards.

#include <juce_core/juce_core.h>

#include <cstdlib>

namespace tktest
{

struct TemporaryHome
{
    TemporaryHome()
    {
        folder.createDirectory();
        previous = std::getenv("HOME") != nullptr ? std::getenv("HOME") : "";
        setenv("HOME", folder.getFullPathName().toRawUTF8(), 1);
    }
    ~TemporaryHome()
    {
        setenv("HOME", previous.toRawUTF8(), 1);
        folder.deleteRecursively();
    }

    juce::File folder { juce::File::createTempFile("tarnhook-home") };
    juce::String previous;
};

} // namespace tktest
