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

// `samples` with a faint noise under them, 60 dB below the level of their loud parts, as
// the decoders hear them. Recorded speech always holds some noise; synthesised or
// noise-gated speech holds stretches of exact zeros (a stop's closure), whose spectra have no
// floor and whose features lie far outside what the acoustic model knows. Their time
// differences spill into the 40 ms around, where the decoder then hears silence: half the
// frames of "k", "p", "t" and a third of "m" and "l" in such speech. The noise is the same
// on every run, so that the phones are too. Sound that already has noise barely changes.
std::vector<int16_t> withNoiseFloor(const std::vector<int16_t>& samples);

} // namespace speech
