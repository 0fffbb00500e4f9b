// What the two programs print when asked how to use them, and what stays a face location.

#include "InfoSwitch.h"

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
        {{"--help"}, 0, "usage: mimlet-player [--face-window] [LOCATION]\n"},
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

} // namespace
