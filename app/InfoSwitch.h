#pragma once
// mimlet-player's two informative switches. The command line is the location of a face,
// whatever it holds; only a command line that is exactly "--help" or exactly "--version"
// prints the usage or the version instead (a file of that name opens as ./--help).

#include <optional>

// The exit status when argv asked for the usage or the version (printed on the standard
// output); nothing when the command line is a location (or empty).
std::optional<int> RunInfoSwitch(int argc, const char* const* argv);
