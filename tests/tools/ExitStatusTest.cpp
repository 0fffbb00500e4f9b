// One exit-status rule for every command of mimlet-face, and the same rule in its manual page:
// 0 done; 1 a negative answer (info: the player refuses the face); 2 the command cannot do
// what was asked (a wrong command line, an input it cannot read or use, an output it cannot
// write). The meter's statuses need a sound server: MeterCommandTest has them.

#include "FaceBytes.h"
#include "TempDir.h"
#include "ToolRun.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

std::string ReadSource(const std::string& relative) {
    std::ifstream in(std::string(MIMLET_SOURCE_DIR) + "/" + relative);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

TEST(ExitStatus, EveryCommandKeepsTheOneRule) {
    TempDir dir;
    const std::string face = dir.writeFile("small.mf", MakeFaceBytes(SmallFaceSpec()));
    const std::string text = dir.writeFile("notes.mf", {'h', 'e', 'l', 'l', 'o', '\n'});
    const std::string missing = dir.path() + "/missing";
    const std::string unwritable = "/proc/self/cannot-be-written"; // no file can be made there
    struct Case {
        const char* name;
        std::vector<std::string> args;
        int status;
    };
    const std::vector<Case> cases = {
        {"info: accepted", {"info", face}, 0},
        {"info: refused", {"info", text}, 1},
        {"info: cannot read", {"info", missing}, 2},
        {"a wrong command line", {"render"}, 2},
        {"render: a refused face", {"render", text, "--frames", "1", "--size", "32x24"}, 2},
        {"render: levels that cannot be read",
         {"render", face, "--frames", "1", "--size", "32x24", "--levels", missing}, 2},
        {"render: a trace that cannot be written",
         {"render", face, "--frames", "1", "--size", "32x24", "--trace", unwritable}, 2},
        {"render: images that cannot be written",
         {"render", face, "--frames", "1", "--size", "32x24", "--out", unwritable}, 2},
        {"render --audio: a refused face", {"render", text, "--audio", missing, "--out", "x.mp4"}, 2},
        {"render --audio: a sound that cannot be read",
         {"render", face, "--audio", missing, "--out", dir.path() + "/x.mp4"}, 2},
        {"visemes: a sound that cannot be read", {"visemes", missing}, 2},
        {"make-sample: a file that cannot be written", {"make-sample", unwritable}, 2},
        {"export: a file that cannot be written", {"export", face, unwritable + ".glb"}, 2},
        {"import: a model that cannot be read", {"import", missing + ".glb", dir.path() + "/o.mf"}, 2},
    };
    for (const Case& c : cases) {
        const ToolRun run = RunMimletFace(c.args);
        EXPECT_EQ(run.nStatus, c.status) << c.name << "\n" << run.strErr;
        if (c.status != 0) { // info reports a refusal on the standard output
            EXPECT_FALSE(run.strErr.empty() && run.strOut.empty()) << c.name << ": no reason given";
        }
    }
}

// The manual page's EXIT STATUS says the same: an output that cannot be written is 2, and 1
// is only the negative answers.
TEST(ExitStatus, TheManualPageStatesTheSameRule) {
    const std::string page = ReadSource("man/mimlet-face.1");
    const size_t at = page.find(".SH EXIT STATUS");
    ASSERT_NE(at, std::string::npos);
    const std::string section = page.substr(at, page.find(".SH", at + 4) - at);
    const size_t one = section.find(".B 1\n");
    const size_t two = section.find(".B 2\n");
    ASSERT_NE(one, std::string::npos);
    ASSERT_NE(two, std::string::npos);
    const std::string oneText = section.substr(one, two - one);
    const std::string twoText = section.substr(two);
    EXPECT_EQ(oneText.find("written"), std::string::npos) << oneText;
    EXPECT_NE(twoText.find("cannot be written"), std::string::npos) << twoText;
}

} // namespace
