#pragma once
// Phones with their times in 16 kHz mono speech, by PocketSphinx's phone recognition with
// Debian's US English acoustic model and phone language model: no transcript and no word
// list, so it hears any language through English phones.
//
// Failure: open() returns null with a one-line reason when the model cannot be loaded;
// recognize() returns false with a reason when the decoder fails.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace speech {

struct TimedPhone {
    std::string phone; // ARPAbet, as the model names it ("AA", "SIL", "+NSN+"...)
    int startMs = 0;   // from the start of the sound
    int endMs = 0;     // startMs < endMs
};

// How well phones fit the sound: the acoustic model's log-likelihood of the phones' frames,
// summed, in the decoder's log units. The recogniser's and the aligner's are comparable, for
// both score the same model on the same frames.
struct AcousticFit {
    int64_t score = 0;  // <= 0
    int64_t frames = 0; // 10 ms each
    double perFrame() const { return frames > 0 ? double(score) / double(frames) : 0.0; }
};

class PhoneRecognizer {
public:
    // The model from `modelDir` (its acoustic model in en-us/, its phone model beside it);
    // empty: the folder the environment's MIMLET_SPEECH_MODEL names, else the installed
    // model.
    static std::unique_ptr<PhoneRecognizer> open(std::string* error,
                                                 const std::string& modelDir = {});
    ~PhoneRecognizer();
    PhoneRecognizer(const PhoneRecognizer&) = delete;
    PhoneRecognizer& operator=(const PhoneRecognizer&) = delete;

    // Told as the sound is heard, utterance by utterance: *phones now holds every phone of
    // the samples before `heard` (a sample index; samples.size() once all are heard).
    using Heard = std::function<void(const std::vector<TimedPhone>& phones, size_t heard)>;

    // The phones of `samples` (16 kHz mono) in time order, silences included; how well they
    // fit into `fit` when given. `onHeard`, when given, is called after each utterance.
    bool recognize(const std::vector<int16_t>& samples, std::vector<TimedPhone>* phones,
                   std::string* error, AcousticFit* fit = nullptr, const Heard& onHeard = {});

    struct State;

private:
    explicit PhoneRecognizer(std::unique_ptr<State> state);
    std::unique_ptr<State> m_state;
};

} // namespace speech
