#include "InfoSwitch.h"

#include <cstdio>
#include <cstring>

namespace {

const char* const kUsage =
    "usage: mimlet-player [--face-window] [--camera[=WxH]] [--camera-key=#RRGGBB] [LOCATION]\n"
    "       mimlet-player --help | --version\n"
    "\n"
    "Shows the animated 3D face in the face file (.mf) at LOCATION: a local path or a URL\n"
    "(http, https, ftp, gopher, file). The head sways, blinks, and moves its mouth with the\n"
    "sound the computer is playing. Without a LOCATION the player opens empty.\n"
    "\n"
    "  --face-window        open the face window too: a window of any size that shows only\n"
    "                       the face, over a transparent background, a key colour or black,\n"
    "                       for streams and calls (right-click the face for its options;\n"
    "                       F11 toggles full screen)\n"
    "  --camera             also show the face as a camera named \"Mimlet face\" on PipeWire,\n"
    "                       for video calls and streaming programs; 1280x720 unless\n"
    "                       --camera=WxH says otherwise (the right-click menu's Camera\n"
    "                       entry turns it on and off too)\n"
    "  --camera-key=#RRGGBB the colour behind the face in the camera (default #00FF00)\n"
    "\n"
    "Everything after the options is the location, its words joined by single spaces,\n"
    "so a path with a space arrives whole even unquoted. --help and --version count only as\n"
    "the whole command line; to open a file named --help, write ./--help.\n"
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
