// The speech analysis on synthesised speech whose phoneme times are known: the share of
// 41 ms frames whose mouth shape is right within one frame, over all frames and averaged
// over the shape classes, per voice, from the sound alone and with the transcript; and the
// analysis's speed in times real time on one core (one decoder, one thread).
//
//   bench-speech [--confusion] [SYNTH:VOICE...]
//       SYNTH espeak or festival; by default espeak's en-us, en-us+f3 and en (British),
//       festival's kal_diphone and cmu_us_slt_arctic_hts. An espeak voice may end in
//       @WORDS_A_MINUTE ("espeak:en-us@250"; its own pace is 175). --confusion: under each voice, the
//       frames from the sound alone by their right shape (rows) and the shape shown (columns),
//       and how many of the wrong ones are late or early rather than wrong in kind.
//
// The analysis is tuned on espeak-ng's voices; festival's are the check on speech it was
// not tuned on. Exit status 1 when a voice misses a goal.

#include "FaceLimits.h"
#include "SpeechAnalysis.h"
#include "SpeechSound.h"
#include "SynthSpeech.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <time.h>
#include <unistd.h>
#include <vector>

namespace {

// Goals: the share of frames right and its mean over the shape classes.
constexpr double kGoalFrames = 0.75;
constexpr double kGoalClasses = 0.60;
constexpr double kGoalFramesWithText = 0.85;
constexpr double kGoalClassesWithText = 0.75;

struct ModeResult {
    std::vector<int> predicted; // every sentence's frames, one after another
    double analysisSeconds = 0;
    int nFallbacks = 0; // transcripts the analysis did not follow
    int nWrongFollowed = 0; // another sentence's transcript followed all the same
};

struct VoiceResult {
    std::vector<int> reference;
    std::vector<int> guessed; // the guess "rest when quiet, else lips spread", for scale
    ModeResult heard;         // from the sound alone
    ModeResult aligned;       // with the transcript
    double soundSeconds = 0;
};

struct Decoders {
    std::unique_ptr<speech::PhoneRecognizer> recognizer;
    std::unique_ptr<speech::PhoneAligner> aligner;
};

// The processor time this thread has used: the speed on one core, whatever else runs.
double threadSeconds() {
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return double(now.tv_sec) + double(now.tv_nsec) * 1e-9;
}

// Lips spread on every frame whose 16 kHz samples reach an RMS of 1 % of full scale, the
// rest elsewhere.
std::vector<int> guessFromLevel(const std::vector<int16_t>& samples, size_t nFrames) {
    std::vector<int> shapes(nFrames, kShapeRest);
    for (size_t k = 0; k < nFrames; ++k) {
        const size_t begin = std::min(samples.size(), k * 41 * 16);
        const size_t end = std::min(samples.size(), (k + 1) * 41 * 16);
        double sum = 0;
        for (size_t i = begin; i < end; ++i) {
            sum += double(samples[i]) * samples[i];
        }
        const bool bLoud = end > begin && std::sqrt(sum / double(end - begin)) >= 328;
        shapes[k] = bLoud ? kTargetSpread : kShapeRest;
    }
    return shapes;
}

// The sentences read by `voice` ("espeak:en-us", "espeak:en-us@250", "festival:kal_diphone").
bool synthesise(const std::string& voice, std::vector<SynthSpeech>* speeches,
                std::string* error) {
    const size_t colon = voice.find(':');
    const std::string synth = voice.substr(0, colon);
    std::string name = colon == std::string::npos ? "" : voice.substr(colon + 1);
    int wordsPerMinute = 0;
    const size_t at = name.find('@');
    if (synth == "espeak" && at != std::string::npos) {
        wordsPerMinute = std::atoi(name.c_str() + at + 1);
        name.resize(at);
        if (wordsPerMinute <= 0) {
            *error = "no pace in " + voice + " (words a minute after @)";
            return false;
        }
    }
    if (synth == "festival") {
        return SynthesiseFestival(SpeechSentences(), name, speeches, error);
    }
    if (synth != "espeak") {
        *error = "no synthesiser " + synth + " (espeak or festival)";
        return false;
    }
    speeches->clear();
    for (const std::string& sentence : SpeechSentences()) {
        speeches->emplace_back();
        if (!SynthesiseSpeech(sentence, name, &speeches->back(), error, wordsPerMinute)) {
            return false;
        }
    }
    return true;
}

void appendFrames(const speech::SpeechAnalysis& analysis, size_t nFrames,
                  std::vector<int>* predicted) {
    for (size_t k = 0; k < nFrames; ++k) {
        predicted->push_back(k < analysis.frames.size() ? analysis.frames[k].shape : 0);
    }
}

bool measureVoice(Decoders& decoders, const std::string& voice, const std::string& wavPath,
                  VoiceResult* result) {
    std::vector<SynthSpeech> speeches;
    std::string error;
    if (!synthesise(voice, &speeches, &error)) {
        std::fprintf(stderr, "bench-speech: %s\n", error.c_str());
        return false;
    }
    for (size_t n = 0; n < speeches.size(); ++n) {
        const SynthSpeech& synth = speeches[n];
        std::vector<int16_t> samples;
        if (!WriteWav(wavPath, synth.samples, synth.sampleRate) ||
            !speech::readSpeechSound(wavPath, &samples, &error)) {
            std::fprintf(stderr, "bench-speech: the sound: %s\n", error.c_str());
            return false;
        }
        const std::vector<int> reference = ReferenceShapes(synth);
        result->reference.insert(result->reference.end(), reference.begin(), reference.end());
        const std::vector<int> guessed = guessFromLevel(samples, reference.size());
        result->guessed.insert(result->guessed.end(), guessed.begin(), guessed.end());
        result->soundSeconds += double(samples.size()) / speech::kSpeechRate;

        speech::SpeechAnalysis analysis;
        double start = threadSeconds();
        if (!speech::analyseSpeech(*decoders.recognizer, samples, &analysis, &error)) {
            std::fprintf(stderr, "bench-speech: %s\n", error.c_str());
            return false;
        }
        result->heard.analysisSeconds += threadSeconds() - start;
        appendFrames(analysis, reference.size(), &result->heard.predicted);

        // The words as a user would type them: the sentence itself.
        start = threadSeconds();
        std::vector<speech::WordPhones> words;
        if (!speech::pronounceText(SpeechSentences()[n], &words, &error) ||
            !speech::analyseSpeech(*decoders.aligner, *decoders.recognizer, samples, words,
                                   &analysis, &error)) {
            std::fprintf(stderr, "bench-speech: %s\n", error.c_str());
            return false;
        }
        result->aligned.analysisSeconds += threadSeconds() - start;

        result->aligned.nFallbacks += analysis.bAligned ? 0 : 1;
        appendFrames(analysis, reference.size(), &result->aligned.predicted);
        // The next sentence's words, which the sound does not hold: no alignment.
        const std::string& wrong = SpeechSentences()[(n + 1) % SpeechSentences().size()];
        if (!speech::pronounceText(wrong, &words, &error) ||
            !speech::analyseSpeech(*decoders.aligner, *decoders.recognizer, samples, words,
                                   &analysis, &error)) {
            std::fprintf(stderr, "bench-speech: %s\n", error.c_str());
            return false;
        }
        result->aligned.nWrongFollowed += analysis.bAligned ? 1 : 0;

    }
    return true;
}

// One row of the table; true when it meets its goals.
bool printRow(const std::string& voice, const char* mode, const std::vector<int>& reference,
              const ModeResult& result, double soundSeconds, double goalFrames,
              double goalClasses) {
    const ShapeScore score = ScoreShapes(reference, result.predicted);
    const bool bMet = score.frames >= goalFrames && score.classes >= goalClasses;
    std::printf("%-32s %-7s %6.1f%% %6.1f%% %8.1f  %-5s", voice.c_str(), mode,
                100 * score.frames, 100 * score.classes, soundSeconds / result.analysisSeconds,
                bMet ? "met" : "MISS");
    for (size_t s = 0; s < score.nReference.size(); ++s) {
        if (score.nReference[s] > 0) {
            std::printf(" %s %d/%d", kShapeNames[s], score.nRight[s], score.nReference[s]);
        }
    }
    if (result.nFallbacks > 0) {
        std::printf("  (%d transcripts not followed)", result.nFallbacks);
    }
    if (result.nWrongFollowed > 0) {
        std::printf("  (%d wrong transcripts followed)", result.nWrongFollowed);
    }
    std::printf("\n");
    return bMet;
}

// The frames of each right shape (rows) by the shape shown (columns), and the frames missed
// whose right shape the mouth shows within three frames: a matter of timing, not of kind.
void printConfusion(const std::vector<int>& reference, const std::vector<int>& predicted) {
    std::array<std::array<int, kMaxFaceShapes>, kMaxFaceShapes> counts{};
    const auto shapeAt = [&](size_t k) { return k < predicted.size() ? predicted[k] : 0; };
    int nWrong = 0;
    int nTiming = 0;
    for (size_t k = 0; k < reference.size(); ++k) {
        const int shape = reference[k];
        ++counts[size_t(shape)][size_t(shapeAt(k))];
        bool bNear = false;
        for (size_t j = k > 1 ? k - 1 : 0; j <= k + 1; ++j) {
            bNear = bNear || shapeAt(j) == shape;
        }
        if (bNear) {
            continue;
        }
        ++nWrong;
        for (size_t j = k > 3 ? k - 3 : 0; j <= k + 3; ++j) {
            if (shapeAt(j) == shape) {
                ++nTiming;
                break;
            }
        }
    }
    std::printf("%12s", "right\\shown");
    for (int s = 0; s < kMaxFaceShapes; ++s) {
        if (s != kTargetEyesClosed) {
            std::printf(" %9.9s", kShapeNames[s]);
        }
    }
    std::printf("\n");
    for (int r = 0; r < kMaxFaceShapes; ++r) {
        if (r == kTargetEyesClosed) {
            continue;
        }
        std::printf("%12.12s", kShapeNames[r]);
        for (int s = 0; s < kMaxFaceShapes; ++s) {
            if (s != kTargetEyesClosed) {
                std::printf(" %9d", counts[size_t(r)][size_t(s)]);
            }
        }
        std::printf("\n");
    }
    std::printf("%d frames wrong: %d of them the right shape within three frames (timing), "
                "%d not (kind)\n",
                nWrong, nTiming, nWrong - nTiming);
}

} // namespace

int main(int argc, char** argv) {
    std::vector<std::string> voices(argv + 1, argv + argc);
    const auto confusionFlag = std::find(voices.begin(), voices.end(), "--confusion");
    const bool bConfusion = confusionFlag != voices.end();
    if (bConfusion) {
        voices.erase(confusionFlag);
    }
    if (voices.empty()) {
        voices = {"espeak:en-us", "espeak:en-us+f3", "espeak:en", "festival:kal_diphone",
                  "festival:cmu_us_slt_arctic_hts"};
    }
    std::string error;
    Decoders decoders;
    decoders.recognizer = speech::PhoneRecognizer::open(&error);
    if (decoders.recognizer) {
        decoders.aligner = speech::PhoneAligner::open(&error);
    }
    if (!decoders.aligner) {
        std::fprintf(stderr, "bench-speech: %s\n", error.c_str());
        return 1;
    }
    char folder[] = "/tmp/bench-speech-XXXXXX";
    if (!mkdtemp(folder)) {
        std::perror("bench-speech: a temporary folder");
        return 1;
    }
    const std::string wavPath = std::string(folder) + "/sentence.wav";
    std::printf("%zu sentences per voice; frames right within one 41 ms frame; goals: %.0f%% "
                "and %.0f%% over the classes from the sound, %.0f%% and %.0f%% with the text\n",
                SpeechSentences().size(), 100 * kGoalFrames, 100 * kGoalClasses,
                100 * kGoalFramesWithText, 100 * kGoalClassesWithText);
    std::printf("%-32s %-7s %7s %7s %8s  %-5s per shape (right/frames)\n", "voice", "words",
                "frames", "classes", "xrealtime", "goal");
    int status = 0;
    for (const std::string& voice : voices) {
        VoiceResult result;
        if (!measureVoice(decoders, voice, wavPath, &result)) {
            status = 1;
            continue;
        }
        const bool bHeard = printRow(voice, "none", result.reference, result.heard,
                                     result.soundSeconds, kGoalFrames, kGoalClasses);
        const bool bAligned =
            printRow(voice, "--text", result.reference, result.aligned, result.soundSeconds,
                     kGoalFramesWithText, kGoalClassesWithText);
        const ShapeScore guess = ScoreShapes(result.reference, result.guessed);
        std::printf("%-32s %-7s %6.1f%% %6.1f%%  (rest when quiet, else lips spread)\n", "",
                    "guess", 100 * guess.frames, 100 * guess.classes);
        if (bConfusion) {
            printConfusion(result.reference, result.heard.predicted);
        }
        status = bHeard && bAligned ? status : 1;
    }
    unlink(wavPath.c_str());
    rmdir(folder);
    return status;
}
