#pragma once
// Reads the sound of any file FFmpeg's libraries open (WAV, FLAC, MP3, Ogg Vorbis or Opus,
// M4A/AAC, the sound track of a video) as a stream of blocks, never the whole file at once.
// Every block is 32-bit float samples, interleaved, at the file's own sample rate and with
// its own channels, so that peaks come out as the file holds them.
//
// Failure: open() returns null with a one-line reason (missing, unreadable, not a media
// file, no sound stream, no decoder); read() returns false with a reason only when the
// samples cannot be converted. Damage is not a failure: a packet that does not decode is
// left out, a file that cannot be read further ends the sound there, and damage() says what
// happened, as does a sound that ends well before the length its file announces (a file cut
// short). The end of the sound is not an error.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

namespace media {

// What went wrong while the sound was read; nothing when bDamaged is false.
struct SoundDamage {
    bool bDamaged = false;
    int64_t nStopMs = -1;      // where the sound stopped decoding, ms from its start; -1: it
                               // decoded to its end
    int64_t nAnnouncedMs = -1; // the length the file announces, when it says one
    int nSkipped = 0;          // packets left out
    int64_t nFirstSkipMs = -1; // where the first of them was, ms from the start
    std::string reason;        // the library's word for the first problem, if any
};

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

    // The next block; block->frames is 0 once the sound has ended. False when the samples
    // cannot be converted, with the reason in *error.
    bool read(SoundBlock* block, std::string* error);

    // What was damaged in the sound read so far; complete once read() has given the end.
    const SoundDamage& damage() const;
    int64_t framesRead() const; // sample frames handed out so far

    struct State;

private:
    explicit SoundReader(std::unique_ptr<State> state);
    std::unique_ptr<State> m_state;
};

} // namespace media
