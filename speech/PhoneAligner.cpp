#include "PhoneAligner.h"

#include "SpeechModel.h"
#include "SpeechSound.h"

#include <pocketsphinx.h>
#include <sphinxbase/fsg_model.h>

#include <algorithm>
#include <cstdlib>
#include <set>

namespace speech {

namespace {

constexpr int kDecoderFrameMs = 10;
constexpr const char* kSearch = "transcript";
constexpr const char* kPause = "<sil>";
constexpr float kPauseChance = 0.1f; // of a pause where one may fall

// The grammar's name for the n-th phone of the grammar, unique so that the best path tells
// which phone of which word each segment is: "17:AA".
std::string phoneWord(size_t n, const std::string& phone) {
    return std::to_string(n) + ":" + phone;
}

std::string phoneOfWord(const char* word) {
    const std::string name = word;
    const size_t colon = name.find(':');
    return colon == std::string::npos ? "SIL" : name.substr(colon + 1);
}

struct FsgFree {
    void operator()(fsg_model_t* fsg) const { fsg_model_free(fsg); }
};

} // namespace

struct PhoneAligner::State {
    cmd_ln_t* config = nullptr;
    ps_decoder_t* decoder = nullptr;

    ~State() {
        if (decoder) {
            ps_free(decoder);
        }
        if (config) {
            cmd_ln_free_r(config);
        }
    }

    // The grammar of `words` as the decoder's search; the names of the phones that end the
    // transcript into `lastPhones`.
    bool setGrammar(const std::vector<WordPhones>& words, std::set<std::string>* lastPhones);
};

bool PhoneAligner::State::setGrammar(const std::vector<WordPhones>& words,
                                     std::set<std::string>* lastPhones) {
    // States: one between every two words and at either end, and one inside a pronunciation
    // between every two of its phones.
    int32 nStates = int32(words.size()) + 1;
    for (const WordPhones& word : words) {
        for (const std::vector<std::string>& phones : word.pronunciations) {
            nStates += int32(phones.size()) - 1;
        }
    }
    logmath_t* logmath = ps_get_logmath(decoder);
    const float lw = float(cmd_ln_float32_r(config, "-lw"));
    const std::unique_ptr<fsg_model_t, FsgFree> fsg(fsg_model_init(kSearch, logmath, lw, nStates));
    fsg->start_state = 0;
    fsg->final_state = int32(words.size());
    int32 nextInner = int32(words.size()) + 1;
    size_t nPhones = 0;
    for (size_t w = 0; w < words.size(); ++w) {
        for (const std::vector<std::string>& phones : words[w].pronunciations) {
            int32 from = int32(w);
            for (size_t p = 0; p < phones.size(); ++p) {
                const std::string name = phoneWord(nPhones++, phones[p]);
                // The decoder keeps the words of earlier transcripts; a lookup's answer is
                // the caller's to free.
                char* known = ps_lookup_word(decoder, name.c_str());
                std::free(known);
                if (!known && ps_add_word(decoder, name.c_str(), phones[p].c_str(), FALSE) < 0) {
                    return false; // a phone the model does not know
                }
                const int32 to = p + 1 == phones.size() ? int32(w + 1) : nextInner++;
                fsg_model_trans_add(fsg.get(), from, to, 0, fsg_model_word_add(fsg.get(), name.c_str()));
                from = to;
                if (w + 1 == words.size() && p + 1 == phones.size()) {
                    lastPhones->insert(name);
                }
            }
        }
    }
    for (int32 boundary = 0; boundary <= int32(words.size()); ++boundary) {
        fsg_model_add_silence(fsg.get(), kPause, boundary, kPauseChance);
    }
    // The search holds the grammar from here on.
    return ps_set_fsg(decoder, kSearch, fsg.get()) >= 0 && ps_set_search(decoder, kSearch) >= 0;
}

PhoneAligner::PhoneAligner(std::unique_ptr<State> state) : m_state(std::move(state)) {}

PhoneAligner::~PhoneAligner() = default;

std::unique_ptr<PhoneAligner> PhoneAligner::open(std::string* error, const std::string& modelDir) {
    const std::string root = speechModelRoot(modelDir);
    if (!speechModelPresent(root, error)) {
        return nullptr;
    }
    const std::string acoustic = root + "/en-us";
    auto state = std::make_unique<State>();
    // No dictionary: the grammar's phones are added as words of one phone each. Beams as wide
    // as the search allows, for the path through the transcript must survive wherever the
    // sound is unclear (at 1e-80 bench-speech's British voice lost 2 of 15 sentences; the
    // grammar is one path wide, so the cost is small); fillers only where the grammar puts
    // pauses; no silence removal, which would shift the times after every pause.
    state->config = cmd_ln_init(nullptr, ps_args(), TRUE, "-hmm", acoustic.c_str(), "-beam",
                                "1e-200", "-wbeam", "1e-200", "-pbeam", "1e-200", "-lw", "1.0",
                                "-wip", "1.0", "-pip", "1.0", "-fsgusefiller", "no", "-bestpath",
                                "no", "-remove_silence", "no", "-logfn", "/dev/null", nullptr);
    if (!state->config) {
        *error = "cannot set the speech decoder up";
        return nullptr;
    }
    state->decoder = ps_init(state->config);
    if (!state->decoder) {
        *error = "cannot load the speech model from " + root;
        return nullptr;
    }
    return std::unique_ptr<PhoneAligner>(new PhoneAligner(std::move(state)));
}

bool PhoneAligner::align(const std::vector<int16_t>& sound, const std::vector<WordPhones>& words,
                         std::vector<TimedPhone>* phones, std::string* error,
                         AcousticFit* fit) {
    phones->clear();
    if (words.empty()) {
        *error = "the transcript has no words";
        return false;
    }
    std::set<std::string> lastPhones;
    if (!m_state->setGrammar(words, &lastPhones)) {
        *error = "the transcript's phones cannot be set up for the decoder";
        return false;
    }
    // The sound under the recogniser's noise floor, so that the fits of the two compare; with
    // no lead-in, for the words' first phone must start somewhere, and a lead-in lets the
    // pause before it take a quiet first consonant (the "m" of "Maybe" from the first sample).
    const DecoderSound heard = decoderSound(sound, false);
    const std::vector<int16_t>& samples = heard.samples;
    ps_decoder_t* decoder = m_state->decoder;
    // A new stream for every sound: else the front end carries what it measured of the last
    // sound into this one, and the first phones land up to 100 ms late.
    if (ps_start_stream(decoder) < 0 || ps_start_utt(decoder) < 0 ||
        ps_process_raw(decoder, samples.data(), samples.size(), FALSE, TRUE) < 0 ||
        ps_end_utt(decoder) < 0) {
        *error = "the speech decoder failed";
        return false;
    }
    std::string lastWord;
    AcousticFit total;
    for (ps_seg_t* seg = ps_seg_iter(decoder); seg; seg = ps_seg_next(seg)) {
        int first = 0;
        int last = 0;
        ps_seg_frames(seg, &first, &last);
        const char* name = ps_seg_word(seg);
        if (!name || last < first) {
            continue;
        }
        int32 acoustic = 0;
        int32 language = 0;
        int32 backoff = 0;
        ps_seg_prob(seg, &acoustic, &language, &backoff);
        total.score += acoustic;
        total.frames += last - first + 1;
        const int startMs = std::max(0, first * kDecoderFrameMs - heard.leadInMs());
        const int endMs = (last + 1) * kDecoderFrameMs - heard.leadInMs();
        if (endMs > startMs) { // not in the lead-in alone
            phones->push_back({phoneOfWord(name), startMs, endMs});
        }
        if (std::string(name) != kPause) {
            lastWord = name;
        }
    }
    if (!lastPhones.count(lastWord)) {
        phones->clear();
        *error = "the transcript does not match the speech";
        return false;
    }
    if (fit) {
        *fit = total;
    }
    return true;
}

} // namespace speech
