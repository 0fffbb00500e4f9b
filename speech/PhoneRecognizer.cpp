#include "PhoneRecognizer.h"

#include "SpeechModel.h"
#include "SpeechSound.h"

#include <pocketsphinx.h>

#include <algorithm>

namespace speech {

namespace {

constexpr int kDecoderFrameMs = 10; // the acoustic model's frame rate is 100 a second
// Speech is decoded in utterances of at most this long, so that the decoder's memory stays
// bounded on long sounds; each ends at the quietest 10 ms of its last two seconds.
constexpr size_t kMaxUtterance = size_t(kSpeechRate) * 30;
constexpr size_t kCutSearch = size_t(kSpeechRate) * 2;

// The end of the utterance that starts at `from`: the sound's end, or the quietest 10 ms
// stretch near the longest utterance's end.
size_t utteranceEnd(const std::vector<int16_t>& samples, size_t from) {
    if (samples.size() - from <= kMaxUtterance) {
        return samples.size();
    }
    constexpr size_t kStep = kSpeechRate / 100;
    size_t best = from + kMaxUtterance;
    long long bestEnergy = -1;
    for (size_t at = from + kMaxUtterance - kCutSearch; at + kStep <= from + kMaxUtterance;
         at += kStep) {
        long long energy = 0;
        for (size_t i = at; i < at + kStep; ++i) {
            energy += std::llabs(samples[i]);
        }
        if (bestEnergy < 0 || energy < bestEnergy) {
            bestEnergy = energy;
            best = at + kStep / 2;
        }
    }
    return best;
}

} // namespace

struct PhoneRecognizer::State {
    cmd_ln_t* config = nullptr;
    ps_decoder_t* decoder = nullptr;

    ~State() {
        if (decoder) {
            // The phone search frees an utterance's phones when the next one starts, never when
            // the decoder goes: an empty utterance lets go of the last one's.
            ps_start_utt(decoder);
            ps_end_utt(decoder);
            ps_free(decoder);
        }
        if (config) {
            cmd_ln_free_r(config);
        }
    }
};

PhoneRecognizer::PhoneRecognizer(std::unique_ptr<State> state) : m_state(std::move(state)) {}

PhoneRecognizer::~PhoneRecognizer() = default;

std::unique_ptr<PhoneRecognizer> PhoneRecognizer::open(std::string* error,
                                                       const std::string& modelDir) {
    const std::string root = speechModelRoot(modelDir);
    if (!speechModelPresent(root, error)) {
        return nullptr;
    }
    const std::string acoustic = root + "/en-us";
    const std::string phones = root + "/en-us-phone.lm.bin";
    auto state = std::make_unique<State>();
    // Tuned on bench-speech's en-us voice. Context-independent phones, a phone beam of 1e-5
    // and the phone model's language weight at 0.15 (the sound outvotes a model of English
    // words, which speech in general need not follow) run over 30 times faster than real
    // time with as many shapes right as triphones at 5 times, or a beam of 1e-20 slower
    // than real time. No silence removal: it drops the frames of pauses before the search,
    // and every phone after a pause would be placed too early by the pause's length.
    state->config =
        cmd_ln_init(nullptr, ps_args(), TRUE, "-hmm", acoustic.c_str(), "-allphone", phones.c_str(),
                    "-allphone_ci", "yes", "-backtrace", "no", "-beam", "1e-20", "-pbeam", "1e-5",
                    "-lw", "0.15", "-remove_silence", "no", "-logfn", "/dev/null", nullptr);
    if (!state->config) {
        *error = "cannot set the speech decoder up";
        return nullptr;
    }
    state->decoder = ps_init(state->config);
    if (!state->decoder) {
        *error = "cannot load the speech model from " + root;
        return nullptr;
    }
    return std::unique_ptr<PhoneRecognizer>(new PhoneRecognizer(std::move(state)));
}

bool PhoneRecognizer::recognize(const std::vector<int16_t>& sound,
                                std::vector<TimedPhone>* phones, std::string* error,
                                AcousticFit* fit, const Heard& onHeard) {
    phones->clear();
    const DecoderSound heard = decoderSound(sound, true);
    const std::vector<int16_t>& samples = heard.samples;
    AcousticFit total;
    ps_decoder_t* decoder = m_state->decoder;
    // Each sound a stream of its own: nothing measured of the sound before carries over.
    if (ps_start_stream(decoder) < 0) {
        *error = "the speech decoder failed";
        return false;
    }
    for (size_t from = 0; from < samples.size();) {
        const size_t end = utteranceEnd(samples, from);
        const int offsetMs = int(from * 1000 / kSpeechRate) - heard.leadInMs();
        if (ps_start_utt(decoder) < 0 ||
            ps_process_raw(decoder, samples.data() + from, end - from, FALSE, TRUE) < 0 ||
            ps_end_utt(decoder) < 0) {
            *error = "the speech decoder failed";
            return false;
        }
        for (ps_seg_t* seg = ps_seg_iter(decoder); seg; seg = ps_seg_next(seg)) {
            int first = 0;
            int last = 0;
            ps_seg_frames(seg, &first, &last);
            const char* name = ps_seg_word(seg);
            if (!name || last < first) {
                continue;
            }
            TimedPhone phone;
            phone.phone = name;
            phone.startMs = std::max(0, offsetMs + first * kDecoderFrameMs);
            phone.endMs = offsetMs + (last + 1) * kDecoderFrameMs;
            if (phone.endMs <= phone.startMs) {
                continue; // in the lead-in alone, which the aligner does not hear
            }
            int32 acoustic = 0;
            int32 language = 0;
            int32 backoff = 0;
            ps_seg_prob(seg, &acoustic, &language, &backoff);
            total.score += acoustic;
            total.frames += last - first + 1;
            phones->push_back(std::move(phone));
        }
        from = end;
        if (onHeard) {
            // The next utterance's phones start at its own start or later.
            onHeard(*phones, end - heard.nLeadIn);
        }
    }
    if (fit) {
        *fit = total;
    }
    return true;
}

} // namespace speech
