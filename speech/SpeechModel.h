#pragma once
// Where the speech model lies and whether it is all there: shared by the recogniser and the
// aligner, which each load it into a decoder of their own.

#include <string>

namespace speech {

// `modelDir`, or the installed model's folder when empty: the acoustic model in en-us/,
// the phone model and the pronunciation dictionary beside it.
std::string speechModelRoot(const std::string& modelDir);

// False with a one-line reason naming the package when the acoustic model or the phone model
// is missing; silences the decoder's own log, which nothing here needs.
bool speechModelPresent(const std::string& root, std::string* error);

} // namespace speech
