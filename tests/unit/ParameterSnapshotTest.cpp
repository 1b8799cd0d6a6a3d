// The values a block hands to the engine are what the host's parameters say at that block, to the
// bit, for every kind of parameter (floats, the pitch in whole semitones, choices, switches, the
// stepped counts), however the host moves them between blocks.

#include "support/ProcessorFixture.h"
#include "support/SameBits.h"

#include <gtest/gtest.h>

#include <limits>

TEST(ParameterSnapshot, EveryBlockSeesWhatEachParameterSaysNow)
{
    tktest::ProcessorFixture fixture;
    auto& processor = fixture.processor;
    const auto& parameters = processor.getParameters();
    ASSERT_EQ((int) parameters.size(), tk::numParams);

    auto expectSnapshotMatches = [&](const char* after) {
        fixture.render(2, 64);
        const auto& snapshot = processor.getSnapshot();
        for (int i = 0; i < tk::numParams; ++i)
            ASSERT_TRUE(tktest::sameBits(snapshot[(size_t) i], parameters[i]->getValue()))
                << "parameter " << i << " (" << parameters[i]->getName(32) << ") after " << after << ": " << snapshot[(size_t) i]
                << " instead of " << parameters[i]->getValue();
    };

    expectSnapshotMatches("construction");

    // Every parameter through a run of host values, each held for two blocks (nothing changes in
    // the second), then every other parameter alone moved on.
    const float hostValues[] = { 0.0f, 1.0e-7f, 0.25f, 1.0f / 3.0f, 0.49f, 0.5f, 0.5000001f, 0.7f, 0.999f, 1.0f, -0.0f };
    for (const float value : hostValues)
    {
        for (auto* parameter : parameters)
            parameter->setValueNotifyingHost(value);
        expectSnapshotMatches("every parameter moved");
        expectSnapshotMatches("a block without changes");
    }
    for (int round = 0; round < 4; ++round)
    {
        for (int i = round % 2; i < tk::numParams; i += 2)
            parameters[i]->setValueNotifyingHost(0.1f + 0.2f * (float) round);
        expectSnapshotMatches("half the parameters moved");
    }

    // Values a host should not send but might: clamped by the parameters as they store them.
    for (const float value : { -3.0f, 7.0f, std::numeric_limits<float>::infinity() })
    {
        for (auto* parameter : parameters)
            parameter->setValue(value);
        expectSnapshotMatches("an out-of-range host value");
    }
}
