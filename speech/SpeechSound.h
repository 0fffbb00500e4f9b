#pragma once
// A sound file as speech recognition hears it: 16-bit samples, one channel, 16 kHz. Any file
// the media layer reads (WAV, FLAC, MP3, Ogg, M4A, a video's sound track); the channels are
// averaged, then resampled.
//
// Failure: false with a one-line reason (the media layer's: missing, unreadable, no sound,
// damaged part-way).

#include <cstdint>
#include <string>
#include <vector>

namespace speech {

constexpr int kSpeechRate = 16000; // Hz, the acoustic model's

bool readSpeechSound(const std::string& path, std::vector<int16_t>* samples, std::string* error);

// The sound as the decoders hear it, and where its first sample lies.
struct DecoderSound {
    std::vector<int16_t> samples; // 16 kHz mono
    size_t nLeadIn = 0;           // samples of quiet before the sound's first one
    int leadInMs() const { return int(nLeadIn * 1000 / kSpeechRate); }
};

// `samples` with a faint noise under them, 60 dB below the level of their loud parts, and
// when `bLeadIn` and the speech starts at once, 300 ms of noise before them as loud as their
// quietest 10 ms. Recorded speech always holds some noise; synthesised or noise-gated speech
// holds stretches of exact zeros (a stop's closure), whose spectra have no floor and whose
// features lie far outside what the acoustic model knows. Their time differences spill
// into the 40 ms around, where the decoder then hears silence: half the frames of "k", "p",
// "t" and a third of "m" and "l" in such speech. The decoder also takes the noise it removes
// from the first frames it hears: speech from the first sample on is taken for that noise,
// and its first 100 ms for silence, unless the sound's background comes first. The noise is
// the same on every run, so that the phones are too; sound that already has noise and
// starts quietly barely changes.
DecoderSound decoderSound(const std::vector<int16_t>& samples, bool bLeadIn);

} // namespace speech
