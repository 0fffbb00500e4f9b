#pragma once
// Reads the sound of any file FFmpeg's libraries open (WAV, FLAC, MP3, Ogg Vorbis or Opus,
// M4A/AAC, the sound track of a video) as a stream of blocks, never the whole file at once.
// Every block is 32-bit float samples, interleaved, at the file's own sample rate and with
// its own channels, so that peaks come out as the file holds them.
//
// Failure: open() returns null with a one-line reason (missing, unreadable, not a media
// file, no sound stream, no decoder); read() returns false with a reason when the file turns
// out damaged part-way. The end of the sound is not an error.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

namespace media {

struct SoundBlock {
    const float* samples = nullptr; // frames x channels values, valid until the next read
    size_t frames = 0;              // sample frames (one value per channel each); 0 at the end
};

class SoundReader {
public:
    static std::unique_ptr<SoundReader> open(const std::string& path, std::string* error);
    ~SoundReader();
    SoundReader(const SoundReader&) = delete;
    SoundReader& operator=(const SoundReader&) = delete;

    int sampleRate() const;     // Hz
    int channels() const;       // 1 or more
    int64_t durationMs() const; // the container's estimate; -1 when it has none

    // The next block; block->frames is 0 once the sound has ended. False on a decoding
    // error, with the reason in *error.
    bool read(SoundBlock* block, std::string* error);

    struct State;

private:
    explicit SoundReader(std::unique_ptr<State> state);
    std::unique_ptr<State> m_state;
};

} // namespace media
