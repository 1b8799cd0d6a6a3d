// The samples' part of the saved state: where each track's sample came from (a file, a built-in
// key, or an embedded FLAC copy), its tempo and its hand-placed slice markers.

#include "samples/SampleBank.h"

#include "patterns/NumberText.h"

#include <cmath>

namespace tk
{

namespace
{
/** "count mode p0 p1 ... pcount" of a track's hand-placed markers, or empty when it has none. */
juce::String manualText(const SliceMarkers& markers)
{
    const int count = markers.count.load();
    if (count < 2 || count > maxSlices)
        return {};
    juce::String text;
    text << count << " " << markers.mode.load();
    for (int i = 0; i <= count; ++i)
        text << " " << markers.positions[(size_t) i].load();
    return text;
}

/** Restores hand-placed markers from their text; malformed text leaves none. */
void readManual(SliceMarkers& markers, const juce::String& text)
{
    markers.count.store(0);
    const auto tokens = juce::StringArray::fromTokens(text, " ", "");
    juce::StringArray words;
    for (const auto& t : tokens)
        if (t.isNotEmpty())
            words.add(t);

    if (words.size() >= 2)
    {
        const int n = leadingInt(words[0]);
        if (n >= 2 && n <= maxSlices && words.size() >= n + 3)
        {
            for (int i = 0; i <= n; ++i)
            {
                const int p = leadingInt(words[i + 2]);
                markers.positions[(size_t) i].store(p < 1 ? 0 : p);
            }
            markers.mode.store(leadingInt(words[1]));
            markers.count.store(n);
        }
    }
    markers.version.fetch_add(1);
}

/** A stored tempo strictly between 10 and 1000 BPM, else 120. */
double storedTempo(const juce::var& value)
{
    if (value.isVoid())
        return 120.0;
    const double bpm = (double) value;
    return std::isfinite(bpm) && bpm > 10.0 && bpm < 1000.0 ? bpm : 120.0;
}

/** The gain of an embedded copy: from full scale up to what a float file can hold sensibly;
    anything else (absent, not a number, below 1) plays the copy as it is. */
float storedGain(const juce::var& value)
{
    const double gain = (double) value;
    return std::isfinite(gain) && gain > 1.0 && gain <= 1.0e6 ? (float) gain : 1.0f;
}

/** The track a stored node names: 0, 1 or 2 as a number, or as the text of one. Anything else
    (a missing or void value, binary data, an array, a fraction, a word) names no track: -1, and
    the node is ignored rather than read as track 1. */
int storedTrack(const juce::var* value, int numTracks)
{
    if (value == nullptr)
        return -1;
    double number = -1.0;
    if (value->isInt() || value->isInt64() || value->isDouble())
    {
        number = (double) *value;
    }
    else if (value->isString())
    {
        const auto text = value->toString().trim();
        if (text.isEmpty() || ! text.containsOnly("0123456789"))
            return -1;
        number = text.getDoubleValue();
    }
    if (! (number >= 0.0 && number < (double) numTracks) || number != std::floor(number))
        return -1;
    return (int) number;
}

/** An absolute path on this platform. */
bool isAbsolutePath(const juce::String& path) { return path.startsWithChar(juce::File::getSeparatorChar()); }
} // namespace

juce::ValueTree SampleBank::saveState() const
{
    const juce::ScopedLock sl(lock);
    juce::ValueTree tree(sampletree::samples);
    for (int t = 0; t < numTracks; ++t)
    {
        const auto& descriptor = descriptors[(size_t) t];
        juce::ValueTree node(sampletree::sample);
        node.setProperty(sampletree::track, t, nullptr);
        const juce::String kind = descriptor.getProperty(sampletree::kind, "empty").toString();
        node.setProperty(sampletree::kind, kind, nullptr);

        if (kind != "empty")
        {
            for (const auto& id : { sampletree::path, sampletree::name, sampletree::factory })
                if (descriptor.hasProperty(id))
                    node.setProperty(id, descriptor.getProperty(id), nullptr);

            const auto& slot = slots[t];
            node.setProperty(sampletree::bpm, slot.bpm.load(), nullptr);
            const auto manual = manualText(slot.markers);
            if (manual.isNotEmpty())
                node.setProperty(sampletree::manual, manual, nullptr);

            if (kind != "factory")
            {
                float gain = 1.0f;
                if (descriptor.hasProperty(sampletree::flac))
                {
                    node.setProperty(sampletree::flac, descriptor.getProperty(sampletree::flac), nullptr);
                    gain = (float) descriptor.getProperty(sampletree::gain, 1.0);
                }
                else if (samples[(size_t) t] != nullptr && ! samples[(size_t) t]->flac.isEmpty()
                         && publishedBy[(size_t) t] == describedBy[(size_t) t])
                {
                    node.setProperty(sampletree::flac, juce::var(samples[(size_t) t]->flac), nullptr);
                    gain = samples[(size_t) t]->flacGain;
                }
                // Only audio louder than full scale has one, so other setups keep their exact form.
                if (gain != 1.0f)
                    node.setProperty(sampletree::gain, gain, nullptr);
            }
        }
        tree.appendChild(node, nullptr);
    }
    return tree;
}

void SampleBank::loadState(const juce::ValueTree& samplesTree)
{
    for (const auto& child : samplesTree)
    {
        const int t = storedTrack(child.getPropertyPointer(sampletree::track), numTracks);
        if (t < 0)
            continue;

        // Held until this track's request is queued: a load finishing meanwhile on the loader
        // thread (the built-in samples of a new instance, say) would otherwise still pass its
        // stamp check and write its own tempo and markers over the stored ones. The lock is
        // re-entrant, so the requests below take it again.
        const juce::ScopedLock sl(lock);
        auto& slot = slots[t];
        slot.bpm.store(storedTempo(child.getProperty(sampletree::bpm)));
        readManual(slot.markers, child.getProperty(sampletree::manual, juce::String()).toString());

        const juce::String kind = child.getProperty(sampletree::kind, "empty").toString();
        if (kind == "factory")
        {
            requestFactory(t, child.getProperty(sampletree::factory, juce::String()).toString(), false, true);
            continue;
        }
        if (kind != "file" && kind != "embedded")
        {
            clearTrack(t);
            continue;
        }

        juce::MemoryBlock bytes;
        const auto* block = child.getProperty(sampletree::flac).getBinaryData();
        if (block != nullptr && ! block->isEmpty()) // an empty block has no data to copy from
            bytes = *block;
        const juce::String name = child.getProperty(sampletree::name, juce::String()).toString();
        const float gain = storedGain(child.getProperty(sampletree::gain, 1.0));
        const juce::String path = child.getProperty(sampletree::path, juce::String()).toString();

        juce::ValueTree descriptor(sampletree::sample);
        descriptor.setProperty(sampletree::kind, kind, nullptr);
        if (child.hasProperty(sampletree::path))
            descriptor.setProperty(sampletree::path, path, nullptr);
        if (child.hasProperty(sampletree::name))
            descriptor.setProperty(sampletree::name, name, nullptr);
        if (! bytes.isEmpty())
        {
            descriptor.setProperty(sampletree::flac, juce::var(bytes), nullptr);
            if (gain != 1.0f)
                descriptor.setProperty(sampletree::gain, gain, nullptr);
        }

        // A sample that cannot be restored leaves the track empty: keeping the previous sample
        // would play (and later save) audio that is not the one this setup names.
        LoadRequest request;
        request.track = t;
        request.ejectOnFailure = true;
        if (! bytes.isEmpty())
        {
            // The embedded copy wins over the path, even when the file still exists.
            request.kind = SourceKind::embedded;
            request.name = name;
            request.storedPath = path;
            request.flac = std::move(bytes);
            request.flacGain = gain;
            queueRequest(std::move(request), &descriptor);
        }
        else if (isAbsolutePath(path))
        {
            request.kind = SourceKind::file;
            request.path = juce::File(path).getFullPathName();
            queueRequest(std::move(request), &descriptor);
        }
        else
        {
            descriptors[(size_t) t] = descriptor;
            describedBy[(size_t) t] = ++generation[(size_t) t];
            messages[(size_t) t] = "Missing sample " + name;
            publish(t, nullptr, nullptr);
        }
    }
}

} // namespace tk
