#include "SpeechSound.h"

#include "SoundReader.h"

extern "C" {
#include <libavutil/channel_layout.h>
#include <libswresample/swresample.h>
}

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

} // namespace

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
