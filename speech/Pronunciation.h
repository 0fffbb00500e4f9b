#pragma once
// The phones of a transcript's words, for aligning them to the sound: each word's ARPAbet
// pronunciations from the speech model's dictionary (every variant it lists), and for a word
// the dictionary lacks (a name, a number, a coined word) the one espeak-ng's US English
// rules give it.
//
// A word is a run of letters, digits and apostrophes (any UTF-8 letter counts as a letter);
// everything else, punctuation included, only separates words. Case does not matter.
//
// Failure: false with a one-line reason when the dictionary cannot be read or espeak-ng
// cannot be started. Not thread-safe: espeak-ng has one state per process.

#include <string>
#include <vector>

namespace speech {

struct WordPhones {
    std::string word;                                     // lower case, as the transcript spells it
    std::vector<std::vector<std::string>> pronunciations; // each a non-empty list of ARPAbet phones
};

// The words of `text` in order, with their pronunciations; words no rule can pronounce (a
// lone apostrophe) are left out. `dictionaryPath`: a dictionary in the model's format
// ("word(2) P R AH N AH N S"), empty for the installed model's.
bool pronounceText(const std::string& text, std::vector<WordPhones>* words, std::string* error,
                   const std::string& dictionaryPath = {});

// ARPAbet phones for one espeak-ng phoneme mnemonic ("aI@" -> AY ER), stress marks ignored;
// none for pauses and mnemonics the table lacks.
std::vector<std::string> arpabetForEspeak(const std::string& mnemonic);

} // namespace speech
