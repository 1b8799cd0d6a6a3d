#include "plugin/OwnTransport.h"

#include <algorithm>
#include <cmath>

namespace tk
{

void OwnTransport::setTempo(double newBpm) noexcept
{
    if (std::isfinite(newBpm))
        tempoRequested.store(std::clamp(newBpm, minTempo, maxTempo));
}

TransportInfo OwnTransport::beginBlock(double sampleRate) noexcept
{
    const bool play = playRequested.load();
    const double tempo = tempoRequested.load();
    const double blockRate = sampleRate > 0.0 ? sampleRate : 44100.0;

    if (play && ! rolling)
    {
        // Play always starts at the top of the song, as a drum machine's start key does.
        rolling = true;
        samplesPlayed = 0;
        anchorSample = 0;
        anchorPpq = 0.0;
        bpm = tempo;
        rate = blockRate;
    }
    else if (! play)
    {
        rolling = false;
    }

    if (rolling && (tempo != bpm || blockRate != rate))
    {
        // A new tempo (or device rate) applies from here on: the song carries on from where it is.
        anchorPpq = positionNow();
        anchorSample = samplesPlayed;
        bpm = tempo;
        rate = blockRate;
    }

    blockPpq = rolling ? positionNow() : 0.0;
    publishedPpq.store(blockPpq);

    TransportInfo info;
    info.bpm = rolling ? bpm : tempo;
    info.ppq = blockPpq;
    info.playing = rolling;
    info.timeInSamples = rolling ? samplesPlayed : 0;
    info.hasTimeInSamples = true;
    return info;
}

double OwnTransport::positionNow() const noexcept
{
    return anchorPpq + (double) (samplesPlayed - anchorSample) * bpm / (60.0 * rate);
}

void OwnTransport::endBlock(int numSamples) noexcept
{
    if (rolling && numSamples > 0)
        samplesPlayed += numSamples;
}

} // namespace tk
