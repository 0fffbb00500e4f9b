// Where the player finds the face tool it runs to open a model: beside its own executable,
// then on PATH, an executable file only; nowhere when the package mimlet-tools is missing.

#include "FaceTool.h"

#include "TempDir.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

void makeTool(const std::string& folder, bool bExecutable) {
    fs::create_directories(folder);
    const std::string path = folder + "/mimlet-face";
    std::ofstream(path) << "#!/bin/sh\n";
    fs::permissions(path, bExecutable ? fs::perms(0755) : fs::perms(0644));
}

TEST(FaceTool, FoundBesideThePlayerThenOnPathOnlyAsAnExecutableFile) {
    struct Case {
        const char* name;
        std::function<void(const std::string& own, const std::string& bin)> prepare;
        const char* found; // "own", "bin" or "" for none
    };
    const std::vector<Case> cases = {
        {"beside the player", [](auto& own, auto& bin) { makeTool(own, true), makeTool(bin, true); },
         "own"},
        {"on PATH only", [](auto&, auto& bin) { makeTool(bin, true); }, "bin"},
        {"beside but not executable", [](auto& own, auto& bin) {
             makeTool(own, false), makeTool(bin, true);
         },
         "bin"},
        {"a folder of that name", [](auto& own, auto&) { fs::create_directories(own + "/mimlet-face"); },
         ""},
        {"not installed: only the player's package", [](auto&, auto&) {}, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        const std::string own = dir.path() + "/own";
        const std::string bin = dir.path() + "/bin";
        fs::create_directories(own);
        fs::create_directories(bin);
        c.prepare(own, bin);
        const QString pathList = QString::fromStdString(dir.path() + "/nowhere:" + bin);
        const QString found = CFaceTool::Find(QString::fromStdString(own), pathList);
        const std::string wanted =
            std::string(c.found).empty() ? "" : dir.path() + "/" + c.found + "/mimlet-face";
        EXPECT_EQ(found.toStdString(), wanted);
    }
}

} // namespace
