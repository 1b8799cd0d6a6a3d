// LV2 hosts send a time position only when their transport changes; an instance made for LV2
// carries it on in between, so its sequencer runs as under a VST3 host that reports every block.

#include "support/FakePlayHead.h"
#include "support/MadeBy.h"

#include <gtest/gtest.h>

#include <cmath>

using tktest::FakePlayHead;
using tktest::processorMadeBy;

namespace
{
constexpr double bpm = 124.0;
constexpr double rate = 48000.0;
constexpr int blockSize = 500;

double ppqAt(juce::int64 sample) { return (double) sample * bpm / 60.0 / rate; }

/** A host transport for one block: where the song is, whether it runs, and whether the host
    sends its position with this block. */
struct HostBlock
{
    juce::int64 songSample;
    bool playing;
    bool sent;
};

/** A song that plays from the start, loops back to its first bar after 2.5 s, plays on and stops
    at 5 s, with 1.5 s of tails. A sparse host sends its position only where something changed
    (the start, the loop, the stop); a dense host sends it with every block. */
std::vector<HostBlock> song(bool sparse)
{
    std::vector<HostBlock> blocks;
    juce::int64 at = 0;
    const int loopBlock = (int) (2.5 * rate) / blockSize, stopBlock = (int) (5.0 * rate) / blockSize;
    const int endBlock = (int) (6.5 * rate) / blockSize;
    for (int b = 0; b < endBlock; ++b)
    {
        if (b == loopBlock)
            at = 0;
        const bool playing = b < stopBlock;
        const bool changed = b == 0 || b == loopBlock || b == stopBlock;
        blocks.push_back({ at, playing, ! sparse || changed });
        if (playing)
            at += blockSize;
    }
    return blocks;
}

std::vector<float> render(TarnhookProcessor& processor, const std::vector<HostBlock>& blocks)
{
    FakePlayHead host;
    processor.setPlayHead(&host);
    juce::AudioBuffer<float> buffer(2, blockSize);
    std::vector<float> out;
    for (const auto& block : blocks)
    {
        host.hasPosition = block.sent;
        host.bpm = bpm;
        host.ppq = ppqAt(block.songSample);
        host.timeInSamples = block.songSample;
        host.playing = block.playing;
        buffer.clear();
        juce::MidiBuffer midi;
        processor.processBlock(buffer, midi);
        out.insert(out.end(), buffer.getReadPointer(0), buffer.getReadPointer(0) + blockSize);
        out.insert(out.end(), buffer.getReadPointer(1), buffer.getReadPointer(1) + blockSize);
    }
    processor.setPlayHead(nullptr);
    return out;
}

std::unique_ptr<TarnhookProcessor> breakCut(juce::AudioProcessor::WrapperType format)
{
    auto processor = processorMadeBy(format);
    processor->applyPreset(2); // "Break Cut"
    EXPECT_TRUE(processor->getSampleBank().waitUntilIdle(20000));
    processor->prepareToPlay(rate, blockSize);
    return processor;
}
} // namespace

TEST(PositionCarry, AnLv2HostThatSendsPositionsOnlyOnChangesPlaysLikeAVst3HostThatSendsEveryBlock)
{
    auto lv2 = breakCut(juce::AudioProcessor::wrapperType_LV2);
    auto vst3 = breakCut(juce::AudioProcessor::wrapperType_VST3);
    const auto sparse = render(*lv2, song(true));
    const auto dense = render(*vst3, song(false));
    ASSERT_EQ(sparse.size(), dense.size());
    size_t differing = 0;
    float peak = 0.0f;
    for (size_t i = 0; i < sparse.size(); ++i)
    {
        differing += sparse[i] == dense[i] ? 0u : 1u;
        peak = std::max(peak, std::abs(dense[i]));
    }
    EXPECT_EQ(differing, 0u);
    EXPECT_GT(peak, 0.1f); // the steps played; it was not silence that matched
}

TEST(PositionCarry, WhatTheEngineIsGivenBetweenPositions)
{
    struct Case
    {
        const char* what;
        juce::AudioProcessor::WrapperType format;
        bool firstBlockSent; // the host sends a playing position (bar 5) with block 0 only
        int laterJumpBlock;  // a block that brings a position 8 quarters back (-1: none)
        bool expectPlaying;  // at block 6
        double expectPpq;    // at block 6
        double expectBpm;
    };
    const double bar5 = 16.0, sixBlocks = bar5 + ppqAt(6 * blockSize);
    // clang-format off
    const Case cases[] = {
        { "LV2, position once",           juce::AudioProcessor::wrapperType_LV2,  true,  -1, true,  sixBlocks, bpm },
        { "LV2, then a position behind",  juce::AudioProcessor::wrapperType_LV2,  true,   4, true,  bar5 + ppqAt(4 * blockSize) - 8.0 + ppqAt(2 * blockSize), bpm },
        { "LV2, no position ever",        juce::AudioProcessor::wrapperType_LV2,  false, -1, false, 0.0, 120.0 },
        { "VST3, position once",          juce::AudioProcessor::wrapperType_VST3, true,  -1, false, 0.0, 120.0 },
    };
    // clang-format on
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        auto processor = processorMadeBy(c.format);
        processor->prepareToPlay(rate, blockSize);
        FakePlayHead host;
        processor->setPlayHead(&host);
        juce::AudioBuffer<float> buffer(2, blockSize);
        for (int b = 0; b <= 6; ++b)
        {
            host.hasPosition = (b == 0 && c.firstBlockSent) || b == c.laterJumpBlock;
            host.bpm = bpm;
            host.ppq = bar5 + ppqAt(b * blockSize) - (b == c.laterJumpBlock ? 8.0 : 0.0);
            host.timeInSamples = b * blockSize;
            host.playing = true;
            juce::MidiBuffer midi;
            processor->processBlock(buffer, midi);
        }
        const auto& seen = processor->getLastTransport();
        EXPECT_EQ(seen.playing, c.expectPlaying);
        EXPECT_NEAR(seen.ppq, c.expectPpq, 1e-9);
        EXPECT_DOUBLE_EQ(seen.bpm, c.expectBpm);
        EXPECT_TRUE(std::isfinite(buffer.getMagnitude(0, blockSize)));
        processor->setPlayHead(nullptr);
    }
}
