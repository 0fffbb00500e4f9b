#include "MouthTrack.h"

#include "FaceLimits.h"
#include "FrameLevels.h"
#include "PhoneShapes.h"
#include "SpeechSound.h"

#include <algorithm>
#include <array>
#include <cassert>
#include <cmath>

namespace speech {

namespace {

constexpr int kFrameMs = media::kFrameMs;
// A frame is quiet below a thirtieth of the level of the sound's loud parts (-30 dB), and
// always below an RMS of 20 (-64 dB of full scale); three quiet frames running are no
// speech. Relative, so that speech recorded softly still moves the mouth.
constexpr double kFloorRms = 20;
constexpr double kQuietShare = 1.0 / 30;
constexpr float kLeastOpen = 0.4f;   // the weight of an open shape at the quietest speech
constexpr float kFirstFrame = 0.65f; // an open shape's first frame, of its full weight
constexpr int kClosureMs = 14;       // a third of a frame: a closure this long takes the frame

// Sample index of time `ms`, clamped to the sound.
size_t sampleAt(int64_t ms, size_t count) {
    return size_t(std::min<int64_t>(ms * kSpeechRate / 1000, int64_t(count)));
}

// The RMS of each frame's samples.
std::vector<double> frameRms(const std::vector<int16_t>& samples, int64_t nFrames) {
    std::vector<double> rms(size_t(nFrames), 0.0);
    for (int64_t k = 0; k < nFrames; ++k) {
        const size_t begin = sampleAt(k * kFrameMs, samples.size());
        const size_t end = sampleAt((k + 1) * kFrameMs, samples.size());
        double sum = 0;
        for (size_t i = begin; i < end; ++i) {
            sum += double(samples[i]) * samples[i];
        }
        rms[size_t(k)] = end > begin ? std::sqrt(sum / double(end - begin)) : 0.0;
    }
    return rms;
}

// The level the sound's loud parts reach: the 90th percentile of its speech frames.
double loudLevel(const std::vector<double>& rms) {
    std::vector<double> loud;
    for (double value : rms) {
        if (value >= kFloorRms) {
            loud.push_back(value);
        }
    }
    if (loud.empty()) {
        return kFloorRms;
    }
    const size_t at = loud.size() * 9 / 10;
    std::nth_element(loud.begin(), loud.begin() + ptrdiff_t(at), loud.end());
    return loud[at];
}

bool isOpenShape(int shape) {
    return shape == kTargetMouthOpen || shape == kTargetMouthHalf || shape == kTargetSpread ||
           shape == kTargetRound || shape == kTargetPucker;
}

// The shape the phones give the stretch [fromMs, toMs): the one sounding longest, unless a
// closure sounds a third of it.
int shapeOfStretch(const std::vector<TimedPhone>& phones, size_t* cursor, int64_t fromMs,
                   int64_t toMs) {
    std::array<int64_t, kMaxFaceShapes> overlap{};
    while (*cursor < phones.size() && phones[*cursor].endMs <= fromMs) {
        ++*cursor;
    }
    for (size_t i = *cursor; i < phones.size() && phones[i].startMs < toMs; ++i) {
        const int64_t from = std::max<int64_t>(fromMs, phones[i].startMs);
        const int64_t to = std::min<int64_t>(toMs, phones[i].endMs);
        if (to > from) {
            overlap[size_t(shapeForPhone(phones[i].phone))] += to - from;
        }
    }
    const int closure =
        overlap[kTargetPressed] >= overlap[kTargetTeethLip] ? kTargetPressed : kTargetTeethLip;
    if (overlap[size_t(closure)] >= kClosureMs) {
        return closure;
    }
    return int(std::max_element(overlap.begin(), overlap.end()) - overlap.begin());
}

float tenths(float weight) {
    return std::round(weight * 10.0f) / 10.0f;
}

} // namespace

MouthTimer::MouthTimer(const std::vector<int16_t>& samples) {
    const int64_t nFrames = media::FrameLevels::framesFor(int64_t(samples.size()), kSpeechRate);
    m_rms = frameRms(samples, nFrames);
    m_loud = loudLevel(m_rms);
    m_quiet = std::max(kFloorRms, m_loud * kQuietShare);
}

void MouthTimer::extend(const std::vector<TimedPhone>& phones, size_t nEnd,
                        std::vector<MouthFrame>* frames) {
    assert(nEnd <= m_rms.size());
    const auto nFrames = int64_t(m_rms.size());
    // The level of frame k, 0 past the end.
    const auto level = [&](int64_t k) { return k >= 0 && k < nFrames ? m_rms[size_t(k)] : 0.0; };
    for (auto k = int64_t(frames->size()); k < int64_t(nEnd); ++k) {
        MouthFrame mouth;
        if (std::max({level(k - 1), level(k), level(k + 1)}) >= m_quiet) {
            mouth.shape = shapeOfStretch(phones, &m_cursor, k * kFrameMs, (k + 1) * kFrameMs);
            if (isOpenShape(mouth.shape)) {
                const float loudness = float(std::min(1.0, level(k) / m_loud));
                float weight = kLeastOpen + (1.0f - kLeastOpen) * loudness;
                if (k == 0 || (*frames)[size_t(k - 1)].shape != mouth.shape) {
                    weight *= kFirstFrame;
                }
                mouth.weight = std::clamp(tenths(weight), 0.1f, 1.0f);
            }
            // closures and the rest are all or nothing
        }
        frames->push_back(mouth);
    }
}

std::vector<MouthFrame> mouthFrames(const std::vector<TimedPhone>& phones,
                                    const std::vector<int16_t>& samples) {
    MouthTimer timer(samples);
    std::vector<MouthFrame> frames;
    frames.reserve(timer.frameCount());
    timer.extend(phones, timer.frameCount(), &frames);
    return frames;
}

std::vector<MouthChange> mouthChanges(const std::vector<MouthFrame>& frames) {
    std::vector<MouthChange> changes;
    for (size_t k = 0; k < frames.size(); ++k) {
        if (changes.empty() || changes.back().mouth.shape != frames[k].shape ||
            changes.back().mouth.weight != frames[k].weight) {
            changes.push_back({int64_t(k), frames[k]});
        }
    }
    return changes;
}

} // namespace speech
