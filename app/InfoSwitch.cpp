#include "InfoSwitch.h"

#include <cstdio>
#include <cstring>

namespace {

const char* const kUsage =
    "usage: mimlet-player [--face-window] [LOCATION]\n"
    "       mimlet-player --help | --version\n"
    "\n"
    "Shows the animated 3D face in the face file (.mf) at LOCATION: a local path or a URL\n"
    "(http, https, ftp, gopher, file). The head sways, blinks, and moves its mouth with the\n"
    "sound the computer is playing. Without a LOCATION the player opens empty.\n"
    "\n"
    "Everything after the program name is the location, its words joined by single spaces,\n"
    "so a path with a space arrives whole even unquoted. --help and --version count only as\n"
    "the whole command line; to open a file named --help, write ./--help.\n"
    "\n"
    "--face-window opens the face window too: a window of any size that shows only the\n"
    "face, over a transparent background, a key colour or black, for streams and calls\n"
    "(right-click the face for its options; F11 toggles full screen).\n"
    "\n"
    "Only one player runs per user: a second mimlet-player LOCATION hands LOCATION to the\n"
    "running player and ends once it is loaded.\n"
    "\n"
    "See mimlet-player(1) for the details.\n";

} // namespace

std::optional<int> RunInfoSwitch(int argc, const char* const* argv) {
    if (argc != 2) {
        return std::nullopt;
    }
    if (std::strcmp(argv[1], "--help") == 0) {
        std::fputs(kUsage, stdout);
        return std::fflush(stdout) == 0 ? 0 : 1;
    }
    if (std::strcmp(argv[1], "--version") == 0) {
        std::printf("mimlet-player %s\n", MIMLET_VERSION);
        return std::fflush(stdout) == 0 ? 0 : 1;
    }
    return std::nullopt;
}
