// mimlet-player [LOCATION...]: shows the animated face at LOCATION (a local path or a URL;
// the arguments are joined by single spaces), or hands LOCATION to the player that runs.
// mimlet-player --help / --version (as the whole command line): the usage or the version.

#include "InfoSwitch.h"
#include "PlayerApp.h"

int main(int argc, char** argv) {
    if (const std::optional<int> nExit = RunInfoSwitch(argc, argv)) {
        return *nExit;
    }
    CPlayerApp app(argc, argv);
    return app.Run();
}
