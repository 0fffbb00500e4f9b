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

} // namespace speech
