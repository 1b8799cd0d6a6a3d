/*
 * Locates the starts of hits in audio and measures how far two takes are apart, in timing and in
 * sound. HitFinder::find turns a buffer into rising sample positions; describeDifferences walks
 * two such lists side by side, and within cuts one down to a range. largestDifference needs no
 * hits and compares the buffers sample by sample.
 */
#include "hosts/Hits.h"

#include <algorithm>
#include <cmath>

namespace tkhost
{

std::vector<int64_t> HitFinder::find(const juce::AudioBuffer<float>& audio, int64_t from) const
{
    std::vector<int64_t> hits;
    const int channels = audio.getNumChannels();
    const int64_t length = audio.getNumSamples();
    // Whether a hit at `from` follows silence is read from the samples before it; the take's start
    // counts as after silence.
    const int64_t start = std::max<int64_t>(0, from - quietSamples);
    // With `from` at 2048 the scan begins at 1792 with a count of 0, so a hit at 2048 needs all
    // 256 samples before it to be quiet.
    int64_t quiet = start == 0 ? quietSamples : 0;
    for (int64_t i = start; i < length; ++i)
    {
        bool loud = false;
        for (int c = 0; c < channels; ++c)
            loud = loud || std::abs(audio.getSample(c, (int) i)) > threshold;
        if (! loud)
        {
            ++quiet;
            continue;
        }
        if (quiet >= quietSamples && i >= from)
            hits.push_back(i);
        // A loud sample restarts the count, so dips shorter than `quietSamples` inside a ringing
        // sound do not split it into several hits.
        quiet = 0;
    }
    return hits;
}

juce::String describeDifferences(const std::vector<int64_t>& expected, const std::vector<int64_t>& got, int maxLines)
{
    juce::StringArray lines;
    size_t e = 0, g = 0;
    // Both lists must be in rising order, since only their front entries are compared.
    while ((e < expected.size() || g < got.size()) && lines.size() < maxLines)
    {
        if (e < expected.size() && g < got.size() && expected[e] == got[g])
        {
            ++e;
            ++g;
            continue;
        }
        // A hit within a few milliseconds of where it belongs has moved; anything else is missing
        // or one too many.
        if (e < expected.size() && g < got.size() && std::abs(expected[e] - got[g]) < 480)
        {
            // A moved hit uses up both entries, so later pairs line up again; 5806 against 5807
            // prints (1), positive meaning late.
            lines.add("the hit at sample " + juce::String(expected[e]) + " is at " + juce::String(got[g]) + " ("
                      + juce::String(got[g] - expected[e]) + ")");
            ++e;
            ++g;
        }
        else if (g >= got.size() || (e < expected.size() && expected[e] < got[g]))
            lines.add("no hit at sample " + juce::String(expected[e++]));
        else
            lines.add("a hit at sample " + juce::String(got[g++]) + " that is not in the render");
    }
    return lines.joinIntoString("\n");
}

SoundDifference largestDifference(const juce::AudioBuffer<float>& expected, const juce::AudioBuffer<float>& got, int64_t from,
                                  int64_t to)
{
    SoundDifference difference;
    const int channels = std::min(expected.getNumChannels(), got.getNumChannels());
    const int64_t end = std::min<int64_t>({ to, expected.getNumSamples(), got.getNumSamples() });
    for (int c = 0; c < channels; ++c)
        for (int64_t i = std::max<int64_t>(0, from); i < end; ++i)
        {
            const float d = std::abs(expected.getSample(c, (int) i) - got.getSample(c, (int) i));
            // A NaN fails the `>` test, so it is caught separately and recorded as infinity, which
            // exceeds any finite tolerance.
            if (d > difference.largest || ! std::isfinite(d))
            {
                difference.largest = std::isfinite(d) ? d : INFINITY;
                difference.at = i;
                difference.channel = c;
            }
        }
    return difference;
}

std::vector<int64_t> within(const std::vector<int64_t>& hits, int64_t from, int64_t to)
{
    std::vector<int64_t> out;
    std::copy_if(hits.begin(), hits.end(), std::back_inserter(out), [&](int64_t h) { return h >= from && h < to; });
    return out;
}

} // namespace tkhost
