#pragma once
// What the level meters listen to, one choice for the whole process: either the sound being
// played (the default output's monitor, followed as the default changes) or one source of
// the sound server named by the user. Every sound-server meter looks at the choice on each
// read, so a change applies at once to the meter that is open and to every later one.
//
// Used from one thread, the user-interface thread (the face tool's only thread).

#include <cstdint>
#include <functional>
#include <string>

namespace mixer {

// Empty: the sound being played. Otherwise a source's name as the server knows it.
void setChosenSource(const std::string& name);
const std::string& chosenSource();
// Grows by one with every setChosenSource() that changes the choice.
uint64_t chosenSourceGeneration();

// Where the meters say what happened to the chosen source (gone, back) or to the server
// (gone, back): never a message box, these are notes. Without a sink, notes go to stderr.
using NoticeSink = std::function<void(const std::string& text)>;
NoticeSink setNoticeSink(NoticeSink sink); // returns the previous sink
void notice(const std::string& text);

} // namespace mixer
