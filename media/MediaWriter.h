#pragma once
// Writes a video with its sound track, or a sound file alone, through FFmpeg's encoders and
// muxers. Pictures arrive one per animation frame (41 ms each, so 1000/41 frames per second,
// stored exactly with a time base of 1/1000 s); sound arrives as interleaved float samples.
//
//   container   picture                        with alpha                       sound
//   .mp4        H.264, yuv420p                 (none)                           AAC
//   .webm       VP9, yuv420p                   VP9 with alpha, yuva420p         Opus
//   .mov        H.264, yuv420p                 ProRes 4444, yuva444p10          AAC / PCM 16-bit
//   .mkv        H.264, yuv420p                 FFV1, BGRA                       FLAC
//   .wav        (sound only)                                                     PCM 16-bit
//
// Failure: create() returns null with a one-line reason (the file cannot be created, an
// encoder is missing); every write returns false with a reason. A writer that failed, or that
// is destroyed before finish(), leaves an incomplete file for the caller to remove.

#include "PictureConvert.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

namespace media {

// FFmpeg's libraries print their own notes on the standard error; the media layer keeps them
// quiet unless this is called with true (say, for a debugging switch). Process-wide.
void showLibraryMessages(bool bShow);

enum class Container { Mp4, WebM, Mov, Matroska, Wav };

// The container named by an output's extension (".mp4", ".webm", ".mov", ".mkv", ".wav",
// any case); false for any other.
bool containerForExtension(const std::string& extension, Container* container);
// Whether the container's picture can carry alpha.
bool containerCarriesAlpha(Container container);

struct WriterSettings {
    Container container = Container::Mp4;
    bool bVideo = true;  // false: sound only
    int width = 0;       // pixels, even, when bVideo
    int height = 0;      // pixels, even, when bVideo
    bool bAlpha = false; // pictures keep their alpha (containerCarriesAlpha must hold)
    int sampleRate = 0;  // Hz, of the samples given to writeSound
    int channels = 0;    // of the samples given to writeSound; more than 2 are mixed down to 2
};

class MediaWriter {
public:
    static std::unique_ptr<MediaWriter> create(const std::string& path,
                                               const WriterSettings& settings, std::string* error);
    ~MediaWriter();
    MediaWriter(const MediaWriter&) = delete;
    MediaWriter& operator=(const MediaWriter&) = delete;

    // The next picture: width x height words 0xAARRGGBB, rows from the top, strideBytes apart.
    // Alpha is used only when the settings ask for it.
    bool writePicture(const uint32_t* pixels, int strideBytes, std::string* error);
    // Whether the encoder takes 4:2:0 YUV pictures (with an alpha plane when the settings
    // ask for alpha): then writeYuv420 takes pictures converted beforehand (convertToYuv420),
    // on another thread, say.
    bool takesYuv420() const;
    // Whether pictures keep their alpha (the settings' bAlpha).
    bool keepsAlpha() const;
    // The next picture as its planes, at the writer's size; as writePicture would convert it.
    bool writeYuv420(const YuvPlanes& planes, std::string* error);
    // More sound: `frames` sample frames of `channels` interleaved values each.
    bool writeSound(const float* samples, size_t frames, std::string* error);
    // Flushes the encoders and completes the file.
    bool finish(std::string* error);

    struct State;

private:
    explicit MediaWriter(std::unique_ptr<State> state);
    std::unique_ptr<State> m_state;
};

} // namespace media
