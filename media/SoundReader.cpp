#include "SoundReader.h"

#include "AvError.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
#include <libavutil/opt.h>
#include <libswresample/swresample.h>
}

#include <vector>

namespace media {

namespace {} // namespace

struct SoundReader::State {
    AVFormatContext* format = nullptr;
    AVCodecContext* decoder = nullptr;
    SwrContext* resampler = nullptr;
    AVPacket* packet = nullptr;
    AVFrame* frame = nullptr;
    int stream = -1;
    int sampleRate = 0;       // Hz, of every block handed out
    AVChannelLayout layout{}; // of every block handed out
    int inFormat = -1;        // what the resampler was set up for
    int inRate = 0;
    AVChannelLayout inLayout{};
    bool inputEnded = false;    // the demuxer has no more packets; the decoder is draining
    bool decoderEnded = false;  // the decoder has given its last frame
    bool finished = false;      // the resampler's tail has been handed out too
    std::vector<float> samples; // the current block

    ~State() {
        av_channel_layout_uninit(&layout);
        av_channel_layout_uninit(&inLayout);
        swr_free(&resampler);
        av_frame_free(&frame);
        av_packet_free(&packet);
        avcodec_free_context(&decoder);
        avformat_close_input(&format);
    }

    // Sets the resampler up for the decoded frame's format when it differs from the last.
    bool prepareResampler(const AVFrame* in, std::string* error) {
        if (resampler && in->format == inFormat && in->sample_rate == inRate &&
            av_channel_layout_compare(&in->ch_layout, &inLayout) == 0) {
            return true;
        }
        swr_free(&resampler);
        const int result =
            swr_alloc_set_opts2(&resampler, &layout, AV_SAMPLE_FMT_FLT, sampleRate,
                                const_cast<AVChannelLayout*>(&in->ch_layout),
                                AVSampleFormat(in->format), in->sample_rate, 0, nullptr);
        if (result < 0 || swr_init(resampler) < 0) {
            *error = "cannot convert its samples";
            swr_free(&resampler);
            return false;
        }
        inFormat = in->format;
        inRate = in->sample_rate;
        av_channel_layout_uninit(&inLayout);
        av_channel_layout_copy(&inLayout, &in->ch_layout);
        return true;
    }

    // Converts `in` (null: the resampler's tail) into `samples`; returns the frames made.
    int convert(const AVFrame* in, std::string* error) {
        if (!resampler) {
            return 0;
        }
        const int inFrames = in ? in->nb_samples : 0;
        const int room = swr_get_out_samples(resampler, inFrames);
        if (room < 0) {
            *error = "cannot convert its samples";
            return -1;
        }
        samples.resize(size_t(room) * size_t(layout.nb_channels) + 1);
        uint8_t* out[1] = {reinterpret_cast<uint8_t*>(samples.data())};
        const int made =
            swr_convert(resampler, out, room,
                        in ? const_cast<const uint8_t**>(in->extended_data) : nullptr, inFrames);
        if (made < 0) {
            *error = "cannot convert its samples";
            return -1;
        }
        return made;
    }
};

std::unique_ptr<SoundReader> SoundReader::open(const std::string& path, std::string* error) {
    auto state = std::make_unique<State>();
    int result = avformat_open_input(&state->format, path.c_str(), nullptr, nullptr);
    if (result < 0) {
        *error = errorText(result);
        return nullptr;
    }
    result = avformat_find_stream_info(state->format, nullptr);
    if (result < 0) {
        *error = "not a sound file (" + errorText(result) + ")";
        return nullptr;
    }
    const AVCodec* codec = nullptr;
    state->stream = av_find_best_stream(state->format, AVMEDIA_TYPE_AUDIO, -1, -1, &codec, 0);
    if (state->stream == AVERROR_STREAM_NOT_FOUND) {
        *error = "it holds no sound";
        return nullptr;
    }
    if (state->stream < 0 || !codec) {
        *error = "no decoder for its sound";
        return nullptr;
    }
    // Only the sound stream is read; pictures and subtitles are skipped unread.
    for (unsigned i = 0; i < state->format->nb_streams; ++i) {
        if (int(i) != state->stream) {
            state->format->streams[i]->discard = AVDISCARD_ALL;
        }
    }
    state->decoder = avcodec_alloc_context3(codec);
    if (!state->decoder ||
        avcodec_parameters_to_context(state->decoder,
                                      state->format->streams[state->stream]->codecpar) < 0 ||
        avcodec_open2(state->decoder, codec, nullptr) < 0) {
        *error = "cannot decode its sound";
        return nullptr;
    }
    state->sampleRate = state->decoder->sample_rate;
    const int channels = state->decoder->ch_layout.nb_channels;
    if (state->sampleRate <= 0 || channels <= 0) {
        *error = "its sound has no sample rate or no channels";
        return nullptr;
    }
    // Channels of an unknown order get the usual layout for their number.
    if (state->decoder->ch_layout.order == AV_CHANNEL_ORDER_UNSPEC) {
        av_channel_layout_default(&state->layout, channels);
    } else {
        av_channel_layout_copy(&state->layout, &state->decoder->ch_layout);
    }
    state->packet = av_packet_alloc();
    state->frame = av_frame_alloc();
    if (!state->packet || !state->frame) {
        *error = "out of memory";
        return nullptr;
    }
    return std::unique_ptr<SoundReader>(new SoundReader(std::move(state)));
}

SoundReader::SoundReader(std::unique_ptr<State> state) : m_state(std::move(state)) {}

SoundReader::~SoundReader() = default;

int SoundReader::sampleRate() const {
    return m_state->sampleRate;
}

int SoundReader::channels() const {
    return m_state->layout.nb_channels;
}

int64_t SoundReader::durationMs() const {
    const AVStream* stream = m_state->format->streams[m_state->stream];
    if (stream->duration != AV_NOPTS_VALUE && stream->duration > 0) {
        return av_rescale_q(stream->duration, stream->time_base, AVRational{1, 1000});
    }
    if (m_state->format->duration != AV_NOPTS_VALUE && m_state->format->duration > 0) {
        return m_state->format->duration / 1000; // microseconds
    }
    return -1;
}

bool SoundReader::read(SoundBlock* block, std::string* error) {
    State& s = *m_state;
    *block = SoundBlock{};
    while (!s.finished) {
        // A decoded frame waiting?
        if (!s.decoderEnded) {
            const int got = avcodec_receive_frame(s.decoder, s.frame);
            if (got == 0) {
                if (!s.prepareResampler(s.frame, error)) {
                    return false;
                }
                const int made = s.convert(s.frame, error);
                av_frame_unref(s.frame);
                if (made < 0) {
                    return false;
                }
                if (made > 0) {
                    block->samples = s.samples.data();
                    block->frames = size_t(made);
                    return true;
                }
                continue;
            }
            if (got == AVERROR_EOF) {
                s.decoderEnded = true;
                continue;
            }
            if (got != AVERROR(EAGAIN)) {
                *error = "its sound is damaged (" + errorText(got) + ")";
                return false;
            }
        } else {
            // The resampler's last samples, then the end.
            s.finished = true;
            const int made = s.convert(nullptr, error);
            if (made < 0) {
                return false;
            }
            block->samples = s.samples.data();
            block->frames = size_t(made);
            return true;
        }
        // The decoder wants more input.
        if (s.inputEnded) {
            // Already drained and still EAGAIN cannot happen; treat it as the end.
            s.decoderEnded = true;
            continue;
        }
        const int result = av_read_frame(s.format, s.packet);
        if (result == AVERROR_EOF) {
            s.inputEnded = true;
            avcodec_send_packet(s.decoder, nullptr); // start draining
            continue;
        }
        if (result < 0) {
            *error = "cannot read it (" + errorText(result) + ")";
            return false;
        }
        if (s.packet->stream_index == s.stream) {
            const int sent = avcodec_send_packet(s.decoder, s.packet);
            // A damaged packet is skipped, as players do; the rest of the sound still counts.
            if (sent < 0 && sent != AVERROR_INVALIDDATA && sent != AVERROR(EAGAIN)) {
                av_packet_unref(s.packet);
                *error = "its sound is damaged (" + errorText(sent) + ")";
                return false;
            }
        }
        av_packet_unref(s.packet);
    }
    return true; // frames 0: the end
}

} // namespace media
