#include "SpeechSound.h"

#include "SoundReader.h"

extern "C" {
#include <libavutil/channel_layout.h>
#include <libswresample/swresample.h>
}

#include <algorithm>
#include <cmath>
#include <memory>

namespace speech {

namespace {

struct ResamplerFree {
    void operator()(SwrContext* context) const { swr_free(&context); }
};

// Appends what the resampler gives for `frames` mono samples (null: its tail).
bool resample(SwrContext* resampler, const float* mono, int frames, std::vector<int16_t>* out) {
    const int room = swr_get_out_samples(resampler, frames);
    if (room < 0) {
        return false;
    }
    const size_t at = out->size();
    out->resize(at + size_t(room) + 1);
    uint8_t* outPlanes[1] = {reinterpret_cast<uint8_t*>(out->data() + at)};
    const uint8_t* inPlanes[1] = {reinterpret_cast<const uint8_t*>(mono)};
    const int made = swr_convert(resampler, outPlanes, room + 1, mono ? inPlanes : nullptr, frames);
    if (made < 0) {
        return false;
    }
    out->resize(at + size_t(made));
    return true;
}

constexpr size_t kLevelStep = kSpeechRate / 100; // levels are measured every 10 ms
constexpr double kFloorShare = 0.001;            // the noise's RMS: -60 dB of the loud parts
constexpr double kStartShare = 1.0 / 30;         // speech at the start: over -30 dB of them
constexpr size_t kStartSearch = kSpeechRate / 20; // the first 50 ms
constexpr size_t kLeadIn = kSpeechRate * 3 / 10;  // 300 ms of quiet before speech at once

// The RMS of the 10 ms stretch from sample `at`.
double rmsOf(const std::vector<int16_t>& samples, size_t at) {
    double sum = 0;
    for (size_t i = at; i < at + kLevelStep; ++i) {
        sum += double(samples[i]) * samples[i];
    }
    return std::sqrt(sum / kLevelStep);
}

struct Levels {
    double loud = 0;  // the 90th percentile of the 10 ms stretches not exactly silent
    double quiet = 0; // the quietest stretch, an exactly silent one included
};

// The RMS the sound's loud parts reach and that of its quietest stretch; 0 when all are
// exactly silent.
Levels levelsOf(const std::vector<int16_t>& samples) {
    std::vector<double> levels;
    levels.reserve(samples.size() / kLevelStep);
    Levels result;
    for (size_t at = 0; at + kLevelStep <= samples.size(); at += kLevelStep) {
        const double rms = rmsOf(samples, at);
        result.quiet = at == 0 ? rms : std::min(result.quiet, rms);
        if (rms > 0) {
            levels.push_back(rms);
        }
    }
    if (levels.empty()) {
        return result;
    }
    const size_t at = levels.size() * 9 / 10;
    std::nth_element(levels.begin(), levels.begin() + ptrdiff_t(at), levels.end());
    result.loud = levels[at];
    return result;
}

// Adds uniform noise of RMS `rms` to the samples, the same on every run.
void addNoise(std::vector<int16_t>::iterator begin, std::vector<int16_t>::iterator end,
              double rms, uint32_t seed) {
    // Uniform noise in [-a, a] has an RMS of a / sqrt(3).
    const double amplitude = rms * std::sqrt(3.0);
    for (auto sample = begin; sample != end; ++sample) {
        seed = seed * 1664525u + 1013904223u; // a linear congruential generator
        const double unit = double(seed >> 8) / double(1u << 24) * 2.0 - 1.0; // [-1, 1)
        const double value = std::round(*sample + amplitude * unit);
        *sample = int16_t(std::clamp(value, -32768.0, 32767.0));
    }
}

} // namespace

DecoderSound decoderSound(const std::vector<int16_t>& samples, bool bLeadIn) {
    const Levels levels = levelsOf(samples);
    DecoderSound sound;
    // The sound starts at once when a 10 ms stretch of its first 50 ms is louder than a
    // thirtieth of its loud parts (-30 dB), where speech is.
    for (size_t at = 0; bLeadIn && at < kStartSearch && at + kLevelStep <= samples.size();
         at += kLevelStep) {
        if (rmsOf(samples, at) > levels.loud * kStartShare) {
            sound.nLeadIn = kLeadIn;
            break;
        }
    }
    sound.samples.assign(sound.nLeadIn, 0);
    sound.samples.insert(sound.samples.end(), samples.begin(), samples.end());
    const double floor = levels.loud * kFloorShare;
    // The lead-in as loud as the sound's quietest stretch: its background, which noise or
    // music that starts at once never leaves, and which the decoder then removes as before.
    const auto soundBegin = sound.samples.begin() + ptrdiff_t(sound.nLeadIn);
    addNoise(sound.samples.begin(), soundBegin, std::max(floor, levels.quiet), 2);
    addNoise(soundBegin, sound.samples.end(), floor, 1);
    return sound;
}

bool readSpeechSound(const std::string& path, std::vector<int16_t>* samples, std::string* error) {
    samples->clear();
    const std::unique_ptr<media::SoundReader> reader = media::SoundReader::open(path, error);
    if (!reader) {
        return false;
    }
    AVChannelLayout mono = AV_CHANNEL_LAYOUT_MONO;
    SwrContext* context = nullptr;
    if (swr_alloc_set_opts2(&context, &mono, AV_SAMPLE_FMT_S16, kSpeechRate, &mono,
                            AV_SAMPLE_FMT_FLT, reader->sampleRate(), 0, nullptr) < 0 ||
        swr_init(context) < 0) {
        swr_free(&context);
        *error = "cannot convert its samples";
        return false;
    }
    const std::unique_ptr<SwrContext, ResamplerFree> resampler(context);
    const int channels = reader->channels();
    std::vector<float> downmix;
    for (;;) {
        media::SoundBlock block;
        if (!reader->read(&block, error)) {
            return false;
        }
        if (block.frames == 0) {
            break;
        }
        // The channels' mean: speech sits in all of them alike.
        downmix.resize(block.frames);
        for (size_t i = 0; i < block.frames; ++i) {
            float sum = 0;
            for (int c = 0; c < channels; ++c) {
                sum += block.samples[i * size_t(channels) + size_t(c)];
            }
            downmix[i] = sum / float(channels);
        }
        if (!resample(resampler.get(), downmix.data(), int(block.frames), samples)) {
            *error = "cannot convert its samples";
            return false;
        }
    }
    if (!resample(resampler.get(), nullptr, 0, samples)) {
        *error = "cannot convert its samples";
        return false;
    }
    return true;
}

} // namespace speech
