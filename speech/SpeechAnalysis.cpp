#include "SpeechAnalysis.h"

#include "SpeechSound.h"

namespace speech {

bool analyseSpeech(PhoneRecognizer& recognizer, const std::vector<int16_t>& samples,
                   SpeechAnalysis* analysis, std::string* error) {
    analysis->seconds = double(samples.size()) / kSpeechRate;
    if (!recognizer.recognize(samples, &analysis->phones, error)) {
        return false;
    }
    analysis->frames = mouthFrames(analysis->phones, samples);
    return true;
}

bool analyseSpeech(const std::string& soundPath, SpeechAnalysis* analysis, std::string* error) {
    std::vector<int16_t> samples;
    if (!readSpeechSound(soundPath, &samples, error)) {
        return false;
    }
    const std::unique_ptr<PhoneRecognizer> recognizer = PhoneRecognizer::open(error);
    if (!recognizer) {
        return false;
    }
    return analyseSpeech(*recognizer, samples, analysis, error);
}

} // namespace speech
