#pragma once
// The sound level of each animation frame of a video, as the player's meter would read it:
// frame k shows the sound from 41·k to 41·(k+1) ms, and its level is the loudest sample
// peak in that stretch (the largest absolute value over all channels) on the meter's scale
// 0..32767. A stretch that only part of the sound reaches (the last one) counts the samples
// it has.
//
// The scale is that of 16-bit samples, exactly: a sample of 20000 reads 20000, full scale
// 32767 reads 32767, and -32768, one step beyond, reads 32767 too. (The live meter scales
// the sound server's peak, 0.0..1.0 with no sample format behind it, onto 0..32767, so it
// reads 19999 for the same sample: a step in 32767, which no setting of the slider tells
// apart, and the arithmetic the player's meter has always had.)

#include <cstddef>
#include <cstdint>
#include <vector>

namespace media {

// Milliseconds from one animation frame to the next: the player's pacing.
constexpr int kFrameMs = 41;

// A peak magnitude (1.0 = 32768 / 32768, where decoders put a 16-bit sample's full scale)
// on the meter's scale: the 16-bit sample it is, rounded, at most 32767.
int32_t levelFromSample(float peak);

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
