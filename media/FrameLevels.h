#pragma once
// The sound level of each animation frame of a video, as the player's meter would read it:
// frame k shows the sound from 41·k to 41·(k+1) ms, and its level is the loudest sample
// peak in that stretch (the largest absolute value over all channels), scaled 0.0..1.0 onto
// the meter's 0..32767. A stretch that only part of the sound reaches (the last one) counts
// the samples it has.

#include <cstddef>
#include <cstdint>
#include <vector>

namespace media {

// Milliseconds from one animation frame to the next: the player's pacing.
constexpr int kFrameMs = 41;

class FrameLevels {
public:
    // sampleRate in Hz (1 or more), channels 1 or more.
    FrameLevels(int sampleRate, int channels);

    // Adds `frames` sample frames of interleaved samples; appends the level of every
    // animation frame they complete to *levels.
    void add(const float* samples, size_t frames, std::vector<int32_t>* levels);
    // Appends the level of the last, partly covered animation frame, if any sample fell in it.
    void finish(std::vector<int32_t>* levels);

    int64_t sampleFrames() const { return m_nSampleFrames; } // added so far

    // Animation frames needed to show `sampleFrames` of sound: the last one covers its end.
    static int64_t framesFor(int64_t sampleFrames, int sampleRate);

private:
    // First sample frame of animation frame k: ceil(k · 41 · rate / 1000).
    int64_t firstSampleOf(int64_t frame) const;

    int m_nSampleRate = 0; // Hz
    int m_nChannels = 0;
    int64_t m_nSampleFrames = 0; // sample frames added so far
    int64_t m_nFrame = 0;        // the animation frame being measured
    int64_t m_nFrameEnd = 0;     // its first sample frame past the end
    float m_fPeak = 0;           // 0.0 <= m_fPeak: loudest magnitude in the frame so far
    bool m_bAny = false;         // a sample has fallen in the frame
};

} // namespace media
