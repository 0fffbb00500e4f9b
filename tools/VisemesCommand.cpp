// mimlet-face visemes SOUND [--text FILE] [--format tsv|json]: the mouth shapes a lip-sync
// video of SOUND shows, for other animation programs: one line per change, with the time it
// starts (in seconds), the face's target number, the shape's name and its weight. With the
// words spoken (--text), the phones are the transcript's placed in the sound.

#include "Command.h"
#include "FaceLimits.h"
#include "FrameLevels.h"
#include "MediaWriter.h"
#include "SpeechAnalysis.h"

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

constexpr const char* kUsage =
    "usage: mimlet-face visemes SOUND [--text FILE] [--format tsv|json]\n";

struct VisemeOptions {
    std::string soundPath;
    std::string textPath; // empty: no transcript
    bool bJson = false;
};

// SOUND, then "--format tsv|json" and "--text FILE" at most once each.
bool parseOptions(const std::vector<std::string>& args, VisemeOptions& options) {
    bool bFormat = false;
    bool bText = false;
    for (size_t at = 0; at < args.size(); ++at) {
        if (args[at] == "--format" && !bFormat && at + 1 < args.size() &&
            (args[at + 1] == "tsv" || args[at + 1] == "json")) {
            bFormat = true;
            options.bJson = args[++at] == "json";
        } else if (args[at] == "--text" && !bText && at + 1 < args.size() &&
                   !args[at + 1].empty()) {
            bText = true;
            options.textPath = args[++at];
        } else if (options.soundPath.empty() && !args[at].empty() && args[at].rfind("--", 0) != 0) {
            options.soundPath = args[at];
        } else {
            return false;
        }
    }
    return !options.soundPath.empty();
}

double startSeconds(const speech::MouthChange& change) {
    return double(change.frame) * media::kFrameMs / 1000.0;
}

void printTsv(const std::vector<speech::MouthChange>& changes) {
    for (const speech::MouthChange& change : changes) {
        std::printf("%.3f\t%d\t%s\t%.1f\n", startSeconds(change), change.mouth.shape,
                    kShapeNames[change.mouth.shape], double(change.mouth.weight));
    }
}

void printJson(const std::vector<speech::MouthChange>& changes, double seconds) {
    std::printf("{\n  \"frameSeconds\": %.3f,\n  \"seconds\": %.3f,\n  \"changes\": [",
                media::kFrameMs / 1000.0, seconds);
    for (size_t i = 0; i < changes.size(); ++i) {
        const speech::MouthChange& change = changes[i];
        std::printf(
            "%s\n    {\"start\": %.3f, \"target\": %d, \"shape\": \"%s\", \"weight\": %.1f}",
            i == 0 ? "" : ",", startSeconds(change), change.mouth.shape,
            kShapeNames[change.mouth.shape], double(change.mouth.weight));
    }
    std::printf("\n  ]\n}\n");
}

int run(const std::vector<std::string>& args) {
    VisemeOptions options;
    if (!parseOptions(args, options)) {
        std::fputs(kUsage, stderr);
        return kExitUsage;
    }
    // FFmpeg's own messages only when asked for, as render --audio does.
    media::showLibraryMessages(std::getenv("MIMLET_FFMPEG_LOG") != nullptr);
    std::string error;
    std::string transcript;
    if (!options.textPath.empty() &&
        !speech::readTranscript(options.textPath, &transcript, &error)) {
        std::fprintf(stderr, "mimlet-face visemes: cannot read the transcript '%s': %s\n",
                     options.textPath.c_str(), error.c_str());
        return kExitUsage;
    }
    speech::SpeechAnalysis analysis;
    if (!speech::analyseSpeech(options.soundPath, &analysis, &error, transcript)) {
        std::fprintf(stderr, "mimlet-face visemes: cannot read '%s': %s\n",
                     options.soundPath.c_str(), error.c_str());
        return kExitUsage;
    }
    if (!analysis.warning.empty()) {
        std::fprintf(stderr, "mimlet-face visemes: warning: %s\n", analysis.warning.c_str());
    }
    const std::vector<speech::MouthChange> changes = speech::mouthChanges(analysis.frames);
    if (options.bJson) {
        printJson(changes, analysis.seconds);
    } else {
        printTsv(changes);
    }
    if (std::fflush(stdout) != 0 || std::ferror(stdout)) {
        std::fprintf(stderr, "mimlet-face visemes: the timings cannot be written\n");
        return kExitUsage;
    }
    return kExitOk;
}

const CommandRegistration s_registration({
    "visemes",
    "visemes SOUND [--text FILE] [--format tsv|json]",
    run,
    "print the mouth shapes a lip-sync video of the speech in SOUND shows, with their times",
    "One line per change of the mouth, for other animation programs: the time it starts in\n"
    "seconds (a multiple of the 41 ms frame), the face's target number, the shape's name and\n"
    "its weight (0.1 to 1.0; 1.0 for the rest), separated by tabs. The shapes:\n"
    "0 rest, 1 mouthOpen (a, ah), 2 mouthHalf (e, er, h), 4 spread (ee, i, s, t, n, k),\n"
    "5 round (o), 6 pucker (oo, w, ch, sh, r), 7 teethLip (f, v), 8 tongue (th, l),\n"
    "9 pressed (m, b, p). Without a transcript the phones are recognised from the sound\n"
    "alone; with one they are the transcript's words placed in the sound, which is surer.\n"
    "Silence and noise rest the mouth. SOUND is any file with sound that render --audio\n"
    "reads.\n\n"
    "  --text FILE    the words spoken, as plain UTF-8 text (US English; punctuation and\n"
    "                 line breaks do not matter). Words the pronunciation dictionary lacks\n"
    "                 are pronounced by espeak-ng's rules. A transcript that does not match\n"
    "                 the sound is set aside with a one-line warning, and the phones are\n"
    "                 recognised instead\n"
    "  --format tsv   the tab-separated lines (the default)\n"
    "  --format json  an object: frameSeconds, seconds (the sound's length) and changes,\n"
    "                 a list of {start, target, shape, weight}\n\n"
    "exit status: 0 done, 2 the command line is wrong, the sound or the transcript cannot\n"
    "be read (a transcript that is empty or holds no words included) or the timings cannot\n"
    "be written\n",
});

} // namespace
