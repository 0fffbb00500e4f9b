#include "FrameLevels.h"

#include "mixer/Mixer.h"

#include <algorithm>
#include <cassert>
#include <cmath>

namespace media {

int32_t levelFromSample(float peak) {
    // Decoders turn a 16-bit sample s into s / 32768, so the scale back is 32768; the
    // largest magnitude, 32768 (from -32768), stays on the meter's 0..32767.
    const float scaled = std::min(peak, 1.0f) * 32768.0f;
    return std::min<int32_t>(mixer::kFullScale, int32_t(std::lround(scaled)));
}

FrameLevels::FrameLevels(int sampleRate, int channels)
    : m_nSampleRate(sampleRate), m_nChannels(channels) {
    assert(sampleRate > 0 && channels > 0);
    m_nFrameEnd = firstSampleOf(1);
}

int64_t FrameLevels::firstSampleOf(int64_t frame) const {
    // Sample n plays at n / rate s, so it belongs to frame k when 41k <= 1000n / rate <
    // 41(k+1): the first sample of frame k is the smallest n with 1000n >= 41k · rate.
    const int64_t scaled = frame * kFrameMs * int64_t(m_nSampleRate);
    return (scaled + 999) / 1000;
}

int64_t FrameLevels::framesFor(int64_t sampleFrames, int sampleRate) {
    // Frames k with a first sample below the count: ceil(1000n / (41 · rate)).
    const int64_t scaled = sampleFrames * 1000;
    const int64_t perFrame = int64_t(kFrameMs) * sampleRate;
    return (scaled + perFrame - 1) / perFrame;
}

void FrameLevels::add(const float* samples, size_t frames, std::vector<int32_t>* levels) {
    size_t at = 0;
    while (at < frames) {
        // Samples of this call that fall in the current animation frame.
        const int64_t inFrame =
            std::min<int64_t>(int64_t(frames - at), m_nFrameEnd - m_nSampleFrames);
        const float* p = samples + at * size_t(m_nChannels);
        const float* end = p + size_t(inFrame) * size_t(m_nChannels);
        float peak = m_fPeak;
        for (; p < end; ++p) {
            const float magnitude = std::fabs(*p);
            if (magnitude > peak) { // false for NaN, which is ignored as the meter ignores it
                peak = magnitude;
            }
        }
        m_fPeak = peak;
        m_bAny = m_bAny || inFrame > 0;
        at += size_t(inFrame);
        m_nSampleFrames += inFrame;
        if (m_nSampleFrames == m_nFrameEnd) {
            levels->push_back(levelFromSample(m_fPeak));
            m_fPeak = 0;
            m_bAny = false;
            ++m_nFrame;
            m_nFrameEnd = firstSampleOf(m_nFrame + 1);
        }
    }
}

void FrameLevels::finish(std::vector<int32_t>* levels) {
    if (m_bAny) {
        levels->push_back(levelFromSample(m_fPeak));
        m_fPeak = 0;
        m_bAny = false;
        ++m_nFrame;
        m_nFrameEnd = firstSampleOf(m_nFrame + 1);
    }
}

} // namespace media
