#include "SoundReader.h"

#include "AvError.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
#include <libavutil/opt.h>
#include <libswresample/swresample.h>
}

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

namespace media {

namespace {

// The file's bytes for the demuxer, through a descriptor this reader opened itself.
constexpr int kReadBufferBytes = 64 * 1024;

int readFile(void* opaque, uint8_t* buffer, int size) {
    const int fd = *static_cast<int*>(opaque);
    for (;;) {
        const ssize_t n = ::read(fd, buffer, size_t(size));
        if (n > 0) {
            return int(n);
        }
        if (n == 0) {
            return AVERROR_EOF;
        }
        if (errno != EINTR) {
            return AVERROR(errno);
        }
    }
}

int64_t seekFile(void* opaque, int64_t offset, int whence) {
    const int fd = *static_cast<int*>(opaque);
    if (whence == AVSEEK_SIZE) {
        struct stat st {};
        return fstat(fd, &st) == 0 ? int64_t(st.st_size) : AVERROR(errno);
    }
    const off_t at = lseek(fd, off_t(offset), whence & ~AVSEEK_FORCE);
    return at < 0 ? AVERROR(errno) : int64_t(at);
}

} // namespace

struct SoundReader::State {
    int fd = -1;               // the file, opened here
    AVIOContext* io = nullptr; // reads it for the demuxer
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
    int64_t framesOut = 0;      // sample frames handed out so far
    SoundDamage damage;

    int64_t msOut() const { return framesOut * 1000 / sampleRate; }

    // A packet that did not decode: left out, and noted.
    // A sound that ends well before the length its file announces was cut short: 250 ms
    // and 2 % of the length more than encoders' padding and priming ever make.
    void noteShortfall(int64_t announcedMs) {
        damage.nAnnouncedMs = announcedMs;
        const int64_t endMs = msOut();
        // Parts left out shorten it too; then only they are reported.
        if (damage.nStopMs < 0 && damage.nSkipped == 0 && announcedMs > 0 &&
            announcedMs - endMs > 250 && announcedMs - endMs > announcedMs / 50) {
            damage.bDamaged = true;
            damage.nStopMs = endMs;
        }
    }

    void noteSkipped(int result) {
        if (damage.nSkipped++ == 0) {
            damage.nFirstSkipMs = msOut();
            if (damage.reason.empty()) {
                damage.reason = errorText(result);
            }
        }
        damage.bDamaged = true;
    }

    ~State() {
        av_channel_layout_uninit(&layout);
        av_channel_layout_uninit(&inLayout);
        swr_free(&resampler);
        av_frame_free(&frame);
        av_packet_free(&packet);
        avcodec_free_context(&decoder);
        avformat_close_input(&format);
        if (io) {
            av_freep(&io->buffer);
            avio_context_free(&io);
        }
        if (fd >= 0) {
            ::close(fd);
        }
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
    // Only a regular file: opening a pipe would wait for a writer for ever, and a device
    // never ends. Opened without waiting, then checked, so nothing can block in between.
    state->fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    struct stat st {};
    if (state->fd < 0 || fstat(state->fd, &st) != 0) {
        *error = std::strerror(errno);
        return nullptr;
    }
    if (S_ISDIR(st.st_mode)) {
        *error = "it is a folder";
        return nullptr;
    }
    if (!S_ISREG(st.st_mode)) {
        *error = "it is not a regular file (a pipe or a device is not read; save the sound "
                 "to a file first)";
        return nullptr;
    }
    auto* buffer = static_cast<uint8_t*>(av_malloc(kReadBufferBytes));
    state->io = buffer ? avio_alloc_context(buffer, kReadBufferBytes, 0, &state->fd, readFile,
                                            nullptr, seekFile)
                       : nullptr;
    state->format = avformat_alloc_context();
    if (!state->io || !state->format) {
        if (!state->io) {
            av_free(buffer);
        }
        *error = "out of memory";
        return nullptr;
    }
    // The path is only a name now, which the demuxer may use as a hint of the format.
    state->format->pb = state->io;
    state->format->flags |= AVFMT_FLAG_CUSTOM_IO;
    int result = avformat_open_input(&state->format, path.c_str(), nullptr, nullptr);
    if (result == AVERROR_EOF) {
        *error = "it ends before any sound (cut short, or damaged)";
        return nullptr;
    }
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

const SoundDamage& SoundReader::damage() const {
    return m_state->damage;
}

int64_t SoundReader::framesRead() const {
    return m_state->framesOut;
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
                    s.framesOut += made;
                    return true;
                }
                continue;
            }
            if (got == AVERROR_EOF) {
                s.decoderEnded = true;
                continue;
            }
            if (got != AVERROR(EAGAIN)) {
                s.noteSkipped(got); // the decoder goes on with the next packet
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
            s.framesOut += made;
            s.noteShortfall(durationMs());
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
            // Nothing more can be read: the sound ends where it stopped decoding.
            s.damage.bDamaged = true;
            s.damage.nStopMs = s.msOut();
            s.damage.reason = errorText(result);
            s.inputEnded = true;
            avcodec_send_packet(s.decoder, nullptr);
            continue;
        }
        if (s.packet->stream_index == s.stream) {
            const int sent = avcodec_send_packet(s.decoder, s.packet);
            // A damaged packet is left out, as players do; the rest of the sound still counts.
            if (sent < 0 && sent != AVERROR(EAGAIN)) {
                s.noteSkipped(sent);
            }
        }
        av_packet_unref(s.packet);
    }
    return true; // frames 0: the end
}

} // namespace media
