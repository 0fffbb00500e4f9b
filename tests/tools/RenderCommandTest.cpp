// mimlet-face render, run as a user runs it: where the images go.

#include "FaceBytes.h"
#include "TempDir.h"
#include "ToolRun.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <ostream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

// The frame files in `dir`, sorted by name.
std::vector<std::string> frameFiles(const fs::path& dir) {
    std::vector<std::string> names;
    for (const fs::directory_entry& entry : fs::directory_iterator(dir)) {
        names.push_back(entry.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
}

struct OutCase {
    const char* name;
    const char* out; // under the private folder
};

void PrintTo(const OutCase& c, std::ostream* os) {
    *os << c.name;
}

class RenderCommandOut : public testing::TestWithParam<OutCase> {};

// A folder that is not there yet is made, with the folders above it.
TEST_P(RenderCommandOut, WritesTheFramesIntoTheFolder) {
    const TempDir faces;
    const std::string face = faces.writeFile("small.mf", MakeFaceBytes(SmallFaceSpec()));
    const TempDir dir;
    const fs::path out = fs::path(dir.path()) / GetParam().out;
    const ToolRun run =
        RunMimletFace({"render", face, "--out", out.string(), "--frames", "3", "--size", "32x24"});
    EXPECT_EQ(run.nStatus, 0) << run.strErr;
    EXPECT_EQ(run.strErr, "");
    ASSERT_TRUE(fs::is_directory(out));
    EXPECT_EQ(frameFiles(out),
              (std::vector<std::string>{"frame-0000.png", "frame-0001.png", "frame-0002.png"}));
}

INSTANTIATE_TEST_SUITE_P(Folders, RenderCommandOut,
                         testing::Values(OutCase{"Existing", "."}, OutCase{"Missing", "frames"},
                                         OutCase{"MissingWithParents", "a/b/c"},
                                         OutCase{"TrailingSlash", "frames/"}),
                         [](const testing::TestParamInfo<OutCase>& info) {
                             return info.param.name;
                         });

// A place where the images cannot go (tests run as root, so not a matter of permissions): no
// folder can be made under a regular file or in its place, and no file can be made in /proc.
// One clear line and exit status 2.
TEST(RenderCommand, RefusesAPlaceWhereTheImagesCannotGo) {
    TempDir dir;
    const std::string face = dir.writeFile("small.mf", MakeFaceBytes(SmallFaceSpec()));
    const std::string file = dir.writeFile("plain", {'x'});
    for (const std::string& out :
         {file + "/frames", file, file + "/a/b", std::string("/proc/self")}) {
        const ToolRun run =
            RunMimletFace({"render", face, "--out", out, "--frames", "2", "--size", "32x24"});
        EXPECT_EQ(run.nStatus, 2) << out;
        EXPECT_EQ(run.strOut, "") << out;
        EXPECT_EQ(std::count(run.strErr.begin(), run.strErr.end(), '\n'), 1) << run.strErr;
        EXPECT_EQ(run.strErr.rfind("mimlet-face render: ", 0), 0u) << run.strErr;
        EXPECT_NE(run.strErr.find("'" + out + "'"), std::string::npos) << run.strErr;
    }
    EXPECT_TRUE(fs::is_regular_file(file));
}

} // namespace
