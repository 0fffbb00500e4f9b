// What the two programs print when asked how to use them, and what stays a face location.

#include "InfoSwitch.h"
#include "PlayerOptions.h"

#include "ToolRun.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

namespace {

// The command names that `mimlet-face --help` lists: the first word of each line under
// "commands:" indented by two spaces.
std::vector<std::string> ListedCommands(const std::string& help) {
    std::vector<std::string> names;
    std::istringstream lines(help);
    std::string line;
    bool bInList = false;
    while (std::getline(lines, line)) {
        if (line == "commands:") {
            bInList = true;
        } else if (bInList && line.empty()) {
            break;
        } else if (bInList && line.rfind("  ", 0) == 0 && line[2] != ' ') {
            names.push_back(line.substr(2, line.find(' ', 2) - 2));
        }
    }
    return names;
}

TEST(FaceToolCommandLine, HelpListsEveryCommandAndEachCommandExplainsItself) {
    const ToolRun help = RunMimletFace({"--help"});
    EXPECT_EQ(help.nStatus, 0) << help.strErr;
    EXPECT_TRUE(help.strErr.empty()) << help.strErr;
    const std::vector<std::string> names = ListedCommands(help.strOut);
    for (const char* pName : {"info", "make-sample", "render", "meter"}) {
        EXPECT_NE(std::find(names.begin(), names.end(), pName), names.end())
            << pName << " is not listed:\n"
            << help.strOut;
    }
    // Every listed command answers --help, wherever it stands, and runs nothing.
    for (const std::string& name : names) {
        for (const std::vector<std::string>& args :
             {std::vector<std::string>{name, "--help"},
              std::vector<std::string>{name, "some-file.mf", "--help"}}) {
            const ToolRun run = RunMimletFace(args);
            EXPECT_EQ(run.nStatus, 0) << name << ": " << run.strErr;
            EXPECT_EQ(run.strOut.rfind("usage: mimlet-face " + name, 0), 0) << run.strOut;
            EXPECT_TRUE(run.strErr.empty()) << name << ": " << run.strErr;
        }
    }
}

TEST(FaceToolCommandLine, VersionAndMistakes) {
    struct Case {
        std::vector<std::string> args;
        int nStatus;
        std::string strOutStart; // what standard output begins with
        std::string strErrHas;   // what standard error holds
    };
    const std::vector<Case> cases = {
        {{"--version"}, 0, "mimlet-face " MIMLET_VERSION "\n", ""},
        {{"-h"}, 0, "usage: mimlet-face COMMAND", ""},
        {{}, 2, "", "usage: mimlet-face COMMAND"},
        {{"no-such-command"}, 2, "", "unknown command 'no-such-command'"},
        // A mistake in a command's own arguments still gets that command's usage line.
        {{"info", "--no-such-option", "x.mf"}, 2, "", "usage: mimlet-face info"},
    };
    for (const Case& c : cases) {
        const ToolRun run = RunMimletFace(c.args);
        const std::string strWhat = c.args.empty() ? "(nothing)" : c.args[0];
        EXPECT_EQ(run.nStatus, c.nStatus) << strWhat << ": " << run.strErr;
        EXPECT_EQ(run.strOut.rfind(c.strOutStart, 0), 0) << strWhat << ": " << run.strOut;
        EXPECT_NE(run.strErr.find(c.strErrHas), std::string::npos) << strWhat << ": " << run.strErr;
    }
}

// The player's command line is a location; only exactly "--help" or "--version" as the
// whole of it asks for the usage or the version.
TEST(PlayerCommandLine, OnlyAWholeHelpOrVersionIsASwitch) {
    struct Case {
        std::vector<const char*> args; // after the program name
        std::optional<int> nExit;      // nothing: the command line is a location
        std::string strOutStart;
    };
    const std::vector<Case> cases = {
        {{"--help"}, 0, "usage: mimlet-player [--face-window] [--camera[=WxH]] [--camera-key=#RRGGBB] [LOCATION]\n"},
        {{"--version"}, 0, "mimlet-player " MIMLET_VERSION "\n"},
        {{}, std::nullopt, ""},
        {{"./--help"}, std::nullopt, ""},
        {{"--help", "me.mf"}, std::nullopt, ""},
        {{"face.mf", "--version"}, std::nullopt, ""},
        {{"--HELP"}, std::nullopt, ""},
        {{"-h"}, std::nullopt, ""},
        {{"--help "}, std::nullopt, ""},
        {{"face.mf"}, std::nullopt, ""},
    };
    for (const Case& c : cases) {
        std::vector<const char*> argv = {"mimlet-player"};
        argv.insert(argv.end(), c.args.begin(), c.args.end());
        testing::internal::CaptureStdout();
        const std::optional<int> nExit = RunInfoSwitch(static_cast<int>(argv.size()), argv.data());
        const std::string strOut = testing::internal::GetCapturedStdout();
        const std::string strWhat = c.args.empty() ? "(nothing)" : c.args[0];
        EXPECT_EQ(nExit, c.nExit) << strWhat;
        if (c.nExit) {
            EXPECT_EQ(strOut.rfind(c.strOutStart, 0), 0) << strWhat << ": " << strOut;
        } else {
            EXPECT_TRUE(strOut.empty()) << strWhat << ": " << strOut;
        }
    }
}

// The face window's and the camera's options come first, in any order; the rest is the
// location, as it always was.
TEST(PlayerCommandLine, OptionsComeBeforeTheLocation) {
    struct Case {
        std::vector<const char*> args; // after the program name
        std::string strLocation;
        bool bFaceWindow;
        bool bCamera;
        int nWidth;
        int nHeight;
        uint32_t key;
        std::string strProblemStart; // empty: no problem
    };
    const std::vector<Case> cases = {
        {{"face.mf"}, "face.mf", false, false, 1280, 720, 0x00FF00, ""},
        {{"--camera", "my", "face.mf"}, "my face.mf", false, true, 1280, 720, 0x00FF00, ""},
        {{"--camera=640x480", "--camera-key=#0000ff"}, "", false, true, 640, 480, 0x0000FF, ""},
        {{"--camera-key=#FF00FF", "x.mf"}, "x.mf", false, false, 1280, 720, 0xFF00FF, ""},
        // Options stop at the location, and at "--".
        {{"face.mf", "--camera"}, "face.mf --camera", false, false, 1280, 720, 0x00FF00, ""},
        {{"--", "--camera"}, "--camera", false, false, 1280, 720, 0x00FF00, ""},
        {{"--camera", "--", "a.mf"}, "a.mf", false, true, 1280, 720, 0x00FF00, ""},
        {{"--camera=1280"}, "", false, true, 1280, 720, 0x00FF00, "--camera= needs a size"},
        {{"--camera=-8x8"}, "", false, true, 1280, 720, 0x00FF00, "--camera= needs a size"},
        {{"--camera=99999999999x8"}, "", false, true, 1280, 720, 0x00FF00, "--camera= needs a size"},
        {{"--camera=1282x720"}, "", false, true, 1282, 720, 0x00FF00, "the camera's size must be"},
        {{"--camera-key=green"}, "", false, false, 1280, 720, 0x00FF00, "--camera-key= needs"},
        {{"--camera-key=#12345g"}, "", false, false, 1280, 720, 0x00FF00, "--camera-key= needs"},
        {{"--face-window", "a", "b.mf"}, "a b.mf", true, false, 1280, 720, 0x00FF00, ""},
        {{"--camera=640x360", "--face-window", "b.mf"}, "b.mf", true, true, 640, 360, 0x00FF00,
         ""},
        {{"b.mf", "--face-window"}, "b.mf --face-window", false, false, 1280, 720, 0x00FF00, ""},
        {{"--", "--face-window"}, "--face-window", false, false, 1280, 720, 0x00FF00, ""},
        {{"--face-window", "--camera-key=#12"}, "", true, false, 1280, 720, 0x00FF00,
         "--camera-key= needs"},
    };
    for (const Case& c : cases) {
        std::vector<const char*> argv = {"mimlet-player"};
        argv.insert(argv.end(), c.args.begin(), c.args.end());
        const PlayerOptions options = ParsePlayerOptions(int(argv.size()), argv.data());
        const std::string strWhat = c.args.empty() ? "(nothing)" : c.args[0];
        EXPECT_EQ(options.strProblem.rfind(c.strProblemStart, 0), 0u)
            << strWhat << ": " << options.strProblem;
        EXPECT_EQ(options.strProblem.empty(), c.strProblemStart.empty()) << strWhat;
        if (!c.strProblemStart.empty())
            continue;
        EXPECT_EQ(options.strLocation, c.strLocation) << strWhat;
        EXPECT_EQ(options.bFaceWindow, c.bFaceWindow) << strWhat;
        EXPECT_EQ(options.bCamera, c.bCamera) << strWhat;
        EXPECT_EQ(options.camera.width, c.nWidth) << strWhat;
        EXPECT_EQ(options.camera.height, c.nHeight) << strWhat;
        EXPECT_EQ(options.camera.key, c.key) << strWhat;
    }
}

} // namespace
