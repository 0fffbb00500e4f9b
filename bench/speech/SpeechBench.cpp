// The speech analysis on synthesised speech whose phoneme times are known: the share of
// 41 ms frames whose mouth shape is right within one frame, over all frames and averaged
// over the shape classes, per voice and per shape; and the analysis's speed in times real
// time on one core (one decoder, one thread).
//
//   bench-speech [VOICE...]   espeak-ng voices; by default en-us, en-us+f3 and en (British)

#include "FaceLimits.h"
#include "SpeechAnalysis.h"
#include "SpeechSound.h"
#include "SynthSpeech.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <time.h>
#include <unistd.h>
#include <vector>

namespace {

struct VoiceResult {
    std::vector<int> reference; // every sentence's frames, one after another
    std::vector<int> predicted;
    std::vector<int> guessed; // the guess "rest when quiet, else lips spread", for scale
    double soundSeconds = 0;
    double analysisSeconds = 0;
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

bool measureVoice(speech::PhoneRecognizer& recognizer, const std::string& voice,
                  const std::string& wavPath, VoiceResult* result) {
    for (const std::string& sentence : SpeechSentences()) {
        SynthSpeech synth;
        std::string error;
        if (!SynthesiseSpeech(sentence, voice, &synth, &error)) {
            std::fprintf(stderr, "bench-speech: %s\n", error.c_str());
            return false;
        }
        std::vector<int16_t> samples;
        if (!WriteWav(wavPath, synth.samples, synth.sampleRate) ||
            !speech::readSpeechSound(wavPath, &samples, &error)) {
            std::fprintf(stderr, "bench-speech: the sound: %s\n", error.c_str());
            return false;
        }
        speech::SpeechAnalysis analysis;
        const double start = threadSeconds();
        if (!speech::analyseSpeech(recognizer, samples, &analysis, &error)) {
            std::fprintf(stderr, "bench-speech: %s\n", error.c_str());
            return false;
        }
        result->analysisSeconds += threadSeconds() - start;
        result->soundSeconds += analysis.seconds;
        const std::vector<int> reference = ReferenceShapes(synth);
        const std::vector<int> guessed = guessFromLevel(samples, reference.size());
        for (size_t k = 0; k < reference.size(); ++k) {
            result->reference.push_back(reference[k]);
            result->predicted.push_back(k < analysis.frames.size() ? analysis.frames[k].shape : 0);
            result->guessed.push_back(guessed[k]);
        }
    }
    return true;
}

} // namespace

int main(int argc, char** argv) {
    std::vector<std::string> voices(argv + 1, argv + argc);
    if (voices.empty()) {
        voices = {"en-us", "en-us+f3", "en"};
    }
    std::string error;
    const std::unique_ptr<speech::PhoneRecognizer> recognizer =
        speech::PhoneRecognizer::open(&error);
    if (!recognizer) {
        std::fprintf(stderr, "bench-speech: %s\n", error.c_str());
        return 1;
    }
    char folder[] = "/tmp/bench-speech-XXXXXX";
    if (!mkdtemp(folder)) {
        std::perror("bench-speech: a temporary folder");
        return 1;
    }
    const std::string wavPath = std::string(folder) + "/sentence.wav";
    std::printf("%zu sentences per voice, espeak-ng; frames right within one 41 ms frame\n",
                SpeechSentences().size());
    std::printf("%-10s %7s %7s %8s  per shape (right/frames)\n", "voice", "frames", "classes",
                "xrealtime");
    int status = 0;
    for (const std::string& voice : voices) {
        VoiceResult result;
        if (!measureVoice(*recognizer, voice, wavPath, &result)) {
            status = 1;
            continue;
        }
        const ShapeScore score = ScoreShapes(result.reference, result.predicted);
        std::printf("%-10s %6.1f%% %6.1f%% %8.1f ", voice.c_str(), 100 * score.frames,
                    100 * score.classes, result.soundSeconds / result.analysisSeconds);
        for (size_t s = 0; s < score.nReference.size(); ++s) {
            if (score.nReference[s] > 0) {
                std::printf(" %s %d/%d", kShapeNames[s], score.nRight[s], score.nReference[s]);
            }
        }
        const ShapeScore guess = ScoreShapes(result.reference, result.guessed);
        std::printf("\n%-10s %6.1f%% %6.1f%%   (the guess: rest when quiet, else lips spread)\n",
                    "", 100 * guess.frames, 100 * guess.classes);
    }
    unlink(wavPath.c_str());
    rmdir(folder);
    return status;
}
