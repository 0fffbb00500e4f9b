#pragma once
// Phones with their times in 16 kHz mono speech whose words are known: forced alignment by
// PocketSphinx's grammar search with Debian's US English acoustic model. The grammar is the
// transcript's phones in order, every pronunciation of a word a path of its own, with an
// optional pause between words and at either end; each phone is a word of the grammar, so
// the decoder's best path gives every phone's start and end.
//
// Failure: open() returns null with a one-line reason when the model cannot be loaded.
// align() returns false with a one-line reason when the search cannot reach the
// transcript's end (the words do not fit the sound) or when the decoder fails. The search
// reaches the end of many a wrong transcript too: the caller weighs the fit against the
// phones recognised (SpeechAnalysis.h).

#include "PhoneRecognizer.h"
#include "Pronunciation.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace speech {

class PhoneAligner {
public:
    // The model from `modelDir` (as PhoneRecognizer::open); empty: the installed model.
    static std::unique_ptr<PhoneAligner> open(std::string* error, const std::string& modelDir = {});
    ~PhoneAligner();
    PhoneAligner(const PhoneAligner&) = delete;
    PhoneAligner& operator=(const PhoneAligner&) = delete;

    // The phones of `words` placed in `samples`, in time order, pauses as "SIL"; how well
    // they fit into `fit` when given.
    bool align(const std::vector<int16_t>& samples, const std::vector<WordPhones>& words,
               std::vector<TimedPhone>* phones, std::string* error, AcousticFit* fit = nullptr);

    struct State;

private:
    explicit PhoneAligner(std::unique_ptr<State> state);
    std::unique_ptr<State> m_state;
};

} // namespace speech
