#include "Pronunciation.h"

#include <espeak-ng/speak_lib.h>

#include <fstream>
#include <map>
#include <mutex>
#include <sstream>

namespace speech {

namespace {

bool isWordByte(unsigned char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
           c == '\'' || c >= 0x80;
}

// The words of `text`, lower case. Single quotation marks (U+2018, U+2019) read as
// apostrophes; the other punctuation of Latin-1 (U+00A0 to U+00BF) and of the General
// Punctuation block (U+2000 to U+206F: dashes, double quotation marks, ellipses...)
// separates words like ASCII punctuation.
std::vector<std::string> splitWords(const std::string& text) {
    std::string plain;
    for (size_t i = 0; i < text.size(); ++i) {
        const auto byte = [&](size_t at) {
            return at < text.size() ? static_cast<unsigned char>(text[at]) : 0;
        };
        if (byte(i) == 0xE2 && (byte(i + 1) == 0x80 || byte(i + 1) == 0x81) && byte(i + 2) >= 0x80) {
            const bool bQuote = byte(i + 1) == 0x80 && (byte(i + 2) == 0x98 || byte(i + 2) == 0x99);
            plain += bQuote ? '\'' : ' ';
            i += 2;
        } else if (byte(i) == 0xC2 && byte(i + 1) >= 0xA0 && byte(i + 1) <= 0xBF) {
            plain += ' ';
            i += 1;
        } else {
            plain += text[i];
        }
    }
    std::vector<std::string> words;
    std::string word;
    const auto finish = [&] {
        // Apostrophes around a word are quotation marks, not part of it.
        const size_t first = word.find_first_not_of('\'');
        const size_t last = word.find_last_not_of('\'');
        if (first != std::string::npos) {
            words.push_back(word.substr(first, last - first + 1));
        }
        word.clear();
    };
    for (const char c : plain) {
        const auto byte = static_cast<unsigned char>(c);
        if (isWordByte(byte)) {
            word += byte >= 'A' && byte <= 'Z' ? char(byte - 'A' + 'a') : c;
        } else {
            finish();
        }
    }
    finish();
    return words;
}

// Every pronunciation the dictionary lists for each of `words` ("word", "word(2)", ...).
bool lookUp(const std::string& path, const std::vector<std::string>& words,
            std::map<std::string, std::vector<std::vector<std::string>>>* found,
            std::string* error) {
    std::map<std::string, std::vector<std::vector<std::string>>> wanted;
    for (const std::string& word : words) {
        wanted[word];
    }
    std::ifstream in(path);
    if (!in) {
        *error = "the pronunciation dictionary " + path +
                 " cannot be read (the package pocketsphinx-en-us has it)";
        return false;
    }
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream fields(line);
        std::string key;
        fields >> key;
        const size_t variant = key.find('(');
        const auto entry = wanted.find(key.substr(0, variant));
        if (entry == wanted.end()) {
            continue;
        }
        std::vector<std::string> phones;
        for (std::string phone; fields >> phone;) {
            phones.push_back(phone);
        }
        if (!phones.empty()) {
            entry->second.push_back(std::move(phones));
        }
    }
    *found = std::move(wanted);
    return true;
}

struct EspeakPhones {
    const char* mnemonic;
    const char* arpabet; // one or two phones, space-separated
};

// espeak-ng's US English phoneme mnemonics and their ARPAbet phones.
constexpr EspeakPhones kEspeakPhones[] = {
    // Consonants; the flap (t#, d#) and glottal stop (?) are heard as t and d.
    {"p", "P"}, {"b", "B"}, {"t", "T"}, {"d", "D"}, {"k", "K"}, {"g", "G"}, {"t#", "T"},
    {"d#", "D"}, {"?", "T"}, {"x", "K"}, {"f", "F"}, {"v", "V"}, {"T", "TH"}, {"D", "DH"},
    {"s", "S"}, {"z", "Z"}, {"S", "SH"}, {"Z", "ZH"}, {"h", "HH"}, {"tS", "CH"}, {"dZ", "JH"},
    {"m", "M"}, {"n", "N"}, {"N", "NG"}, {"m-", "M"}, {"n-", "N"}, {"l", "L"}, {"l/", "L"},
    {"L", "L"}, {"@L", "AH L"}, {"r", "R"}, {"r-", "R"}, {"w", "W"}, {"j", "Y"},
    // Vowels.
    {"A:", "AA"}, {"0", "AA"}, {"a", "AE"}, {"a#", "AH"}, {"V", "AH"}, {"@", "AH"}, {"aI", "AY"},
    {"aI@", "AY ER"}, {"aI3", "AY ER"}, {"aU", "AW"}, {"aU@", "AW ER"}, {"3", "ER"},
    {"3:", "ER"}, {"E", "EH"}, {"e@", "EH R"}, {"eI", "EY"}, {"I", "IH"}, {"I#", "IH"},
    {"i", "IY"}, {"i:", "IY"}, {"i@", "IY R"}, {"i@3", "IY R"}, {"O:", "AO"}, {"O", "AO"},
    {"O@", "AO R"}, {"o@", "AO R"}, {"oU", "OW"}, {"OI", "OY"}, {"u:", "UW"}, {"U", "UH"},
    {"U@", "UH R"}, {"A@", "AA R"},
};

// espeak-ng's phonemes for `word` by its US English rules, or none.
bool espeakPhones(const std::string& word, std::vector<std::string>* phones,
                  std::string* error) {
    static std::mutex s_lock;
    static int s_nRate = 0;
    const std::lock_guard<std::mutex> lock(s_lock);
    if (s_nRate <= 0) {
        s_nRate = espeak_Initialize(AUDIO_OUTPUT_SYNCHRONOUS, 0, nullptr,
                                    espeakINITIALIZE_DONT_EXIT);
        if (s_nRate <= 0) {
            *error = "espeak-ng cannot be started to pronounce words the dictionary lacks";
            return false;
        }
    }
    if (espeak_SetVoiceByName("en-us") != EE_OK) {
        *error = "espeak-ng has no US English voice";
        return false;
    }
    // Phoneme names separated by spaces; one call gives one clause.
    const void* text = word.c_str();
    while (text) {
        const char* out = espeak_TextToPhonemes(&text, espeakCHARS_UTF8, ' ' << 8);
        std::istringstream names(out ? out : "");
        for (std::string name; names >> name;) {
            for (const std::string& phone : arpabetForEspeak(name)) {
                phones->push_back(phone);
            }
        }
    }
    return true;
}

} // namespace

std::vector<std::string> arpabetForEspeak(const std::string& mnemonic) {
    std::string bare;
    for (const char c : mnemonic) {
        if (c != '\'' && c != ',' && c != '%' && c != '=') {
            bare += c;
        }
    }
    // Variants of a phoneme carry a digit ("@2", "I2", "t2"): the same mouth.
    for (int pass = 0; pass < 2; ++pass) {
        for (const EspeakPhones& entry : kEspeakPhones) {
            if (bare == entry.mnemonic) {
                std::istringstream in(entry.arpabet);
                std::vector<std::string> phones;
                for (std::string phone; in >> phone;) {
                    phones.push_back(phone);
                }
                return phones;
            }
        }
        while (!bare.empty() && bare.back() >= '0' && bare.back() <= '9') {
            bare.pop_back();
        }
    }
    return {};
}

bool pronounceText(const std::string& text, std::vector<WordPhones>* words, std::string* error,
                   const std::string& dictionaryPath) {
    words->clear();
    const std::vector<std::string> spelled = splitWords(text);
    std::map<std::string, std::vector<std::vector<std::string>>> dictionary;
    const std::string path = dictionaryPath.empty()
                                 ? std::string(MIMLET_SPEECH_MODEL_DIR) + "/cmudict-en-us.dict"
                                 : dictionaryPath;
    if (!lookUp(path, spelled, &dictionary, error)) {
        return false;
    }
    for (const std::string& word : spelled) {
        WordPhones entry{word, dictionary[word]};
        if (entry.pronunciations.empty()) {
            std::vector<std::string> phones;
            if (!espeakPhones(word, &phones, error)) {
                return false;
            }
            if (!phones.empty()) {
                entry.pronunciations.push_back(std::move(phones));
            }
        }
        if (!entry.pronunciations.empty()) {
            words->push_back(std::move(entry));
        }
    }
    return true;
}

} // namespace speech
