#pragma once
// Labelled speech without recorded people, for the speech tests and the accuracy benchmark:
// a synthesiser reads a text aloud and tells when each of its phonemes starts, so the mouth
// shape every 41 ms frame should show is known exactly. Two synthesisers that share no code:
// espeak-ng's library reports each phoneme's time as it speaks; festival (run as a program)
// gives the end time of every segment of its utterance.

#include <array>
#include <cstdint>
#include <string>
#include <vector>

struct SynthPhoneme {
    std::string name;   // the synthesiser's: espeak-ng's "m", "aI", "_:" (a pause)...;
                        // festival's "m", "ay", "pau"...
    int64_t sample = 0; // where it starts
    int shape = 0;      // the face's mouth shape for it (0 rest, 1, 2, 4 to 9)
};

struct SynthSpeech {
    std::vector<int16_t> samples;       // mono
    int sampleRate = 0;                 // Hz
    std::vector<SynthPhoneme> phonemes; // in time order
};

// `text` read by the espeak-ng voice `voice` ("en-us", "en-us+f3", "en-gb"...) at
// `wordsPerMinute` (0: the voice's own pace, 175); false with a reason when the library or
// the voice cannot be loaded.
bool SynthesiseSpeech(const std::string& text, const std::string& voice, SynthSpeech* speech,
                      std::string* error, int wordsPerMinute = 0);

// `texts` read by the festival voice `voice` ("kal_diphone", "cmu_us_slt_arctic_hts"), one
// festival run for them all, at 16 kHz; false with a reason when festival or the voice is
// missing or gives no sound or segment times for a text.
bool SynthesiseFestival(const std::vector<std::string>& texts, const std::string& voice,
                        std::vector<SynthSpeech>* speeches, std::string* error);

// Sentences that between them hold every English mouth shape many times.
const std::vector<std::string>& SpeechSentences();

// The face's mouth shape (0 rest, 1, 2, 4 to 9) for an espeak-ng phoneme mnemonic.
int ShapeOfSynthPhoneme(const std::string& name);

// The same for a festival segment name (ARPAbet in lower case, with its "ax", "dx", "pau"...).
int ShapeOfFestivalSegment(const std::string& name);

// The shape each 41 ms frame should show: that of the phoneme sounding at the frame's middle.
std::vector<int> ReferenceShapes(const SynthSpeech& speech);

struct ShapeScore {
    double frames = 0;  // share of the frames right within one frame, 0..1
    double classes = 0; // the same, averaged over the shape classes the reference holds
    std::array<int, 10> nReference{}; // frames of each shape in the reference
    std::array<int, 10> nRight{};     // of those, right within one frame
};

// A frame is right when the shape predicted for it, or for the frame before or after it, is
// the reference's shape.
ShapeScore ScoreShapes(const std::vector<int>& reference, const std::vector<int>& predicted);

// Writes 16-bit mono PCM as a WAV file; false when it cannot be written.
bool WriteWav(const std::string& path, const std::vector<int16_t>& samples, int sampleRate);
