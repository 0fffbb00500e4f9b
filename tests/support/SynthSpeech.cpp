#include "SynthSpeech.h"

#include <espeak-ng/speak_lib.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <mutex>
#include <sstream>
#include <unistd.h>

namespace {

constexpr int kFrameMs = 41;

SynthSpeech* s_pSpeech = nullptr; // what the callback fills; espeak-ng has one voice at a time

int OnSynth(short* wav, int nSamples, espeak_EVENT* events) {
    if (wav && nSamples > 0) {
        s_pSpeech->samples.insert(s_pSpeech->samples.end(), wav, wav + nSamples);
    }
    for (; events->type != espeakEVENT_LIST_TERMINATED; ++events) {
        if (events->type == espeakEVENT_PHONEME) {
            char name[sizeof events->id.string + 1] = {};
            std::memcpy(name, events->id.string, sizeof events->id.string);
            s_pSpeech->phonemes.push_back(
                {name, int64_t(events->sample), ShapeOfSynthPhoneme(name)});
        }
    }
    return 0;
}

struct PhonemeShape {
    const char* name;
    int shape;
};

// espeak-ng's English phonemes by their sound's mouth, as the ARPAbet chart gives them.
constexpr PhonemeShape kPhonemeShapes[] = {
    {"p", 9},  {"b", 9},  {"m", 9},  {"f", 7},   {"v", 7},   {"T", 8},  {"D", 8},  {"l", 8},
    {"l/", 8}, {"L", 8},  {"@L", 8}, {"r", 6},   {"r-", 6},  {"w", 6},  {"S", 6},  {"Z", 6},
    {"tS", 6}, {"dZ", 6}, {"h", 2},  {"s", 4},   {"z", 4},   {"t", 4},  {"d", 4},  {"n", 4},
    {"k", 4},  {"g", 4},  {"N", 4},  {"j", 4},   {"t#", 4},  {"d#", 4}, {"n-", 4}, {"?", 4},
    {"x", 4},  {"aI", 1}, {"aU", 1}, {"aI@", 1}, {"aU@", 1}, {"a", 2},  {"a#", 1}, {"A:", 1},
    {"A@", 1}, {"V", 1},  {"@", 1},  {"@2", 1},  {"@5", 1},  {"3:", 2}, {"3", 2},  {"E", 2},
    {"e@", 2}, {"eI", 4}, {"I", 4},  {"I2", 4},  {"i", 4},   {"i:", 4}, {"i@", 4}, {"0", 5},
    {"O:", 5}, {"O", 5},  {"O@", 5}, {"o@", 5},  {"oU", 5},  {"OI", 5}, {"u:", 6}, {"U", 6},
    {"U@", 6},
};

} // namespace

bool SynthesiseSpeech(const std::string& text, const std::string& voice, SynthSpeech* speech,
                      std::string* error, int wordsPerMinute) {
    static std::mutex s_lock;
    const std::lock_guard<std::mutex> lock(s_lock);
    // Started afresh for every text: the speech layer starts espeak-ng too (to pronounce
    // words), without phoneme events. Starting again costs a few milliseconds.
    const int nRate = espeak_Initialize(AUDIO_OUTPUT_SYNCHRONOUS, 0, nullptr,
                                        espeakINITIALIZE_PHONEME_EVENTS | espeakINITIALIZE_DONT_EXIT);
    if (nRate <= 0) {
        *error = "espeak-ng cannot be initialised";
        return false;
    }
    espeak_SetSynthCallback(OnSynth);
    if (espeak_SetVoiceByName(voice.c_str()) != EE_OK) {
        *error = "espeak-ng has no voice " + voice;
        return false;
    }
    if (wordsPerMinute > 0 && espeak_SetParameter(espeakRATE, wordsPerMinute, 0) != EE_OK) {
        *error = "espeak-ng cannot speak at " + std::to_string(wordsPerMinute) + " words a minute";
        return false;
    }
    *speech = SynthSpeech();
    speech->sampleRate = nRate;
    s_pSpeech = speech;
    const espeak_ERROR result = espeak_Synth(text.c_str(), text.size() + 1, 0, POS_CHARACTER, 0,
                                             espeakCHARS_UTF8, nullptr, nullptr);
    espeak_Synchronize();
    s_pSpeech = nullptr;
    if (result != EE_OK || speech->samples.empty()) {
        *error = "espeak-ng could not read the text";
        return false;
    }
    return true;
}

namespace {

constexpr int kFestivalRate = 16000;

// `text` as a Scheme string.
std::string SchemeString(const std::string& text) {
    std::string quoted = "\"";
    for (const char c : text) {
        if (c == '"' || c == '\\') {
            quoted += '\\';
        }
        quoted += c == '\n' ? ' ' : c;
    }
    return quoted + "\"";
}

struct PipeClose {
    void operator()(FILE* pipe) const { pclose(pipe); }
};

// Every segment's name and end time of each text, as festival prints them, and its sound
// into `folder`/N.raw (16-bit samples at 16 kHz, this machine's byte order).
std::string FestivalScript(const std::vector<std::string>& texts, const std::string& voice,
                           const std::string& folder) {
    std::string script = "(voice_" + voice + ")\n";
    for (size_t n = 0; n < texts.size(); ++n) {
        script += "(set! utt (utt.synth (Utterance Text " + SchemeString(texts[n]) + ")))\n" +
                  "(utt.wave.resample utt " + std::to_string(kFestivalRate) + ")\n" +
                  "(utt.save.wave utt \"" + folder + "/" + std::to_string(n) + ".raw\" 'raw)\n" +
                  "(format t \"utterance " + std::to_string(n) + "\\n\")\n" +
                  "(mapcar (lambda (seg) (format t \"segment %s %f\\n\" (item.name seg) " +
                  "(item.feat seg \"end\"))) (utt.relation.items utt 'Segment))\n";
    }
    return script;
}

} // namespace

bool SynthesiseFestival(const std::vector<std::string>& texts, const std::string& voice,
                        std::vector<SynthSpeech>* speeches, std::string* error) {
    speeches->assign(texts.size(), SynthSpeech());
    char folderName[] = "/tmp/festival-speech-XXXXXX";
    if (!mkdtemp(folderName)) {
        *error = "no temporary folder for festival";
        return false;
    }
    const std::string folder = folderName;
    const std::string scriptPath = folder + "/synth.scm";
    std::ofstream(scriptPath) << FestivalScript(texts, voice, folder);
    std::string output;
    {
        const std::unique_ptr<FILE, PipeClose> pipe(
            popen(("festival --batch " + scriptPath + " 2>&1").c_str(), "r"));
        char buffer[4096];
        for (size_t got; pipe && (got = std::fread(buffer, 1, sizeof buffer, pipe.get())) > 0;) {
            output.append(buffer, got);
        }
    }
    std::istringstream lines(output);
    SynthSpeech* speech = nullptr;
    double start = 0;
    for (std::string line; std::getline(lines, line);) {
        std::istringstream fields(line);
        std::string kind, name;
        fields >> kind;
        if (kind == "utterance") {
            size_t n = texts.size();
            fields >> n;
            speech = n < texts.size() ? &(*speeches)[n] : nullptr;
            start = 0;
        } else if (kind == "segment" && speech) {
            double end = 0;
            fields >> name >> end;
            speech->phonemes.push_back({name, int64_t(start * kFestivalRate + 0.5),
                                        ShapeOfFestivalSegment(name)});
            start = end;
        }
    }
    bool bAll = true;
    for (size_t n = 0; n < texts.size(); ++n) {
        const std::string rawPath = folder + "/" + std::to_string(n) + ".raw";
        std::ifstream raw(rawPath, std::ios::binary);
        const std::string bytes((std::istreambuf_iterator<char>(raw)), {});
        SynthSpeech& out = (*speeches)[n];
        out.sampleRate = kFestivalRate;
        out.samples.resize(bytes.size() / 2);
        std::memcpy(out.samples.data(), bytes.data(), out.samples.size() * 2);
        bAll = bAll && !out.samples.empty() && !out.phonemes.empty();
        unlink(rawPath.c_str());
    }
    unlink(scriptPath.c_str());
    rmdir(folder.c_str());
    if (!bAll) {
        const std::string firstLine = output.substr(0, output.find('\n'));
        *error = "festival could not read the texts with the voice " + voice + " (" +
                 (output.empty() ? "is festival installed?" : firstLine) + ")";
        return false;
    }
    return true;
}

const std::vector<std::string>& SpeechSentences() {
    static const std::vector<std::string> s_sentences = {
        "My mother bought five blue balloons for the boy.",
        "The quick brown fox jumps over the lazy dog.",
        "Please pass me the bread and butter, Bob.",
        "We will go home when the movie is over.",
        "She sells sea shells by the sea shore.",
        "Those three thin thieves thought a thousand thoughts.",
        "Very few people have ever visited the valley.",
        "Old owls hoot in the cool moonlight.",
        "Lily likes to laugh at silly little jokes.",
        "Judge the church choir with a cheerful voice.",
        "Bring your umbrella, it might rain later today.",
        "Maybe both of them are playing baseball in the park.",
        "Who knew the room would be so warm in June?",
        "I think that the father wanted to buy another car.",
        "Open the window and let the fresh air flow in.",
    };
    return s_sentences;
}

int ShapeOfSynthPhoneme(const std::string& name) {
    if (name.empty() || name[0] == '_' || name[0] == '|') {
        return 0; // pauses
    }
    // Stress and length marks do not change the mouth.
    std::string bare;
    for (char c : name) {
        if (c != '\'' && c != ',' && c != '%' && c != '=') {
            bare += c;
        }
    }
    for (const PhonemeShape& entry : kPhonemeShapes) {
        if (bare == entry.name) {
            return entry.shape;
        }
    }
    // Vowels the table lacks, by their first letter.
    switch (bare.empty() ? ' ' : bare[0]) {
    case 'a':
    case 'A':
    case 'V':
    case '@':
        return 1;
    case 'e':
    case 'E':
    case '3':
        return 2;
    case 'i':
    case 'I':
    case 'y':
        return 4;
    case 'o':
    case 'O':
    case '0':
        return 5;
    case 'u':
    case 'U':
        return 6;
    default:
        return 4;
    }
}

int ShapeOfFestivalSegment(const std::string& name) {
    // Festival's US phone set: ARPAbet in lower case, with reduced vowels (ax, axr, ix), the
    // flap (dx), syllabic consonants (el, em, en) and its pauses (pau, h#, brth).
    struct SegmentShapes {
        int shape;
        const char* names;
    };
    static const SegmentShapes kShapes[] = {
        {1, "aa ah ay aw ax"},
        {2, "eh ae er axr hh"},
        {4, "iy ih ix ey y s z t d dx n nx en k g ng"},
        {5, "ao ow oy"},
        {6, "uw uh w ch sh jh zh r"},
        {7, "f v"},
        {8, "th dh l el"},
        {9, "m em b p"},
    };
    for (const SegmentShapes& entry : kShapes) {
        std::istringstream names(entry.names);
        for (std::string known; names >> known;) {
            if (known == name) {
                return entry.shape;
            }
        }
    }
    return 0; // pauses and breaths
}

std::vector<int> ReferenceShapes(const SynthSpeech& speech) {
    const int64_t nSamples = int64_t(speech.samples.size());
    const int64_t perFrame = int64_t(kFrameMs) * speech.sampleRate; // per 1000 frames
    const int64_t nFrames = (nSamples * 1000 + perFrame - 1) / perFrame;
    std::vector<int> shapes(size_t(nFrames), 0);
    size_t at = 0;
    for (int64_t k = 0; k < nFrames; ++k) {
        // The middle of frame k: (41k + 20.5) ms.
        const int64_t middle = (k * kFrameMs * 2 + kFrameMs) * speech.sampleRate / 2000;
        while (at < speech.phonemes.size() && speech.phonemes[at].sample <= middle) {
            ++at;
        }
        // Before the first phoneme the voice has not started.
        shapes[size_t(k)] = at == 0 ? 0 : speech.phonemes[at - 1].shape;
    }
    return shapes;
}

ShapeScore ScoreShapes(const std::vector<int>& reference, const std::vector<int>& predicted) {
    ShapeScore score;
    const size_t n = reference.size();
    const auto shapeAt = [&](size_t k) { return k < predicted.size() ? predicted[k] : 0; };
    int nRight = 0;
    for (size_t k = 0; k < n; ++k) {
        const int shape = reference[k];
        const bool bRight =
            shapeAt(k) == shape || (k > 0 && shapeAt(k - 1) == shape) || shapeAt(k + 1) == shape;
        ++score.nReference[size_t(shape)];
        score.nRight[size_t(shape)] += bRight ? 1 : 0;
        nRight += bRight ? 1 : 0;
    }
    score.frames = n == 0 ? 0 : double(nRight) / double(n);
    int nClasses = 0;
    double sum = 0;
    for (size_t s = 0; s < score.nReference.size(); ++s) {
        if (score.nReference[s] > 0) {
            ++nClasses;
            sum += double(score.nRight[s]) / score.nReference[s];
        }
    }
    score.classes = nClasses == 0 ? 0 : sum / nClasses;
    return score;
}

bool WriteWav(const std::string& path, const std::vector<int16_t>& samples, int sampleRate) {
    FILE* file = std::fopen(path.c_str(), "wb");
    if (!file) {
        return false;
    }
    const uint32_t dataBytes = uint32_t(samples.size() * 2);
    // 44 = the RIFF header (12) + the fmt chunk (24) + the data chunk's header (8).
    uint8_t header[44] = {'R', 'I', 'F', 'F', 0,  0, 0,   0,   'W', 'A', 'V', 'E', 'f', 'm', 't',
                          ' ', 16,  0,   0,   0,  1, 0,   1,   0,   0,   0,   0,   0,   0,   0,
                          0,   0,   2,   0,   16, 0, 'd', 'a', 't', 'a', 0,   0,   0,   0};
    const auto put32 = [&](size_t at, uint32_t value) {
        for (int i = 0; i < 4; ++i) {
            header[at + size_t(i)] = uint8_t(value >> (8 * i));
        }
    };
    put32(4, 36 + dataBytes);
    put32(24, uint32_t(sampleRate));
    put32(28, uint32_t(sampleRate) * 2);
    put32(40, dataBytes);
    // The samples are written as they lie in memory: little-endian, as on every Debian port
    // this is built for.
    const bool bWritten =
        std::fwrite(header, 1, sizeof header, file) == sizeof header &&
        (samples.empty() || std::fwrite(samples.data(), 2, samples.size(), file) == samples.size());
    return std::fclose(file) == 0 && bWritten;
}
