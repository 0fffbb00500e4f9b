#include "MediaWriter.h"

#include "AvError.h"

#include "FrameLevels.h"
#include "PictureConvert.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/audio_fifo.h>
#include <libavutil/channel_layout.h>
#include <libavutil/opt.h>
#include <libswresample/swresample.h>
#include <libswscale/swscale.h>
}

#include <algorithm>
#include <cassert>
#include <cctype>
#include <cstring>

namespace media {

namespace {

// The encoders and formats each container gets.
struct Recipe {
    const char* muxer = nullptr;
    const char* videoCodec = nullptr;
    AVPixelFormat pixelFormat = AV_PIX_FMT_NONE;
    const char* soundCodec = nullptr;
};

Recipe recipeFor(Container container, bool bAlpha) {
    switch (container) {
    case Container::Mp4:
        return {"mp4", "libx264", AV_PIX_FMT_YUV420P, "aac"};
    case Container::WebM:
        return {"webm", "libvpx-vp9", bAlpha ? AV_PIX_FMT_YUVA420P : AV_PIX_FMT_YUV420P, "libopus"};
    case Container::Mov:
        return bAlpha ? Recipe{"mov", "prores_ks", AV_PIX_FMT_YUVA444P10LE, "pcm_s16le"}
                      : Recipe{"mov", "libx264", AV_PIX_FMT_YUV420P, "aac"};
    case Container::Matroska:
        // The engine's own pixel words, stored losslessly.
        return bAlpha ? Recipe{"matroska", "ffv1", AV_PIX_FMT_RGB32, "flac"}
                      : Recipe{"matroska", "libx264", AV_PIX_FMT_YUV420P, "flac"};
    case Container::Wav:
        return {"wav", nullptr, AV_PIX_FMT_NONE, "pcm_s16le"};
    }
    return {};
}

// The encoder's sample format: float when it takes it, else 16 bits, else its first.
AVSampleFormat chooseSampleFormat(const AVCodec* codec) {
    if (!codec->sample_fmts) {
        return AV_SAMPLE_FMT_FLTP;
    }
    for (AVSampleFormat wanted : {AV_SAMPLE_FMT_FLTP, AV_SAMPLE_FMT_FLT, AV_SAMPLE_FMT_S16}) {
        for (const AVSampleFormat* f = codec->sample_fmts; *f != AV_SAMPLE_FMT_NONE; ++f) {
            if (*f == wanted) {
                return wanted;
            }
        }
    }
    return codec->sample_fmts[0];
}

// The input's rate when the encoder takes it, else 48 kHz when it takes that, else its highest.
int chooseSampleRate(const AVCodec* codec, int inputRate) {
    if (!codec->supported_samplerates) {
        return inputRate;
    }
    int highest = 0;
    bool b48k = false;
    for (const int* r = codec->supported_samplerates; *r != 0; ++r) {
        if (*r == inputRate) {
            return inputRate;
        }
        b48k = b48k || *r == 48000;
        highest = std::max(highest, *r);
    }
    return b48k ? 48000 : highest;
}

} // namespace

void showLibraryMessages(bool bShow) {
    av_log_set_level(bShow ? AV_LOG_INFO : AV_LOG_QUIET);
}

bool containerForExtension(const std::string& extension, Container* container) {
    std::string lower = extension;
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](unsigned char c) { return char(std::tolower(c)); });
    static const struct {
        const char* extension;
        Container container;
    } kTable[] = {{".mp4", Container::Mp4},
                  {".webm", Container::WebM},
                  {".mov", Container::Mov},
                  {".mkv", Container::Matroska},
                  {".wav", Container::Wav}};
    for (const auto& row : kTable) {
        if (lower == row.extension) {
            *container = row.container;
            return true;
        }
    }
    return false;
}

bool containerCarriesAlpha(Container container) {
    return container == Container::WebM || container == Container::Mov ||
           container == Container::Matroska;
}

struct MediaWriter::State {
    WriterSettings settings;
    AVFormatContext* format = nullptr;
    bool bFileOpen = false;
    bool bHeaderWritten = false;
    AVPacket* packet = nullptr;

    // The picture.
    AVCodecContext* video = nullptr;
    AVStream* videoStream = nullptr;
    SwsContext* scaler = nullptr; // only for formats convertToYuv420 does not make
    AVFrame* picture = nullptr;
    int64_t nPictures = 0; // pictures sent so far; the next one's time in frames

    // The sound.
    AVCodecContext* sound = nullptr;
    AVStream* soundStream = nullptr;
    SwrContext* resampler = nullptr;
    AVAudioFifo* fifo = nullptr; // converted samples waiting for a whole encoder frame
    AVFrame* soundFrame = nullptr;
    int soundFrameSize = 0;        // samples per encoder frame; 0: any number
    int64_t nSoundSamples = 0;     // samples sent to the encoder so far, at its rate
    uint8_t** converted = nullptr; // resampler output, one buffer per plane
    int convertedRoom = 0;         // samples per channel the buffers hold

    ~State() {
        if (converted) {
            av_freep(&converted[0]);
            av_freep(&converted);
        }
        av_audio_fifo_free(fifo);
        swr_free(&resampler);
        av_frame_free(&soundFrame);
        avcodec_free_context(&sound);
        sws_freeContext(scaler);
        av_frame_free(&picture);
        avcodec_free_context(&video);
        av_packet_free(&packet);
        if (format) {
            if (bFileOpen) {
                avio_closep(&format->pb);
            }
            avformat_free_context(format);
        }
    }

    // Hands every packet the encoder has ready to the muxer.
    bool drain(AVCodecContext* encoder, AVStream* stream, std::string* error) {
        for (;;) {
            const int result = avcodec_receive_packet(encoder, packet);
            if (result == AVERROR(EAGAIN) || result == AVERROR_EOF) {
                return true;
            }
            if (result < 0) {
                *error = "encoding failed (" + errorText(result) + ")";
                return false;
            }
            if (packet->duration == 0 && encoder->codec_type == AVMEDIA_TYPE_VIDEO) {
                packet->duration = 1; // one animation frame
            }
            av_packet_rescale_ts(packet, encoder->time_base, stream->time_base);
            packet->stream_index = stream->index;
            const int written = av_interleaved_write_frame(format, packet);
            if (written < 0) {
                *error = "cannot write (" + errorText(written) + ")";
                return false;
            }
        }
    }

    bool encode(AVCodecContext* encoder, AVStream* stream, const AVFrame* frame,
                std::string* error) {
        const int result = avcodec_send_frame(encoder, frame);
        if (result < 0 && !(result == AVERROR_EOF && !frame)) {
            *error = "encoding failed (" + errorText(result) + ")";
            return false;
        }
        return drain(encoder, stream, error);
    }

    bool openVideo(const Recipe& recipe, std::string* error);
    bool openSound(const Recipe& recipe, std::string* error);
    bool encodeSoundFrames(bool bFlush, std::string* error);
};

bool MediaWriter::State::openVideo(const Recipe& recipe, std::string* error) {
    const AVCodec* codec = avcodec_find_encoder_by_name(recipe.videoCodec);
    if (!codec) {
        *error = std::string("this system's FFmpeg has no ") + recipe.videoCodec + " encoder";
        return false;
    }
    video = avcodec_alloc_context3(codec);
    if (!video) {
        *error = "out of memory";
        return false;
    }
    video->width = settings.width;
    video->height = settings.height;
    video->pix_fmt = recipe.pixelFormat;
    // One tick per animation frame; the stream counts milliseconds.
    video->time_base = AVRational{kFrameMs, 1000};
    video->framerate = AVRational{1000, kFrameMs};
    video->sample_aspect_ratio = AVRational{1, 1};
    video->thread_count = 0; // as many as the machine has
    if (recipe.pixelFormat != AV_PIX_FMT_RGB32) {
        // BT.709 colours in the limited range, as the conversion below makes them.
        video->color_range = AVCOL_RANGE_MPEG;
        video->colorspace = AVCOL_SPC_BT709;
        video->color_primaries = AVCOL_PRI_BT709;
        video->color_trc = AVCOL_TRC_BT709;
    }
    AVDictionary* options = nullptr;
    const std::string name = recipe.videoCodec;
    if (name == "libx264") {
        // superfast: at 1280 x 720 the encoder takes about 10 s of processor time per minute
        // of video here (veryfast: 15 s), which keeps a whole render well above 6 x real time
        // on two cores; crf 21 keeps the face sharp over its plain background.
        av_dict_set(&options, "preset", "superfast", 0);
        av_dict_set(&options, "crf", "21", 0);
        video->gop_size = 250;
    } else if (name == "libvpx-vp9") {
        av_dict_set(&options, "deadline", "realtime", 0);
        av_dict_set(&options, "cpu-used", "8", 0);
        av_dict_set(&options, "row-mt", "1", 0);
        av_dict_set(&options, "crf", "30", 0);
        video->bit_rate = 0;
        video->gop_size = 250;
    } else if (name == "prores_ks") {
        av_dict_set(&options, "profile", "4444", 0);
        av_dict_set(&options, "vendor", "apl0", 0);
        av_dict_set(&options, "alpha_bits", "16", 0);
    } else if (name == "ffv1") {
        av_dict_set(&options, "level", "3", 0);
        av_dict_set(&options, "slices", "4", 0);
        av_dict_set(&options, "slicecrc", "1", 0);
        video->gop_size = 1;
    }
    if (format->oformat->flags & AVFMT_GLOBALHEADER) {
        video->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    }
    const int opened = avcodec_open2(video, codec, &options);
    av_dict_free(&options);
    if (opened < 0) {
        *error = "cannot start the " + name + " encoder (" + errorText(opened) + ")";
        return false;
    }
    videoStream = avformat_new_stream(format, nullptr);
    if (!videoStream || avcodec_parameters_from_context(videoStream->codecpar, video) < 0) {
        *error = "out of memory";
        return false;
    }
    videoStream->time_base = AVRational{1, 1000};
    videoStream->avg_frame_rate = AVRational{1000, kFrameMs};
    videoStream->r_frame_rate = AVRational{1000, kFrameMs};
    if (settings.bAlpha && settings.container == Container::WebM) {
        // Tells players that the VP9 stream carries alpha beside its colour.
        av_dict_set(&videoStream->metadata, "alpha_mode", "1", 0);
    }

    picture = av_frame_alloc();
    if (!picture) {
        *error = "out of memory";
        return false;
    }
    picture->format = video->pix_fmt;
    picture->width = video->width;
    picture->height = video->height;
    picture->color_range = video->color_range;
    picture->colorspace = video->colorspace;
    if (av_frame_get_buffer(picture, 0) < 0) {
        *error = "out of memory";
        return false;
    }
    if (recipe.pixelFormat != AV_PIX_FMT_RGB32 && recipe.pixelFormat != AV_PIX_FMT_YUV420P &&
        recipe.pixelFormat != AV_PIX_FMT_YUVA420P) {
        scaler = sws_getContext(settings.width, settings.height, AV_PIX_FMT_RGB32, settings.width,
                                settings.height, recipe.pixelFormat, SWS_BILINEAR, nullptr, nullptr,
                                nullptr);
        if (!scaler) {
            *error = "cannot convert pictures to the encoder's format";
            return false;
        }
        // Full-range RGB in, BT.709 limited-range YUV out.
        const int* coefficients = sws_getCoefficients(SWS_CS_ITU709);
        sws_setColorspaceDetails(scaler, sws_getCoefficients(SWS_CS_DEFAULT), 1, coefficients, 0, 0,
                                 1 << 16, 1 << 16);
    }
    return true;
}

bool MediaWriter::State::openSound(const Recipe& recipe, std::string* error) {
    const AVCodec* codec = avcodec_find_encoder_by_name(recipe.soundCodec);
    if (!codec) {
        *error = std::string("this system's FFmpeg has no ") + recipe.soundCodec + " encoder";
        return false;
    }
    sound = avcodec_alloc_context3(codec);
    if (!sound) {
        *error = "out of memory";
        return false;
    }
    const int outChannels = std::min(settings.channels, 2);
    av_channel_layout_default(&sound->ch_layout, outChannels);
    sound->sample_fmt = chooseSampleFormat(codec);
    sound->sample_rate = chooseSampleRate(codec, settings.sampleRate);
    sound->time_base = AVRational{1, sound->sample_rate};
    if (std::string(recipe.soundCodec) == "aac") {
        sound->bit_rate = 64000 * outChannels;
    } else if (std::string(recipe.soundCodec) == "libopus") {
        sound->bit_rate = 48000 * outChannels;
    }
    if (format->oformat->flags & AVFMT_GLOBALHEADER) {
        sound->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    }
    const int opened = avcodec_open2(sound, codec, nullptr);
    if (opened < 0) {
        *error = std::string("cannot start the ") + recipe.soundCodec + " encoder (" +
                 errorText(opened) + ")";
        return false;
    }
    soundStream = avformat_new_stream(format, nullptr);
    if (!soundStream || avcodec_parameters_from_context(soundStream->codecpar, sound) < 0) {
        *error = "out of memory";
        return false;
    }
    soundStream->time_base = sound->time_base;
    soundFrameSize =
        (codec->capabilities & AV_CODEC_CAP_VARIABLE_FRAME_SIZE) ? 0 : sound->frame_size;

    AVChannelLayout inLayout{};
    av_channel_layout_default(&inLayout, settings.channels);
    const int made =
        swr_alloc_set_opts2(&resampler, &sound->ch_layout, sound->sample_fmt, sound->sample_rate,
                            &inLayout, AV_SAMPLE_FMT_FLT, settings.sampleRate, 0, nullptr);
    av_channel_layout_uninit(&inLayout);
    if (made < 0 || swr_init(resampler) < 0) {
        *error = "cannot convert the sound to the encoder's format";
        return false;
    }
    fifo = av_audio_fifo_alloc(sound->sample_fmt, outChannels, 4096);
    soundFrame = av_frame_alloc();
    if (!fifo || !soundFrame) {
        *error = "out of memory";
        return false;
    }
    return true;
}

// Sends whole encoder frames from the FIFO; with bFlush, the rest too (the last frame may
// be short, or is padded with silence for encoders that need whole frames).
bool MediaWriter::State::encodeSoundFrames(bool bFlush, std::string* error) {
    const int channels = sound->ch_layout.nb_channels;
    for (;;) {
        const int available = av_audio_fifo_size(fifo);
        if (available == 0) {
            return true;
        }
        int take = soundFrameSize > 0 ? std::min(available, soundFrameSize) : available;
        if (soundFrameSize > 0 && take < soundFrameSize && !bFlush) {
            return true;
        }
        int frameSamples = take;
        if (soundFrameSize > 0 && take < soundFrameSize &&
            !(sound->codec->capabilities & AV_CODEC_CAP_SMALL_LAST_FRAME)) {
            frameSamples = soundFrameSize;
        }
        av_frame_unref(soundFrame);
        soundFrame->format = sound->sample_fmt;
        soundFrame->nb_samples = frameSamples;
        soundFrame->sample_rate = sound->sample_rate;
        av_channel_layout_copy(&soundFrame->ch_layout, &sound->ch_layout);
        if (av_frame_get_buffer(soundFrame, 0) < 0) {
            *error = "out of memory";
            return false;
        }
        if (frameSamples > take) {
            av_samples_set_silence(soundFrame->extended_data, take, frameSamples - take, channels,
                                   sound->sample_fmt);
        }
        if (av_audio_fifo_read(fifo, reinterpret_cast<void**>(soundFrame->extended_data), take) !=
            take) {
            *error = "cannot buffer the sound";
            return false;
        }
        soundFrame->pts = nSoundSamples;
        nSoundSamples += frameSamples;
        if (!encode(sound, soundStream, soundFrame, error)) {
            return false;
        }
    }
}

std::unique_ptr<MediaWriter>
MediaWriter::create(const std::string& path, const WriterSettings& settings, std::string* error) {
    assert(settings.sampleRate > 0 && settings.channels > 0);
    assert(!settings.bVideo || (settings.width > 0 && settings.height > 0 &&
                                settings.width % 2 == 0 && settings.height % 2 == 0));
    assert(!settings.bAlpha || containerCarriesAlpha(settings.container));
    auto state = std::make_unique<State>();
    state->settings = settings;
    const Recipe recipe = recipeFor(settings.container, settings.bAlpha);
    // The muxer is named, not guessed from the file name: the caller writes to a temporary name.
    const int allocated =
        avformat_alloc_output_context2(&state->format, nullptr, recipe.muxer, path.c_str());
    state->packet = av_packet_alloc();
    if (allocated < 0 || !state->format || !state->packet) {
        *error = std::string("cannot set up the ") + recipe.muxer + " writer";
        return nullptr;
    }
    if (settings.bVideo && !state->openVideo(recipe, error)) {
        return nullptr;
    }
    if (!state->openSound(recipe, error)) {
        return nullptr;
    }
    const int opened = avio_open(&state->format->pb, path.c_str(), AVIO_FLAG_WRITE);
    if (opened < 0) {
        *error = errorText(opened);
        return nullptr;
    }
    state->bFileOpen = true;
    AVDictionary* options = nullptr;
    if (settings.container == Container::Mp4 || settings.container == Container::Mov) {
        // Milliseconds as the track's time scale: every frame lasts exactly 41 units.
        av_dict_set(&options, "video_track_timescale", "1000", 0);
        // The index at the front, so that a player can start before the whole file is there.
        av_dict_set(&options, "movflags", "+faststart", 0);
    }
    const int header = avformat_write_header(state->format, &options);
    av_dict_free(&options);
    if (header < 0) {
        *error = "cannot write (" + errorText(header) + ")";
        return nullptr;
    }
    state->bHeaderWritten = true;
    return std::unique_ptr<MediaWriter>(new MediaWriter(std::move(state)));
}

MediaWriter::MediaWriter(std::unique_ptr<State> state) : m_state(std::move(state)) {}

MediaWriter::~MediaWriter() = default;

bool MediaWriter::writePicture(const uint32_t* pixels, int strideBytes, std::string* error) {
    State& s = *m_state;
    assert(s.video);
    if (av_frame_make_writable(s.picture) < 0) {
        *error = "out of memory";
        return false;
    }
    if (s.picture->format == AV_PIX_FMT_YUV420P || s.picture->format == AV_PIX_FMT_YUVA420P) {
        YuvPlanes planes;
        planes.y = s.picture->data[0];
        planes.u = s.picture->data[1];
        planes.v = s.picture->data[2];
        planes.yStride = s.picture->linesize[0];
        planes.uStride = s.picture->linesize[1];
        planes.vStride = s.picture->linesize[2];
        if (s.picture->format == AV_PIX_FMT_YUVA420P) {
            planes.a = s.picture->data[3];
            planes.aStride = s.picture->linesize[3];
        }
        convertToYuv420(pixels, strideBytes, s.settings.width, s.settings.height, planes);
    } else if (s.scaler) {
        const uint8_t* source[1] = {reinterpret_cast<const uint8_t*>(pixels)};
        const int sourceStride[1] = {strideBytes};
        sws_scale(s.scaler, source, sourceStride, 0, s.settings.height, s.picture->data,
                  s.picture->linesize);
    } else {
        // The encoder takes the engine's words as they are.
        for (int y = 0; y < s.settings.height; ++y) {
            std::memcpy(s.picture->data[0] + size_t(y) * size_t(s.picture->linesize[0]),
                        reinterpret_cast<const uint8_t*>(pixels) + size_t(y) * size_t(strideBytes),
                        size_t(s.settings.width) * 4);
        }
    }
    s.picture->pts = s.nPictures++;
    return s.encode(s.video, s.videoStream, s.picture, error);
}

bool MediaWriter::takesYuv420() const {
    const State& s = *m_state;
    return s.picture &&
           (s.picture->format == AV_PIX_FMT_YUV420P || s.picture->format == AV_PIX_FMT_YUVA420P);
}

bool MediaWriter::keepsAlpha() const {
    return m_state->settings.bAlpha;
}

bool MediaWriter::writeYuv420(const YuvPlanes& planes, std::string* error) {
    State& s = *m_state;
    assert(takesYuv420() && (planes.a != nullptr) == (s.picture->format == AV_PIX_FMT_YUVA420P));
    if (av_frame_make_writable(s.picture) < 0) {
        *error = "out of memory";
        return false;
    }
    const int width = s.settings.width;
    const int height = s.settings.height;
    auto copy = [&](int plane, const uint8_t* from, int fromStride, int columns, int rows) {
        for (int y = 0; y < rows; ++y) {
            std::memcpy(s.picture->data[plane] + size_t(y) * size_t(s.picture->linesize[plane]),
                        from + size_t(y) * size_t(fromStride), size_t(columns));
        }
    };
    copy(0, planes.y, planes.yStride, width, height);
    copy(1, planes.u, planes.uStride, width / 2, height / 2);
    copy(2, planes.v, planes.vStride, width / 2, height / 2);
    if (planes.a) {
        copy(3, planes.a, planes.aStride, width, height);
    }
    s.picture->pts = s.nPictures++;
    return s.encode(s.video, s.videoStream, s.picture, error);
}

bool MediaWriter::writeSound(const float* samples, size_t frames, std::string* error) {
    State& s = *m_state;
    while (frames > 0) {
        // A bounded piece at a time, so that the buffers stay small whatever the caller hands in.
        const int piece = int(std::min<size_t>(frames, 8192));
        const int room = swr_get_out_samples(s.resampler, piece);
        if (room > s.convertedRoom) {
            if (s.converted) {
                av_freep(&s.converted[0]);
                av_freep(&s.converted);
            }
            if (av_samples_alloc_array_and_samples(&s.converted, nullptr,
                                                   s.sound->ch_layout.nb_channels, room,
                                                   s.sound->sample_fmt, 0) < 0) {
                s.convertedRoom = 0;
                *error = "out of memory";
                return false;
            }
            s.convertedRoom = room;
        }
        const uint8_t* in[1] = {reinterpret_cast<const uint8_t*>(samples)};
        const int made = swr_convert(s.resampler, s.converted, s.convertedRoom, in, piece);
        if (made < 0 ||
            (made > 0 &&
             av_audio_fifo_write(s.fifo, reinterpret_cast<void**>(s.converted), made) != made)) {
            *error = "cannot convert the sound";
            return false;
        }
        samples += size_t(piece) * size_t(s.settings.channels);
        frames -= size_t(piece);
        if (!s.encodeSoundFrames(false, error)) {
            return false;
        }
    }
    return true;
}

bool MediaWriter::finish(std::string* error) {
    State& s = *m_state;
    // The resampler's tail, the last short sound frame, then both encoders' delayed output.
    const int room = swr_get_out_samples(s.resampler, 0);
    if (room > 0) {
        uint8_t** tail = nullptr;
        if (av_samples_alloc_array_and_samples(&tail, nullptr, s.sound->ch_layout.nb_channels, room,
                                               s.sound->sample_fmt, 0) < 0) {
            *error = "out of memory";
            return false;
        }
        const int made = swr_convert(s.resampler, tail, room, nullptr, 0);
        const bool bBuffered =
            made >= 0 && (made == 0 || av_audio_fifo_write(s.fifo, reinterpret_cast<void**>(tail),
                                                           made) == made);
        av_freep(&tail[0]);
        av_freep(&tail);
        if (!bBuffered) {
            *error = "cannot convert the sound";
            return false;
        }
    }
    if (!s.encodeSoundFrames(true, error) || !s.encode(s.sound, s.soundStream, nullptr, error)) {
        return false;
    }
    if (s.video && !s.encode(s.video, s.videoStream, nullptr, error)) {
        return false;
    }
    const int trailer = av_write_trailer(s.format);
    if (trailer < 0) {
        *error = "cannot write (" + errorText(trailer) + ")";
        return false;
    }
    const int closed = avio_closep(&s.format->pb);
    s.bFileOpen = false;
    if (closed < 0) {
        *error = "cannot write (" + errorText(closed) + ")";
        return false;
    }
    return true;
}

} // namespace media
