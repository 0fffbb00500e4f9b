#pragma once
// A sound file to the mouth of every 41 ms animation frame: read, brought to 16 kHz mono,
// phones recognised, frames timed (MouthTrack.h).
//
// Failure: false with a one-line reason: the sound cannot be read (the media layer's
// reason), the speech model is missing, or the decoder fails. A sound with no speech in it
// is no failure: its mouth rests.

#include "MouthTrack.h"

#include <string>
#include <vector>

namespace speech {

struct SpeechAnalysis {
    std::vector<TimedPhone> phones; // what was heard, in time order
    std::vector<MouthFrame> frames; // one per 41 ms of the sound
    double seconds = 0;             // the sound's length
};

bool analyseSpeech(const std::string& soundPath, SpeechAnalysis* analysis, std::string* error);

// The same for 16 kHz mono samples already in memory, with a recogniser already open.
bool analyseSpeech(PhoneRecognizer& recognizer, const std::vector<int16_t>& samples,
                   SpeechAnalysis* analysis, std::string* error);

} // namespace speech
