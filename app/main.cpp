// mimlet-player [LOCATION...]: shows the animated face at LOCATION (a local path or a URL;
// the arguments are joined by single spaces), or hands LOCATION to the player that runs.
// mimlet-player --help / --version (as the whole command line): the usage or the version.
// mimlet-player [--face-window] [--camera[=WxH]] [--camera-key=#RRGGBB] [LOCATION...]: the
// face window too, the face as a camera too.

#include "InfoSwitch.h"
#include "PlayerApp.h"
#include "PlayerOptions.h"

#include <cstdio>

int main(int argc, char** argv) {
    if (const std::optional<int> nExit = RunInfoSwitch(argc, argv)) {
        return *nExit;
    }
    // A mistaken option is said before anything needs a display; the application reads the
    // options again once the toolkit has taken its own out.
    if (const PlayerOptions options = ParsePlayerOptions(argc, argv); !options.strProblem.empty()) {
        std::fprintf(stderr, "mimlet-player: %s\n", options.strProblem.c_str());
        return 2;
    }
    CPlayerApp app(argc, argv);
    return app.Run();
}
