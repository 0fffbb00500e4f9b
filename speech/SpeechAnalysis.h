#pragma once
// A sound file to the mouth of every 41 ms animation frame: read, brought to 16 kHz mono,
// phones found, frames timed (MouthTrack.h). The phones come from the words spoken when a
// transcript is given (forced alignment, PhoneAligner.h), else from the sound alone (phone
// recognition, PhoneRecognizer.h). A transcript that does not fit the sound is no failure:
// the phones are recognised instead, and the analysis says so in a one-line warning.
//
// Failure: false with a one-line reason: the sound cannot be read (the media layer's
// reason), the speech model or the pronunciation dictionary is missing, or the decoder
// fails. A sound with no speech in it is no failure: its mouth rests.

#include "MouthTrack.h"
#include "PhoneAligner.h"

#include <functional>
#include <string>
#include <vector>

namespace speech {

struct SpeechAnalysis {
    std::vector<TimedPhone> phones; // what was heard, in time order
    std::vector<MouthFrame> frames; // one per 41 ms of the sound
    double seconds = 0;             // the sound's length
    bool bAligned = false;          // the phones are the transcript's, placed in the sound
    std::string warning;            // one line when a transcript was given but not followed
};

// Told as the sound is heard: frames[0, count) are the first frames' mouths, as the finished
// analysis gives them; count grows from call to call. Called on the analysing thread before
// analyseSpeech returns; with a transcript only once, at the end, for the phones heard
// decide then whether the words are followed.
using FramesKnown = std::function<void(const std::vector<MouthFrame>& frames, size_t count)>;

// `transcript`: the words spoken in the sound, any punctuation; empty: none.
bool analyseSpeech(const std::string& soundPath, SpeechAnalysis* analysis, std::string* error,
                   const std::string& transcript = {}, const FramesKnown& onFrames = {});

// The same for 16 kHz mono samples already in memory, with a recogniser already open.
bool analyseSpeech(PhoneRecognizer& recognizer, const std::vector<int16_t>& samples,
                   SpeechAnalysis* analysis, std::string* error, const FramesKnown& onFrames = {});

// The same with the transcript's words and an aligner already open: the recogniser is used
// only when the words do not fit the sound.
bool analyseSpeech(PhoneAligner& aligner, PhoneRecognizer& recognizer,
                   const std::vector<int16_t>& samples, const std::vector<WordPhones>& words,
                   SpeechAnalysis* analysis, std::string* error);

// The text of a transcript file. False with a one-line reason when it cannot be read, is
// empty or holds no words, is no text (a NUL byte) or is longer than any speech's transcript
// (1 MiB).
bool readTranscript(const std::string& path, std::string* text, std::string* error);

} // namespace speech
