#include "SpeechAnalysis.h"

#include "FaceLimits.h"
#include "FrameLevels.h"
#include "SpeechSound.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <sys/stat.h>

namespace speech {

namespace {

constexpr size_t kMaxTranscriptBytes = size_t(1) << 20;
constexpr const char* kFallback = "; the mouth follows the sound alone";
// A transcript is followed when its phones fit the sound nearly as well as the phones heard
// freely and mostly give the same shapes: agreement - loss / 40 >= -0.05, where the loss is
// how much worse they score every 10 ms. On bench-speech's voices a sentence's own words
// score at most 21 worse with at least 47 % of frames agreeing, another sentence's words at
// least 23 worse with at most 61 % agreeing: the line lies midway between the two.
constexpr double kScoreScale = 40;
constexpr double kLeastFit = -0.05;

struct FileClose {
    void operator()(FILE* file) const { std::fclose(file); }
};

// The share of the frames where either track moves the mouth on which the aligned track's
// shape is the recognised one's within a frame.
double shapeAgreement(const std::vector<MouthFrame>& aligned,
                      const std::vector<MouthFrame>& heard) {
    const auto shapeAt = [&](size_t k) { return k < heard.size() ? heard[k].shape : -1; };
    size_t nMoving = 0;
    size_t nAgreeing = 0;
    for (size_t k = 0; k < aligned.size(); ++k) {
        const int shape = aligned[k].shape;
        if (shape == kShapeRest && shapeAt(k) == kShapeRest) {
            continue;
        }
        ++nMoving;
        if (shapeAt(k) == shape || (k > 0 && shapeAt(k - 1) == shape) || shapeAt(k + 1) == shape) {
            ++nAgreeing;
        }
    }
    return nMoving == 0 ? 1.0 : double(nAgreeing) / double(nMoving);
}

bool transcriptFits(const AcousticFit& aligned, const AcousticFit& heard, double agreement) {
    const double loss = heard.perFrame() - aligned.perFrame();
    return agreement - loss / kScoreScale >= kLeastFit;
}

// The recogniser's phones and frames, the frames told to onFrames as they become known.
bool heardPhones(PhoneRecognizer& recognizer, const std::vector<int16_t>& samples,
                 SpeechAnalysis* analysis, std::string* error, AcousticFit* fit,
                 const FramesKnown& onFrames = {}) {
    analysis->seconds = double(samples.size()) / kSpeechRate;
    analysis->bAligned = false;
    analysis->warning.clear();
    MouthTimer timer(samples);
    std::vector<MouthFrame> frames;
    frames.reserve(timer.frameCount());
    // The frames that end before the samples heard so far: no phone heard later sounds in
    // them.
    const auto extend = [&](const std::vector<TimedPhone>& phones, size_t heard) {
        const size_t nHeardMs = heard * 1000 / size_t(kSpeechRate);
        const size_t nEnd = heard >= samples.size()
                                ? timer.frameCount()
                                : std::min(timer.frameCount(), nHeardMs / size_t(media::kFrameMs));
        const size_t nBefore = frames.size();
        if (nEnd > nBefore) {
            timer.extend(phones, nEnd, &frames);
            if (onFrames) {
                onFrames(frames, frames.size());
            }
        }
    };
    PhoneRecognizer::Heard onHeard;
    if (onFrames) {
        onHeard = extend;
    }
    if (!recognizer.recognize(samples, &analysis->phones, error, fit, onHeard)) {
        return false;
    }
    extend(analysis->phones, samples.size());
    analysis->frames = std::move(frames);
    return true;
}

} // namespace

bool analyseSpeech(PhoneRecognizer& recognizer, const std::vector<int16_t>& samples,
                   SpeechAnalysis* analysis, std::string* error, const FramesKnown& onFrames) {
    return heardPhones(recognizer, samples, analysis, error, nullptr, onFrames);
}

bool analyseSpeech(PhoneAligner& aligner, PhoneRecognizer& recognizer,
                   const std::vector<int16_t>& samples, const std::vector<WordPhones>& words,
                   SpeechAnalysis* analysis, std::string* error) {
    // The phones heard are the fallback and the measure of the transcript's.
    AcousticFit heardFit;
    if (!heardPhones(recognizer, samples, analysis, error, &heardFit)) {
        return false;
    }
    std::vector<TimedPhone> phones;
    AcousticFit fit;
    std::string reason;
    if (!aligner.align(samples, words, &phones, &reason, &fit)) {
        analysis->warning = reason + kFallback;
        return true;
    }
    std::vector<MouthFrame> frames = mouthFrames(phones, samples);
    if (!transcriptFits(fit, heardFit, shapeAgreement(frames, analysis->frames))) {
        analysis->warning = std::string("the transcript does not match the speech") + kFallback;
        return true;
    }
    analysis->phones = std::move(phones);
    analysis->frames = std::move(frames);
    analysis->bAligned = true;
    return true;
}

bool analyseSpeech(const std::string& soundPath, SpeechAnalysis* analysis, std::string* error,
                   const std::string& transcript, const FramesKnown& onFrames) {
    *analysis = SpeechAnalysis();
    std::vector<int16_t> samples;
    if (!readSpeechSound(soundPath, &samples, error)) {
        return false;
    }
    std::vector<WordPhones> words;
    if (!transcript.empty()) {
        if (!pronounceText(transcript, &words, error)) {
            return false;
        }
    }
    const std::unique_ptr<PhoneRecognizer> recognizer = PhoneRecognizer::open(error);
    if (!recognizer) {
        return false;
    }
    if (transcript.empty()) {
        return analyseSpeech(*recognizer, samples, analysis, error, onFrames);
    }
    const std::unique_ptr<PhoneAligner> aligner = PhoneAligner::open(error);
    if (!aligner || !analyseSpeech(*aligner, *recognizer, samples, words, analysis, error)) {
        return false;
    }
    if (onFrames) {
        onFrames(analysis->frames, analysis->frames.size());
    }
    return true;
}

bool readTranscript(const std::string& path, std::string* text, std::string* error) {
    text->clear();
    struct stat info {};
    if (stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode)) {
        *error = "it is a folder";
        return false;
    }
    const std::unique_ptr<FILE, FileClose> file(std::fopen(path.c_str(), "rb"));
    if (!file) {
        *error = std::strerror(errno);
        return false;
    }
    char buffer[4096];
    for (;;) {
        const size_t got = std::fread(buffer, 1, sizeof buffer, file.get());
        text->append(buffer, got);
        if (text->size() > kMaxTranscriptBytes) {
            *error = "it is longer than any transcript (over 1 MiB)";
            return false;
        }
        if (got < sizeof buffer) {
            break;
        }
    }
    if (std::ferror(file.get())) {
        *error = std::strerror(errno);
        return false;
    }
    if (text->find('\0') != std::string::npos) {
        *error = "it is not text";
        return false;
    }
    bool bWord = false;
    for (const char c : *text) {
        bWord = bWord || std::isalnum(static_cast<unsigned char>(c)) || static_cast<unsigned char>(c) >= 0x80;
    }
    if (!bWord) {
        *error = text->empty() ? "it is empty" : "it holds no words";
        return false;
    }
    return true;
}

} // namespace speech
