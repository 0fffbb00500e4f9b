// Names compared as people write them: in any case, with any punctuation.

#include "ImportSteps.h"

#include <cctype>

namespace faceimport {

namespace {

std::string Lower(std::string s) {
    for (char& c : s) {
        c = char(std::tolower(static_cast<unsigned char>(c)));
    }
    return s;
}

} // namespace

bool SameName(const std::string& a, const std::string& b) {
    return Lower(a) == Lower(b);
}

// The name in lower case with only its letters and digits ("M_Eye-Blend" -> "meyeblend").
// The bytes of characters beyond ASCII stay, so that names written in other scripts keep
// their letters.
std::string Folded(const std::string& name) {
    std::string out;
    for (char c : Lower(name)) {
        const unsigned char u = static_cast<unsigned char>(c);
        if (std::isalnum(u) || u >= 0x80) {
            out += c;
        }
    }
    return out;
}

} // namespace faceimport
