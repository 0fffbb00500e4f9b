#include "mixer/SourceChoice.h"

#include <cstdio>
#include <utility>

namespace mixer {

namespace {
std::string s_chosenSource; // empty: the sound being played
uint64_t s_nGeneration = 0; // changes of s_chosenSource so far
NoticeSink s_noticeSink;    // null: stderr
} // namespace

void setChosenSource(const std::string& name) {
    if (name != s_chosenSource) {
        s_chosenSource = name;
        ++s_nGeneration;
    }
}

const std::string& chosenSource() {
    return s_chosenSource;
}

uint64_t chosenSourceGeneration() {
    return s_nGeneration;
}

NoticeSink setNoticeSink(NoticeSink sink) {
    NoticeSink previous = std::move(s_noticeSink);
    s_noticeSink = std::move(sink);
    return previous;
}

void notice(const std::string& text) {
    if (s_noticeSink) {
        s_noticeSink(text);
    } else {
        std::fprintf(stderr, "mimlet: %s\n", text.c_str());
    }
}

} // namespace mixer
